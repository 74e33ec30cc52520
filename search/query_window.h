// What the query form's logic needs from its window: the three result lists,
// the detail lines, enabling and focusing controls, the exchange of the
// form's values, caption, status panes, message boxes, the closing request,
// background name lookup, socket readability, timers and the form's dialogs. The desktop program
// implements it with widgets; the tests implement it with a recording fake.
//
// Every call happens on the user-interface thread, and every completion the
// window reports (lookup finished, socket readable, timer) is a later call
// into the form from the event loop, never from inside one of these calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "search/controls.h"
#include "client/settings.h"

struct Settings;
struct VLINK;

// The values exchanged between the form and its controls, in exchange order.
struct FormValues {
    int searchType = -1;  // 0..3, -1 = no search type chosen
    std::string server;   // text of the chosen Archie Server entry
    std::string searchFor;
    std::string selectedDirectory;  // text of the selected entry, empty = none
    std::string selectedFile;
    std::string selectedHost;
    std::string domain;
    int exactFirst = 0;
    std::string path;
};

// One entry of a result list: its text and, for Files, the link it shows.
struct ListEntry {
    std::string text;
    const VLINK* link = nullptr;
};

enum class MessageIcon { Stop, Information };
constexpr int MESSAGE_ANSWER_OK = 1;

class QueryWindow {
public:
    virtual ~QueryWindow() = default;

    // --- Result lists: ctl::Hosts, ctl::Directories, ctl::Files ---------------
    // Lists keep their entries sorted alphabetically with case ignored (equal
    // texts in the order added). Selecting an entry from here never calls the
    // form's selection-change handlers; only the user's selections do.

    // Empties the list (and its horizontal scroll extent).
    virtual void ListClear(int list) = 0;
    // Adds the entries, each at its sorted place; the list does not remove
    // duplicates (the form never passes any). The list grows its horizontal
    // scroll extent so that the widest entry can be reached.
    virtual void ListAdd(int list, const std::vector<ListEntry>& entries) = 0;
    // Replaces every entry of the list with entries (sorted as ListAdd sorts
    // them, the horizontal scroll extent made anew) in one change: the list
    // is never shown empty or half filled in between. Nothing is selected
    // afterwards.
    virtual void ListReplace(int list, const std::vector<ListEntry>& entries) = 0;
    // Number of entries.
    virtual int ListCount(int list) const = 0;
    // Selects the entry at index (sorted order); false when there is none.
    virtual bool ListSelect(int list, int index) = 0;
    // Selects the first entry whose text begins with prefix, case ignored;
    // its index, or -1 (selection unchanged) when there is none.
    virtual int ListSelectPrefix(int list, const std::string& prefix) = 0;
    // Selects the first entry whose text is exactly text; its index, or -1
    // (selection unchanged) when there is none.
    virtual int ListSelectText(int list, const std::string& text) = 0;
    // Index of the selected entry, -1 when none.
    virtual int ListSelectedIndex(int list) const = 0;
    // The link of the selected entry, nullptr when none is selected or the
    // entry has no link.
    virtual const VLINK* ListSelectedLink(int list) const = 0;

    // --- Detail lines: ctl::FileName, Size, Mode, Date, ArchieDate, HostAddress
    // Empties the line.
    virtual void DetailClear(int line) = 0;
    // Appends a text to the line; the first text added is the one shown.
    virtual void DetailAdd(int line, const std::string& text) = 0;

    // --- Controls by id -----------------------------------------------------------
    virtual void EnableControl(int id, bool enable) = 0;
    virtual bool IsControlEnabled(int id) const = 0;
    // Check mark of a radio button or of Exact first.
    virtual void SetChecked(int id, bool checked) = 0;
    virtual bool IsChecked(int id) const = 0;
    // Gives the control the keyboard focus; select_all also selects an edit
    // control's whole text.
    virtual void FocusControl(int id, bool select_all) = 0;
    // Whether any control of the window has the keyboard focus.
    virtual bool HasFocus() const = 0;

    // --- Form values ----------------------------------------------------------------
    // The entries of the Archie Server list, in this order; the server list
    // also takes a typed host or host(port).
    virtual void SetServerList(const std::vector<std::string>& servers) = 0;
    // The controls' current contents, texts uncut (the form applies the limits).
    virtual FormValues ReadControls() const = 0;
    // Shows the values: selects in the Archie Server list and in the three
    // result lists the first entry that begins with the value (case ignored;
    // nothing selected for an empty text or no such entry), checks the radio
    // button of searchType and clears the others (none for -1), sets Exact
    // first from exactFirst, and fills the three edit controls.
    virtual void WriteControls(const FormValues& values) = 0;

