// A recording window for the query form's logic: lists, detail lines,
// control states, caption, panes and message boxes are kept as plain data;
// name lookups, socket watches and timers are recorded and delivered by the
// test (or by run_events) as a real event loop would.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "client/result_entry.h"
#include "search/host_buffer.h"
#include "search/query_form.h"
#include "search/query_window.h"
#include "client/settings.h"
#include "tests/support/fake_clock.h"
#include "transport/net.h"

class FakeQueryWindow : public QueryWindow {
public:
    struct List {
        std::vector<ListEntry> entries;
        int selected = -1;
    };
    struct Lookup {
        int handle;
        std::string name;
        unsigned char* buffer;
        size_t size;
    };
    struct Timer {
        int id;
        int32_t ms;
        bool tick;
        int64_t dueMs = 0;  // on the fake clock, in milliseconds
    };
    struct Message {
        std::string text;
        MessageIcon icon;
    };

    VestigorQuery* form = nullptr;

    std::map<int, List> lists;
    std::map<int, std::vector<std::string>> details;
    std::map<int, bool> enabled;
    std::map<int, bool> checked;
    int focus = -1;
    std::vector<std::string> servers;
    int serverSelected = -1;
    std::string searchFor, domain, path;
    std::string caption;
    std::vector<std::string> captions;  // every caption shown, in order
    std::string messagePane;
    int16_t queuePane = 0;
    int32_t timePane = 0;
    int16_t packetPane = 0;
    std::vector<int16_t> packetPanes;
    std::vector<Message> messages;
    int closeRequests = 0;
    int placed[4] = {0, 0, 0, 0};

    std::vector<Lookup> lookups;
    std::vector<int> cancelled;
    int nextHandle = 1;
    int lookupStartError = 0;  // nonzero: StartResolve fails with it

    int watchedFd = -1;
    int watchedMessage = 0;
    int watchCount = 0;
    int watchError = 0;  // nonzero: WatchSocket fails with it
    std::map<int, Timer> timers;  // armed timers by id
    std::vector<Timer> armed;     // every arming, in order
    bool timerFails = false;

    // The dialogs: what they were opened with, and what the user does in
    // them (nothing set: Cancel).
    std::vector<std::vector<int>> advancedOpened;
    std::function<bool(int*, int*, int*)> advancedUser;
    std::vector<Settings> preferencesOpened;
    std::function<bool(Settings*)> preferencesUser;

    // Events "waiting in the queue" that pump_step delivers one at a time
    // while a reply is read; deliveries of socket reports there are counted.
    std::vector<std::function<void()>> queued;
    int readableDuringPump = 0;
    int pumpTurns = 0;

