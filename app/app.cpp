#include "app/app.h"

#include <QApplication>
#include <QMessageBox>
#include <QPalette>

#include "app/conveniences.h"
#include "app/mainframe.h"
#include "app/pump.h"
#include "app/view.h"
#include "prospero/getdir.h"
#include "search/controls.h"
#include "search/settings.h"
#include "transport/net.h"

namespace {

void show_fatal(const QString& text) {
    QMessageBox box(QMessageBox::Critical, APPLICATION_TITLE, text, QMessageBox::Ok);
    apply_dialog_colours(&box);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace

void apply_dialog_colours(QWidget* dialog) {
    QPalette palette = dialog->palette();
    const QColor grey(192, 192, 192);
    palette.setColor(QPalette::Window, grey);
    palette.setColor(QPalette::Button, grey);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::ButtonText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    dialog->setPalette(palette);
    dialog->setAutoFillBackground(true);
}

int network_startup() {
    const int fd = net_udp_socket();
    if (fd < 0) return net_last_error();
    net_close(fd);
    return 0;
}

CVestigorApp::CVestigorApp() = default;

CVestigorApp::~CVestigorApp() {
    if (pump_step == PumpOneMessage) pump_step = nullptr;
}

bool CVestigorApp::InitInstance(const std::string& settingsPath) {
    frame_ = std::make_unique<CMainFrame>();
    const std::string path = settingsPath.empty() ? LocateSettingsFile() : settingsPath;
    frame_->setSettingsPath(path);
    view_ = new CVestigorView(frame_.get(), path, frame_.get());
    frame_->setCentralWidget(view_);
    conveniences_ = new Conveniences(frame_.get(), view_, path);
    frame_->beforeClose = [view = view_] { return view->formClosing(); };
    view_->initialUpdate();
    frame_->show();
    frame_->setWindowTitle(APPLICATION_TITLE);
    // The caret starts where the user types what to look for.
    view_->FocusControl(ctl::SearchFor, true);

    if (const int err = network_startup(); err != 0) {
        show_fatal(QString::asprintf("Failed to startup WinSock, err: %d", err));
        return false;
    }
    pump_step = PumpOneMessage;
    return true;
}

int CVestigorApp::ExitInstance() {
    if (pump_step == PumpOneMessage) pump_step = nullptr;
    return 0;
}
