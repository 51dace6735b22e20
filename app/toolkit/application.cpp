// The Qt application object and "let events run".
#include "app/toolkit/back_end.h"
#include "app/toolkit/toolkit.h"
#include "app/toolkit/widgets.h"

#include <QApplication>
#include <QCoreApplication>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace toolkit {

// Every path is built from the program folder; guessing one would read and write
// the scores somewhere nobody expects.
[[noreturn]] void NoProgramFolder() {
    const std::string text = "Coilrun cannot find the folder it was started from, so it cannot "
                             "find its Top Ten table or its sounds.";
    std::fprintf(stderr, "coilrun: %s\n", text.c_str());
    if (QCoreApplication::instance() != nullptr) {
        MsgBox(text, "Coilrun", MB_ICONERROR);
    }
    std::fflush(nullptr);
    std::_Exit(1);
}

namespace {

// Qt ends the process with its own long abort message when no platform plugin
// can open a display. While the application object is made, its messages are
// held back; a fatal one becomes one line of ours and status 1, the others are
// passed on once it stands.
class StartWatch {
public:
    StartWatch() { previous_ = qInstallMessageHandler(&StartWatch::Hold); }
    // Passes the held messages on, but those that begin with `dropped` when it is not empty.
    void Done(const QString& dropped) {
        qInstallMessageHandler(previous_);
        for (const Held& message : held) {
            if (!dropped.isEmpty() && message.text.startsWith(dropped)) {
                continue;
            }
            const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
            if (previous_ != nullptr) {
                previous_(message.type, context, message.text);
            } else {
                std::fprintf(stderr, "%s\n", qPrintable(message.text));
            }
        }
        held.clear();
    }

private:
    struct Held {
        QtMsgType type;
        std::string category;
        QString text;
    };
    static inline std::vector<Held> held;
    static void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtFatalMsg) {
            std::fputs("Coilrun needs a graphical desktop: no display could be opened.\n", stderr);
            std::fflush(stderr);
            std::_Exit(1);
        }
        held.push_back({type, context.category != nullptr ? context.category : "", text});
    }
    QtMessageHandler previous_ = nullptr;
};

// The board sends a few cells a frame. Through shared memory Qt must wait for the
// X server whenever a frame repaints a cell the one before sent (the head's, every
// tick); sent inside the request, those few hundred bytes cost less than that
// round trip. A choice made outside the program stands.
bool PreferSmallTransfers() {
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) {
        qputenv("QT_XCB_NO_MITSHM", "1");
    }
    return true;
}

// On a Wayland session with XWayland the game runs through X11, where the window
// manager places, sizes and focuses its windows as they ask; a platform the player
// chose stands. Qt's note that it ignores the Wayland session then says nothing
// the player needs.
bool PreferX11UnderWayland() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ||
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("DISPLAY")) {
        return false;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

} // namespace

struct Application::Impl {
    // Qt never sees the real command line: the program takes no options, and
    // Qt's own (-reverse, -platform, -qwindowtitle, ...) must change nothing.
    Impl() : app(argc, argv.data()) {
        watch.Done(x11UnderWayland ? "Warning: Ignoring XDG_SESSION_TYPE=wayland" : "");
        QApplication::setQuitOnLastWindowClosed(false);
        UseDeferredStyle();
        ApplicationMade();
    }
    char name[8] = "coilrun";
    std::array<char*, 2> argv{name, nullptr};
    int argc = 1;
    StartWatch watch;
    bool smallTransfers = PreferSmallTransfers(); // read when the display is opened
    bool x11UnderWayland = PreferX11UnderWayland();
    bool fontsAhead = (StartReadingFonts(), true); // once the environment is set
    QApplication app;
};

Application::Application() : impl_(std::make_unique<Impl>()) {}
Application::~Application() {
    FinishReadingFonts();
}

int Application::Run() {
    return QApplication::exec();
}

void Application::Quit() {
    QCoreApplication::exit(0);
}

void DoEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace toolkit
