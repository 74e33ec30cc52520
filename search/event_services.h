// What the query form needs from the event loop it runs in: background name
// lookup, socket readability, timers, the closing request, starting a
// program, the built-in download and writing a file. The desktop program
// implements it with Qt; the tests with a recording fake that delivers the
// completions when the test says so.
//
// Every completion (lookup finished, socket readable, timer) is a later call
// into the form from the event loop, never from inside one of these calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ResultEntry;

class EventServices {
public:
    virtual ~EventServices() = default;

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

    // --- The program and its files ----------------------------------------------------
    // Asks the main window to close once control is back in the event loop;
    // closing then calls the form's OnDestroy.
    virtual void PostClose() = 0;
    // Starts program (a path) with args as a program of its own, in
    // directory, without a shell and without waiting for it. False when it
    // could not be started.
    virtual bool StartProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::string& directory) = 0;
    // Fetches the entry (checked when it was made) with the built-in
    // download, which shows its progress and outcome itself.
    virtual void StartDownload(const ResultEntry& entry) = 0;
    // Replaces the file's contents with text through a temporary file that
    // takes the file's place only when everything was written, so that a
    // failed write leaves the old file whole.
    enum class SaveResult { Saved, CannotOpen, WriteFailed };
    virtual SaveResult SaveTextFile(const std::string& path, const std::string& text) = 0;
};
