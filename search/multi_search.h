// A search of several servers at once: one request per server, each with
// its own name lookup, query and countdown, all over the one transport
// socket. The search ends when the last server has answered, failed or
// timed out, so it takes as long as the slowest server. A server that fails
// is kept with its reason; the others' answers stay.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "search/form_request.h"

// The most servers one search asks at once: each holds one name lookup of
// the window's at a time. Servers of the list beyond it are reported as not
// asked.
constexpr size_t MULTI_SEARCH_MOST_SERVERS = 32;

class MultiSearch : private TransportShare {
public:
    enum class Status { Running, Answered, Failed, Aborted };
    struct Options {
        int hostBufferLen = 1024;
        int16_t localPort = 2050;
        int16_t portRange = 20;
        std::string settingsPath;
        void (*internalError)(const char*, int, const char*) = nullptr;
    };

    // progress is told after every event in which a server finished; done
    // once, when the last one has.
    MultiSearch(FormView& view, EventServices& events, const Options& options, std::function<void()> progress,
                std::function<void()> done);
    ~MultiSearch() override;
    MultiSearch(const MultiSearch&) = delete;
    MultiSearch& operator=(const MultiSearch&) = delete;

    // Starts the lookup of every server (cut entries, each may end in
    // "(port)"); values are what each is asked, its server set per request.
    void Start(const std::vector<std::string>& servers, const SearchValues& values);

    // Events of the window, for whichever request they concern.
    void OnLookupDone(int handle, int error, int needed);
    void OnSocket(int error);
    void OnTimerMessage(int id);
    void OnTimerTick(int id);
    void OnReplyReading();
    void OnInternalError(const std::string& text);
    void Abort();
    // True when every request let go; false while a reply is being read.
    bool Close();

    bool Running() const { return !finished_; }
    bool InQuery() const;
    size_t Count() const { return members_.size(); }
    size_t CountWith(Status status) const;
    const std::string& Server(size_t i) const;
    Status StatusOf(size_t i) const;
    // Why server i failed (its messages), or what it warned of.
    const std::string& Reason(size_t i) const;
    // The query of server i that answered (its results), and its address.
    ARCHIE_QUERY& Answer(size_t i);
    const HOST_ENTRY& Address(size_t i) const;

private:
    class Member;

    std::vector<ARCHIE_QUERY*> Held() override;
    void Release() override;
    // Events that arrive while a request reads a reply wait until it is done.
    bool Defer(std::function<void()> event);
    // After every event: the socket watched again, waiting events run, and
    // the end told when every request has finished.
    void Settle();
    int Watch(int fd);
    void Unwatch();

    FormView& view_;
    EventServices& events_;
    Options options_;
    std::function<void()> progress_;
    std::function<void()> done_;
    std::vector<std::unique_ptr<Member>> members_;
    std::vector<std::function<void()>> deferred_;
    size_t finishedSeen_ = 0;
    int watchFd_ = -1;
    bool watching_ = false;
    bool finished_ = true;
    bool settling_ = false;
    bool destroying_ = false;
};
