/*
 * Builds the main window's menus and status panes and keeps its placement. Each menu entry is a
 * QAction created disabled and stored under its id in commands_. Its triggered signal looks up
 * handlers_ when it fires, so setHandler can add the work later. updateCommands enables an action
 * only when it has a handler and the optional can_act_ rule allows it. The panes are fixed-width
 * labels that fitPane sizes to each new text. PlaceWindow, fitToFrame and the show, move and
 * resize events together make the outer frame match a stored rectangle once the frame size is
 * known, and SaveWindowPlacement writes it back on close.
 */
#include "app/mainframe.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QWindow>

#include <algorithm>

#include "app/app.h"
#include "app/ids.h"
#include "search/command_rules.h"
#include "search/controls.h"
#include "client/settings.h"
#include "transport/ardp.h"

namespace {

// Room a pane keeps around its text: the label's own margins and the
// status bar's separator line on either side.
constexpr int kPanePadding = 10;

}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(APPLICATION_TITLE);

    // The form's keys come before the menus' (Alt+E is Search, Alt+O is
    // Hosts): a menu title with one of their letters shows none.
    QMenu* file = menuBar()->addMenu(QString::fromStdString(menu_title("&File")));
    addCommand(file, command::Save, "&Save...", "Save query as text listing");
    addCommand(file, command::Retrieve, "&Retrieve...", "Use FTP to retrieve file from chosen host");
    addCommand(file, command::Expand, "&Expand", "Retrieve full list of files in directory");
    addCommand(file, command::Download, "&Download...", "Fetch the chosen file into the download folder");
    file->addSeparator();
    addCommand(file, command::AppExit, "E&xit", "Quit the application");

    QMenu* edit = menuBar()->addMenu(QString::fromStdString(menu_title("&Edit")));
    addCommand(edit, command::CopyResult, "&Copy Result", "Copy the search result to the Clipboard",
               QKeySequence(Qt::CTRL | Qt::Key_C));
    addCommand(edit, command::CopyFile, "Copy &File", "Copies the current filename to trhe Clipboard");
    addCommand(edit, command::CopyDirectory, "Copy &Directory", "Copies the current directory to the Clipboard");
    addCommand(edit, command::CopyHost, "Copy &Host", "Copies the current host to the Clipboard");

    QMenu* options = menuBar()->addMenu(QString::fromStdString(menu_title("&Options")));
    // The Options menu is kept so addOptionsAction can append to it later.
    options_ = options;
    addCommand(options, command::UserPreferences, "&User preferences", "Change the settings kept for the next start");
    addCommand(options, command::Servers, "&Servers...", "Add, edit, remove and test the Archie servers of the list");
    addCommand(options, command::FtpSetup, "&FTP setup", "Sets up the command line used to perform FTP transfers");
    addCommand(options, command::DownloadSetup, "&Download setup...",
               "Sets the download folder and whether Retrieve downloads files itself");

    // There is no help file: F1 opens the About box, and Index and Using
    // Help stay greyed.
    QMenu* help = menuBar()->addMenu(QString::fromStdString(menu_title("&Help")));
    addCommand(help, command::HelpIndex, "&Index", "List the help topics");
    addCommand(help, command::HelpUsing, "&Using Help", "How to use the help");
    help->addSeparator();
    addCommand(help, command::AppAbout, "&About VESTIGOR...", "Program information and version",
               QKeySequence(Qt::Key_F1));

    // Exit is the only handler set here; close() goes through closeEvent, so confirmClose and
    // beforeClose still run.
    setHandler(command::AppExit, [this] { close(); });

    message_ = plain_label(new QLabel(IDLE_PROMPT, this));  // it shows the server entry of the settings
    message_->setObjectName("messagePane");
    // A long message is cut at the window's edge (its tooltip holds it all)
    // instead of widening the window.
    message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    packet_ = new QLabel(this);
    queue_ = new QLabel(this);
    time_ = new QLabel(this);
    // The message pane takes the stretch factor; the three fixed-width panes sit at the right as
    // permanent widgets, in the order packet, queue, time.
    statusBar()->addWidget(message_, 1);
    for (QLabel* pane : {packet_, queue_, time_}) {
        pane->setAlignment(Qt::AlignCenter);
        pane->setFrameShape(QFrame::Panel);
        pane->setFrameShadow(QFrame::Sunken);
        statusBar()->addPermanentWidget(pane);
    }
    packet_->setObjectName(QString("pane%1").arg(PANE_PACKET));
    queue_->setObjectName(QString("pane%1").arg(PANE_QUEUE));
    time_->setObjectName(QString("pane%1").arg(PANE_TIME));
    // The starting texts also set the starting widths.
    fitPane(packet_, "Packet none");
    fitPane(queue_, "Queue unknown");
    fitPane(time_, "Time unknown");
}

