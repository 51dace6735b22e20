// Reading a profile file whole and replacing it whole, all or nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The file's bytes; empty text when there is no file; nullopt when a file is
// there but cannot be read, so that a write never drops what it could not see.
std::optional<std::string> ReadProfileBytes(const std::string& path);

// Puts `bytes` in place of the file at `path` so that, whatever moment the
// process dies or the power fails, the path holds the old file or the new one
// whole. The new file keeps the old one's permissions. False, with the old file
// untouched, when the file is read-only or the new one cannot be written.
bool ReplaceProfileFile(const std::string& path, std::string_view bytes);
