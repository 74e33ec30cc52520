// Ids of the query form's controls, its menu and keyboard commands and the
// events the window hands to the form, with the labels and text limits of the
// controls. The window builds its widgets from these; the form's logic
// addresses controls only through these ids.
#pragma once

#include <cstddef>

#include "client/limits.h"

constexpr int QUERY_FORM_TEMPLATE = 101;

// Controls of the query form.
namespace ctl {
constexpr int SearchFor = 101;      // edit, "&Search for"
constexpr int Server = 103;         // drop-down list, "&Archie Server"
constexpr int Domain = 128;         // edit, "&Domain"
constexpr int Path = 129;           // edit, "&Path"
constexpr int Search = 104;         // push button (default), "S&earch"
constexpr int Abort = 3;            // push button, "A&bort"
constexpr int Substring = 107;      // radio button, first of the group, "S&ubstring"
constexpr int SubstringCase = 108;  // radio button, "Substring (&case sensitive)"
constexpr int Exact = 106;          // radio button, "E&xact"
constexpr int Regex = 139;          // radio button, "&Regex"
constexpr int ExactFirst = 140;     // check box, "Exac&t first"
constexpr int Advanced = 4;         // push button, "Adva&nced"
constexpr int Hosts = 109;          // list, "H&osts"
constexpr int Directories = 111;    // list, "D&irectories"
constexpr int Files = 112;          // list, "Fi&les"
constexpr int FileName = 126;       // one-line list, "File Name"
constexpr int Size = 121;           // one-line list, "Size"
constexpr int Mode = 122;           // one-line list, "Mode"
constexpr int Date = 123;           // one-line list, "Date"
constexpr int ArchieDate = 124;     // one-line list, "Archie Date"
constexpr int HostAddress = 125;    // one-line list, "Host Address"
constexpr int ReportedBy = 127;     // one-line list, "Reported by": the server of the entry
}  // namespace ctl

// The radio button of each search type (index = searchType).
constexpr int SEARCH_TYPE_BUTTONS[4] = {ctl::Substring, ctl::SubstringCase, ctl::Exact, ctl::Regex};

// The six detail lines, in the order they are emptied.
constexpr int DETAIL_LINES[6] = {ctl::FileName, ctl::Size, ctl::HostAddress, ctl::ArchieDate, ctl::Mode, ctl::Date};

struct ControlLabel {
    int id;
    const char* label;  // '&' marks the mnemonic letter
};
constexpr ControlLabel CONTROL_LABELS[] = {
    {ctl::SearchFor, "&Search for"},
    {ctl::Server, "&Archie Server"},
    {ctl::Domain, "&Domain"},
    {ctl::Path, "&Path"},
    {ctl::Search, "S&earch"},
    {ctl::Abort, "A&bort"},
    {ctl::Substring, "S&ubstring"},
    {ctl::SubstringCase, "Substring (&case sensitive)"},
    {ctl::Exact, "E&xact"},
    {ctl::Regex, "&Regex"},
    {ctl::ExactFirst, "Exac&t first"},
    {ctl::Advanced, "Adva&nced"},
    {ctl::Hosts, "H&osts"},
    {ctl::Directories, "D&irectories"},
    {ctl::Files, "Fi&les"},
    {ctl::FileName, "File Name"},
    {ctl::Size, "Size"},
    {ctl::Mode, "Mode"},
    {ctl::Date, "Date"},
    {ctl::ArchieDate, "Archie Date"},
    {ctl::HostAddress, "Host Address"},
    {ctl::ReportedBy, "Reported by"},
};

// The entry after the servers of the Archie Server list (when it offers
// two or more) that searches all of them at once.
constexpr const char* ALL_SERVERS_ENTRY = "All servers in the list";

// The longest texts the form accepts from its controls: client/limits.h.

// Menu and keyboard commands of the form.
namespace command {
constexpr int UserPreferences = 32768;   // Options > "&User preferences"
constexpr int FtpSetup = 32769;          // Options > "&FTP setup"
constexpr int Retrieve = 32770;          // File > "&Retrieve..."
constexpr int ToggleExactFirst = 32771;  // Alt+T
constexpr int Expand = 32772;            // File > "&Expand"
constexpr int Save = 32773;              // File > "&Save..."
constexpr int CopyFile = 32775;          // Edit > "Copy &File"
constexpr int CopyDirectory = 32776;     // Edit > "Copy &Directory"
constexpr int CopyHost = 32777;          // Edit > "Copy &Host"
constexpr int Download = 32778;          // File > "&Download..."
constexpr int DownloadSetup = 32779;     // Options > "&Download setup..."
constexpr int Servers = 32780;           // Options > "&Servers...": the server list's entries
constexpr int CopyResult = 57634;        // Edit > "&Copy Result", Ctrl+C
constexpr int AppAbout = 57664;
constexpr int AppExit = 57665;
constexpr int HelpIndex = 57666;
constexpr int HelpUsing = 57667;
constexpr int ContextHelp = 57668;  // Shift+F1
constexpr int Help = 57669;         // F1
constexpr int NextPane = 57680;     // F6
constexpr int PrevPane = 57681;     // Shift+F6
}  // namespace command

// Events the window delivers to the form (the numbers are the messages'
// traditional values; the window calls the matching handler).
constexpr int UM_STARTSEARCH = 0x0401;  // name lookup finished -> OnStartSearch
constexpr int UM_GOTPACKET = 0x0402;    // search socket readable -> OnGotPacket
constexpr int UM_GOTEXPAND = 0x0403;    // expansion socket readable -> OnGotExpand
constexpr int WM_TIMER_MESSAGE = 0x0113;  // timer armed without tick -> OnTimerMessage

constexpr const char* APPLICATION_TITLE = "Vestigor Client";
