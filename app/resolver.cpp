/*
 * Runs each host lookup on its own detached thread and hands the answer back to the resolver
 * through a queued call on the resolver's thread. The shared Channel outlives the resolver: the
 * destructor clears its receiver under the mutex, so a thread finishing later finds no receiver
 * and drops its answer. start records a Pending entry by handle, deliver marks it answered and
 * emits answered, and take writes the entry into the caller's buffer and removes it; cancel
 * removes it early.
 */
#include "app/resolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "search/host_buffer.h"
#include "search/multi_search.h"
#include "transport/net.h"

// Every server of a search of several holds a lookup at the same time.
static_assert(HostResolver::kMostOutstanding >= MULTI_SEARCH_MOST_SERVERS);

// The worker reaches the resolver only through this channel, and only while
// the resolver is alive.
struct HostResolver::Channel {
    std::mutex mutex;
    HostResolver* receiver = nullptr;
};

HostResolver::HostResolver(QObject* parent) : QObject(parent), channel_(std::make_shared<Channel>()) {
    channel_->receiver = this;
}

HostResolver::~HostResolver() {
    const std::lock_guard<std::mutex> lock(channel_->mutex);
    channel_->receiver = nullptr;
}

int HostResolver::start(const std::string& name, unsigned char* buffer, size_t size, int* error) {
    *error = 0;
    if (name.empty() || name.size() > NI_MAXHOST) {
        *error = NET_NO_DATA;
        return 0;
    }
    const int handle = next_handle_;
    // Handles run from 1 up to 0x7fff and then start again at 1, so 0 is never handed out as a
    // handle.
    next_handle_ = next_handle_ >= 0x7fff ? 1 : next_handle_ + 1;
    try {
        // The thread gets its own copies of name, handle and the channel pointer, never this, so
        // it needs nothing from the resolver until it locks the channel.
        std::thread([channel = channel_, handle, name] {
            // Only locals here until the answer is handed over.
            Answer answer;
            answer.handle = handle;
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_DGRAM;
            addrinfo* found = nullptr;
            answer.status = getaddrinfo(name.c_str(), nullptr, &hints, &found);
            if (answer.status == 0) {
                for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
                    // Only IPv4 entries long enough to hold a sockaddr_in are kept, and at most
                    // HOST_MAX_ADDRESSES of them.
                    if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
                    if (answer.addresses.size() >= HOST_MAX_ADDRESSES) break;
                    answer.addresses.push_back(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
                }
                freeaddrinfo(found);
            }
            // Checking the receiver and posting the call under the mutex keeps the destructor from
            // clearing the receiver in between.
            const std::lock_guard<std::mutex> lock(channel->mutex);
            if (channel->receiver != nullptr) {
                HostResolver* receiver = channel->receiver;
                QMetaObject::invokeMethod(receiver, [receiver, answer] { receiver->deliver(answer); },
                                          Qt::QueuedConnection);
            }
        }).detach();
    } catch (const std::system_error&) {
        *error = NET_ENOBUFS;
        return 0;
    }
    // A handle used again after the counter wrapped is a new lookup.
    pending_.erase(handle);
    while (pending_.size() >= kMostOutstanding) pending_.erase(pending_.begin());
    Pending& p = pending_[handle];
    p.name = name;
    p.buffer = buffer;
    p.size = size;
    return handle;
}

bool HostResolver::cancel(int handle) { return pending_.erase(handle) > 0; }

void HostResolver::deliver(const Answer& answer) {
    // A lookup that was cancelled, or forgotten, is not ours any more.
    const auto it = pending_.find(answer.handle);
    if (it == pending_.end() || it->second.answered) return;
    it->second.answer = answer;
    it->second.answered = true;
    emit answered(answer.handle);
}

bool HostResolver::take(int handle, int* error, int* needed) {
    *error = 0;
    *needed = 0;
    const auto it = pending_.find(handle);
    if (it == pending_.end() || !it->second.answered) return false;
    // The entry is copied out and erased before anything is written, so each handle can be taken
    // only once.
    const Pending p = it->second;
    pending_.erase(it);
    if (p.answer.status != 0) {
        *error = net_error_from_resolver(p.answer.status);
    } else if (p.answer.addresses.empty()) {
        *error = NET_NO_DATA;
    } else {
        HOST_ENTRY entry;
        entry.addr_type = AF_INET;
        entry.addr_length = sizeof(in_addr);
        for (const in_addr& a : p.answer.addresses) entry.addresses[entry.addr_count++] = a;
        const size_t want = host_buffer_write(entry, p.name, p.buffer, p.size);
        // host_buffer_write reports the size it needs; when that exceeds the caller's buffer,
        // *needed tells the caller how much to supply next time.
        if (want > p.size) {
            *error = NET_ENOBUFS;
            *needed = static_cast<int>(want);
        }
    }
    return true;
}
