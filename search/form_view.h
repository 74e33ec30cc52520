// What the query form shows and reads: the three result lists, the detail
// lines, enabling and focusing controls, the exchange of the form's values,
// the caption and the status panes, the clipboard, and the end of each
// search with its message of the day. The desktop program implements it
// with widgets; the tests with a recording fake.
//
// Every call happens on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/controls.h"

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

// How a search ended.
enum class SearchOutcome { None, Answered, Failed, Aborted };

class FormView {
public:
    virtual ~FormView() = default;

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

    // --- Detail lines: ctl::FileName, Size, Mode, Date, ArchieDate, HostAddress,
    // ReportedBy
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
    // The entries of the Archie Server list, in this order, and after them
    // ALL_SERVERS_ENTRY with offerAll; the server list also takes a typed
    // host or host(port).
    virtual void SetServerList(const std::vector<std::string>& servers, bool offerAll) = 0;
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
    // Places plain text on the clipboard.
    virtual void SetClipboardText(const std::string& text) = 0;

    // --- The end of a search -------------------------------------------------------
    // A search ended (answered, failed or aborted); the status message is
    // shown already. With Answered its results fill the lists and motd is
    // the answering server's message of the day (empty: none); otherwise
    // the results and message shown before stay.
    virtual void SearchEnded(SearchOutcome outcome, const std::string& motd) = 0;
};
