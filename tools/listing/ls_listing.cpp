/*
 * Parses long-format "ls" entry lines into ListingLine records and walks a whole recursive listing
 * built from them. read_listing takes the text line by line through next_text_line and drops blank
 * lines and "total" lines. It tries each remaining line as an entry with parse_listing_line, and a
 * line that is no entry may be a directory header, which listing_header turns into the directory
 * passed with every later entry. parse_listing_line splits the line into blank-separated fields,
 * finds the first place where a size is followed by a date of a known form, and cuts the name from
 * the raw line after that date. LoadReport counts skipped lines and keeps the first few with their
 * reasons.
 */
#include "tools/listing/ls_listing.h"

#include <cstring>

#include "text/timestamp.h"

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The default bound of all_digits, so number() cannot overflow: eighteen nines is below 9.22e18.
constexpr size_t kMostDigits = 18;          // fits an int64_t
constexpr int32_t kFutureSlack = 86400;     // a date a day ahead is still this year's
constexpr double kLargestSize = 9.0e18;     // below INT64_MAX
constexpr const char* kSizeUnits = "KMGTPE";  // of ls -h, powers of 1024

// A field's text with its byte offsets [start, end) in the line, so a name can be cut from the raw
// line with its inner blanks intact.
struct Field {
    std::string_view text;
    size_t start;
    size_t end;
};

// The line's blank-separated fields into out (whose room is reused).
void fields(std::string_view line, std::vector<Field>& out) {
    out.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        const size_t from = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        out.push_back({line.substr(from, i - from), from, i});
    }
}

