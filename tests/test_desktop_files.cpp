// The desktop entry, software-centre data, manual page and icons pass their validators and match
// the game.
#include "display/sprites.h"
#include "tests/file_bytes.h"
#include "tests/scratch_folder.h"
#include "tests/shell_command.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Metainfo, manual page and icons are checked as the build produced them; the desktop entry and
// the README are read from the source tree.
const fs::path kBuilt = fs::path(COILRUN_BINARY_DIR) / "desktop";
const fs::path kSource = COILRUN_SOURCE_DIR;

TEST(DesktopFiles, DesktopEntryValidates) {
    const fs::path entry = kSource / "desktop/coilrun.desktop";
    const ShellResult r = Shell("desktop-file-validate " + entry.string());
    EXPECT_EQ(r.status, 0) << r.output;
    // Hints do not make the validator fail, so a status of 0 is not enough and the output has to
    // be empty too.
    EXPECT_EQ(r.output, "") << "desktop-file-validate has hints";
    const std::string text = ReadBytes(entry);
    // The line end is part of each text, so a value with something added, such as "Exec=coilrun
    // %f", does not match.
    for (const char* line :
         {"Name=Coilrun\n", "Categories=Game;ArcadeGame;\n", "Exec=coilrun\n", "Icon=coilrun\n",
          "StartupNotify=true\n", "StartupWMClass=coilrun\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << "no " << line;
    }
}

TEST(DesktopFiles, MetainfoValidatesAndNamesTheEntryAndTheProgram) {
    const fs::path metainfo = kBuilt / "net.quonbry.Coilrun.metainfo.xml";
    // Without the network the result does not depend on whether the links in the file can be
    // reached.
    const ShellResult r = Shell("appstreamcli validate --no-net " + metainfo.string());
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string text = ReadBytes(metainfo);
    // Some entries stop before the tag closes, which leaves room for further attributes or
    // content. The version is joined in from the build's macro, so the metainfo has to list a
    // release for the version being built.
    for (const char* tag :
         {"<id>net.quonbry.Coilrun</id>", "<launchable type=\"desktop-id\">coilrun.desktop",
          "<binary>coilrun</binary>", "<content_rating type=\"oars-1.1\"",
          "<release version=\"" COILRUN_VERSION "\"", "<developer_name>Quonbry</developer_name>"}) {
        EXPECT_NE(text.find(tag), std::string::npos) << "no " << tag;
    }
}

// Every note the pedantic validation still makes is one the README explains, by its tag.
TEST(DesktopFiles, PedanticMetainfoNotesAreExplainedInTheReadme) {
    const fs::path metainfo = kBuilt / "net.quonbry.Coilrun.metainfo.xml";
    const ShellResult r = Shell("appstreamcli validate --pedantic --no-net " + metainfo.string());
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string readme = ReadBytes(kSource / "README.md");
    const std::string heading = "### What the software-centre validation still notes";
    const auto section = readme.find(heading);
    ASSERT_NE(section, std::string::npos) << "the README has no section \"" << heading << "\"";
    // The section runs to the next line starting with "#", whatever the heading's level. The
    // search starts one past the section's own beginning. If no heading follows, the count comes
    // out huge and substr stops at the end of the text.
    const std::string explained = readme.substr(section, readme.find("\n#", section + 1) - section);
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        // "P: net.quonbry.Coilrun:4: cid-contains-uppercase-letter net.quonbry.Coilrun"
        if (line.size() < 3 || line[1] != ':' || line.find_first_of("EWIP") != 0) {
            // Only lines that open with a level letter and a colon are notes; summaries and
            // indented explanations are passed over. The length test comes first so that line[1]
            // exists.
            continue;
        }
        std::istringstream words(line);
        std::string level, where, tag;
        // For the sample line above, level is "P:", where is "net.quonbry.Coilrun:4:" and tag is
        // "cid-contains-uppercase-letter". The README must hold the tag between backquotes, so
        // part of a longer tag does not count.
        words >> level >> where >> tag;
        EXPECT_NE(explained.find("`" + tag + "`"), std::string::npos)
            << "the README does not explain: " << line;
    }
    EXPECT_EQ(r.output.find("E:"), std::string::npos) << r.output;
}