QAction* CMainFrame::addCommand(QMenu* menu, int id, const QString& text, const QString& prompt,
                                const QKeySequence& key) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString("command%1").arg(id));
    // The id is also kept in the action's data.
    action->setData(id);
    action->setStatusTip(prompt);
    if (!key.isEmpty()) action->setShortcut(key);
    // Commands whose handler is not built yet stay greyed.
    action->setEnabled(false);
    menu->addAction(action);
    commands_[id] = action;
    // The handler is looked up when the action fires, not captured, so a later setHandler replaces
    // the work without reconnecting; an empty std::function is skipped.
    connect(action, &QAction::triggered, this, [this, id] {
        const auto it = handlers_.find(id);
        if (it != handlers_.end() && it->second) it->second();
    });
    return action;
}

void CMainFrame::addOptionsAction(QAction* action) {
    options_->addSeparator();
    options_->addAction(action);
}

QAction* CMainFrame::command(int id) const {
    const auto it = commands_.find(id);
    return it == commands_.end() ? nullptr : it->second;
}

void CMainFrame::setHandler(int id, std::function<void()> handler) {
    handlers_[id] = std::move(handler);
    // The command is re-enabled at once, subject to the rule.
    updateCommands();
}

void CMainFrame::updateCommands() {
    for (const auto& [id, action] : commands_)
        action->setEnabled(handlers_.count(id) != 0 && (!can_act_ || can_act_(id)));
}

void CMainFrame::fitPane(QLabel* pane, const QString& text) {
    // The width is the text advance plus kPanePadding plus the frame on both sides. For example,
    // an 80 px text with a 2 px frame gives 80 + 10 + 4 = 94.
    const int width = pane->fontMetrics().horizontalAdvance(text) + kPanePadding + 2 * pane->frameWidth();
    // A fixed width makes the pane grow or shrink with each new text rather than with the status
    // bar.
    pane->setFixedWidth(width);
    pane->setText(text);
}

void CMainFrame::SetQueuePane(int16_t position) {
    // A position of 0 or less shows "Queue unknown"; 3 shows "Queue 3".
    fitPane(queue_, position <= 0 ? QString("Queue unknown") : QString::asprintf("Queue %d", position));
}

void CMainFrame::SetTimePane(int32_t seconds) {
    // Only 0 counts as unknown; the value is cast to long to match %ld.
    fitPane(time_, seconds == 0 ? QString("Time unknown") : QString::asprintf("Time %lds", static_cast<long>(seconds)));
}

// A negative packet shows "Packet none". With reply_total_shown at 5, packet 2 shows "Packet 2 of
// 5"; with it at 0, "Packet 2".
void CMainFrame::SetPacketPane(int32_t packet) {
    QString text;
    if (packet < 0) text = "Packet none";
    else if (reply_total_shown != 0) text = QString::asprintf("Packet %d of %d", packet, reply_total_shown);
    else text = QString::asprintf("Packet %d", packet);
    // Only the pane: the caption shows the countdown while a request runs.
    fitPane(packet_, text);
}

void CMainFrame::SetCaptionAndMessage(const QString& text) {
    setWindowTitle(text);
    // The tooltip is left as it was, unlike in SetStatusMessage.
    message_->setText(text);
}

void CMainFrame::SetStatusMessage(const QString& text) {
    message_->setText(text);
    // The pane's Ignored size policy can cut the text, so the tooltip keeps all of it.
    message_->setToolTip(text);
}

void CMainFrame::SetCaption(const QString& text) {
    setWindowTitle(text);
    // Only an exact match with the title brings back the idle prompt.
    if (text == APPLICATION_TITLE) message_->setText(IDLE_PROMPT);
}

