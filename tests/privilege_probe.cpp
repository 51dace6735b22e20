// Started by the privilege tests, often setgid: reports the groups it holds at start and after a
// save of the table, which of the named variables are left, and what the save did.
#include "app/toolkit/toolkit.h"
#include "game/modSnake.h"
#include "platform/privilege.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void ReportGroups(const char* when) {
    gid_t real = 0, effective = 0, saved = 0;
    if (getresgid(&real, &effective, &saved) != 0) {
        std::printf("%s unknown\n", when);
        return;
    }
    std::printf("%s real=%u effective=%u saved=%u\n", when, unsigned(real), unsigned(effective),
                unsigned(saved));
}

} // namespace

int main(int argc, char** argv) {
    privilege::DropAtStart();
    if (argc < 2) {
        std::fprintf(stderr, "usage: privilege_probe <ini file> <variable>...\n");
        return 2;
    }
    ReportGroups("start");
    std::printf("extra %d\n", privilege::StartedWithExtraGroup() ? 1 : 0);
    for (int n = 2; n < argc; ++n) {
        const char* value = std::getenv(argv[n]);
        std::printf("env %s %s\n", argv[n], value != nullptr ? value : "(unset)");
    }

    // Outside a save the folder of the table takes no file from us.
    const std::string ini = argv[1];
    const std::string beside = ini.substr(0, ini.rfind('/')) + "/unguarded";
    const int fd = open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    std::printf("unguarded %s\n", fd >= 0 ? "created" : "refused");
    if (fd >= 0) {
        close(fd);
        unlink(beside.c_str());
    }

    toolkit::SetDialogSeam({[](const std::string& text, const std::string&, int) {
                                std::printf("box %s\n", text.c_str());
                            },
                            {}});
    modSnake::IniPath = ini;
    modSnake::TopTen[1] = {"Probe", 4321};
    modSnake::SaveTopTen();
    std::printf("kept %s %d\n", modSnake::TopTen[1].Name.c_str(), int(modSnake::TopTen[1].Score));
    struct stat info {};
    if (stat(ini.c_str(), &info) == 0) {
        std::printf("table group=%u mode=%o\n", unsigned(info.st_gid),
                    unsigned(info.st_mode & 07777));
    } else {
        std::printf("table missing\n");
    }
    ReportGroups("after");
    return 0;
}