// False for an empty string or one longer than most; with the default bound any accepted string
// fits number().
bool all_digits(std::string_view s, size_t most = kMostDigits) {
    if (s.empty() || s.size() > most) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Expects digits only: each caller checks the text with all_digits first.
long long number(std::string_view s) {
    long long v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// Case-sensitive: "Jan" gives 1, while "jan" or "January" gives 0.
int month_of(std::string_view s) {
    for (int m = 0; m < 12; ++m)
        if (s == kMonths[m]) return m + 1;
    return 0;
}

int32_t stamp_time(int year, int month, int day, int hour, int minute, int second = 0) {
    // Outside 1970 to 2038 the result is 0, and callers store that 0 as the mtime unchanged.
    if (year < 1970 || year > 2038) return 0;
    return time_from_fields(year, month, day, hour, minute, second);
}

// A size: digits, or the -h form (digits with at most one decimal point and
// a unit letter).
bool parse_size(std::string_view s, int64_t* size, bool* approximate) {
    if (all_digits(s)) {
        *size = number(s);
        *approximate = false;
        return true;
    }
    if (s.size() < 2 || s.size() > kMostDigits) return false;
    // A lowercase k is taken as K; every other unit letter must be uppercase.
    const char unit = static_cast<char>(s.back() == 'k' ? 'K' : s.back());
    const char* at = std::strchr(kSizeUnits, unit);
    // strchr also finds the terminator when asked for '\0', so a NUL as the last character has to
    // be refused here.
    if (at == nullptr || unit == '\0') return false;
    const std::string_view digits = s.substr(0, s.size() - 1);
    const size_t dot = digits.find('.');
    const std::string_view whole = digits.substr(0, dot);
    // Without a dot the fraction is empty; "4.K" has a dot and an empty fraction, so all_digits
    // fails and the size is refused.
    const std::string_view part = dot == std::string_view::npos ? std::string_view() : digits.substr(dot + 1);
    if (!all_digits(whole) || (dot != std::string_view::npos && !all_digits(part))) return false;
    double value = static_cast<double>(number(whole));
    double scale = 0.1;
    for (char c : part) {
        value += (c - '0') * scale;
        scale /= 10;
    }
    // One factor of 1024 for each unit up to and including the one found: "1.5M" gives 1.5 × 1024
    // × 1024 = 1572864.
    for (const char* u = kSizeUnits; u <= at; ++u) value *= 1024;
    // A large E size would not fit int64_t, so the value is refused before the cast.
    if (value > kLargestSize) return false;
    *size = static_cast<int64_t>(value);
    *approximate = true;
    return true;
}

// "HH:MM" into hour and minute.
bool clock_time(std::string_view s, int* hour, int* minute) {
    if (s.size() != 5 || s[2] != ':' || !all_digits(s.substr(0, 2)) || !all_digits(s.substr(3))) return false;
    *hour = static_cast<int>(number(s.substr(0, 2)));
    *minute = static_cast<int>(number(s.substr(3)));
    return *hour < 24 && *minute < 60;
}

// "YYYY-MM-DD" (year given) or "MM-DD" (year 0).
bool iso_date(std::string_view s, int* year, int* month, int* day) {
    // For "2024-03-05" the year is 2024, and removing "2024-" leaves "03-05", so both forms read
    // month and day at the same offsets.
    if (s.size() == 10 && s[4] == '-' && s[7] == '-' && all_digits(s.substr(0, 4)) && all_digits(s.substr(5, 2)) &&
        all_digits(s.substr(8))) {
        *year = static_cast<int>(number(s.substr(0, 4)));
        s.remove_prefix(5);
    } else if (s.size() == 5 && s[2] == '-' && all_digits(s.substr(0, 2)) && all_digits(s.substr(3))) {
        *year = 0;
    } else {
        return false;
    }
    *month = static_cast<int>(number(s.substr(0, 2)));
    *day = static_cast<int>(number(s.substr(3, 2)));
    // The day is only checked against 1 to 31, not against the month.
    return *month >= 1 && *month <= 12 && *day >= 1 && *day <= 31;
}

// "HH:MM:SS" with an optional fraction, and "+HHMM"/"-HHMM".
bool full_time(std::string_view s, int* hour, int* minute, int* second) {
    if (s.size() < 8 || s[5] != ':' || !clock_time(s.substr(0, 5), hour, minute) || !all_digits(s.substr(6, 2)))
        return false;
    *second = static_cast<int>(number(s.substr(6, 2)));
    // 60 is accepted, as a leap second.
    if (*second > 60) return false;
    if (s.size() == 8) return true;
    // The fraction after '.' must be one to nine digits; its value is not used.
    return s[8] == '.' && all_digits(s.substr(9), 9);
}

bool zone_offset(std::string_view s, int32_t* seconds) {
    if (s.size() != 5 || (s[0] != '+' && s[0] != '-') || !all_digits(s.substr(1))) return false;
    const int hours = static_cast<int>(number(s.substr(1, 2)));
    const int minutes = static_cast<int>(number(s.substr(3, 2)));
    if (hours > 14 || minutes > 59) return false;
    *seconds = (hours * 3600 + minutes * 60) * (s[0] == '-' ? -1 : 1);
    return true;
}

// The year of a date written without one: the last year's date up to now.
int32_t recent_time(int32_t now, int month, int day, int hour, int minute) {
    int year = time_year(now);
    // With now in early January 2024, "Dec 30 10:00" first gives 30 December 2024, more than a day
    // ahead of now, so the year drops to 2023.
    if (stamp_time(year, month, day, hour, minute) > now + kFutureSlack) --year;
    return stamp_time(year, month, day, hour, minute);
}

// Where the date starts at field i: its time, and where the name begins.
// False when no date of a known form starts there.
bool date_at(std::string_view line, const std::vector<Field>& f, size_t i, int32_t now, int32_t* mtime,
             size_t* name_at, bool* exact_name) {
    *exact_name = false;
    const auto has = [&](size_t k) { return k < f.size(); };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if ((month = month_of(f[i].text)) != 0) {  // Mon DD HH:MM, Mon DD YYYY
        // Needs two more fields, and a day of one or two digits.
        if (!has(i + 2) || !all_digits(f[i + 1].text, 2)) return false;
        day = static_cast<int>(number(f[i + 1].text));
        if (day < 1 || day > 31) return false;
        const std::string_view when = f[i + 2].text;
        if (clock_time(when, &hour, &minute)) {
            *mtime = recent_time(now, month, day, hour, minute);
        } else if (all_digits(when, 4) && when.size() == 4) {
            *mtime = stamp_time(static_cast<int>(number(when)), month, day, 0, 0);
        } else {
            return false;
        }
        *name_at = has(i + 3) ? f[i + 3].start : line.size();
        return true;
    }
    if (!iso_date(f[i].text, &year, &month, &day)) return false;
    int32_t offset = 0;
    // Full-iso needs a four-digit year, a time with seconds and a zone field, in that order.
    if (year != 0 && has(i + 2) && full_time(f[i + 1].text, &hour, &minute, &second) &&
        zone_offset(f[i + 2].text, &offset)) {
        // full-iso: the name is everything after the one space that follows
        // the zone, so that names with leading or trailing spaces are kept.
        *mtime = stamp_time(year, month, day, hour, minute, second);
        // Subtracting the offset turns local time into UTC: 12:00 at "+0200" is stored as 10:00. A
        // 0 from stamp_time is left alone.
        if (*mtime != 0) *mtime -= offset;
        *name_at = f[i + 2].end + 1;
        *exact_name = true;
        return true;
    }
    // A year of 0 (the "MM-DD" form) takes its year from recent_time.
    if (has(i + 1) && clock_time(f[i + 1].text, &hour, &minute)) {  // long-iso, or iso within the year
        *mtime = year != 0 ? stamp_time(year, month, day, hour, minute) : recent_time(now, month, day, hour, minute);
        *name_at = has(i + 2) ? f[i + 2].start : line.size();
        return true;
    }
    // iso, an older date: the name follows the date (unless what follows is
    // a time this reader does not take).
    if (year == 0 || (has(i + 1) && f[i + 1].text.size() >= 3 && f[i + 1].text[2] == ':' &&
                      all_digits(f[i + 1].text.substr(0, 2))))
        return false;
    *mtime = stamp_time(year, month, day, 0, 0);
    *name_at = has(i + 1) ? f[i + 1].start : line.size();
    return true;
}

}  // namespace

// A last line without '\n' is still returned; text ending in '\n' yields no extra empty line,
// since *at then equals the size.
bool next_text_line(std::string_view text, size_t* at, std::string_view* line) {
    if (*at >= text.size()) return false;
    size_t end = text.find('\n', *at);
    if (end == std::string_view::npos) end = text.size();
    *line = text.substr(*at, end - *at);
    *at = end + 1;
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    return true;
}

bool parse_listing_line(std::string_view line, int32_t now, ListingLine* out, const char** why) {
    const char* ignored = nullptr;
    // Binds to *why or to a local dummy, so the assignments below need no null checks.
    const char*& reason = why != nullptr ? *why : ignored;
    thread_local std::vector<Field> f;  // a listing has millions of lines: one room for them all
    fields(line, f);
    // Needs at least five fields and a mode of ten or more characters starting with a known type
    // letter; the '\0' test keeps strchr from matching the terminator.
    if (f.size() < 5 || f[0].text.size() < 10 || f[0].text[0] == '\0' ||
        std::strchr("-dlcbps", f[0].text[0]) == nullptr) {
        reason = "not a long-format entry";
        return false;
    }
    // The date: the first field after the size where one starts.
    reason = "no date in a known form";
    // Field i-1 must be a size and field i must start a date. In "-rw-r--r-- 1 100 staff 1234 Jan
    // 5 10:00 a", i=4 fails ("100" is a size but "staff" is no date) and i=5 succeeds.
    for (size_t i = 3; i < f.size(); ++i) {
        int64_t size = 0;
        bool approximate = false;
        int32_t mtime = 0;
        size_t name_at = 0;
        bool exact_name = false;
        if (!parse_size(f[i - 1].text, &size, &approximate) ||
            !date_at(line, f, i, now, &mtime, &name_at, &exact_name))
            continue;
        std::string_view name = name_at < line.size() ? line.substr(name_at) : std::string_view();
        // Trailing blanks are trimmed except for full-iso names, which are kept exactly.
        if (!exact_name)
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r'))
                name.remove_suffix(1);
        std::string_view target;
        if (f[0].text[0] == 'l') {
            // The name is split at its first " -> ", so a link name holding " -> " loses its tail
            // to the target.
            const size_t arrow = name.find(" -> ");
            if (arrow != std::string_view::npos) {
                target = name.substr(arrow + 4);
                name = name.substr(0, arrow);
            }
        }
        if (name.empty()) {
            reason = "no name";
            return false;
        }
        // Characters after the tenth of the mode field are dropped.
        out->mode.assign(f[0].text.substr(0, 10));
        out->size = size;
        out->size_approximate = approximate;
        out->mtime = mtime;
        out->name.assign(name);
        out->target.assign(target);
        return true;
    }
    // No place matched, so the reason set before the loop stands.
    return false;
}

void LoadReport::skip(size_t line, std::string reason) {
    ++skipped;
    // Every skip is counted, but only the first LISTING_SKIPS_NAMED are kept with their reasons.
    if (first_skips.size() < LISTING_SKIPS_NAMED) first_skips.push_back({line, std::move(reason)});
}

std::string LoadReport::skipped_lines() const {
    std::string out;
    for (const SkippedLine& s : first_skips) {
        // "line" or "lines" depends on the total count, not on how many are named.
        out += out.empty() ? (skipped == 1 ? "line " : "lines ") : ", ";
        out += std::to_string(s.line) + " (" + s.reason + ")";
    }
    // Added when more lines were skipped than are named.
    if (skipped > first_skips.size() && !out.empty()) out += ", ...";
    return out;
}

bool listing_header(std::string_view line, std::string* path) {
    if (line.empty() || line.back() != ':') return false;
    std::string_view p = line.substr(0, line.size() - 1);
    // ls writes the folder as it was named: "." and "./x", "/" and "/x", or a
    // bare relative name, which then holds no blank.
    const bool rooted = p.substr(0, 1) == "/" || p == "." || p.substr(0, 2) == "./";
    // A relative header holding a blank is refused.
    if (!rooted && (p.empty() || p.find_first_of(" \t") != std::string_view::npos)) return false;
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    if (p.substr(0, 1) == ".") p.remove_prefix(1);
    std::string out(p);
    // "./pub/gnu/" is trimmed to "./pub/gnu", loses its dot and gives "/pub/gnu"; "." and "/" give
    // ""; "pub" gives "/pub".
    if (!out.empty() && out[0] != '/') out.insert(out.begin(), '/');
    *path = std::move(out);
    return true;
}

bool read_listing(std::string_view text, int32_t now, const ListingEntry& entry, LoadReport* report) {
    // Empty until the first header, so entries before it belong to the top.
    std::string current;
    size_t at = 0;
    std::string_view line;
    ListingLine l;  // one for every line, so that its strings keep their room
    for (size_t number = 1; next_text_line(text, &at, &line); ++number) {
        // One overlong line ends the whole reading, with report->problem set.
        if (line.size() > LISTING_MAX_LINE) {
            report->problem =
                "line " + std::to_string(number) + " is longer than " + std::to_string(LISTING_MAX_LINE) + " octets";
            return false;
        }
        // Blank lines are neither entries nor skips.
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        int64_t total = 0;
        bool approximate = false;
        // "total 1234" and "total 1.2M" lines are dropped without being counted.
        if (line.substr(0, 6) == "total " && parse_size(line.substr(6), &total, &approximate)) continue;
        const char* why = nullptr;
        if (parse_listing_line(line, now, &l, &why)) {
            if (l.name == "." || l.name == "..") {
                report->skip(number, "the name is " + l.name);
            } else if (l.name.find('/') != std::string::npos) {
                report->skip(number, "the name holds a '/'");
            } else {
                entry(current, l);
                ++report->entries;
            }
        } else if (!listing_header(line, &current)) {
            report->skip(number, why);
        }
    }
    // True even when every line was skipped; only an overlong line gives false.
    return true;
}
