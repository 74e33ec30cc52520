// Host-name lookup in the background: getaddrinfo runs on a worker thread
// that only computes its answer; the answer comes back on the user-interface
// thread, which writes the host entry into the caller's buffer.
#pragma once

#include <QObject>

#include <netinet/in.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

class HostResolver : public QObject {
    Q_OBJECT

public:
    explicit HostResolver(QObject* parent = nullptr);
    ~HostResolver() override;

    // Several lookups may be outstanding at once (one per server of a
    // search of several servers); beyond this many the oldest is forgotten.
    static constexpr size_t kMostOutstanding = 64;

    // Starts looking up name, whose entry goes to buffer (size bytes) when
    // the lookup completes. Returns a nonzero handle; 0 with *error set when
    // no lookup could be started.
    int start(const std::string& name, unsigned char* buffer, size_t size, int* error);
    // Forgets an outstanding lookup: its completion, whenever it comes, is
    // dropped. False when handle is not outstanding.
    bool cancel(int handle);
    size_t outstanding() const { return pending_.size(); }

    // Takes the answer of the outstanding lookup handle: writes the entry
    // into the caller's buffer and sets *error (0; 10055 when the buffer is
    // too small, with *needed the size it must have; another network error
    // number). False when handle is not an outstanding, answered lookup.
    bool take(int handle, int* error, int* needed);

signals:
    // On the user-interface thread: an outstanding lookup has its answer.
    void answered(int handle);

private:
    struct Answer {
        int handle = 0;
        int status = 0;  // getaddrinfo's result
        std::vector<in_addr> addresses;
    };
    struct Channel;

    void deliver(const Answer& answer);

    // An outstanding lookup: where its entry goes, and its answer once in.
    struct Pending {
        std::string name;
        unsigned char* buffer = nullptr;
        size_t size = 0;
        bool answered = false;
        Answer answer;
    };

    std::shared_ptr<Channel> channel_;
    std::map<int, Pending> pending_;  // by handle
    int next_handle_ = 1;
};