QString CMainFrame::paneText(int index) const {
    // Order: 0 message, 1 packet, 2 queue, 3 time; any other index gives an empty string.
    const QLabel* panes[] = {message_, packet_, queue_, time_};
    return index >= 0 && index < 4 ? panes[index]->text() : QString();
}

int CMainFrame::paneWidth(int index) const {
    const QLabel* panes[] = {message_, packet_, queue_, time_};
    return index >= 0 && index < 4 ? panes[index]->width() : 0;
}

QRect CMainFrame::clampToArea(const QRect& wanted, const QRect& area) {
    // An empty area (no primary screen) leaves the request unchanged.
    if (area.isEmpty()) return wanted;
    // The size is clamped first so the corner clamp that follows can keep the whole rectangle
    // inside. In a 1920 wide area, x = 1800 with w = 400 keeps w and moves x to 1920 − 400 = 1520.
    const int width = std::clamp(wanted.width(), 1, area.width());
    const int height = std::clamp(wanted.height(), 1, area.height());
    const int x = std::clamp(wanted.x(), area.left(), area.left() + area.width() - width);
    const int y = std::clamp(wanted.y(), area.top(), area.top() + area.height() - height);
    return QRect(x, y, width, height);
}

void CMainFrame::PlaceWindow(int x, int y, int width, int height) {
    // Wayland clients neither place their windows nor learn where they are.
    position_known_ = QGuiApplication::platformName() != "wayland";
    // The corner as read is kept so it can be written back when the real position cannot be
    // learnt.
    stored_corner_ = QPoint(x, y);
    QRect area;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
    const QRect rect = clampToArea(QRect(x, y, std::max(width, 1), std::max(height, 1)), area);
    // Cleared first, so the resize and move below cannot let fitToFrame apply an earlier request.
    pending_outer_ = QRect();
    // The stored rectangle is the outer one; the frame is taken off once the
    // window manager has put one around the window.
    const QSize frame = frameGeometry().size() - geometry().size();
    resize(std::max(rect.width() - frame.width(), 1), std::max(rect.height() - frame.height(), 1));
    if (position_known_) move(rect.topLeft());
    // With the frame still unknown, the outer rectangle stays pending for fitToFrame; otherwise
    // placement is done.
    pending_outer_ = frame.isNull() ? rect : QRect();
    placed_ = true;
}

void CMainFrame::fitToFrame() {
    // This waits until a rectangle is pending, the window is visible and it has a native window.
    if (pending_outer_.isNull() || !isVisible() || windowHandle() == nullptr) return;
    const QMargins m = windowHandle()->frameMargins();
    // While the margins are still zero, a later event tries again.
    if (m.isNull()) return;
    const QRect outer = pending_outer_;
    // Cleared before the resize and move so the events they raise find nothing pending.
    pending_outer_ = QRect();
    resize(std::max(outer.width() - m.left() - m.right(), 1), std::max(outer.height() - m.top() - m.bottom(), 1));
    if (position_known_) move(outer.topLeft());
}

void CMainFrame::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    fitToFrame();
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Queued so that it runs after the show has been handled, when the frame margins may be known.
    QMetaObject::invokeMethod(this, [this] { fitToFrame(); }, Qt::QueuedConnection);
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    fitToFrame();
}

void CMainFrame::SaveWindowPlacement() {
    if (settings_path_.empty()) return;
    const QRect outer = frameGeometry();
    // Where positions are not reported and the window was placed, the stored corner is written
    // back unchanged instead of the reported one.
    const QPoint corner = position_known_ || !placed_ ? outer.topLeft() : stored_corner_;
    settings_write_int(settings_path_, "Default", "XPos", corner.x());
    settings_write_int(settings_path_, "Default", "YPos", corner.y());
    settings_write_int(settings_path_, "Default", "XSize", outer.width());
    settings_write_int(settings_path_, "Default", "YSize", outer.height());
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // A refusal returns before the placement is saved.
    if (confirmClose && !confirmClose()) {
        event->ignore();
        return;
    }
    // Saved before beforeClose, so a deferred close has already stored it; the later close runs
    // this handler again and saves again.
    SaveWindowPlacement();
    if (beforeClose && !beforeClose()) {
        // The form closes the window again once it has let go of its request.
        event->ignore();
        return;
    }
    event->accept();
}
