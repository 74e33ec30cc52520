// The event-loop services of the query form's window: background name
// lookup, socket readability and timers, each report handed to the form
// through dispatch.
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

#include "app/resolver.h"
#include "app/view.h"
#include "search/controls.h"
#include "search/query_form.h"

// --- Name lookup, socket, timers -------------------------------------------------------

int CVestigorView::StartResolve(const std::string& name, unsigned char* buffer, size_t size, int* error) {
    return resolver_->start(name, buffer, size, error);
}

void CVestigorView::CancelResolve(int handle) {
    resolver_->cancel(handle);
}

// Only one socket is watched at a time: a new watch drops the old one first. Each watch gets its
// own serial, so a report still queued for an earlier watch sees the mismatch and does nothing.
int CVestigorView::WatchSocket(int fd, int message) {
    UnwatchSocket();
    if (fd < 0) return 10038;  // not a socket
    notifier_ = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this);
    watch_message_ = message;
    const long serial = ++watch_serial_;
    QSocketNotifier* notifier = notifier_;
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier, serial] {
        // Level-triggered: quiet until the form has read what is waiting.
        notifier->setEnabled(false);
        dispatch([this, serial] {
            if (notifier_ == nullptr || watch_serial_ != serial) return;  // unwatched meanwhile
            if (watch_message_ == UM_GOTPACKET) form_->OnGotPacket(0);
            else if (watch_message_ == UM_GOTEXPAND) form_->OnGotExpand(0);
            // The handler may have unwatched or rewatched the socket; only the watch that fired
            // turns itself back on.
            if (notifier_ != nullptr && watch_serial_ == serial) notifier_->setEnabled(true);
        });
    });
    return 0;
}

void CVestigorView::UnwatchSocket() {
    if (notifier_ == nullptr) return;
    notifier_->setEnabled(false);
    // Deleted later, because this can run inside the notifier's own activated handler through
    // dispatch.
    notifier_->deleteLater();
    notifier_ = nullptr;
    ++watch_serial_;
}

bool CVestigorView::StartTimer(int id, int32_t ms, bool tick) {
    // Re-arming an id replaces its timer; the new serial makes an already queued timeout of the
    // old timer do nothing.
    StopTimer(id);
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    const long serial = ++timer_serial_;
    timers_[id] = Timer{timer, serial};
    connect(timer, &QTimer::timeout, this, [this, id, serial, tick] {
        dispatch([this, id, serial, tick] {
            const auto it = timers_.find(id);
            if (it == timers_.end() || it->second.serial != serial) return;  // stopped or re-armed meanwhile
            it->second.timer->deleteLater();
            timers_.erase(it);
            if (tick) form_->OnTimerTick(id);
            else form_->OnTimerMessage(id);
        });
    });
    // Single-shot: a negative delay is taken as zero, so -5 fires on the next pass of the event
    // loop.
    timer->start(std::max<int32_t>(ms, 0));
    return true;
}

void CVestigorView::StopTimer(int id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second.timer->stop();
    it->second.timer->deleteLater();
    timers_.erase(it);
}
