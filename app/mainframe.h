// The main window: menus, the form as central widget, the status bar with
// its message pane and the packet, queue and time panes, and the window
// placement kept in the settings file.
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class QAction;
class QLabel;
class QMenu;

class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    explicit CMainFrame(QWidget* parent = nullptr);

    // Status panes and caption.
    void SetQueuePane(int16_t position);
    void SetTimePane(int32_t seconds);
    void SetPacketPane(int32_t packet);
    void SetCaptionAndMessage(const QString& text);
    // The message pane alone.
    void SetStatusMessage(const QString& text);
    // The caption alone; back at the application title, the message pane
    // shows the idle prompt again instead of the last countdown.
    void SetCaption(const QString& text);

    // The menu or keyboard command with the given id, or nullptr.
    QAction* command(int id) const;
    // Adds an action of a window part (the downloads panel's Show) to the
    // Options menu.
    void addOptionsAction(QAction* action);
    // Gives a command its work; a command without one stays greyed.
    void setHandler(int id, std::function<void()> handler);
    // Whether a command can act now (unset: every command with its work can).
    void setCommandRule(std::function<bool(int)> canAct) { can_act_ = std::move(canAct); }
    // Enables each command that has its work where the rule says it can act.
    void updateCommands();

    // Places the window at the stored outer rectangle, clamped to the
    // available screen area; remembers the stored corner for platforms
    // that cannot report a window's position.
    void PlaceWindow(int x, int y, int width, int height);
    // Writes "XPos", "YPos", "XSize" and "YSize" of section "Default".
    void SaveWindowPlacement();
    // The settings file the placement goes to.
    void setSettingsPath(const std::string& path) { settings_path_ = path; }

    // Text currently shown by a pane (0 message, then the three panes).
    QString paneText(int index) const;
    // Width the pane has been given, in pixels.
    int paneWidth(int index) const;

    // Runs when the window is about to close (the form's clean-up); false
    // keeps the window open for now (the form closes it again later).
    std::function<bool()> beforeClose;
    // Asked first when the window is to close (downloads running); false
    // keeps it open.
    std::function<bool()> confirmClose;

    // Clamps a rectangle into area: the size first, then the corner.
    static QRect clampToArea(const QRect& wanted, const QRect& area);

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QAction* addCommand(QMenu* menu, int id, const QString& text, const QString& prompt,
                        const QKeySequence& key = {});
    void fitPane(QLabel* pane, const QString& text);

    QMenu* options_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* packet_ = nullptr;
    QLabel* queue_ = nullptr;
    QLabel* time_ = nullptr;
    std::map<int, QAction*> commands_;
    std::map<int, std::function<void()>> handlers_;
    std::function<bool(int)> can_act_;
    std::string settings_path_;
    bool position_known_ = true;
    QPoint stored_corner_;
    bool placed_ = false;
    // The outer rectangle asked for, until the window manager's frame is
    // known and the inner size can be set to match it.
    QRect pending_outer_;
    void fitToFrame();
};
