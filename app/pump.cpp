/*
 * Runs one step of the user-interface thread's event dispatcher, leaving out user input, and keeps
 * the nesting depth and step timing in file-level state that pump_active and pump_stats read.
 */
#include "app/pump.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QThread>

#include <chrono>

namespace {

int depth = 0;
PumpStats stats;
std::chrono::steady_clock::time_point last_step;

}  // namespace

bool PumpOneMessage() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (dispatcher == nullptr) return false;
    const auto now = std::chrono::steady_clock::now();
    // The first step has no earlier step to measure from; the gap runs from the end of the last
    // step to the start of this one, so time spent inside a step never counts.
    if (stats.steps > 0) {
        const long gap = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(now - last_step).count());
        if (gap > stats.longest_gap_us) stats.longest_gap_us = gap;
    }
    ++stats.steps;
    ++depth;
    const bool handled = dispatcher->processEvents(QEventLoop::ExcludeUserInputEvents);
    --depth;
    last_step = std::chrono::steady_clock::now();
    return handled;
}

bool pump_active() { return depth > 0; }

PumpStats pump_stats() { return stats; }

void pump_stats_reset() { stats = PumpStats{}; }
