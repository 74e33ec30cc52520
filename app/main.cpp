// vestigor: the desktop Archie client.
#include <QApplication>

#include <cstdio>
#include <cstring>

#include "app/app.h"

namespace {

constexpr const char* kUsage =
    "usage: vestigor [options]\n"
    "The desktop Archie client: search Archie servers for files on anonymous FTP sites.\n"
    "  -h, --help     this text\n"
    "  --version      the program's version\n"
    "Qt's own options (such as -platform) are accepted too.\n";

}  // namespace

// Every argument is scanned for -h, --help or --version before QApplication exists; the first
// match prints its text and returns 0. If InitInstance fails, the exit code is 1. Otherwise it is
// ExitInstance's result, and exec's return is not used.
int main(int argc, char** argv) {
    // Answered before the window system is asked for: works without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("vestigor %s\n", VESTIGOR_VERSION);
            return 0;
        }
    }
    // QApplication takes argc by reference and removes the options it handles itself, such as
    // -platform.
    QApplication application(argc, argv);
    application.setApplicationName("vestigor");
    CVestigorApp app;
    if (!app.InitInstance()) return 1;
    application.exec();
    return app.ExitInstance();
}
