// Our profile functions held against kernel32's own, run under Wine by a small
// Windows program of ours, over one table of files and calls.
#include "platform/profile/profile.h"

#include "file_bytes.h"
#include "scratch_folder.h"
#include "shell_command.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// --- The batch both sides run ---------------------------------------------------

struct Call {
    // RunOurs and Commands both branch on this and treat whatever is not a Get as a Put, so a
    // third kind would need a branch in each of them.
    enum class Kind { Get, Put } kind;
    std::string section;
    std::string key;
    std::string text; // the default of a get, the value of a put
    // Handed to both sides as the buffer size of a get; our side counts it in characters, not
    // bytes. A put keeps the 255 and nothing reads it.
    unsigned size = 255;
};

// The "-" default makes a missing key visible: it gives "get 1 -", while a key that is there with
// an empty value gives "get 0 \x".
Call Get(std::string section, std::string key, std::string defaultText = "-", unsigned size = 255) {
    return {Call::Kind::Get, std::move(section), std::move(key), std::move(defaultText), size};
}

Call Put(std::string section, std::string key, std::string value) {
    return {Call::Kind::Put, std::move(section), std::move(key), std::move(value)};
}

// A mend: where Coilrun means to differ from the platform, and why.
struct Mend {
    // Shown only when a comparison fails, so that the failure says which intended difference no
    // longer holds.
    const char* reason;
    // Both lists must hold one line for each call, in call order, and then the "bytes" line,
    // because the test compares them whole.
    std::vector<std::string> windows; // what kernel32 gives
    std::vector<std::string> ours;    // what we give instead
};

// The calls run in order on a file that starts as `file` (none when nullopt);
// each gives one line of results, and the file's bytes end the lines.
struct Case {
    // The label is also the file's name, with ".ini" added, in both folders. It must be unique in
    // the table, or two cases would share one file, and it must be usable as a file name.
    const char* label;
    // An empty string is not the same as nullopt: the first makes a file of zero bytes, the second
    // leaves the path without a file.
    std::optional<std::string> file;
    std::vector<Call> calls;
    std::optional<Mend> mend = std::nullopt; // none: both sides must give the same lines
};

// One field of a line: printable bytes as they are, the rest as "\xHH".
std::string Escape(std::string_view bytes) {
    // An empty field would vanish between the blanks that separate fields, so it is written as
    // "\x" without digits. No real byte gives that, since each escaped byte carries two digits.
    if (bytes.empty()) {
        return "\\x";
    }
    std::string out;
    for (const char c : bytes) {
        // Plain char may be signed; without the cast a byte such as 0xE9 would be negative, and
        // both the range test and the digit lookup would go wrong.
        const auto u = static_cast<unsigned char>(c);
        // The blank is escaped because it separates fields, and the backslash because it opens an
        // escape, so the text can be turned back without doubt. "Top Ten" becomes "Top\x20Ten".
        if (u > ' ' && u < 0x7F && c != '\\') {
            out += c;
        } else {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            out += "\\x";
            // The high four bits come first, then the low four: 0xE9 gives "E" and then "9".
            out += kDigits[u >> 4];
            out += kDigits[u & 15];
        }
    }
    return out;
}

// The buffer up to its first NUL within `size` bytes.
std::string GetLine(DWORD returned, const char* buffer, std::size_t size) {
    // The search is bounded by `size`, so a buffer left without a terminator is reported as
    // "unterminated" instead of being read past its end.
    const void* nul = std::memchr(buffer, '\0', size);
    const std::string text =
        nul == nullptr ? "unterminated"
                       : Escape(std::string_view(buffer, static_cast<const char*>(nul) - buffer));
    // The returned count stands beside the text because the two can disagree: "get 3 Zo\xC3\xAB"
    // is three characters in four bytes.
    return "get " + std::to_string(returned) + " " + text;
}

// A file that is missing gives "bytes absent", while an empty one gives "bytes \x", so the two
// cannot be taken for each other.
std::string BytesLine(const std::string& path) {
    if (!std::filesystem::exists(path)) {
        return "bytes absent";
    }
    return "bytes " + Escape(ReadBytes(path));
}

