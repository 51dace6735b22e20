// <windows.h> for the Win32 parts, included after the stand-ins' own headers.
//
// The stand-ins name some things as Windows does with types of their own (DWORD
// is exactly 32 bits, HDC is a DeviceContext) and declare their own profile and
// sound functions; here Windows' versions of those names are renamed WinDWORD,
// WinHDC and Win..., so both can be used in one file.
#pragma once

// Windows' macros (INVALID_FILE_ATTRIBUTES, SRCCOPY, ...) name DWORD: ours then.
#include "platform/system/win_types.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#define DWORD WinDWORD
#define HDC WinHDC
#define GetPrivateProfileStringA WinGetPrivateProfileStringA
#define WritePrivateProfileStringA WinWritePrivateProfileStringA
#define sndPlaySoundA WinSndPlaySoundA
#include <windows.h>

#include <bcrypt.h>
#include <mmsystem.h>
#undef DWORD
#undef HDC
#undef GetPrivateProfileStringA
#undef WritePrivateProfileStringA
#undef sndPlaySoundA
