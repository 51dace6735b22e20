// What the POSIX and Win32 profile file calls share: the names of a save's temporary
// files, and reading a file whole while it may still grow.
#pragma once

#include "platform/profile/profile_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// "." + name + kTemporaryMarker + sixteen hex digits of `random`.
std::string TemporaryName(const std::string& name, std::uint64_t random);

// Whether `entry` is a name TemporaryName gives for `name`.
bool IsTemporaryName(std::string_view entry, const std::string& name);

enum class ReadEnd { Whole, Failed, TooBig };

// Reads a file that held `size` bytes when opened into `bytes`, and what it grew by
// while being read, up to kMaxProfileBytes. `read(into, room)` gives the bytes it
// read, 0 at the end, or a negative number on a failure.
template <typename Read> ReadEnd ReadWhole(std::string& bytes, std::size_t size, Read read) {
    // Sized once: growing a string of many megabytes would copy it.
    bytes.resize(size);
    std::size_t have = 0;
    char more[65536];
    for (;;) {
        const bool full = have == bytes.size();
        char* into = full ? more : bytes.data() + have;
        const std::size_t room = full ? sizeof more : bytes.size() - have;
        const auto got = read(into, room);
        if (got < 0) {
            bytes.clear();
            return ReadEnd::Failed;
        }
        if (got == 0) {
            break;
        }
        if (full) {
            // It grew while we read it.
            if (static_cast<std::int64_t>(bytes.size()) + got > kMaxProfileBytes) {
                bytes.clear();
                return ReadEnd::TooBig;
            }
            bytes.append(more, static_cast<std::size_t>(got));
        }
        have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);
    return ReadEnd::Whole;
}
