// coilrun-table: the one program that changes the shared score table, installed
// setgid to the table's group. It reads one entry on standard input and places
// it in the table whose folder was fixed when it was built; it takes no path,
// argument or variable from whoever starts it.
#include "scores/table_writer/table_file.h"
#include "scores/table_writer/table_request.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef COILRUN_TABLE_FOLDER
#error "COILRUN_TABLE_FOLDER names the shared table's folder at build time"
#endif

namespace {

[[noreturn]] void Refuse(const std::string& why) {
    const std::string line = "coilrun-table: " + why + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(1);
}

// A descriptor 0, 1 or 2 left closed by the caller would be the next one we
// open, and an answer meant for the caller would land in the table.
void KeepStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) != fd) {
            std::_Exit(1);
        }
    }
}

// A caller's small file-size limit would cut the write short, or kill us in it.
void AllowTheWholeTable() {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit size{};
    if (::getrlimit(RLIMIT_FSIZE, &size) == 0 && size.rlim_cur != RLIM_INFINITY &&
        size.rlim_cur < table_writer::kMaxTableBytes) {
        size.rlim_cur = size.rlim_max;
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0 || size.rlim_cur < table_writer::kMaxTableBytes) {
            Refuse("the file size limit it was started with is too small for the table");
        }
    }
}

std::string ReadRequest() {
    std::string bytes(table_writer::kMaxRequestBytes + 1, '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got = ::read(STDIN_FILENO, bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            Refuse("the request could not be read");
        }
        if (got == 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);
    return bytes;
}

} // namespace

int main(int argc, char**) {
    // Nothing a caller set may reach any library we use, not even the C library's.
    ::clearenv();
    KeepStandardDescriptors();
    if (argc > 1) {
        Refuse("takes no arguments: the entry comes on standard input");
    }
    AllowTheWholeTable();
    const auto request = table_writer::ParseRequest(ReadRequest());
    if (!request.entry) {
        Refuse(request.refusal);
    }
    table_writer::SharedPlace place;
    place.folder = COILRUN_TABLE_FOLDER;
    place.owner = 0;
    place.group = ::getegid();
    const auto outcome = table_writer::AddEntry(place, *request.entry);
    if (!outcome.done) {
        Refuse(outcome.refusal);
    }
    const std::string answer = table_writer::FormatAnswer(outcome.placed);
    if (::write(STDOUT_FILENO, answer.data(), answer.size()) !=
        static_cast<ssize_t>(answer.size())) {
        return 1;
    }
    return 0;
}
