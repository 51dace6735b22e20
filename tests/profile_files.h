// Real files in a folder of their own for the profile and table tests, and the
// dialogs a test answers in place of the player.
#pragma once

#include "app/toolkit/toolkit.h"

#include "file_bytes.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
