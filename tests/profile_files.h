// Real files in a folder of their own for the profile and table tests, and the
// dialogs a test answers in place of the player.
#pragma once

#include "app/toolkit/toolkit.h"

#include "file_bytes.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

// Names in a folder other than `keep`, such as temporary files a save left behind.
inline std::vector<std::string> OtherEntries(const std::filesystem::path& folder,
                                             const std::string& keep) {
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename() != keep) {
            others.push_back(entry.path().filename().string());
        }
    }
    return others;
}

// File permissions are checked as an ordinary user would be, even under root,
// which may otherwise write anywhere. Only this thread's file access changes.
class AsOrdinaryUser {
public:
    AsOrdinaryUser() : wasRoot_(geteuid() == 0) {
        if (wasRoot_) {
            setfsuid(65534);
        }
    }
    ~AsOrdinaryUser() {
        if (wasRoot_) {
            setfsuid(0);
        }
    }
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

private:
    bool wasRoot_;
};

struct ShownBox {
    std::string text;
    std::string title;
    int style;
    bool operator==(const ShownBox&) const = default;
};

inline void PrintTo(const ShownBox& box, std::ostream* os) {
    *os << "{\"" << box.text << "\", \"" << box.title << "\", " << box.style << "}";
}

// Records every message box; answers every name prompt with `answer`, which is
// given the prompt's default text.
class AnsweredDialogs {
public:
    AnsweredDialogs() {
        toolkit::SetDialogSeam({
            [this](const std::string& text, const std::string& title, int style) {
                messages.push_back({text, title, style});
            },
            [this](const std::string& prompt, const std::string& title,
                   const std::string& defaultText) {
                prompts.push_back({prompt, title, 0});
                defaults.push_back(defaultText);
                return answer(defaultText);
            },
        });
    }
    ~AnsweredDialogs() { toolkit::SetDialogSeam({}); }
    AnsweredDialogs(const AnsweredDialogs&) = delete;
    AnsweredDialogs& operator=(const AnsweredDialogs&) = delete;

    std::function<std::string(const std::string& defaultText)> answer = [](const std::string&) {
        return std::string();
    };
    std::vector<ShownBox> messages;
    std::vector<ShownBox> prompts;
    std::vector<std::string> defaults;
};

// `table`, then a section whose one value is NUL bytes, `size` bytes in all:
// sparse, so that even a file at the read limit costs the disk nothing.
inline void MakeBigTable(const std::string& path, const std::string& table, std::int64_t size) {
    const std::string head = table + "[Padding]\nfill=";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size - 1)), 0);
    ASSERT_EQ(pwrite(fd, "\n", 1, static_cast<off_t>(size - 1)), 1);
    close(fd);
}

inline std::int64_t FileSize(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

// Runs `body` in a child process whose address space may grow by at most
// `headroom` bytes beyond what it holds when it starts (or without a limit when
// `headroom` is negative), and gives the child's exit code, or -1 when it did
// not exit (an abort, for one).
inline int InChildWithin(std::int64_t headroom, const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        if (headroom >= 0) {
            // Memory the parent freed but kept would otherwise count as spare.
            malloc_trim(0);
            long sizeKb = -1;
            std::ifstream status("/proc/self/status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("VmSize:", 0) == 0) {
                    sizeKb = std::strtol(line.c_str() + 7, nullptr, 10);
                }
            }
            const rlimit limit{static_cast<rlim_t>(sizeKb * 1024 + headroom),
                               static_cast<rlim_t>(sizeKb * 1024 + headroom)};
            if (sizeKb < 0 || setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(100);
            }
        }
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// No descriptor can be opened while it lives: the limit is the lowest free number.
class NoSpareDescriptors {
public:
    NoSpareDescriptors() {
        getrlimit(RLIMIT_NOFILE, &old_);
        const int lowest = dup(0);
        close(lowest);
        rlimit none = old_;
        none.rlim_cur = static_cast<rlim_t>(lowest);
        setrlimit(RLIMIT_NOFILE, &none);
    }
    ~NoSpareDescriptors() { setrlimit(RLIMIT_NOFILE, &old_); }
    NoSpareDescriptors(const NoSpareDescriptors&) = delete;
    NoSpareDescriptors& operator=(const NoSpareDescriptors&) = delete;

private:
    rlimit old_{};
};
