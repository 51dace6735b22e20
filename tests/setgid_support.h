// Whether a setgid program takes its group here: some containers run every
// process with no_new_privs, under which the kernel ignores the setgid bit.
#pragma once

#include <fstream>
#include <string>

inline bool SetgidIgnoredHere() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("NoNewPrivs:", 0) == 0) {
            return line.find('1') != std::string::npos;
        }
    }
    return false;
}
