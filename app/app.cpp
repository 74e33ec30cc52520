/*
 * Holds the dialog helpers shared across the program and the application object's start-up and
 * shutdown. InitInstance builds the main frame, the view with its form, the conveniences and the
 * download commands over one settings path. It wires the close confirmation and the About command,
 * shows the window, then checks the network stack and installs PumpOneMessage as the pump step.
 * OnAppAbout shows the stack texts gathered at start-up. ExitInstance and the destructor clear the
 * pump step only while it is still PumpOneMessage.
 */
#include "app/app.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gnu/libc-version.h>
#include <sys/utsname.h>

#include "app/about_dialog.h"
#include "app/conveniences.h"
#include "app/download_command.h"
#include "app/downloads_panel.h"
#include "app/mainframe.h"
#include "app/pump.h"
#include "app/view.h"
#include "prospero/getdir.h"
#include "search/controls.h"
#include "client/settings.h"
#include "transport/net.h"

void show_message(QWidget* parent, const QString& text, bool information) {
    QMessageBox box(information ? QMessageBox::Information : QMessageBox::Critical, APPLICATION_TITLE, text,
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

QLabel* plain_label(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString plain_tip(const QString& text) {
    // The text is escaped and wrapped in a pre-wrap paragraph, so the tooltip shows it literally
    // with its spaces and line breaks. For example, "a<b>\n  c" shows those exact characters,
    // indentation included.
    return "<p style='white-space:pre-wrap'>" + text.toHtmlEscaped() + "</p>";
}

QDialogButtonBox* dialog_buttons(QDialog* dialog, bool cancel) {
    auto* box = new QDialogButtonBox(dialog);
    QPushButton* ok = box->addButton("OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("ctl1");
    ok->setDefault(true);
    if (cancel) box->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("ctl2");
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

// Anything other than Accepted returns false without calling read, so values are taken only from a
// dialog the user confirmed.
bool run_dialog(QDialog& dialog, const std::function<void()>& read) {
    if (dialog.exec() != QDialog::Accepted) return false;
    read();
    return true;
}

NetworkStackInfo network_stack_info() {
    NetworkStackInfo info;
    // Each part ends with a line feed, which split_at_line_feeds drops, so each text shows as two
    // rows in the About box.
    info.description = std::string("Qt ") + qVersion() + "\nGNU C library " + gnu_get_libc_version() + "\n";
    utsname kernel{};
    // When uname fails, status stays empty and the About list shows only the description rows.
    if (uname(&kernel) == 0)
        info.status = std::string(kernel.sysname) + " " + kernel.release + "\n" + kernel.machine + "\n";
    return info;
}

int network_startup() {
    // A UDP socket is opened and closed again straight away. On failure the error number is read
    // immediately, before any other call can change it.
    const int fd = net_udp_socket();
    if (fd < 0) return net_last_error();
    net_close(fd);
    return 0;
}

CVestigorApp::CVestigorApp() = default;

CVestigorApp::~CVestigorApp() {
    // The global step is cleared only while it is still PumpOneMessage, so a step installed by
    // other code is left in place.
    if (pump_step == PumpOneMessage) pump_step = nullptr;
}

bool CVestigorApp::InitInstance(const std::string& settingsPath) {
    frame_ = std::make_unique<CMainFrame>();
    const std::string path = settingsPath.empty() ? LocateSettingsFile() : settingsPath;
    frame_->setSettingsPath(path);
    // The view gets the same settings path as the conveniences and the download commands, so all
    // three read and write one settings file.
    view_ = new CVestigorView(frame_.get(), path, frame_.get());
    frame_->setCentralWidget(view_);
    conveniences_ = new Conveniences(frame_.get(), view_, path);
    frame_->beforeClose = [view = view_] { return view->formClosing(); };
    downloads_ = new DownloadCommands(frame_.get(), view_, path);
    // The downloads panel can be hidden and shown again, and resized.
    QAction* show_downloads = downloads_->dock()->toggleViewAction();
    show_downloads->setText("Show &downloads");
    show_downloads->setObjectName("showDownloads");
    frame_->addOptionsAction(show_downloads);
    // Exit while files arrive asks first; the downloads end with the program.
    frame_->confirmClose = [this] {
        // With no running downloads the close goes ahead at once. Otherwise the user is asked,
        // with No as the default, and Yes cancels every download before allowing the close. For
        // example, two running downloads give "2 downloads are still running. Exit and cancel
        // them?".
        DownloadsPanel* panel = downloads_->panel();
        const int running = panel->runningCount();
        if (running == 0) return true;
        QMessageBox ask(QMessageBox::Question, APPLICATION_TITLE,
                        QString::number(running) + (running == 1 ? " download is" : " downloads are") +
                            " still running.\nExit and cancel " + (running == 1 ? "it?" : "them?"),
                        QMessageBox::Yes | QMessageBox::No, frame_.get());
        ask.setObjectName("confirmExit");
        ask.setDefaultButton(QMessageBox::No);
        if (ask.exec() != QMessageBox::Yes) return false;
        panel->cancelAll();
        return true;
    };
    frame_->setHandler(command::AppAbout, [this] { view_->runModal([this] { OnAppAbout(); }); });
    view_->initialUpdate();
    frame_->show();
    frame_->setWindowTitle(APPLICATION_TITLE);
    // The caret starts where the user types what to look for.
    view_->FocusControl(ctl::SearchFor, true);

    // The network check runs only after the window is shown. On failure its error number is
    // displayed and start-up returns false, before the pump step is installed.
    if (const int err = network_startup(); err != 0) {
        show_message(nullptr, QString::asprintf("Failed to startup WinSock, err: %d", err));
        return false;
    }
    // The stack texts are gathered once here and reused by every About box.
    stack_ = network_stack_info();
    // The pump step is set only after the network check has passed. A non-empty password warning
    // from the settings file is then shown as information and does not stop start-up.
    pump_step = PumpOneMessage;
    if (const std::string warning = settings_password_exposure(path); !warning.empty())
        show_message(frame_.get(), QString::fromStdString(warning), true);
    return true;
}

void CVestigorApp::OnAppAbout() {
    CAboutDlg about(stack_.description, stack_.status, frame_.get());
    about.exec();
}

int CVestigorApp::ExitInstance() {
    if (pump_step == PumpOneMessage) pump_step = nullptr;
    return 0;
}
