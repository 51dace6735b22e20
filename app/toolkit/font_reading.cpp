// Reading the fonts ahead: the font configuration on a thread of its own while the
// display is opened, then Qt's font list while the windows are built.
#include "app/toolkit/toolkit.h"
#include "app/toolkit/widgets.h"

#include <QFontDatabase>

#include <clocale>
#include <cstdlib>
#include <dlfcn.h>
#include <future>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <thread>

namespace toolkit {

namespace {

struct Reading {
    std::thread thread;
    std::promise<void> applicationMade;
    bool told = false;
};

Reading& Ahead() {
    static Reading reading;
    return reading;
}

// A player kept to a few threads (counted over all their processes) needs each one
// for Qt and the sound; a thread that only saves time takes none of them.
bool ThreadsToSpare() {
    rlimit limit{};
    return getrlimit(RLIMIT_NPROC, &limit) == 0 &&
           (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 256);
}

} // namespace

void MoveVariableLast(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return;
    }
    const std::string kept = value;
    unsetenv(name);
    setenv(name, kept.c_str(), 1);
}

void StartReadingFonts() {
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    if (!ThreadsToSpare()) {
        return;
    }
    // Only the library Qt itself was linked with: nothing is loaded that it would not load.
    void* library = dlopen("libfontconfig.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) {
        return;
    }
    using Init = int (*)();
    const auto init = reinterpret_cast<Init>(dlsym(library, "FcInit"));
    if (init == nullptr) {
        return;
    }
    // The reader takes the locale and the environment as Qt leaves them. Qt sets the
    // locale from the environment as it starts, the same call as here, and takes the
    // window system's start-up id out of the environment: last in the list, it goes
    // without moving any variable the reader may be looking for.
    std::setlocale(LC_ALL, "");
    MoveVariableLast("DESKTOP_STARTUP_ID");
    Reading& reading = Ahead();
    try {
        reading.thread = std::thread([init, made = reading.applicationMade.get_future()] {
            init(); // what Qt's own call will find done
            made.wait();
            QFontDatabase::families();
        });
    } catch (const std::system_error&) {
        // Qt reads them itself.
    }
}

void ApplicationMade() {
    Reading& reading = Ahead();
    if (!reading.told) {
        reading.told = true;
        reading.applicationMade.set_value();
    }
}

void FinishReadingFonts() {
    ApplicationMade();
    Reading& reading = Ahead();
    if (reading.thread.joinable()) {
        reading.thread.join();
    }
}

} // namespace toolkit
