// Whether a path names a regular file, as each system tells it.
#pragma once

#include <string>

// Links are followed; false for a folder, a device, a FIFO or nothing at all.
bool IsRegularFile(const std::string& path);