    // --- Main window ------------------------------------------------------------------
    virtual void SetCaption(const std::string& text) = 0;
    // The caption and the status bar's message pane both show text.
    virtual void SetCaptionAndMessage(const std::string& text) = 0;
    // The status bar's message pane alone (the caption stays).
    virtual void SetStatusMessage(const std::string& text) = 0;
    // Status panes: "Queue unknown" for 0 or less, else "Queue %d".
    virtual void SetQueuePane(int16_t position) = 0;
    // "Time unknown" for 0, else "Time %lds".
    virtual void SetTimePane(int32_t seconds) = 0;
    // "Packet none" for a negative n, else "Packet n of total" or "Packet n".
    virtual void SetPacketPane(int32_t n) = 0;
    // Moves and sizes the main window (without changing its stacking order).
    virtual void PlaceWindow(int x, int y, int width, int height) = 0;
    // Modal message box with the application title as its caption; returns
    // the answer (MESSAGE_ANSWER_OK).
    virtual int MessageBox(const std::string& text, MessageIcon icon) = 0;
    // Asks the main window to close once control is back in the event loop;
    // closing then calls the form's OnDestroy.
    virtual void PostClose() = 0;

    // --- Name lookup --------------------------------------------------------------------
    // Starts looking up the IPv4 addresses of name in the background. The
    // answer is written into buffer (size bytes: a HOST_ENTRY record, then
    // the name and its NUL) on the user-interface thread and reported by
    // calling the form's OnStartSearch(handle, error, needed): error 0 when
    // the entry is in the buffer, 10055 when the buffer is too small (needed
    // = bytes it must have), another network error number otherwise. Returns
    // a nonzero handle, or 0 with *error set when no lookup could be started.
    virtual int StartResolve(const std::string& name, unsigned char* buffer, size_t size, int* error) = 0;
    // Forgets the lookup: from now on its answer is neither written into the
    // buffer nor reported. (The form also ignores answers for any handle but
    // the outstanding one.)
    virtual void CancelResolve(int handle) = 0;

    // --- Socket readability ---------------------------------------------------------
    // While fd has a datagram waiting, reports it by calling the form's
    // OnGotPacket(0) (message UM_GOTPACKET) or OnGotExpand(0) (UM_GOTEXPAND),
    // or with a network error number when polling the socket failed. The
    // notification is level-triggered: it repeats at every event-loop turn
    // until the datagram is read or the watch is stopped. Replaces any
    // earlier watch; returns 0 or a network error number.
    virtual int WatchSocket(int fd, int message) = 0;
    // Stops readability reports (no report arrives after this call).
    virtual void UnwatchSocket() = 0;

    // --- Timers ---------------------------------------------------------------------------
    // Arms single-shot timer id to fire once after ms milliseconds (0 = at
    // the next event-loop turn), replacing an armed timer of the same id.
    // With tick the window then calls the form's OnTimerTick(id), without it
    // OnTimerMessage(id). False when it cannot be armed.
    virtual bool StartTimer(int id, int32_t ms, bool tick) = 0;
    // Disarms timer id (no report for it arrives after this call).
    virtual void StopTimer(int id) = 0;

    // --- Working with results ----------------------------------------------------------
    // Places plain text on the clipboard.
    virtual void SetClipboardText(const std::string& text) = 0;
    // The save-file dialog ("vestigor save files (*.txt)", asking before an
    // existing file is replaced), offering the file name suggested in the
    // folder last saved to (at first the user's documents folder). False
    // when the user cancels.
    virtual bool AskSaveFileName(const std::string& suggested, std::string* path) = 0;
    // Replaces the file's contents with text through a temporary file that
    // takes the file's place only when everything was written, so that a
    // failed write leaves the old file whole.
    enum class SaveResult { Saved, CannotOpen, WriteFailed };
    virtual SaveResult SaveTextFile(const std::string& path, const std::string& text) = 0;
    // The FTP Command dialog with *command; false on Cancel, else *command
    // holds the (possibly edited) text.
    virtual bool EditFtpCommand(std::string* command) = 0;
    // The FTP Setup dialog with *settings; false on Cancel, else *settings
    // holds the dialog's values.
    virtual bool EditFtpSetup(FtpSettings* settings) = 0;
    // Starts program (a path) with args as a program of its own, in
    // directory, without a shell and without waiting for it. False when it
    // could not be started.
    virtual bool StartProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::string& directory) = 0;
    // Fetches file (in directory on host, the texts of the lists) with the
    // built-in download, which shows its progress and outcome itself.
    virtual void StartDownload(const std::string& host, const std::string& directory, const std::string& file) = 0;

    // --- Dialogs ----------------------------------------------------------------------------
    // Runs the Advanced dialog on the three limits; true, with the values the
    // user accepted, on OK.
    virtual bool AdvancedDialog(int* maxHits, int* maxHitsPerMatch, int* maxMatch) = 0;
    // Runs User Preferences on values loaded from the settings file; true,
    // with the edited values, on OK.
    virtual bool PreferencesDialog(Settings* values) = 0;
};
