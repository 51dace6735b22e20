// The product's include arrows, read from its source files: platform/ at the bottom,
// the toolkit on it, the game, display and scores above, the main window on top;
// platform/ in rooms that stand on system/ alone; Qt only inside the toolkit and SDL
// only inside the Linux sound part.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Root of the tree to be read; the rules work on paths relative to it.
const fs::path kSource = COILRUN_SOURCE_DIR;

// The layer of a file by its path from the source root; higher layers stand on lower ones.
int LayerOf(const std::string& path) {
    // Used both for a file's own path and for the text inside an include, so headers have to be
    // named from the source root to get their right layer.
    if (path.starts_with("platform/")) {
        return 0;
    }
    if (path.starts_with("app/toolkit/")) {
        return 1;
    }
    if (path.starts_with("game/") || path.starts_with("display/") || path.starts_with("scores/")) {
        return 2;
    }
    // Also what any unknown path gets, such as a header named without its folder. Included from a
    // lower layer, it is then reported and not passed over.
    return 3; // app/
}

// One file as the rules see it: a path from the source root with forward slashes, and the whole
// text.
struct Source {
    std::string path;
    std::string text;
};

// Reads the tree anew at each call. A missing folder makes the iterator throw, so a wrong source
// root cannot pass for an empty tree.
std::vector<Source> ProductSources() {
    std::vector<Source> sources;
    for (const char* folder : {"app", "game", "display", "scores", "platform"}) {
        for (const auto& entry : fs::recursive_directory_iterator(kSource / folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h") {
                continue;
            }
            std::ifstream in(entry.path());
            // generic_string gives forward slashes on Windows too, which the prefix tests rely on.
            // The stream-buffer iterators take the text whole, white space and line ends included.
            sources.push_back({fs::relative(entry.path(), kSource).generic_string(),
                               {std::istreambuf_iterator<char>(in), {}}});
        }
    }
    return sources;
}

// Returns what the pattern's first group caught in each match, in the order of the text. The
// iterator refers to both arguments, which therefore have to outlive the loop, and a default-made
// one marks the end.
std::vector<std::string> Includes(const std::string& text, const std::regex& pattern) {
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1].str());
    }
    return found;
}