TEST(DesktopFiles, ManualPageFormatsWithoutWarnings) {
    // The same check lintian makes.
    const ShellResult r =
        Shell("LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "
              "-Tutf8 -Z " +
              (kBuilt / "coilrun.6.gz").string() + " > /dev/null");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "") << "man reports problems";
    // This run renders the page as a reader sees it, so the version and the table's path are
    // looked for in the formatted text rather than in the page's source.
    const ShellResult text = Shell("MANWIDTH=80 man -l " + (kBuilt / "coilrun.6.gz").string());
    EXPECT_NE(text.output.find("Coilrun " COILRUN_VERSION), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("/var/games/coilrun/Coilrun.ini"), std::string::npos);
}

// The icon is stored row by row, so column 3 of row 2 is at 2 * IconSize + 3.
sprites::IconImage::value_type IconAt(int col, int row) {
    return sprites::Icon()[std::size_t(row) * sprites::IconSize + col];
}

// Empty when `image` is the built icon scaled to `size` by nearest neighbour:
// each target pixel has the colour of the icon pixel under its centre, and each
// icon pixel covers a whole rectangle of target pixels.
std::string ScalingProblem(const QImage& image, int size) {
    // A file that is absent or cannot be decoded gives a null image. It is reported by name here,
    // before the size check would call it 0x0.
    if (image.isNull()) {
        return "unreadable";
    }
    if (image.width() != size || image.height() != size) {
        return "is " + std::to_string(image.width()) + "x" + std::to_string(image.height());
    }
    const int n = sprites::IconSize;
    std::string problems;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Half a pixel is added to sample at the centre. For an icon 16 wide drawn at 24, x =
            // 0, 1, 2 give 0.33, 1.0, 1.67, so columns 0, 1, 1. The largest x is still below size
            // after the addition, so col and row stay inside the icon.
            const int col = int((x + 0.5) * n / size), row = int((y + 0.5) * n / size);
            const QRgb want = IconAt(col, row), got = image.pixel(x, y);
            // Once the text reaches 400 characters no more is added, which keeps a wholly wrong
            // image readable in the log.
            if (got != want && problems.size() < 400) {
                char text[96];
                std::snprintf(text, sizeof text, " (%d,%d) is %08x, icon (%d,%d) %08x;", x, y, got,
                              col, row, want);
                problems += text;
            }
        }
    }
    return problems;
}

TEST(DesktopFiles, IconsAreTheBuiltInIconScaledByNearestNeighbour) {
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const fs::path png = kBuilt / "hicolor" /
                             (std::to_string(size) + "x" + std::to_string(size)) /
                             "apps/coilrun.png";
        const QImage image(QString::fromStdString(png.string()));
        EXPECT_EQ(ScalingProblem(image, size), "") << png;
        // A second check that does not use the rounding above, so a mistake shared by the scaler
        // and ScalingProblem would still show at these sizes.
        if (size % sprites::IconSize == 0) {
            // Whole multiples: every icon pixel is an exact k x k block.
            const int k = size / sprites::IconSize;
            for (int row = 0; row < sprites::IconSize; ++row) {
                for (int col = 0; col < sprites::IconSize; ++col) {
                    for (int dy = 0; dy < k; ++dy) {
                        for (int dx = 0; dx < k; ++dx) {
                            // With k = 2, icon pixel (3, 1) has to fill x 6 to 7 and y 2 to 3. The
                            // first wrong pixel ends the test, with the remaining sizes unchecked.
                            ASSERT_EQ(image.pixel(col * k + dx, row * k + dy), IconAt(col, row))
                                << png << " block (" << col << "," << row << ")";
                        }
                    }
                }
            }
        }
    }
}

TEST(DesktopFiles, ScalableIconDrawsTheSamePixels) {
    // Holds the rendered PNGs and removes them when the test ends, also when an ASSERT leaves
    // early.
    ScratchFolder scratch;
    const fs::path svg = kBuilt / "hicolor/scalable/apps/coilrun.svg";
    for (int size : {16, 64}) {
        const std::string png = scratch / ("svg" + std::to_string(size) + ".png");
        const ShellResult r = Shell("rsvg-convert -w " + std::to_string(size) + " -h " +
                                    std::to_string(size) + " -o " + png + " " + svg.string());
        // Without a rendered file there is nothing to compare, so the converter's own output is
        // shown and the test stops.
        ASSERT_EQ(r.status, 0) << r.output;
        QImage image(QString::fromStdString(png));
        // Brings the renderer's PNG to one known pixel format before comparing. A null image stays
        // null and is reported as unreadable.
        image = image.convertToFormat(QImage::Format_ARGB32);
        // Colours must match exactly, so an edge the renderer blended between two icon pixels
        // counts as a failure.
        EXPECT_EQ(ScalingProblem(image, size), "") << svg << " drawn at " << size;
    }
}

} // namespace