// Runs the case's calls one after another on the same file, so a get sees what the puts before it
// stored. It returns one line more than there are calls, and the test relies on that count to find
// the matching lines of the reference program.
std::vector<std::string> RunOurs(const Case& c, const std::string& path) {
    std::vector<std::string> lines;
    for (const Call& call : c.calls) {
        if (call.kind == Call::Kind::Get) {
            // Room for `size` characters at their widest, plus one byte that keeps the vector from
            // being empty at size 0. A get of size 4 on "Zoë" needs this: three characters and the
            // NUL take five bytes. The 0x7F filling means a NUL found later was written by the
            // call and was not there from the start.
            std::vector<char> buffer(call.size * ProfileCharBytes + 1, '\x7F');
            const DWORD returned =
                GetPrivateProfileStringA(call.section.c_str(), call.key.c_str(), call.text.c_str(),
                                         buffer.data(), call.size, path.c_str());
            // The extra last byte is left out of the search, so a terminator written there, past
            // the room the call was given, counts as "unterminated".
            lines.push_back(GetLine(returned, buffer.data(), buffer.size() - 1));
        } else {
            const BOOL stored = WritePrivateProfileStringA(call.section.c_str(), call.key.c_str(),
                                                           call.text.c_str(), path.c_str());
            // The BOOL is compared as a number in text, so the two sides must return the very same
            // value; two different non-zero results would not match.
            lines.push_back("put " + std::to_string(stored));
        }
    }
    // The bytes are read once, after the last call. A wrong file in the middle of a case shows
    // only if a later get or the final bytes reveal it.
    lines.push_back(BytesLine(path));
    return lines;
}

// The reference program's commands for a case, on the file at the Windows path.
std::string Commands(const Case& c, const std::string& windowsPath) {
    std::string out;
    // The path is a field like the others, so its backslashes and any blanks are escaped: "Z:\tmp"
    // goes out as "Z:\x5Ctmp".
    const std::string file = Escape(windowsPath);
    for (const Call& call : c.calls) {
        if (call.kind == Call::Kind::Get) {
            // Get("S", "k") becomes "get S k - 255" followed by the file. The path is repeated on
            // each command, which lets the commands of all cases run as one batch.
            out += "get " + Escape(call.section) + " " + Escape(call.key) + " " +
                   Escape(call.text) + " " + std::to_string(call.size) + " " + file + "\n";
        } else {
            out += "put " + Escape(call.section) + " " + Escape(call.key) + " " +
                   Escape(call.text) + " " + file + "\n";
        }
    }
    // The closing "bytes" command is the counterpart of BytesLine in RunOurs. Both sides must end
    // a case with it, or the lines of every later case would be compared out of step.
    return out + "bytes " + file + "\n";
}

// Wine shows this system's root as drive Z:.
std::string WindowsPath(const std::string& path) {
    // The path has to be absolute: "/tmp/a" becomes "Z:\tmp\a", but without the leading slash the
    // result would be relative to the drive's current folder.
    std::string out = "Z:" + path;
    for (char& c : out) {
        c = c == '/' ? '\\' : c;
    }
    return out;
}

// --- Wine -----------------------------------------------------------------------

