// The query form's widgets and the window services its logic uses: lists
// and detail lines, enabling and focus by control id, data exchange, caption
// and panes, message boxes, name lookup, socket readiness and timers.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QWidget>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/form_widgets.h"
#include "search/command_rules.h"
#include "search/query_window.h"

class CMainFrame;
class VestigorQuery;
class HostResolver;
class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;
class QSocketNotifier;
class QSplitter;
class QTimer;

class CVestigorView : public QWidget, public QueryWindow {
    Q_OBJECT

public:
    CVestigorView(CMainFrame* frame, const std::string& settingsPath, QWidget* parent = nullptr);
    ~CVestigorView() override;

    VestigorQuery& form() { return *form_; }
    HostResolver& resolver() { return *resolver_; }
    // The form's first appearance: loads the settings and places the window.
    void initialUpdate();
    // The main window is closing: false while the form cannot let go yet.
    bool formClosing();

    // QueryWindow
    void ListClear(int list) override;
    void ListAdd(int list, const std::vector<ListEntry>& entries) override;
    void ListReplace(int list, const std::vector<ListEntry>& entries) override;
    int ListCount(int list) const override;
    bool ListSelect(int list, int index) override;
    int ListSelectPrefix(int list, const std::string& prefix) override;
    int ListSelectText(int list, const std::string& text) override;
    int ListSelectedIndex(int list) const override;
    const VLINK* ListSelectedLink(int list) const override;
    void DetailClear(int line) override;
    void DetailAdd(int line, const std::string& text) override;
    void EnableControl(int id, bool enable) override;
    bool IsControlEnabled(int id) const override;
    void SetChecked(int id, bool checked) override;
    bool IsChecked(int id) const override;
    void FocusControl(int id, bool select_all) override;
    bool HasFocus() const override;
    void SetServerList(const std::vector<std::string>& servers, bool offerAll) override;
    // The entries alone, without the entry that searches them all.
    void SetServerList(const std::vector<std::string>& servers) { SetServerList(servers, false); }
    FormValues ReadControls() const override;
    void WriteControls(const FormValues& values) override;
    void SetCaption(const std::string& text) override;
    void SetCaptionAndMessage(const std::string& text) override;
    void SetStatusMessage(const std::string& text) override;
    void SetQueuePane(int16_t position) override;
    void SetTimePane(int32_t seconds) override;
    void SetPacketPane(int32_t n) override;
    void PlaceWindow(int x, int y, int width, int height) override;
    int MessageBox(const std::string& text, MessageIcon icon) override;
    void PostClose() override;
    void SearchEnded(SearchOutcome outcome, const std::string& motd) override;
    // QueryWindow: event-loop services (view_events.cpp)
    int StartResolve(const std::string& name, unsigned char* buffer, size_t size, int* error) override;
    void CancelResolve(int handle) override;
    int WatchSocket(int fd, int message) override;
    void UnwatchSocket() override;
    bool StartTimer(int id, int32_t ms, bool tick) override;
    void StopTimer(int id) override;

    // QueryWindow: working with results (view_results.cpp)
    void SetClipboardText(const std::string& text) override;
    bool AskSaveFileName(const std::string& suggested, std::string* path) override;
    SaveResult SaveTextFile(const std::string& path, const std::string& text) override;
    bool EditFtpCommand(std::string* command) override;
    bool EditFtpSetup(FtpSettings* settings) override;
    bool StartProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory) override;
    void StartDownload(const ResultEntry& entry) override;
    // Carries out StartDownload (the downloads panel sets it).
    std::function<void(const ResultEntry& entry)> startDownload;

    // QueryWindow: dialogs (view_dialogs.cpp)
    bool AdvancedDialog(int* maxHits, int* maxHitsPerMatch, int* maxMatch) override;
    bool PreferencesDialog(Settings* values) override;

    // Armed timers and whether a socket is watched, for the tests.
    int armedTimers() const { return static_cast<int>(timers_.size()); }
    bool watching() const { return notifier_ != nullptr; }

    QWidget* control(int id) const;
    SortedList* list(int id) const;
    // The splitter between Hosts, Directories and Files.
    QSplitter* listSplitter() const { return splitter_; }
    // Options > Servers and the button beside the server list: the server
    // editor; the list then shows the file's entries.
    void OnServers();
    // Where the save dialog starts: the folder last saved to, else the
    // user's documents folder.
    QString saveFolder() const;

    // Runs a handler of the form unless another one is still running (a
    // reply being read pumps events): then it waits until that one is done.
    void dispatch(std::function<void()> handler);
    bool busy() const;
    // Runs a handler that opens a modal dialog; while the dialog is up the
    // form's events keep being handled (a running search goes on).
    void runModal(std::function<void()> handler);

signals:
    // A handler of the form (and any that waited for it) has finished.
    void formHandled();
    // Return was pressed in the form (Search then starts when it can).
    void searchKeyPressed();
    // A search ended; with Answered, motd is the answering server's message
    // of the day (empty: none).
    void searchEnded(SearchOutcome outcome, const QString& motd);

protected:
    // Return anywhere in the form, as on the default button of a dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildForm();
    void connectForm();
    // The File and Edit commands, FTP setup and the double clicks that
    // expand and retrieve (view_results.cpp).
    void connectResultCommands();
    void selectInList(SortedList* list, int index);
    // After the form's handlers: the main window's commands follow the
    // form's state, then formHandled.
    void handled();

    struct Timer {
        QTimer* timer = nullptr;
        long serial = 0;
    };

    CMainFrame* frame_;
    std::map<int, QWidget*> controls_;
    FormEdit* search_for_ = nullptr;
    QComboBox* server_ = nullptr;
    FormEdit* domain_ = nullptr;
    FormEdit* path_ = nullptr;
    QPushButton* search_ = nullptr;
    QPushButton* abort_ = nullptr;
    QPushButton* advanced_ = nullptr;
    QRadioButton* types_[4] = {};
    QCheckBox* exact_first_ = nullptr;
    SortedList* hosts_ = nullptr;
    SortedList* directories_ = nullptr;
    SortedList* files_ = nullptr;
    QSplitter* splitter_ = nullptr;
    std::string settings_path_;
    QString last_save_folder_;

    std::unique_ptr<VestigorQuery> form_;
    HostResolver* resolver_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    int watch_message_ = 0;
    long watch_serial_ = 0;
    std::map<int, Timer> timers_;
    long timer_serial_ = 0;

    CommandContext commands_;  // the form's state as of the last refresh
    int running_ = 0;
    bool closing_now_ = false;  // a close put off until now is being carried out
    std::deque<std::function<void()>> deferred_;
};