    // --- lists ---
    static std::string lower(std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    // Emptyings of each list by ListClear, and replacements by ListReplace.
    std::map<int, int> listClears;
    std::map<int, int> listReplaces;
    void ListClear(int list) override {
        lists[list] = List{};
        ++listClears[list];
    }
    void ListReplace(int list, const std::vector<ListEntry>& entries) override {
        lists[list] = List{};
        ListAdd(list, entries);
        ++listReplaces[list];
    }
    // Sorted with case ignored, equal texts in the order added.
    void ListAdd(int list, const std::vector<ListEntry>& add) override {
        List& l = lists[list];
        const ListEntry* selected = l.selected >= 0 ? &l.entries[static_cast<size_t>(l.selected)] : nullptr;
        const std::string selected_text = selected != nullptr ? selected->text : "";
        const VLINK* selected_link = selected != nullptr ? selected->link : nullptr;
        std::vector<std::pair<std::string, ListEntry>> all;
        all.reserve(l.entries.size() + add.size());
        for (const ListEntry& e : l.entries) all.emplace_back(lower(e.text), e);
        for (const ListEntry& e : add) all.emplace_back(lower(e.text), e);
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        l.entries.clear();
        for (auto& [key, e] : all) l.entries.push_back(std::move(e));
        if (l.selected >= 0)
            for (size_t i = 0; i < l.entries.size(); ++i)
                if (l.entries[i].text == selected_text && l.entries[i].link == selected_link) {
                    l.selected = static_cast<int>(i);
                    break;
                }
    }
    int ListCount(int list) const override {
        auto it = lists.find(list);
        return it == lists.end() ? 0 : static_cast<int>(it->second.entries.size());
    }
    bool ListSelect(int list, int index) override {
        List& l = lists[list];
        if (index < 0 || index >= static_cast<int>(l.entries.size())) return false;
        l.selected = index;
        return true;
    }
    int ListSelectPrefix(int list, const std::string& prefix) override {
        List& l = lists[list];
        const std::string p = lower(prefix);
        for (size_t i = 0; i < l.entries.size(); ++i)
            if (lower(l.entries[i].text).compare(0, p.size(), p) == 0) return l.selected = static_cast<int>(i);
        return -1;
    }
    int ListSelectText(int list, const std::string& text) override {
        List& l = lists[list];
        for (size_t i = 0; i < l.entries.size(); ++i)
            if (l.entries[i].text == text) return l.selected = static_cast<int>(i);
        return -1;
    }
    int ListSelectedIndex(int list) const override {
        auto it = lists.find(list);
        return it == lists.end() ? -1 : it->second.selected;
    }
    const VLINK* ListSelectedLink(int list) const override {
        auto it = lists.find(list);
        if (it == lists.end() || it->second.selected < 0) return nullptr;
        return it->second.entries[static_cast<size_t>(it->second.selected)].link;
    }
    std::vector<std::string> texts(int list) const {
        std::vector<std::string> out;
        auto it = lists.find(list);
        if (it != lists.end())
            for (const ListEntry& e : it->second.entries) out.push_back(e.text);
        return out;
    }
    std::string selectedText(int list) const {
        auto it = lists.find(list);
        if (it == lists.end() || it->second.selected < 0) return "";
        return it->second.entries[static_cast<size_t>(it->second.selected)].text;
    }
    // The user selects the entry with this text; the form hears of it.
    void userSelects(int list, const std::string& text) {
        List& l = lists[list];
        for (size_t i = 0; i < l.entries.size(); ++i)
            if (l.entries[i].text == text) l.selected = static_cast<int>(i);
        if (list == ctl::Hosts) form->OnHostsSelChange();
        if (list == ctl::Directories) form->OnDirectoriesSelChange();
        if (list == ctl::Files) form->OnFilesSelChange();
    }

    // --- detail lines ---
    void DetailClear(int line) override { details[line].clear(); }
    void DetailAdd(int line, const std::string& text) override { details[line].push_back(text); }
    std::string detail(int line) const {
        auto it = details.find(line);
        return it == details.end() || it->second.empty() ? "" : it->second.front();
    }

    // --- controls ---
    void EnableControl(int id, bool enable) override {
        enabled[id] = enable;
        if (!enable && focus == id) focus = -1;
    }
    bool IsControlEnabled(int id) const override {
        auto it = enabled.find(id);
        return it == enabled.end() || it->second;
    }
    void SetChecked(int id, bool on) override { checked[id] = on; }
    bool IsChecked(int id) const override {
        auto it = checked.find(id);
        return it != checked.end() && it->second;
    }
    void FocusControl(int id, bool) override { focus = id; }
    bool HasFocus() const override { return focus != -1; }

    // --- values ---
    bool offersAll = false;
    void SetServerList(const std::vector<std::string>& s, bool offerAll) override {
        servers = s;
        offersAll = offerAll;
        serverSelected = -1;
    }
    FormValues ReadControls() const override {
        FormValues v;
        v.searchType = -1;
        for (int t = 0; t < 4; ++t)
            if (IsChecked(SEARCH_TYPE_BUTTONS[t])) v.searchType = t;
        v.server = serverSelected >= 0 ? servers[static_cast<size_t>(serverSelected)] : "";
        v.searchFor = searchFor;
        v.selectedDirectory = selectedText(ctl::Directories);
        v.selectedFile = selectedText(ctl::Files);
        v.selectedHost = selectedText(ctl::Hosts);
        v.domain = domain;
        v.exactFirst = IsChecked(ctl::ExactFirst) ? 1 : 0;
        v.path = path;
        return v;
    }
    void WriteControls(const FormValues& v) override {
        for (int t = 0; t < 4; ++t) checked[SEARCH_TYPE_BUTTONS[t]] = v.searchType == t;
        checked[ctl::ExactFirst] = v.exactFirst != 0;
        serverSelected = -1;
        for (size_t i = 0; i < servers.size() && !v.server.empty(); ++i)
            if (lower(servers[i]).compare(0, v.server.size(), lower(v.server)) == 0) {
                serverSelected = static_cast<int>(i);
                break;
            }
        searchFor = v.searchFor;
        domain = v.domain;
        path = v.path;
        if (v.selectedHost.empty()) lists[ctl::Hosts].selected = -1;
        else ListSelectPrefix(ctl::Hosts, v.selectedHost);
        if (v.selectedDirectory.empty()) lists[ctl::Directories].selected = -1;
        else ListSelectPrefix(ctl::Directories, v.selectedDirectory);
        if (v.selectedFile.empty()) lists[ctl::Files].selected = -1;
        else ListSelectPrefix(ctl::Files, v.selectedFile);
    }
    void chooseServer(const std::string& entry) {
        auto it = std::find(servers.begin(), servers.end(), entry);
        if (it == servers.end()) {
            servers.push_back(entry);
            it = servers.end() - 1;
        }
        serverSelected = static_cast<int>(it - servers.begin());
    }

    // --- main window ---
    void SetCaption(const std::string& text) override {
        caption = text;
        captions.push_back(text);
    }
    void SetCaptionAndMessage(const std::string& text) override {
        SetCaption(text);
        messagePane = text;
    }
    void SetStatusMessage(const std::string& text) override { messagePane = text; }
    void SetQueuePane(int16_t p) override { queuePane = p; }
    void SetTimePane(int32_t s) override { timePane = s; }
    void SetPacketPane(int32_t n) override {
        packetPane = n;
        packetPanes.push_back(n);
    }
    void PlaceWindow(int x, int y, int w, int h) override {
        placed[0] = x;
        placed[1] = y;
        placed[2] = w;
        placed[3] = h;
    }
    int MessageBox(const std::string& text, MessageIcon icon) override {
        messages.push_back({text, icon});
        // Seen by death tests: what was still running when the box came up.
        std::fprintf(stderr, "[box] %s [timers %zu, watch %d]\n", text.c_str(), timers.size(), watchedFd >= 0 ? 1 : 0);
        return MESSAGE_ANSWER_OK;
    }
    void PostClose() override { ++closeRequests; }
    // Every end of a search, with the message of the day it passed.
    struct SearchEnd {
        SearchOutcome outcome;
        std::string motd;
    };
    std::vector<SearchEnd> searchEnds;
    void SearchEnded(SearchOutcome outcome, const std::string& motd) override { searchEnds.push_back({outcome, motd}); }

    // --- name lookup ---
    int StartResolve(const std::string& name, unsigned char* buffer, size_t size, int* error) override {
        if (lookupStartError != 0) {
            *error = lookupStartError;
            return 0;
        }
        const int handle = nextHandle++;
        lookups.push_back({handle, name, buffer, size});
        return handle;
    }
    void CancelResolve(int handle) override { cancelled.push_back(handle); }
    // Answers lookup handle with 127.0.0.1 as the worker thread and the UI
    // thread would: the entry goes into the buffer when it fits.
    void completeLookup(int handle, int error = 0) {
        const Lookup* l = nullptr;
        for (const Lookup& x : lookups)
            if (x.handle == handle) l = &x;
        HOST_ENTRY entry;
        entry.addr_type = AF_INET;
        entry.addr_length = sizeof(in_addr);
        entry.addr_count = 1;
        net_parse_address("127.0.0.1", &entry.addresses[0]);
        int needed = 0;
        // A cancelled lookup never writes into the buffer, which its owner
        // may have let go of.
        const bool wasCancelled = std::find(cancelled.begin(), cancelled.end(), handle) != cancelled.end();
        if (error == 0 && l != nullptr && !wasCancelled) {
            needed = static_cast<int>(host_buffer_size(l->name));
            if (static_cast<size_t>(needed) > l->size) error = NET_ENOBUFS;
            else host_buffer_write(entry, l->name, l->buffer, l->size);
        }
        form->OnStartSearch(handle, error, needed);
    }
    int lastLookup() const { return lookups.empty() ? 0 : lookups.back().handle; }

    // --- socket ---
    int WatchSocket(int fd, int message) override {
        if (watchError != 0) return watchError;
        watchedFd = fd;
        watchedMessage = message;
        ++watchCount;
        return 0;
    }
    void UnwatchSocket() override { watchedFd = -1; }
    bool readable(int wait_ms) const {
        if (watchedFd < 0) return false;
        pollfd p{watchedFd, POLLIN, 0};
        // As the desktop's event loop: an error report waiting (a port
        // unreachable) makes the socket readable too.
        return poll(&p, 1, wait_ms) > 0 && (p.revents & (POLLIN | POLLERR)) != 0;
    }

    // --- timers ---
    bool StartTimer(int id, int32_t ms, bool tick) override {
        if (timerFails) return false;
        const int64_t due = static_cast<int64_t>(fake_now) * 1000 + ms;
        timers[id] = {id, ms, tick, due};
        armed.push_back({id, ms, tick, due});
        return true;
    }
    void StopTimer(int id) override { timers.erase(id); }

    // --- working with results ---
    std::vector<std::string> clipboard;  // every text placed, in order
    std::string saveName;                // the save dialog's answer; empty = Cancel
    int saveDialogs = 0;
    std::string saveSuggested;           // the name the last save dialog offered
    std::vector<std::string> ftpShown;   // every text the FTP Command dialog showed
    // The user's part in the FTP Command dialog: edits the text, false = Cancel.
    std::function<bool(std::string*)> ftpEdit = [](std::string*) { return true; };
    std::vector<FtpSettings> ftpSetupShown;
    std::function<bool(FtpSettings*)> ftpSetupEdit = [](FtpSettings*) { return true; };
    struct Started {
        std::string program;
        std::vector<std::string> args;
        std::string directory;
    };
    std::vector<Started> started;
    struct Fetch {
        std::string host, directory, file;
    };
    std::vector<Fetch> downloads;  // every StartDownload

    void SetClipboardText(const std::string& text) override { clipboard.push_back(text); }
    bool AskSaveFileName(const std::string& suggested, std::string* path) override {
        ++saveDialogs;
        saveSuggested = suggested;
        *path = saveName;
        return !saveName.empty();
    }
    SaveResult SaveTextFile(const std::string& path, const std::string& text) override {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) return SaveResult::CannotOpen;
        out << text;
        out.close();
        return out ? SaveResult::Saved : SaveResult::WriteFailed;
    }
    bool EditFtpCommand(std::string* command) override {
        ftpShown.push_back(*command);
        return ftpEdit(command);
    }
    std::vector<ResultEntry> entries;  // every StartDownload's entry
    void StartDownload(const ResultEntry& entry) override {
        entries.push_back(entry);
        downloads.push_back({entry.host_text(), entry.directory, entry.name});
    }
    bool EditFtpSetup(FtpSettings* settings) override {
        ftpSetupShown.push_back(*settings);
        return ftpSetupEdit(settings);
    }
    // Runs the program for real, as a program of its own in directory, and
    // waits for it (the test helpers end at once).
    bool StartProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory) override {
        started.push_back({program, args, directory});
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            if (chdir(directory.c_str()) != 0) _exit(126);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return false;
        return !(WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127));
    }

    // --- dialogs ---
    bool AdvancedDialog(int* hits, int* perMatch, int* matches) override {
        advancedOpened.push_back({*hits, *perMatch, *matches});
        return advancedUser && advancedUser(hits, perMatch, matches);
    }
    bool PreferencesDialog(Settings* values) override {
        preferencesOpened.push_back(*values);
        return preferencesUser && preferencesUser(values);
    }

    // Hands a fired timer to the form.
    void deliver(const Timer& t) {
        if (t.tick) form->OnTimerTick(t.id);
        else form->OnTimerMessage(t.id);
    }

    // Fires the armed timer (there is at most one): moves the clock on by its
    // whole seconds first.
    bool fireTimer() {
        if (timers.empty()) return false;
        const Timer t = timers.begin()->second;
        timers.erase(timers.begin());
        fake_now += t.ms / 1000;
        deliver(t);
        return true;
    }

    // Fires the armed timer that is due first, with several armed at once
    // (one per server): the clock moves on to its time, never back.
    bool fireEarliestTimer() {
        const auto first = std::min_element(timers.begin(), timers.end(), [](const auto& a, const auto& b) {
            return a.second.dueMs < b.second.dueMs;
        });
        if (first == timers.end()) return false;
        const Timer t = first->second;
        timers.erase(first);
        fake_now = std::max<int32_t>(fake_now, static_cast<int32_t>(t.dueMs / 1000));
        deliver(t);
        return true;
    }

    // The event loop: a readable socket is reported first (waiting up to
    // wait_ms of real time for the peer), else the timer fires. Stops when
    // nothing is watched or armed, or after max_events.
    int run_events(int max_events = 200, int wait_ms = 300) {
        return run_loop(max_events, wait_ms, &FakeQueryWindow::fireTimer);
    }

    // The event loop of a search of several servers: as run_events, with
    // the timers fired in the order they are due.
    int run_timeline(int max_events = 2000, int wait_ms = 300) {
        return run_loop(max_events, wait_ms, &FakeQueryWindow::fireEarliestTimer);
    }

    int run_loop(int max_events, int wait_ms, bool (FakeQueryWindow::*fire)()) {
        int n = 0;
        for (; n < max_events; ++n) {
            if (readable(wait_ms)) form->OnGotPacket(0);
            else if (!(this->*fire)()) break;
        }
        return n;
    }

    // pump_step of the application: one waiting event per call.
    static FakeQueryWindow* pumping;
    static bool pump_step_hook() {
        FakeQueryWindow* w = pumping;
        if (w == nullptr) return false;
        ++w->pumpTurns;
        if (!w->queued.empty()) {
            auto event = w->queued.front();
            w->queued.erase(w->queued.begin());
            event();
            return true;
        }
        if (w->readable(0)) {  // level-triggered: reported while unread
            ++w->readableDuringPump;
            w->form->OnGotPacket(0);
            return true;
        }
        return false;
    }
};

inline FakeQueryWindow* FakeQueryWindow::pumping = nullptr;
