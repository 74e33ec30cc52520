/*
 * Turns the status lines of a reply into process-wide error and warning state, and turns that
 * state back into readable text. read_status_line clears the error text, classifies one line by
 * its leading keyword and sets p_error_code, p_error_text, p_warning_code, p_warning_text or
 * p_motd. error_text, warning_text and error_report_debug then combine a caller's heading, code
 * and detail with that state. Error messages come from a 256-row table built on first use; warning
 * messages come from a short switch.
 */
#include "prospero/status.h"

#include <cstdio>
#include <cstring>

#include "text/counted.h"
#include "text/diag.h"
#include "text/qformat.h"
#include "text/qscan.h"

char* p_motd = nullptr;

namespace {

constexpr int kCodes = 256;
// Fits the longest generated text, "Undefined error 255 (prospero)", together with its terminator.
constexpr int kUndefinedSize = 32;

struct Row {
    int code;
    const char* text;
};

constexpr Row kDefinedErrors[] = {
    {0, "Success (prospero)"},
    {1, "Port unknown (ardp)"},
    {2, "Can't open local UDP port (ardp)"},
    {3, "Can't resolve hostname (ardp)"},
    {4, "Attempt to send message failed (ardp)"},
    {5, "Select failed (ardp)"},
    {6, "Recvfrom failed (ardp)"},
    {7, "Unknown protocol version number (ardp)"},
    {8, "Inconsistent or unexpected form for request structure (ardp)"},
    {9, "Timed out (ardp)"},
    {10, "Connection refused by server (ardp)"},
    {11, "Generic failure sending or receiving message (ardp)"},
    {12, "No server answers at that port (ardp)"},
    {21, "Link already exists (vl_insert)"},
    {22, "Link with same name already exists (vl_insert)"},
    {25, "Link already exists (ul_insert)"},
    {26, "Replacing existing link (ul_insert)"},
    {27, "Previous entry not found in dir->ulinks (ul_insert)"},
    {41, "Temporary not found (rd_vdir)"},
    {42, "Namespace not closed with object (rd_vdir)"},
    {43, "Alias for namespace not defined (rd_vdir)"},
    {44, "Specified namespace not found (rd_vdir)"},
    {51, "File access method not supported (pfs_access)"},
    {55, "Pointer to cached copy - delete on close (pmap_cache)"},
    {56, "Unable to retrieve file (pmap_cache)"},
    {61, "Directory already exists (mk_vdir)"},
    {62, "Link with same name already exists (mk_vdir)"},
    {65, "Not a virtual system (vfsetenv)"},
    {66, "Can't find directory (vfsetenv)"},
    {71, "Link already exists (add_vlink)"},
    {72, "Link with same name already exists (add_vlink)"},
    {81, "This link does not refer to an object; can't set an OBJECT attribute on it (pset_at)"},
    {101, "Error parsing Prospero Protocol Input"},
    {230, "File not found (prospero)"},
    {231, "Directory not found (prospero)"},
    {232, "Symbolic links nested too deep (prospero)"},
    {233, "Environment not initialized - source vfsetup.source then run vfsetup"},
    {234, "Can't traverse an external file (prospero)"},
    {235, "Forwarding chain is too long (prospero)"},
    {242, "Authentication required (prospero server)"},
    {243, "Not authorized (prospero server)"},
    {244, "Not found (prospero server)"},
    {245, "Bad version number (prospero server)"},
    {246, "Not a directory (prospero server)"},
    {247, "Already exists (prospero server)"},
    {248, "Link with same name already exists (prospero server)"},
    {249, "Too many items to return (prospero server)"},
    {251, "Command not implemented on server (dirsrv)"},
    {252, "Bad format for response (dirsrv)"},
    {253, "Protocol error (prospero server)"},
    {254, "Unspecified server failure (prospero server)"},
    {255, "Generic Failure (prospero)"},
};

struct ErrorTable {
    const char* row[kCodes] = {};
    char undefined[kCodes][kUndefinedSize] = {};
    // Each code first points at its own generated text, and then the defined rows replace theirs,
    // so no row is ever empty.
    ErrorTable() {
        for (int n = 0; n < kCodes; ++n) {
            std::snprintf(undefined[n], kUndefinedSize, "Undefined error %3d (prospero)", n);
            row[n] = undefined[n];
        }
        for (const auto& r : kDefinedErrors) row[r.code] = r.text;
    }
};

const ErrorTable& error_table() {
    // Built once, on the first call.
    static const ErrorTable table;
    return table;
}

// A prefix test, so "ERRORS" also begins with "ERROR".
bool begins(const char* line, const char* keyword) {
    return std::strncmp(line, keyword, std::strlen(keyword)) == 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Scans src into one of the 300-octet texts. The text is cleared first, so
// that a scan that stops half-way still leaves a terminated text.
void scan_text(const char* src, const char* format, char* text) {
    std::memset(text, 0, P_ERROR_TEXT_SIZE);
    qsscanf(src, format, text, P_ERROR_TEXT_SIZE);
}

struct FailureKeyword {
    const char* keyword;
    int16_t code;
};

constexpr FailureKeyword kFailures[] = {
    {"NOT-FOUND", PERR_NOT_FOUND},         {"NOT-AUTHORIZED", PERR_NOT_AUTHORIZED},
    {"ALREADY-EXISTS", PERR_ALREADY_EXISTS}, {"NAME-CONFLICT", PERR_NAME_CONFLICT},
    {"TOO-MANY", PERR_TOO_MANY},           {"SERVER-FAILED", PERR_SERVER_FAILED},
    {"UNIMPLEMENTED", PERR_UNIMPLEMENTED}, {"NOT-A-DIRECTORY", PERR_NOT_A_DIRECTORY},
};

int16_t set_error(int16_t code) {
    p_error_code = code;
    return code;
}

}  // namespace

const char* p_error_message(int code) {
    // A negative or out-of-range code gives an empty text rather than a table row.
    if (code < 0 || code >= kCodes) return "";
    return error_table().row[code];
}

const char* p_warning_message(int code) {
    switch (code) {
        case 0: return "No warning";
        case 1: return "You are using an old version of this program";
        case 2: return "From server";
        case 3: return "Unrecognized line in response from server";
        default: return "";
    }
}

int16_t read_status_line(const char* line) {
    // Each call starts from an empty error text. The warning state is left alone, so a warning
    // from an earlier line survives.
    p_error_text[0] = '\0';
    if (std::strcmp(line, "SUCCESS") == 0) return PSUCCESS;
    if (begins(line, "VERSION-NOT-SUPPORTED")) {
        scan_text(line, "%'$$[^\n]", p_error_text);
        return set_error(PERR_BAD_VERSION);
    }
    // The keyword must be followed by a blank. The warning text is the part of the line after its
    // first word.
    if (begins(line, "WARNING") && is_blank(line[7])) {
        const char* after = line + 8;
        scan_text(after, "%~%*[^\n \t\r]%~%$$[^\n\r]", p_warning_text);
        if (begins(after, "OUT-OF-DATE")) {
            p_warning_code = WARN_OUT_OF_DATE;
        } else if (begins(after, "MESSAGE")) {
            p_warning_code = WARN_MSG_FROM_SERVER;
        } else {
            p_warning_code = WARN_OTHER;
            // Any other warning keyword is kept in the text, keyword included.
            scan_text(after, "%'$$[^\n]", p_warning_text);
        }
        return PSUCCESS;
    }
    if (begins(line, "ERROR")) {
        // The text starts one octet past the keyword, skipping its separator. A bare ERROR leaves
        // the text empty.
        if (line[5] != '\0') scan_text(line + 6, "%'$$[^\n\r]", p_error_text);
        return set_error(PERR_PROTOCOL);
    }
    if (begins(line, "PARAMETER")) {
        char* motd = nullptr;
        // Only a complete PARAMETER VALUE MOTD line replaces the message of the day. Any string
        // the scan produced otherwise is released.
        if (qsscanf(line, "PARAMETER%~VALUE%*( \t)MOTD%*( \t)%'&s", &motd) == 1) {
            st_release(p_motd);
            p_motd = motd;
        } else {
            st_release(motd);
        }
        return PSUCCESS;
    }
    // A bare FAILURE, with nothing after it, is the generic failure.
    if (std::strcmp(line, "FAILURE") == 0) return set_error(PFAILURE);
    if (begins(line, "FAILURE") && is_blank(line[7])) {
        const char* after = line + 8;
        scan_text(after, "%*[^\n \t\r]%*[ \t]%$$'[^\n\r]", p_error_text);
        int16_t code = PFAILURE;
        // A keyword not in the table keeps the generic PFAILURE. The text is whatever follows the
        // keyword and its blanks.
        for (const auto& f : kFailures) {
            if (begins(after, f.keyword)) {
                code = f.code;
                break;
            }
        }
        return set_error(code);
    }
    // An unrecognized line is recorded only while no warning is pending, so the first warning of a
    // reply is the one kept. Such a line is never an error.
    if (p_warning_code != PNOWARN) return PSUCCESS;
    scan_text(line, "%'$$[^\n\r]", p_warning_text);
    p_warning_code = WARN_UNRECOGNIZED;
    return PSUCCESS;
}

namespace {

struct Parts {
    const char* heading;
    const char* message;
    const char* separator;
    const char* detail;
};

// A zero code means the current state: its code picks the message and, when no detail is given,
// its text becomes the detail. A code given without a detail has an empty detail. The separator
// appears only when the chosen detail is non-empty. For example, heading "Lookup: ", code 0, no
// detail, current code 244 and text "x" give "Lookup: Not found (prospero server) - x".
Parts compose(const char* heading, int16_t code, const char* detail, int16_t current_code,
              const char* current_text, const char* (*message_of)(int)) {
    Parts p;
    p.heading = heading != nullptr ? heading : "";
    p.message = message_of(code != 0 ? code : current_code);
    if (detail != nullptr) p.detail = detail;
    else p.detail = code != 0 ? "" : current_text;
    const bool separate = (detail != nullptr && detail[0] != '\0') ||
                          (detail == nullptr && code == 0 && current_text[0] != '\0');
    p.separator = separate ? " - " : "";
    return p;
}

}  // namespace

void error_report_debug(const char* heading, int16_t code, const char* detail) {
    const Parts p = compose(heading, code, detail, p_error_code, p_error_text, p_error_message);
    // Uses the same parts as error_text, but joins them with blanks.
    debug_message("%s %s %s %s", p.heading, p.message, p.separator, p.detail);
}

void error_text(char* buffer, int size, const char* heading, int16_t code, const char* detail) {
    const Parts p = compose(heading, code, detail, p_error_code, p_error_text, p_error_message);
    qformat(buffer, size, "%s%s%s%s\n", p.heading, p.message, p.separator, p.detail);
}

void warning_text(char* buffer, int size, const char* heading, int16_t code, const char* detail) {
    // WARN_OTHER (255) falls to the switch's default and has an empty message, so only the
    // heading, separator and detail show.
    const Parts p = compose(heading, code, detail, p_warning_code, p_warning_text, p_warning_message);
    qformat(buffer, size, "%s%s%s%s\n", p.heading, p.message, p.separator, p.detail);
}
