// vestigor: the desktop Archie client.
#include <QApplication>

#include "app/app.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setApplicationName("vestigor");
    CVestigorApp app;
    if (!app.InitInstance()) return 1;
    application.exec();
    return app.ExitInstance();
}
