// Two helpers for the save tests, run as processes of their own.
//
// save_loop <ini file>: saves the table at that path over and over, alternating
// the two crash tables, and writes one byte to its output after each save, until
// it is killed. A save that fails ends it with status 3.
//
// save_loop --games <ini file> <tag> <score>...: a copy of the game that loads
// the table, waits for a byte (or the end) on its input, then finishes one game
// with each score in turn, the player typing <tag><game number> as the name.
#include "app/frmSnake.h"
#include "app/toolkit/toolkit.h"
#include "crash_tables.h"
#include "game/modSnake.h"
#include "scores/frmTopTen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    _exit(3);
}

int SaveForever(const char* ini) {
    toolkit::SetDialogSeam(
        {[](const std::string& text, const std::string&, int) { Fail(text); }, {}});
    modSnake::IniPath = ini;
    // The file starts out holding table 0, so the first save writes table 1.
    for (int which = 1;; which = 1 - which) {
        FillCrashTable(which);
        modSnake::SaveTopTen();
        if (write(STDOUT_FILENO, "s", 1) != 1) {
            return 4;
        }
    }
}

int PlayGames(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    toolkit::Application app;
    std::string name;
    toolkit::SetDialogSeam(
        {[](const std::string& text, const std::string&, int) { Fail(text); },
         [&name](const std::string&, const std::string&, const std::string&) { return name; }});
    modSnake::IniPath = argv[2];
    frmTopTen topTen;
    frmSnake snake{topTen};
    modSnake::LoadTopTen();

    char go = 0;
    [[maybe_unused]] const ssize_t got = read(STDIN_FILENO, &go, 1);
    for (int game = 4; game < argc; ++game) {
        name = std::string(argv[3]) + std::to_string(game - 3);
        modSnake::Score = static_cast<std::int16_t>(std::atoi(argv[game]));
        snake.CheckTopTen();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2) {
        return SaveForever(argv[1]);
    }
    if (argc >= 4 && std::strcmp(argv[1], "--games") == 0) {
        return PlayGames(argc, argv);
    }
    std::fprintf(stderr, "usage: save_loop <ini file>\n"
                         "       save_loop --games <ini file> <tag> <score>...\n");
    return 2;
}
