// Saves the table at the path it is given over and over, alternating the two
// crash tables, and writes one byte to its output after each save, until it is
// killed. A save that fails ends it with status 3.
#include "app/toolkit/toolkit.h"
#include "crash_tables.h"
#include "game/modSnake.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: save_loop <ini file>\n");
        return 2;
    }
    toolkit::SetDialogSeam({[](const std::string& text, const std::string&, int) {
                                std::fprintf(stderr, "%s\n", text.c_str());
                                _exit(3);
                            },
                            {}});
    modSnake::IniPath = argv[1];
    // The file starts out holding table 0, so the first save writes table 1.
    for (int which = 1;; which = 1 - which) {
        FillCrashTable(which);
        modSnake::SaveTopTen();
        if (write(STDOUT_FILENO, "s", 1) != 1) {
            return 4;
        }
    }
}
