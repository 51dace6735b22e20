// The application object, the program folder, "let events run" and the end.
#include "app/toolkit/toolkit.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace toolkit {

namespace {
std::string programFolderOverride;
}

struct Application::Impl {
    Impl(int& argc, char** argv) : app(argc, argv) {
        QApplication::setQuitOnLastWindowClosed(false);
    }
    QApplication app;
};

Application::Application(int& argc, char** argv) : impl_(std::make_unique<Impl>(argc, argv)) {}
Application::~Application() = default;

int Application::Run() {
    return QApplication::exec();
}

void Application::Quit() {
    QCoreApplication::exit(0);
}

const std::string& ProgramFolder() {
    if (!programFolderOverride.empty()) {
        return programFolderOverride;
    }
    // Every cue asks for it, each tick; the executable does not move while it runs.
    static const std::string folder = QCoreApplication::applicationDirPath().toStdString();
    return folder;
}

void SetProgramFolder(const std::string& folder) {
    programFolderOverride = folder;
}

void DoEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void EndProgram() {
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace toolkit
