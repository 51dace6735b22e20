// Dropping the start group, cleaning the environment while it is held, and taking it back to write.
#include "platform/privilege.h"

#include "platform/executable.h"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace privilege {

namespace {

bool extraGroup = false;
gid_t playerGroup = 0;
gid_t startGroup = 0;

// Variables that make a library load code, or choose a plugin that would, from
// outside the system's own folders. The platform plugin's name (QT_QPA_PLATFORM)
// stays: it only picks one of the installed plugins.
constexpr std::array ClearedNames = {
    // Qt: plugin and import paths, and the plugins picked by name beyond the platform.
    "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_PLATFORMTHEME",
    "QT_QPA_GENERIC_PLUGINS", "QT_STYLE_OVERRIDE", "QT_IM_MODULE", "QT_IM_MODULES",
    "QT_XCB_GL_INTEGRATION", "QT_QPA_EGLFS_INTEGRATION", "QT_WAYLAND_SHELL_INTEGRATION",
    "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "QT_WAYLAND_DECORATION", "QT_DEBUG_PLUGINS",
    "QT_QUICK_BACKEND", "QT_QUICK_CONTROLS_STYLE_PATH",
    // Qt picks a desktop's theme plugin from these; the GTK one loads GTK modules,
    // and GTK ends a process that has a saved group of its own.
    "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
    "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID",
    // SDL: a whole replacement library, and the graphics libraries it may open.
    "SDL_DYNAMIC_API", "SDL_VIDEO_GL_DRIVER", "SDL_VIDEO_EGL_DRIVER", "SDL_OPENGL_ES_DRIVER",
    "SDL_VULKAN_LIBRARY",
    // Sound libraries below SDL.
    "LADSPA_PATH", "PIPEWIRE_MODULE_DIR", "SPA_PLUGIN_DIR", "PIPEWIRE_CONFIG_DIR",
    "PIPEWIRE_CONFIG_PREFIX", "PIPEWIRE_CONFIG_NAME",
    // X11 locale modules, the C library's converters and locales, OpenSSL's modules.
    "XLOCALEDIR", "XLOCALELIBDIR", "GCONV_PATH", "LOCPATH", "OPENSSL_CONF", "OPENSSL_MODULES",
    "OPENSSL_ENGINES"};

// Whole families: the dynamic linker, GTK and GLib modules, ALSA's configuration
// and plugins, the OpenGL and Vulkan driver loaders, QML import paths.
constexpr std::array ClearedPrefixes = {"LD_",   "GTK",    "GDK_PIXBUF_", "GIO_",   "GST_",
                                        "ALSA_", "LIBGL_", "__EGL_",      "__GLX_", "EGL_",
                                        "GBM_",  "VK_",    "QML"};

bool Cleared(std::string_view name) {
    for (std::string_view cleared : ClearedNames) {
        if (name == cleared) {
            return true;
        }
    }
    for (std::string_view prefix : ClearedPrefixes) {
        if (name.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

void CleanEnvironment() {
    std::vector<std::string> names;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const std::string_view name = text.substr(0, text.find('='));
        if (Cleared(name)) {
            names.emplace_back(name);
        }
    }
    for (const std::string& name : names) {
        ::unsetenv(name.c_str());
    }
}

// The table is the one beside the executable, so the group is worth keeping
// only where the player cannot choose what lies there: a folder root owns and
// no one else may write. A copy linked into a folder of the player's own gives
// the group up for good.
bool InOwnersFolder() {
    const auto found = ExecutableFolder();
    if (!found) {
        return false;
    }
    const std::string folder = found->empty() ? "/" : *found;
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0 &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// ALSA, PipeWire and JACK load plugins that the player's own configuration
// files name; SDL's PulseAudio client loads none, and both the PulseAudio and
// the PipeWire sound servers speak to it.
void PinSoundDriver() {
    const char* asked = std::getenv("SDL_AUDIODRIVER");
    for (std::string_view safe : {"pulseaudio", "dummy", "disk"}) {
        if (asked != nullptr && asked == safe) {
            return;
        }
    }
    ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
}

[[noreturn]] void Stop(const char* why) {
    std::fprintf(stderr, "Coilrun stopped: %s\n", why);
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

void DropAtStart() {
    playerGroup = ::getgid();
    startGroup = ::getegid();
    extraGroup = startGroup != playerGroup || ::getauxval(AT_SECURE) != 0;
    if (!extraGroup) {
        return;
    }
    CleanEnvironment();
    PinSoundDriver();
    if (::setegid(playerGroup) != 0 || ::getegid() != playerGroup) {
        Stop("the group it was started with could not be set aside.");
    }
    if (startGroup != playerGroup && !InOwnersFolder()) {
        if (::setresgid(playerGroup, playerGroup, playerGroup) != 0) {
            Stop("the group it was started with could not be given up.");
        }
        startGroup = playerGroup;
    }
}

bool StartedWithExtraGroup() {
    return extraGroup;
}

RaisedGroup::RaisedGroup() {
    // Failing to raise leaves the player's own rights: the write then succeeds
    // only where the player may write anyway.
    raised_ = extraGroup && startGroup != playerGroup && ::setegid(startGroup) == 0;
}

RaisedGroup::~RaisedGroup() {
    if (raised_ && (::setegid(playerGroup) != 0 || ::getegid() != playerGroup)) {
        Stop("the group it writes the score table with could not be set aside again.");
    }
}

} // namespace privilege