std::string FindProgram(const std::vector<std::string>& names,
                        const std::vector<std::string>& folders) {
    // PATH is searched before the extra folders, and all names are tried in one folder before the
    // next. An earlier folder therefore wins over an earlier name.
    std::vector<std::string> search;
    // A std::string must not be built from a null pointer, so an unset PATH is read as an empty
    // one and adds no folder.
    std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    for (std::string folder; std::getline(path, folder, ':');) {
        search.push_back(folder);
    }
    search.insert(search.end(), folders.begin(), folders.end());
    for (const std::string& folder : search) {
        for (const std::string& name : names) {
            const std::string candidate = folder + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
    }
    // The empty string means that no name was found in any folder; Wine::Installed tests for it.
    return {};
}

// One Wine prefix for the whole suite: its first start is the slow part.
class Wine {
public:
    // Finds both programs, builds the environment that opens each command, then makes the prefix.
    // Nothing is thrown on failure: a missing program shows through Installed and a failed set-up
    // through BootFailure, so SetUp can skip for the one and fail for the other.
    Wine() {
        wine_ = FindProgram({"wine64"}, {"/usr/lib/wine"});
        server_ = FindProgram({"wineserver64", "wineserver"}, {"/usr/lib/wine"});
        // Leaves before the environment is built or any command is run. The object stays usable
        // for Installed, which is then false, and the destructor runs nothing.
        if (wine_.empty() || server_.empty()) {
            return;
        }
        // No display, no Mono or Gecko offer, nothing of the user's own home, and
        // one locale, so the code page is Windows-1252 whatever the machine's.
        environment_ = "env -u DISPLAY -u WAYLAND_DISPLAY -u LANG -u LANGUAGE LC_ALL=C.UTF-8"
                       " WINEDEBUG=-all WINEARCH=win64"
                       " WINEDLLOVERRIDES='mscoree,mshtml=' HOME=" +
                       ShellQuote(folder_.Path()) +
                       " WINEPREFIX=" + ShellQuote(folder_.File("prefix")) + " ";
        // The prefix is made whole, once, before the first real run, so that no
        // run waits on the set-up or sees a prefix half made.
        const ShellResult boot = Shell(environment_ + ShellQuote(wine_) + " wineboot.exe --init");
        // The message is kept because this runs in the suite's set-up; SetUp later compares it
        // with an empty string and prints it if they differ.
        if (boot.status != 0) {
            bootFailure_ = "wine64 could not make its prefix: " + boot.output;
        }
    }
    // Its server stops with the suite, before the prefix is removed.
    ~Wine() {
        // If either program was missing the constructor ran nothing, so there is no server to
        // stop.
        if (Installed()) {
            Shell(environment_ + ShellQuote(server_) + " -k");
        }
    }
    // A copy would stop the same server when it was destroyed, while the other object might still
    // be running programs in the prefix.
    Wine(const Wine&) = delete;
    Wine& operator=(const Wine&) = delete;

    // True even when making the prefix failed, which is why BootFailure has to be asked as well.
    bool Installed() const { return !wine_.empty() && !server_.empty(); }
    const std::string& BootFailure() const { return bootFailure_; }
    // The test keeps its files in this folder too, beside the prefix and the input and output
    // files of Run, so its names must not clash with "prefix", "input.txt" or "output.txt".
    const ScratchFolder& Folder() const { return folder_; }

    // The program's standard output given `input` on its standard input.
    ShellResult Run(const std::string& program, const std::string& input) const {
        // The names are fixed, so each run overwrites the files of the one before, and two runs
        // must not overlap.
        const std::string in = folder_.File("input.txt");
        const std::string out = folder_.File("output.txt");
        WriteBytes(in, input);
        // Sending standard output to a file keeps it apart from whatever Shell itself collects, so
        // a stray message cannot land among the result lines.
        ShellResult result = Shell(environment_ + ShellQuote(wine_) + " " + ShellQuote(program) +
                                   " < " + ShellQuote(in) + " > " + ShellQuote(out));
        // Set aside first, because the next statement replaces `output` with the contents of the
        // file.
        const std::string errors = result.output;
        result.output = ReadBytes(out);
        // Messages are added only when the run failed, for the test to print. After a good run
        // they are dropped, since Lines would take them for results and the count would no longer
        // fit.
        if (result.status != 0) {
            result.output += errors;
        }
        return result;
    }

private:
    // Declared first on purpose of order: it exists before the constructor's body asks for its
    // paths, and it is destroyed after the destructor's body has stopped the server.
    ScratchFolder folder_;
    std::string wine_;
    std::string server_;
    // Ends in a blank, since the quoted program is appended to it directly.
    std::string environment_;
    std::string bootFailure_;
};

// Splits at LF alone. A closing LF adds no empty line at the end, so the number of lines equals
// the number of results, while a CR would stay in its line and make the comparison fail.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// --- The table --------------------------------------------------------------------

// The differences Coilrun means, each with its reason (the README lists them too).
constexpr const char* kNewFileEnds =
    "a new file's lines end in LF, as this system's text files do; a file that has lines keeps "
    "their ends";
constexpr const char* kOtherLinesKept =
    "a write changes one line and keeps every other byte: blank lines, blanks round \"=\" and "
    "the file's own line ends, where the platform writes the file anew in its own form";
constexpr const char* kNamesTrimmed =
    "a name is stored as it reads back: blanks at either end are no part of it";
// For example " Ann " is stored as "\" Ann \"" and reads back with all 5 characters, where the
// platform gives back the 3 of "Ann".
constexpr const char* kValuesReadBack =
    "a value reads back as written: one with blanks at either end, or quoted, is stored inside "
    "double quotes, where the platform drops the blanks or the quotes";
// A CR and LF together become one blank: "Ann\r\nScore1=999" reads back as the 14 characters "Ann
// Score1=999", and Score1 is still not a key.
constexpr const char* kOneLinePerValue =
    "a line break in a value is stored as a blank, so a value can never add or change a key";
// Key "a=b" with value "v" shows the trouble: the line "a=b=v" reads back as key "a" with value
// "b=v".
constexpr const char* kNamesRefused =
    "a name the file may not give back as given is refused whole: a key holding \"=\" or "
    "opening with \"[\" (a \"]\" in its value would make a section), a section holding "
    "\"]\"; the platform stores a line that reads as another name or another section";
constexpr const char* kMarkedKeyRefused =
    "a key opening with a byte-order mark is refused whole: the mark is invisible, and editors "
    "drop it or add it at will";
constexpr const char* kEmptyNamesRefused =
    "a write with an empty or blank section or key name is refused whole, as a name the game "
    "never uses; the platform adds a key before the first section, or a line \"=value\"";
// In "Ren\xE9" the last byte is not UTF-8, so it is read as "é" and returned as C3 A9: the count
// is 4 characters, the text 5 bytes. The file keeps its single byte E9.
constexpr const char* kUtf8Text =
    "text is UTF-8 and counted in characters, and bytes that are not UTF-8 are read as "
    "Windows-1252, where the platform copies bytes of its code page";

// Twelve characters, so the sizes 12, 13 and 14 in BufferSizes lie just below, at and just above
// an exact fit with the terminator.
const std::string kDozen = "abcdefghijkl";

// UTF-16 LE with its byte-order mark, as Notepad's "Unicode" saves.
std::string Utf16(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) {
        // The low byte goes first: "T", 0x0054, becomes 54 00. Units are split as they come, so a
        // surrogate pair would pass through unchanged.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

const std::vector<Case>& Cases() {
    // Built on the first call and shared after that. Order matters only in that the test walks the
    // table twice, once to write commands and once to compare, and both walks must agree. In a new
    // case, take care with "\x" escapes: C++ reads every hex digit that follows, so a letter from
    // a to f or a digit right after one would be swallowed, and the literal has to be split there.
    static const std::vector<Case> cases = {
        // Reading
        {"CrlfFile",
         "[Top Ten]\r\nName1=Ann\r\nScore1=150\r\n",
         {Get("Top Ten", "Name1"), Get("Top Ten", "Score1"), Get("Top Ten", "Name2"),
          Get("Other", "Name1")}},
        {"LfFile",
         "[Top Ten]\nName1=Ann\nScore1=150\n",
         {Get("Top Ten", "Name1"), Get("Top Ten", "Score1"), Get("Top Ten", "Name2")}},
        {"BareCrFile",
         "[Top Ten]\rName1=Ann\rScore1=150\r",
         {Get("Top Ten", "Name1"), Get("Top Ten", "Score1"), Get("Top Ten", "Name2")}},
        {"MixedLineEnds",
         "[A]\r\na=1\nb=2\rc=3\r\n[B]\rd=4",
         {Get("A", "a"), Get("A", "b"), Get("A", "c"), Get("B", "d"), Get("A", "d")}},
        {"NoTrailingNewline", "[S]\r\nk=v", {Get("S", "k"), Get("S", "x")}},
        {"NoTrailingNewlineAfterHeader", "[S]", {Get("S", "k")}},
        {"EmptyFile", "", {Get("S", "k"), Get("S", "k", "")}},
        {"NoFile", std::nullopt, {Get("S", "k"), Get("S", "k", "")}},
        {"BlanksRoundNamesAndEquals",
         "  [ Top Ten ]  \r\n  Name1  =  Ann Lee  \r\n\tScore1\t=\t150\t\r\n",
         {Get("Top Ten", "Name1"), Get("Top Ten", "Score1"), Get(" Top Ten ", " Name1 "),
          Get("Top Ten", "Name1 ")}},
        {"InnerBlanksAndEquals",
         "[S]\r\nk=a=b\r\nName 1 = x y \r\n",
         {Get("S", "k"), Get("S", "Name 1"), Get("S", "Name  1")}},
        {"LetterCase", "[TOP ten]\r\nNAME1=Ann\r\n", {Get("top TEN", "name1")}},
        {"EmptyValue", "[S]\r\nk=\r\nb=   \r\n", {Get("S", "k"), Get("S", "b")}},
        {"Quotes",
         "[S]\r\na=\"quoted\"\r\nb=\" padded \"\r\nc=\"open\r\nd=close\"\r\ne=\"\"\r\n"
         "f='single'\r\ng=say \"hi\"\r\nh=\"x\" y \"z\"\r\n",
         {Get("S", "a"), Get("S", "b"), Get("S", "c"), Get("S", "d"), Get("S", "e"), Get("S", "f"),
          Get("S", "g"), Get("S", "h")}},
        {"Comments",
         "; top\r\n[S]\r\n;k=commented\r\n  ; j=indented\r\nk=v ; not a comment\r\n#h=hash\r\n",
         {Get("S", "k"), Get("S", ";k"), Get("S", "j"), Get("S", "#h")}},
        {"DuplicateSections",
         "[S]\r\na=first\r\n[T]\r\na=other\r\n[S]\r\na=second\r\nb=only-second\r\n",
         {Get("S", "a"), Get("S", "b"), Get("T", "a")}},
        {"DuplicateKeys", "[S]\r\nk=first\r\nK=second\r\n", {Get("S", "k")}},
        {"LinesThatAreNotKeys",
         "top=before\r\n[S]\r\njust text\r\n=nameless\r\nk=v\r\n",
         {Get("S", "k"), Get("S", "just text"), Get("S", ""), Get("", "top")}},
        {"OddHeaders",
         "[S] trailing\r\na=1\r\n[T\r\nb=2\r\n[U=x\r\n[]\r\nc=3\r\n",
         {Get("S", "a"), Get("T", "b"), Get("S", "b"), Get("S", "[U"), Get("", "c")}},
        {"KeysBeforeAnySection",
         "top=1\r\n[]\r\nc=3\r\n",
         {Get("", "top"), Get("", "c"), Get(" ", "top")}},
        // Only a mark opening the file is dropped.
        {"ByteOrderMark",
         "\xEF\xBB\xBF[S]\r\nk=1\r\n\xEF\xBB\xBFj=2\r\n",
         {Get("S", "k"), Get("S", "j")}},
        {"ByteOrderMarkInsideTheFile",
         "[S]\r\nk=1\r\n\xEF\xBB\xBFj=2\r\n",
         {Get("S", "j"), Get("S", "\xEF\xBB\xBFj")}},
        {"CrBeforeCrlf", "[S]\r\r\nk=v\r\r\nj=w\r\n", {Get("S", "k"), Get("S", "j")}},
        {"BufferSizes",
         "[S]\r\nk=" + kDozen + "\r\n",
         {Get("S", "k", "-", 1), Get("S", "k", "-", 2), Get("S", "k", "-", 3),
          Get("S", "k", "-", 12), Get("S", "k", "-", 13), Get("S", "k", "-", 14)}},
        {"DefaultsAndBufferSizes",
         "[S]\r\n",
         {Get("S", "k", "def", 1), Get("S", "k", "def", 2), Get("S", "k", "def", 3),
          Get("S", "k", "def", 4), Get("S", "k", "  def  "), Get("S", "k", "x\t "),
          Get("S", "k", "   "), Get("S", "k", "")}},
        {"LongValue", "[S]\r\nk=" + std::string(300, 'x') + "\r\n", {Get("S", "k")}},

        // Writing
        {"WriteCreatesTheFile",
         std::nullopt,
         {Put("Top Ten", "Name1", "Ann"), Get("Top Ten", "Name1")},
         Mend{kNewFileEnds,
              {"put 1", "get 3 Ann", "bytes [Top\\x20Ten]\\x0D\\x0AName1=Ann\\x0D\\x0A"},
              {"put 1", "get 3 Ann", "bytes [Top\\x20Ten]\\x0AName1=Ann\\x0A"}}},
        {"WriteIntoAnEmptyFile",
         "",
         {Put("S", "k", "v")},
         Mend{kNewFileEnds,
              {"put 1", "bytes [S]\\x0D\\x0Ak=v\\x0D\\x0A"},
              {"put 1", "bytes [S]\\x0Ak=v\\x0A"}}},
        {"WriteReplacesAValue",
         "[Top Ten]\r\nName1=Ann\r\nScore1=150\r\n",
         {Put("Top Ten", "Name1", "Bob"), Get("Top Ten", "Name1"), Get("Top Ten", "Score1")}},
        {"WriteAddsAKey",
         "[Top Ten]\r\nName1=Ann\r\n\r\n[Other]\r\nx=1\r\n",
         {Put("Top Ten", "Score1", "150"), Get("Top Ten", "Score1")},
         Mend{kOtherLinesKept,
              {"put 1", "get 3 150",
               "bytes "
               "[Top\\x20Ten]\\x0D\\x0AName1=Ann\\x0D\\x0AScore1=150\\x0D\\x0A[Other]\\x0D\\x0Ax="
               "1\\x0D\\x0A"},
              {"put 1", "get 3 150",
               "bytes "
               "[Top\\x20Ten]\\x0D\\x0AName1=Ann\\x0D\\x0AScore1=150\\x0D\\x0A\\x0D\\x0A[Other]"
               "\\x0D\\x0Ax=1\\x0D\\x0A"}}},
        {"WriteInLfFile",
         "[S]\nk=1\n\n  j = 2 \n",
         {Put("S", "k", "3"), Put("S", "n", "4"), Get("S", "j")},
         Mend{kOtherLinesKept,
              {"put 1", "put 1", "get 1 2",
               "bytes [S]\\x0D\\x0Ak=3\\x0D\\x0Aj=2\\x0D\\x0An=4\\x0D\\x0A"},
              {"put 1", "put 1", "get 1 2",
               "bytes [S]\\x0Ak=3\\x0A\\x0A\\x20\\x20j\\x20=\\x202\\x20\\x0An=4\\x0A"}}},
        {"WriteInBareCrFile",
         "[S]\rk=1\r",
         {Put("S", "k", "2"), Put("S", "j", "3"), Put("T", "x", "4"), Get("S", "j")},
         Mend{kOtherLinesKept,
              {"put 1", "put 1", "put 1", "get 1 3",
               "bytes [S]\\x0D\\x0Ak=2\\x0D\\x0Aj=3\\x0D\\x0A[T]\\x0D\\x0Ax=4\\x0D\\x0A"},
              {"put 1", "put 1", "put 1", "get 1 3",
               "bytes [S]\\x0Dk=2\\x0Dj=3\\x0D[T]\\x0Dx=4\\x0D"}}},
        {"WriteAddsASection",
         "[Top Ten]\r\nName1=Ann\r\n",
         {Put("Other", "x", "1"), Get("Other", "x")}},
        {"WriteWithoutTrailingNewline", "[Top Ten]\r\nName1=Ann", {Put("Top Ten", "Score1", "5")}},
        {"WriteNewSectionWithoutTrailingNewline",
         "[Top Ten]\r\nName1=Ann",
         {Put("Other", "x", "1")}},
        {"WriteInDuplicateSection",
         "[S]\r\na=1\r\n[T]\r\n[S]\r\nb=2\r\n",
         {Put("S", "b", "3"), Put("S", "c", "4"), Get("S", "b"), Get("S", "c")}},
        {"WriteReplacesTheFirstOfDuplicateKeys",
         "[S]\r\nk=1\r\nK=2\r\n",
         {Put("S", "k", "3"), Get("S", "k")}},
        {"WriteKeepsTheFileSpelling",
         "[TOP TEN]\r\nname1=Ann\r\n",
         {Put("top ten", "NAME1", "Bob")}},
        {"WriteTrimsNames",
         "[S]\r\nk=1\r\n",
         {Put("  S ", " k  ", "2"), Put(" T ", " j ", "3"), Get("T", "j")},
         Mend{kNamesTrimmed,
              {"put 1", "put 1", "get 1 3",
               "bytes [S]\\x0D\\x0Ak=2\\x0D\\x0A[T\\x20]\\x0D\\x0Aj\\x20=3\\x0D\\x0A"},
              {"put 1", "put 1", "get 1 3",
               "bytes [S]\\x0D\\x0Ak=2\\x0D\\x0A[T]\\x0D\\x0Aj=3\\x0D\\x0A"}}},
        {"WritePlainValueWithInnerBlanks", "[S]\r\n", {Put("S", "k", "Ann Lee"), Get("S", "k")}},
        {"WriteKeysThatLookLikeComments",
         "[S]\r\n;k=1\r\n",
         {Put("S", ";k", "2"), Put("S", "#n", "3"), Get("S", ";k"), Get("S", "#n")}},
        {"WriteEmptyValue", "[S]\r\nk=1\r\n", {Put("S", "k", ""), Get("S", "k")}},
        {"WriteValueWithInnerQuotes", "[S]\r\n", {Put("S", "k", "say \"hi\""), Get("S", "k")}},
        {"WriteValuesWithEdgeBlanksOrQuotes",
         "[S]\r\n",
         {Put("S", "a", " Ann "), Put("S", "b", "\"Bob\""), Put("S", "c", "'Cy'"), Get("S", "a"),
          Get("S", "b"), Get("S", "c")},
         Mend{kValuesReadBack,
              {"put 1", "put 1", "put 1", "get 3 Ann", "get 3 Bob", "get 2 Cy",
               "bytes [S]\\x0D\\x0Aa=Ann\\x0D\\x0Ab=\"Bob\"\\x0D\\x0Ac='Cy'\\x0D\\x0A"},
              {"put 1", "put 1", "put 1", "get 5 \\x20Ann\\x20", "get 5 \"Bob\"", "get 4 'Cy'",
               "bytes "
               "[S]\\x0D\\x0Aa=\"\\x20Ann\\x20\"\\x0D\\x0Ab=\"\"Bob\"\"\\x0D\\x0Ac=\"'Cy'"
               "\"\\x0D\\x0A"}}},
        {"WriteValueWithALineBreak",
         "[S]\r\n",
         {Put("S", "k", "Ann\r\nScore1=999"), Get("S", "k"), Get("S", "Score1")},
         Mend{kOneLinePerValue,
              {"put 1", "get 3 Ann", "get 3 999",
               "bytes [S]\\x0D\\x0Ak=Ann\\x0D\\x0AScore1=999\\x0D\\x0A"},
              {"put 1", "get 14 Ann\\x20Score1=999", "get 1 -",
               "bytes [S]\\x0D\\x0Ak=Ann\\x20Score1=999\\x0D\\x0A"}}},
        {"WriteNamesTheFileCannotHold",
         "[S]\r\n",
         {Put("S", "a=b", "v"), Put("S]x", "k", "v"), Put("S", "[k", "v"), Get("S", "a")},
         Mend{kNamesRefused,
              {"put 1", "put 1", "put 1", "get 3 b=v",
               "bytes [S]\\x0D\\x0Aa=b=v\\x0D\\x0A[k=v\\x0D\\x0A[S]x]\\x0D\\x0Ak=v\\x0D\\x0A"},
              {"put 0", "put 0", "put 0", "get 1 -", "bytes [S]\\x0D\\x0A"}}},
        {"WriteKeyOpeningWithAByteOrderMark",
         "[S]\r\n",
         {Put("S", "\xEF\xBB\xBFk", "v"), Get("S", "\xEF\xBB\xBFk")},
         Mend{kMarkedKeyRefused,
              {"put 1", "get 1 v", "bytes [S]\\x0D\\x0A\\xEF\\xBB\\xBFk=v\\x0D\\x0A"},
              {"put 0", "get 1 -", "bytes [S]\\x0D\\x0A"}}},
        {"WriteWithoutANameAtAll",
         "top=1\r\n[S]\r\nk=1\r\n",
         {Put("", "top", "2"), Put(" ", "new", "3"), Put("S", "", "4"), Get("", "top"),
          Get("S", "")},
         Mend{kEmptyNamesRefused,
              {"put 1", "put 1", "put 1", "get 1 2", "get 1 4",
               "bytes top=2\\x0D\\x0Anew=3\\x0D\\x0A[S]\\x0D\\x0Ak=1\\x0D\\x0A=4\\x0D\\x0A"},
              {"put 0", "put 0", "put 0", "get 1 1", "get 1 -",
               "bytes top=1\\x0D\\x0A[S]\\x0D\\x0Ak=1\\x0D\\x0A"}}},
        {"Utf16File",
         Utf16(u"[Top Ten]\r\nName1=Ann\r\nScore1=50\r\n"),
         {Get("Top Ten", "Name1"), Get("Top Ten", "Score1"), Put("Top Ten", "Name1", "Zed"),
          Put("Top Ten", "Name2", "Bob"), Put("Other", "k", "v"), Get("Top Ten", "Name2")}},
        {"Utf8AndWindows1252Text",
         "[S]\r\nk=Zo\xC3\xAB\r\nw=Ren\xE9\r\n",
         {Get("S", "k"), Get("S", "k", "-", 4), Get("S", "w")},
         Mend{kUtf8Text,
              {"get 4 Zo\\xC3\\xAB", "get 3 Zo\\xC3", "get 4 Ren\\xE9",
               "bytes [S]\\x0D\\x0Ak=Zo\\xC3\\xAB\\x0D\\x0Aw=Ren\\xE9\\x0D\\x0A"},
              {"get 3 Zo\\xC3\\xAB", "get 3 Zo\\xC3\\xAB", "get 4 Ren\\xC3\\xA9",
               "bytes [S]\\x0D\\x0Ak=Zo\\xC3\\xAB\\x0D\\x0Aw=Ren\\xE9\\x0D\\x0A"}}},
    };
    return cases;
}

// The suite shares one Wine object, and SetUp decides for each test whether it can be used. A test
// body that is reached may use wine_ without checking it.
class AgainstKernel32 : public ::testing::Test {
protected:
    // Wine starts only when there is a program to run under it.
    static void SetUpTestSuite() {
        if (!std::string(COILRUN_PROFILE_REFERENCE).empty()) {
            wine_ = new Wine();
        }
    }
    // Deleting is harmless when no Wine was made, as the pointer is then null. Resetting it lets
    // the suite be set up again in the same process, as a repeated GoogleTest run does.
    static void TearDownTestSuite() {
        delete wine_;
        wine_ = nullptr;
    }
    void SetUp() override {
        // The order of the checks counts: a skip returns from SetUp at once, so the lines below
        // never follow a null pointer, and a missing Wine is skipped before its set-up is judged.
        if (wine_ == nullptr) {
            GTEST_SKIP() << "the reference program was not built: no x86_64-w64-mingw32-gcc "
                            "(Debian package g++-mingw-w64-x86-64) when the build was configured";
        }
        if (!wine_->Installed()) {
            GTEST_SKIP() << "wine64 is not installed (Debian package wine64)";
        }
        // Installed but not working is a fault for the suite to show.
        ASSERT_EQ(wine_->BootFailure(), "");
    }

    static Wine* wine_;
};
Wine* AgainstKernel32::wine_ = nullptr;

// Both sides get their own copy of each starting file. The reference program runs once for the
// whole table, as starting it under Wine for each case would be slow, and its output is then cut
// up again case by case.
TEST_F(AgainstKernel32, SameResultsAndFilesSaveForTheDocumentedMends) {
    const ScratchFolder& folder = wine_->Folder();
    const std::vector<Case>& cases = Cases();
    // Both folders must exist before any call, since a case without a file expects its put to
    // create one there.
    std::filesystem::create_directory(folder.File("ours"));
    std::filesystem::create_directory(folder.File("windows"));
    std::string commands;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = std::string(cases[i].label) + ".ini";
        // The same bytes go to both sides; with nullopt nothing is written, and the calls meet a
        // path without a file.
        if (cases[i].file) {
            WriteBytes(folder.File("ours/" + name), *cases[i].file);
            WriteBytes(folder.File("windows/" + name), *cases[i].file);
        }
        commands += Commands(cases[i], WindowsPath(folder.File("windows/" + name)));
    }
    const ShellResult run = wine_->Run(COILRUN_PROFILE_REFERENCE, commands);
    // Stops here on failure, because the lines of a broken run would only produce a mismatch in
    // case after case.
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> windows = Lines(run.output);

    std::size_t next = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<std::string> ours =
            RunOurs(c, folder.File("ours/" + std::string(c.label) + ".ini"));
        // Checked before the slice is taken, since iterators past the end would be undefined
        // behaviour. It ends the test, as no later case could have its lines either.
        ASSERT_LE(next + ours.size(), windows.size()) << "the reference program stopped short";
        const std::vector<std::string> theirs(windows.begin() + static_cast<std::ptrdiff_t>(next),
                                              windows.begin() +
                                                  static_cast<std::ptrdiff_t>(next + ours.size()));
        next += ours.size();
        // Both sides are pinned for a mend, not just ours: if the platform's result changed, the
        // stated reason for the difference might no longer hold, and the test should say so.
        if (c.mend) {
            EXPECT_EQ(theirs, c.mend->windows) << c.mend->reason;
            EXPECT_EQ(ours, c.mend->ours) << c.mend->reason;
        } else {
            EXPECT_EQ(ours, theirs);
        }
    }
    // Lines left over would mean that the reference program gave more than one line for some
    // command, so that the cases were compared out of step.
    EXPECT_EQ(next, windows.size());
}

} // namespace
