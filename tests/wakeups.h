// How often a process's threads woke (their voluntary context switches, summed), and all
// their context switches.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <fstream>
#include <string>

// The folder of a process's threads; "/proc/self/task" for this one.
inline std::string TasksOf(pid_t pid) {
    return "/proc/" + std::to_string(pid) + "/task";
}

// The sum of the named counters of every thread's status; -1 when the process is gone.
inline long SumOfThreadCounters(const std::string& tasks, bool involuntaryToo) {
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) {
        return -1;
    }
    long total = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                total += std::stol(line.substr(24));
            } else if (involuntaryToo && line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::stol(line.substr(27));
            }
        }
    }
    closedir(dir);
    return total;
}

// -1 when the process is gone.
inline long Wakeups(const std::string& tasks) {
    return SumOfThreadCounters(tasks, false);
}

// Voluntary and involuntary context switches; -1 when the process is gone.
inline long ContextSwitches(const std::string& tasks) {
    return SumOfThreadCounters(tasks, true);
}
