// SDL's audio entry points, looked up in the library when sound is first wanted.
#pragma once

#include <SDL.h>

namespace winmm {

struct SdlCalls {
    decltype(&SDL_LogSetOutputFunction) LogSetOutputFunction;
    decltype(&SDL_SetHint) SetHint;
    decltype(&SDL_InitSubSystem) InitSubSystem;
    decltype(&SDL_QuitSubSystem) QuitSubSystem;
    decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
    decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
    decltype(&SDL_GetAudioDeviceStatus) GetAudioDeviceStatus;
    decltype(&SDL_GetCurrentAudioDriver) GetCurrentAudioDriver;
    decltype(&SDL_RWFromConstMem) RWFromConstMem;
    decltype(&SDL_LoadWAV_RW) LoadWAV_RW;
    decltype(&SDL_FreeWAV) FreeWAV;
    decltype(&SDL_BuildAudioCVT) BuildAudioCVT;
    decltype(&SDL_ConvertAudio) ConvertAudio;
};

// Loads the library on the first call; null when it or one of the calls is missing,
// and then the game plays silently, as with no device. ALSA's messages, which it prints
// on stderr when it finds no card, are silenced in the same go.
const SdlCalls* Sdl();

} // namespace winmm
