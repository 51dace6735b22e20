// The Windows scalar types that the stand-ins' functions take and return.
#pragma once

#include <cstdint>

using BOOL = int;
using DWORD = std::uint32_t;
using UINT = unsigned int;