// Allows blanks after the # and before the quote, so "#  include" is found too. The group holds
// the name between the quotes, such as game/x.h.
const std::regex kOwnHeader(R"(#\s*include\s*"([^"]+)\")");
const std::regex kSystemHeader(R"(#\s*include\s*<([^>]+)>)");

bool IsQt(const std::string& header) {
    // Three forms count: a first folder such as qt6/, a part of the path that begins with Qt, and
    // a last part of Q and a capital letter. "QWidget" matches by the third, while "queue" fails
    // on its small letters. Being static, the pattern is compiled once.
    static const std::regex qt(R"(^qt\d*/|(^|/)Qt\w*(/|$)|(^|/)Q[A-Z]\w*$)");
    return std::regex_search(header, qt);
}

bool IsSdl(const std::string& header) {
    // Takes SDL at the start of the name or right after a slash, as in SDL2/SDL.h.
    return header.starts_with("SDL") || header.find("/SDL") != std::string::npos;
}

} // namespace

// The rules below stay silent when a header is not recognised, so a broken classifier would let
// them pass. This test tries both answers, with near misses such as sys/queue.h.
TEST(Layers, TheClassifiersKnowQtAndSdlHeaders) {
    for (const char* qt : {"QWidget", "QtWidgets/QWidget", "qt6/QtWidgets/qwidget.h", "QtCore"}) {
        EXPECT_TRUE(IsQt(qt)) << qt;
    }
    for (const char* sdl : {"SDL.h", "SDL2/SDL.h", "SDL_audio.h"}) {
        EXPECT_TRUE(IsSdl(sdl)) << sdl;
    }
    for (const char* plain : {"cstdint", "sys/stat.h", "sys/queue.h", "string_view", "queue"}) {
        EXPECT_FALSE(IsQt(plain) || IsSdl(plain)) << plain;
    }
}

TEST(Layers, IncludesRunDownwardsExceptTheMainWindowsOwnMembers) {
    const std::vector<Source> sources = ProductSources();
    // Guards against a rule that passes because there was hardly anything to read.
    ASSERT_GT(sources.size(), 40u) << "the source tree was not found at " << kSource;
    for (const Source& source : sources) {
        for (const std::string& header : Includes(source.text, kOwnHeader)) {
            // The same layer is allowed, so game/ (2) may include display/ (2) or app/toolkit/
            // (1). The toolkit (1) including game/ (2) goes on to the check below.
            if (LayerOf(header) <= LayerOf(source.path)) {
                continue;
            }
            // Members of frmSnake are defined beside the subsystem they belong to.
            const bool member =
                header == "app/frmSnake.h" && source.text.find("frmSnake::") != std::string::npos;
            EXPECT_TRUE(member) << source.path << " includes " << header << " from above it";
        }
    }
}

namespace {

// platform/'s rooms, one a stand-in; system/ holds what the others share.
const std::vector<std::string> kRooms = {"profile", "sound", "gdi", "system"};

// Expects a path that begins with "platform/". "platform/sound/x.h" gives "sound"; a file directly
// in platform/ gives an empty name, which matches no room and so fails the test.
std::string RoomOf(const std::string& path) {
    const std::string rest = path.substr(std::string("platform/").size());
    const auto slash = rest.find('/');
    return slash == std::string::npos ? std::string() : rest.substr(0, slash);
}

} // namespace

TEST(Layers, PlatformFilesLiveInRoomsThatStandOnSystemAlone) {
    int files = 0;
    for (const Source& source : ProductSources()) {
        if (!source.path.starts_with("platform/")) {
            continue;
        }
        ++files;
        const std::string room = RoomOf(source.path);
        EXPECT_NE(std::find(kRooms.begin(), kRooms.end(), room), kRooms.end())
            << source.path << " is not in one of platform/'s rooms";
        for (const std::string& header : Includes(source.text, kOwnHeader)) {
            // Includes that leave platform/ are judged by the layer test.
            if (!header.starts_with("platform/")) {
                continue;
            }
            const std::string other = RoomOf(header);
            // For a file in system/ both halves say the same, so the shared room may not lean on
            // the other rooms.
            EXPECT_TRUE(other == room || other == "system")
                << source.path << " reaches into platform/" << other << "/ for " << header;
        }
    }
    EXPECT_GT(files, 20) << "platform/ was not found";
}

TEST(Layers, QtOnlyInTheToolkitAndSdlOnlyInTheSoundStandIn) {
    for (const Source& source : ProductSources()) {
        const bool toolkit = source.path.starts_with("app/toolkit/");
        // The Windows sound source is left out of the permission, so SDL in it would be reported.
        const bool sound =
            source.path.starts_with("platform/sound/") && !source.path.ends_with("_win32.cpp");
        // This rule looks at headers in angle brackets; quoted ones are not read here.
        for (const std::string& header : Includes(source.text, kSystemHeader)) {
            if (IsQt(header)) {
                EXPECT_TRUE(toolkit) << source.path << " includes <" << header << ">";
            }
            if (IsSdl(header)) {
                EXPECT_TRUE(sound) << source.path << " includes <" << header << ">";
            }
        }
    }
}

namespace {

// The Windows build's own files: a "_win32" name, or the toolkit's win32/ folder.
bool IsWin32Part(const std::string& path) {
    // The dot after "_win32" ties the mark to the end of the file's base name and covers .h and
    // .cpp alike.
    return path.starts_with("app/toolkit/win32/") || path.find("_win32.") != std::string::npos;
}

bool IsWin32Header(const std::string& header) {
    // Anchored at both ends, so a name has to match whole: winmm.h is not on the list. Case is
    // ignored, so Windows.h counts as well.
    static const std::regex win32(
        R"(^(windows|winbase|winuser|wingdi|mmsystem|bcrypt|commctrl|shellapi|winver)\.h$)",
        std::regex::icase);
    // The project's own Win32 headers count too, otherwise a portable file could reach the Windows
    // API through one of them.
    return std::regex_search(header, win32) || header == "platform/system/windows_api_win32.h" ||
           header == "platform/system/wide_text_win32.h" ||
           header.starts_with("app/toolkit/win32/");
}

} // namespace

TEST(Layers, WindowsHeadersOnlyInTheWin32PartsAndNoQtOrSdlThere) {
    EXPECT_TRUE(IsWin32Header("windows.h"));
    EXPECT_TRUE(IsWin32Header("mmsystem.h"));
    EXPECT_FALSE(IsWin32Header("winmm.h"));
    int parts = 0;
    for (const Source& source : ProductSources()) {
        const bool win32 = IsWin32Part(source.path);
        parts += win32 ? 1 : 0;
        // Both kinds are read: system headers usually stand in angle brackets, while the project's
        // own Win32 headers are quoted. The patterns are taken by pointer, so neither is copied.
        for (const std::regex* kind : {&kSystemHeader, &kOwnHeader}) {
            for (const std::string& header : Includes(source.text, *kind)) {
                // The rule runs both ways: a Windows header demands a Win32 part, and a Win32 part
                // may name neither Qt nor SDL.
                if (IsWin32Header(header)) {
                    EXPECT_TRUE(win32) << source.path << " includes " << header;
                }
                if (win32) {
                    EXPECT_FALSE(IsQt(header) || IsSdl(header))
                        << source.path << " includes " << header;
                }
            }
        }
    }
    EXPECT_GT(parts, 0) << "no Win32 part found: the rule checks nothing";
}
