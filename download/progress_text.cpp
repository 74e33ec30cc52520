/*
 * Formats byte counts, rates, durations and a download's progress as short decimal-unit texts and
 * a whole percent. Negative or unknown inputs are clamped rather than failing.
 */
#include "download/progress_text.h"

#include <cstdio>

std::string size_text(int64_t octets) {
    if (octets < 0) octets = 0;
    char buf[32];
    if (octets < 1000) {
        std::snprintf(buf, sizeof buf, "%lld bytes", static_cast<long long>(octets));
        return buf;
    }
    static const char* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(octets) / 1000.0;
    size_t unit = 0;
    // 12,345,678 octets gives 12345.678 kB, then 12.345678 MB, printed with one decimal as "12.3
    // MB". EB is the last unit.
    while (value >= 999.95 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1000.0;
        ++unit;
    }
    std::snprintf(buf, sizeof buf, value < 100 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return buf;
}

std::string rate_text(double octets_per_second) {
    // The negated test also turns NaN into 0. The 9e18 cap keeps the cast below INT64_MAX.
    if (!(octets_per_second >= 0)) octets_per_second = 0;
    if (octets_per_second > 9e18) octets_per_second = 9e18;
    return size_text(static_cast<int64_t>(octets_per_second)) + "/s";
}

std::string duration_text(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char buf[48];
    // 3723 seconds gives h=1, m=2, s=3, printed "1:02:03"; 65 seconds gives "1:05".
    const long long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0) std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", h, m, s);
    else std::snprintf(buf, sizeof buf, "%lld:%02lld", m, s);
    return buf;
}

std::string progress_text(const DOWNLOAD_PROGRESS& p) {
    std::string text = size_text(p.received);
    if (p.total >= 0) text += " of " + size_text(p.total);
    if (!p.done && p.rate > 0) text += ", " + rate_text(p.rate);
    if (!p.done && p.seconds_left >= 0 && p.rate > 0) text += ", " + duration_text(p.seconds_left) + " left";
    return text;
}

int progress_percent(const DOWNLOAD_PROGRESS& p) {
    // A negative total gives -1, and so does a zero total until done. The division truncates, so
    // 499 of 1000 gives 49.
    if (p.total <= 0) return p.total == 0 && p.done ? 100 : -1;
    if (p.received >= p.total) return 100;
    return static_cast<int>(static_cast<double>(p.received) * 100.0 / static_cast<double>(p.total));
}
