// Loading SDL when sound is first wanted: a window that never sounds does not pay for
// the library and the two dozen it pulls in.
#include "platform/sound/winmm_sdl.h"

#include <dlfcn.h>

namespace winmm {
namespace {

// ALSA's error handler type, without its headers: the library is SDL's, not ours.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error,
                                  const char* format, ...);

void NoAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// With a handler of our own ALSA keeps its messages; the process's stderr is left alone.
void SilenceAlsa() {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (alsa == nullptr) {
        return;
    }
    using SetHandler = int (*)(AlsaErrorHandler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) {
        set(NoAlsaMessage);
    }
    // Still loaded by SDL: this only drops the count our dlopen added.
    dlclose(alsa);
}

template <typename Call> bool Find(void* library, const char* name, Call& call) {
    call = reinterpret_cast<Call>(dlsym(library, name));
    return call != nullptr;
}

const SdlCalls* Load() {
    void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return nullptr;
    }
    // Kept for the whole process: the audio thread runs inside it to the end.
    static SdlCalls calls;
    const bool found = Find(library, "SDL_LogSetOutputFunction", calls.LogSetOutputFunction) &&
                       Find(library, "SDL_SetHint", calls.SetHint) &&
                       Find(library, "SDL_InitSubSystem", calls.InitSubSystem) &&
                       Find(library, "SDL_QuitSubSystem", calls.QuitSubSystem) &&
                       Find(library, "SDL_OpenAudioDevice", calls.OpenAudioDevice) &&
                       Find(library, "SDL_PauseAudioDevice", calls.PauseAudioDevice) &&
                       Find(library, "SDL_CloseAudioDevice", calls.CloseAudioDevice) &&
                       Find(library, "SDL_GetAudioDeviceStatus", calls.GetAudioDeviceStatus) &&
                       Find(library, "SDL_GetCurrentAudioDriver", calls.GetCurrentAudioDriver) &&
                       Find(library, "SDL_RWFromConstMem", calls.RWFromConstMem) &&
                       Find(library, "SDL_LoadWAV_RW", calls.LoadWAV_RW) &&
                       Find(library, "SDL_FreeWAV", calls.FreeWAV) &&
                       Find(library, "SDL_BuildAudioCVT", calls.BuildAudioCVT) &&
                       Find(library, "SDL_ConvertAudio", calls.ConvertAudio);
    if (!found) {
        dlclose(library);
        return nullptr;
    }
    SilenceAlsa();
    return &calls;
}

} // namespace

const SdlCalls* Sdl() {
    static const SdlCalls* const calls = Load();
    return calls;
}

} // namespace winmm
