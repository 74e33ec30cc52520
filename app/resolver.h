// Host-name lookup in the background: getaddrinfo runs on a worker thread
// that only computes its answer; the answer comes back on the user-interface
// thread, which writes the host entry into the caller's buffer.
#pragma once

#include <QObject>

#include <netinet/in.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class HostResolver : public QObject {
    Q_OBJECT

public:
    explicit HostResolver(QObject* parent = nullptr);
    ~HostResolver() override;

    // Starts looking up name, whose entry goes to buffer (size bytes) when
    // the lookup completes. Returns a nonzero handle; 0 with *error set when
    // no lookup could be started.
    int start(const std::string& name, unsigned char* buffer, size_t size, int* error);
    // Forgets the outstanding lookup: its completion, whenever it comes, is
    // dropped. False when handle is not the outstanding lookup.
    bool cancel(int handle);
    int outstanding() const { return outstanding_; }

    // Takes the answer of the outstanding lookup handle: writes the entry
    // into the caller's buffer and sets *error (0; 10055 when the buffer is
    // too small, with *needed the size it must have; another network error
    // number). False when handle is not the outstanding, answered lookup.
    bool take(int handle, int* error, int* needed);

signals:
    // On the user-interface thread: the outstanding lookup has its answer.
    void answered(int handle);

private:
    struct Answer {
        int handle = 0;
        int status = 0;  // getaddrinfo's result
        std::vector<in_addr> addresses;
    };
    struct Channel;

    void deliver(const Answer& answer);

    std::shared_ptr<Channel> channel_;
    int outstanding_ = 0;
    bool have_answer_ = false;
    Answer answer_;
    int next_handle_ = 1;
    std::string name_;
    unsigned char* buffer_ = nullptr;
    size_t size_ = 0;
};
