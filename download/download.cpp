#include "download/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "download/ftp_replies.h"
#include "download/local_files.h"
#include "download/names.h"
#include "client/ftp_url.h"
#include "client/host_port.h"
#include "text/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Octets libcurl hands over at a time: larger than its default, so a fast
// transfer costs fewer calls and writes.
constexpr long kReceiveBuffer = 512 * 1024;
// Longest server reply kept for a message.
constexpr size_t kReplyMax = 400;
// Attempts at a temporary name that is not taken yet.
constexpr int kTempAttempts = 64;
// The rate is measured over this much of the recent past, from samples
// taken at least kSampleGap apart.
constexpr auto kRateWindow = std::chrono::seconds(4);
constexpr auto kSampleGap = std::chrono::milliseconds(200);
// After this long without a new octet the rate is no longer shown.
constexpr auto kStillTime = std::chrono::seconds(2);
// A longer time left is not told: nobody waits that long, and the size a
// server claims may be so large that the estimate fits no integer.
constexpr double kLongestTimeLeftS = 1e12;
// How long the transfer loop waits for the network before it looks at the
// cancel flag again (a cancel also wakes it at once).
constexpr int kPollMs = 1000;
// The free space of the target's file system is looked at again after
// this many octets.
constexpr int64_t kSpaceCheckEvery = 8 * 1024 * 1024;
std::once_flag curl_ready;

std::string with_password_masked(std::string text, const std::string& password) {
    if (password.empty()) return text;
    for (size_t at = text.find(password); at != std::string::npos; at = text.find(password, at + 4))
        text.replace(at, password.size(), "****");
    return text;
}

std::string seconds_text(int n) { return std::to_string(n) + (n == 1 ? " second" : " seconds"); }

}  // namespace

struct DOWNLOAD {
    DOWNLOAD_REQUEST request;
    std::function<void()> done;
    std::thread thread;
    std::atomic<bool> cancelled{false};

    mutable std::mutex lock;  // guards progress, moved_at, result and multi
    DOWNLOAD_PROGRESS progress;
    Clock::time_point moved_at = Clock::now();  // when the last octet arrived
    DOWNLOAD_RESULT result;
    CURLM* multi = nullptr;

    // Used by the transfer thread alone.
    int fd = -1;
    int write_errno = 0;
    int64_t written = 0;
    std::string reply;         // the server's latest reply, control characters removed
    int reply_code = 0;
    bool reply_complete = true;
    bool logged_in = false;
    int64_t size_told = -1;    // what the server says the file holds, -1 while unknown
    int stop = DL_OK;          // why a callback stopped the transfer (DL_TOO_LARGE, DL_NO_SPACE)
    int64_t space_checked_at = 0;  // written when the free space was last looked at
    Clock::time_point last_activity{};  // when the server last sent a reply line or data
    std::deque<std::pair<Clock::time_point, int64_t>> samples;
    Clock::time_point last_sample{};
};

namespace {

// Whether the file, of size octets (all of it, or what came so far),
// still fits: not larger than the request allows, nor than the free space
// of the target's file system (needed: what is still to come). Sets
// d->stop when it does not.
bool fits(DOWNLOAD* d, int64_t size, int64_t needed) {
    if (size > d->request.max_size) {
        d->stop = DL_TOO_LARGE;
        return false;
    }
    const int64_t room = free_space(d->fd);
    if (room >= 0 && needed > room) {
        d->stop = DL_NO_SPACE;
        return false;
    }
    return true;
}

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* d = static_cast<DOWNLOAD*>(user);
    const size_t total = size * count;
    const int64_t after = d->written + static_cast<int64_t>(total);
    // Never more than the server announced, nor than the request allows.
    if (d->size_told >= 0 && after > d->size_told) {
        d->stop = DL_TOO_LARGE;
        return 0;
    }
    if (after > d->request.max_size) {
        d->stop = DL_TOO_LARGE;
        return 0;
    }
    if (after - d->space_checked_at >= kSpaceCheckEvery || d->space_checked_at == 0) {
        d->space_checked_at = std::max<int64_t>(after, 1);
        const int64_t needed = d->size_told >= 0 ? d->size_told - d->written : static_cast<int64_t>(total);
        if (!fits(d, after, needed)) return 0;
    }
    size_t done = 0;
    while (done < total) {
        const ssize_t n = write(d->fd, data + done, total - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            d->write_errno = errno;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    d->written += static_cast<int64_t>(total);
    d->last_activity = Clock::now();
    return total;
}

// Every line of the server's control replies passes here.
size_t on_reply_line(char* data, size_t size, size_t count, void* user) {
    auto* d = static_cast<DOWNLOAD*>(user);
    const size_t total = size * count;
    d->last_activity = Clock::now();
    std::string raw;
    for (size_t i = 0; i < total && raw.size() < kReplyMax; ++i)
        if (data[i] != '\r' && data[i] != '\n') raw += data[i];
    // The reply is shown to the user, on a terminal too.
    std::string line = terminal_escape(raw);
    if (line.size() > kReplyMax) line.resize(kReplyMax);
    const bool last_line = reply_code_at_start(line, ' ');
    if (d->reply_complete) {
        // "123-" opens a reply of several lines, "123 " ends it.
        const bool first_of_several = reply_code_at_start(line, '-');
        d->reply = line;
        d->reply_code = last_line || first_of_several ? std::stoi(line.substr(0, 3)) : 0;
        d->reply_complete = !first_of_several;
    } else {
        if (d->reply.size() + line.size() < kReplyMax) d->reply += " " + line;
        d->reply_complete = last_line;
    }
    if (d->reply_complete) {
        if (d->reply_code == 230) d->logged_in = true;
        if (d->size_told < 0) {
            d->size_told = size_in_reply(d->reply_code, d->reply);
            // A file known to be too large is refused before its data comes.
            if (d->size_told >= 0 && !fits(d, d->size_told, d->size_told)) return 0;
        }
    }
    return total;
}

int on_progress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    auto* d = static_cast<DOWNLOAD*>(user);
    const auto t = Clock::now();
    const int64_t known = d->size_told;
    if (d->samples.empty() || t - d->last_sample >= kSampleGap) {
        d->samples.emplace_back(t, static_cast<int64_t>(now));
        d->last_sample = t;
        while (d->samples.size() > 2 && t - d->samples.front().first > kRateWindow) d->samples.pop_front();
    }
    double rate = 0;
    if (d->samples.size() >= 2) {
        const double seconds = std::chrono::duration<double>(d->samples.back().first - d->samples.front().first).count();
        if (seconds > 0) rate = static_cast<double>(d->samples.back().second - d->samples.front().second) / seconds;
    }
    std::lock_guard<std::mutex> g(d->lock);
    if (static_cast<int64_t>(now) != d->progress.received) d->moved_at = t;
    d->progress.received = static_cast<int64_t>(now);
    d->progress.total = known;
    d->progress.rate = rate;
    const double left_s = known >= 0 && rate > 0 ? static_cast<double>(std::max<int64_t>(known - now, 0)) / rate : -1;
    d->progress.seconds_left = left_s >= 0 && left_s < kLongestTimeLeftS ? static_cast<int64_t>(left_s + 0.999) : -1;
    return 0;
}

void curl_setup_once() {
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The message for a transfer that libcurl ended with code.
DOWNLOAD_RESULT transfer_failure(const DOWNLOAD* d, CURLcode code, CURL* easy, const char* curl_text) {
    const DOWNLOAD_REQUEST& r = d->request;
    DOWNLOAD_RESULT out;
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            if (!d->logged_in) {
                out.code = DL_CONNECT_TIMEOUT;
                out.message = "Connecting to " + r.host + " timed out after " +
                              seconds_text(std::clamp(r.connect_timeout_s, 1, DL_TIMEOUT_MAX_S)) + ".";
            } else {
                out.code = DL_STALLED;
                out.message = r.host + " sent nothing for " +
                              seconds_text(std::clamp(r.stall_timeout_s, 1, DL_TIMEOUT_MAX_S)) +
                              "; the download was stopped.";
            }
            return out;
        case CURLE_COULDNT_RESOLVE_HOST:
            out.code = DL_NETWORK;
            out.message = "Cannot find the host " + r.host + ".";
            return out;
        case CURLE_COULDNT_CONNECT: {
            long os_error = 0;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
            out.code = DL_NETWORK;
            out.message = "Cannot connect to " + r.host + " port " + std::to_string(r.port) +
                          (os_error != 0 ? ": " + errno_text(static_cast<int>(os_error)) : std::string()) + ".";
            return out;
        }
        case CURLE_WRITE_ERROR:
            if (d->write_errno != 0) {
                out.code = DL_WRITE;
                out.message = "Cannot write in " + r.folder + ": " + errno_text(d->write_errno) + ".";
                return out;
            }
            break;
        default:
            break;
    }
    if (d->reply_code >= 400 && !d->reply.empty()) {
        out.code = DL_SERVER;
        out.message = r.host + ": " + d->reply;
    } else {
        out.code = DL_NETWORK;
        out.message = r.host + ": " + (curl_text[0] != '\0' ? curl_text : curl_easy_strerror(code));
    }
    return out;
}

DOWNLOAD_RESULT transfer(DOWNLOAD* d) {
    DOWNLOAD_RESULT out = download_check(d->request);
    if (out.code != DL_OK) return out;
    const DOWNLOAD_REQUEST& r = d->request;
    const std::string final_path = out.path;
    const std::string name = final_path.substr(final_path.rfind('/') + 1);

    std::error_code ec;
    std::filesystem::create_directories(r.folder, ec);
    const int dir = open(r.folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (dir < 0) {
        out.code = DL_FOLDER;
        out.message = "Cannot use the folder " + r.folder + ": " + errno_text(errno) + ".";
        return out;
    }
    remove_stale_parts(dir);
    std::string temp;
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < kTempAttempts && d->fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%012llx", static_cast<unsigned long long>(random() & 0xffffffffffffULL));
        temp = part_file_name(suffix);
        d->fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (d->fd < 0 && errno != EEXIST) break;
    }
    if (d->fd < 0) {
        out.code = DL_FOLDER;
        out.message = "Cannot write in the folder " + r.folder + ": " + errno_text(errno) + ".";
        close(dir);
        return out;
    }

    curl_setup_once();
    CURL* easy = curl_easy_init();
    char curl_text[CURL_ERROR_SIZE] = "";
    const std::string url = ftp_transfer_url(r.host, r.port, r.path);
    const std::string remote_name = r.path.substr(r.path.rfind('/') + 1);
    // libcurl sets binary type first (some servers answer SIZE only in binary
    // mode). The star lets the transfer go on when a server does not know
    // SIZE.
    curl_slist* before = curl_slist_append(nullptr, ("*SIZE " + remote_name).c_str());
    const int connect_s = std::clamp(r.connect_timeout_s, 1, DL_TIMEOUT_MAX_S);
    const int stall_s = std::clamp(r.stall_timeout_s, 1, DL_TIMEOUT_MAX_S);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    const auto [user, password] = download_account(r);
    curl_easy_setopt(easy, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    if (r.active) curl_easy_setopt(easy, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(easy, CURLOPT_PREQUOTE, before);
    // The file is what the data connection carries until the server says it
    // is complete; the size the server told only measures it (below). libcurl
    // would otherwise ask SIZE again and cut the file at a size told too small.
    curl_easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_s));
    curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(connect_s) * 1000L);
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(stall_s));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, curl_text);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, d);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_reply_line);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, d);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, d);

    CURLM* multi = curl_multi_init();
    curl_multi_add_handle(multi, easy);
    {
        std::lock_guard<std::mutex> g(d->lock);
        d->multi = multi;
    }
    CURLcode code = CURLE_OK;
    int running = 1;
    enum class Ended { No, Stalled, Trickle, Deadline } ended = Ended::No;
    // Once logged in, the transfer stops when the server has sent nothing,
    // neither a reply nor data, for the stall time. (libcurl's own low-speed
    // limit averages over several seconds and would stop much later.) Once
    // data flows, each stall time must bring at least DL_MIN_RATE octets a
    // second, so that a trickle cannot hold the download open for ever; and
    // the whole transfer may have a deadline.
    const auto stall_time = std::chrono::seconds(stall_s);
    const auto began = Clock::now();
    const bool has_deadline = r.deadline_s > 0;
    const auto deadline = began + std::chrono::seconds(std::clamp(r.deadline_s, 1, INT32_MAX / 2));
    d->last_activity = began;
    auto window_start = began;  // the rate window; it starts with the data
    int64_t window_written = -1;
    while (!d->cancelled) {
        curl_multi_perform(multi, &running);
        if (running == 0) break;
        const auto now = Clock::now();
        auto next = now + std::chrono::milliseconds(kPollMs);
        if (has_deadline) {
            if (now >= deadline) {
                ended = Ended::Deadline;
                break;
            }
            next = std::min(next, deadline);
        }
        if (d->logged_in) {
            const auto quiet = now - d->last_activity;
            if (quiet >= stall_time) {
                ended = Ended::Stalled;
                break;
            }
            next = std::min(next, now + (stall_time - quiet));
        }
        if (d->written > 0 && window_written < 0) {
            window_start = now;
            window_written = d->written;
        }
        if (window_written >= 0) {
            if (now - window_start >= stall_time) {
                if (d->written - window_written < DL_MIN_RATE * stall_s) {
                    ended = Ended::Trickle;
                    break;
                }
                window_start = now;
                window_written = d->written;
            }
            next = std::min(next, window_start + stall_time);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, kPollMs)), nullptr);
    }
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left))
        if (m->msg == CURLMSG_DONE) code = m->data.result;
    {
        std::lock_guard<std::mutex> g(d->lock);
        d->multi = nullptr;
    }
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);

    const bool cancelled = d->cancelled && running != 0;
    int close_error = 0;
    if (close(d->fd) != 0) close_error = errno;
    d->fd = -1;
    if (ended == Ended::Stalled) {
        out = transfer_failure(d, CURLE_OPERATION_TIMEDOUT, easy, curl_text);
    } else if (ended == Ended::Trickle) {
        out.code = DL_STALLED;
        out.message = r.host + " sent less than " + std::to_string(DL_MIN_RATE) + " octet a second for " +
                      seconds_text(stall_s) + "; the download was stopped.";
    } else if (ended == Ended::Deadline) {
        out.code = DL_STALLED;
        out.message = "The download from " + r.host + " did not end within " + seconds_text(r.deadline_s) +
                      "; it was stopped.";
    } else if (d->stop == DL_TOO_LARGE) {
        out.code = DL_TOO_LARGE;
        if (d->size_told < 0 || d->size_told > r.max_size)
            out.message = r.host + ": the file is larger than the " + std::to_string(r.max_size) +
                          " octets a download may have; the download was stopped.";
        else
            out.message = r.host + " sent more than the " + std::to_string(d->size_told) +
                          " octets it announced; the download was stopped.";
    } else if (d->stop == DL_NO_SPACE) {
        out.code = DL_NO_SPACE;
        out.message = "Not enough free space in " + r.folder + " for the file from " + r.host +
                      (d->size_told >= 0 ? " (" + std::to_string(d->size_told) + " octets)" : std::string()) +
                      "; the download was stopped.";
    } else if (cancelled) {
        out.code = DL_CANCELLED;
        out.message = "The download from " + r.host + " was cancelled.";
    } else if (code != CURLE_OK) {
        out = transfer_failure(d, code, easy, curl_text);
    } else if (close_error != 0) {
        out.code = DL_WRITE;
        out.message = "Cannot write in " + r.folder + ": " + errno_text(close_error) + ".";
    } else if (d->written < d->size_told) {
        out.code = DL_NETWORK;
        out.message = r.host + ": the transfer ended after " + std::to_string(d->written) + " of " +
                      std::to_string(d->size_told) + " octets.";
    } else if (const int err = place_file(dir, temp, name, r.overwrite); err != 0) {
        out.code = err == EEXIST ? DL_EXISTS : DL_WRITE;
        out.message = err == EEXIST ? final_path + " already exists." : "Cannot save " + final_path + ": " + errno_text(err) + ".";
    } else {
        out.code = DL_OK;
        out.path = final_path;
        out.bytes = d->written;
    }
    if (out.code != DL_OK) {
        unlinkat(dir, temp.c_str(), 0);
        if (out.code != DL_EXISTS) out.path.clear();
        else out.path = final_path;
    }
    curl_easy_cleanup(easy);
    curl_slist_free_all(before);
    close(dir);
    out.message = terminal_escape(with_password_masked(out.message, r.password));
    return out;
}

void run(DOWNLOAD* d) {
    DOWNLOAD_RESULT r = transfer(d);
    {
        std::lock_guard<std::mutex> g(d->lock);
        if (r.code == DL_OK) d->progress.received = r.bytes;
        d->progress.done = true;
        d->progress.rate = 0;
        d->progress.seconds_left = r.code == DL_OK ? 0 : -1;
        d->result = std::move(r);
    }
    if (d->done) d->done();
}

DOWNLOAD_RESULT check_request(const DOWNLOAD_REQUEST& request) {
    DOWNLOAD_RESULT out;
    // The host comes without its port, which the request carries.
    if (const bool host_ok = host_name_ok(request.host); !host_ok || request.port < 1 || request.port > HOST_PORT_MAX) {
        out.code = DL_BAD_NAME;
        out.message = "The host \"" + request.host + "\" " + name_check_text(host_ok ? NAME_BAD_PORT : NAME_BAD_HOST) + ".";
        return out;
    }
    if (const int c = check_remote_path(request.path); c != NAME_OK) {
        out.code = DL_BAD_NAME;
        out.message = "The path on " + request.host + " " + name_check_text(c) + "; nothing was fetched.";
        return out;
    }
    std::string name;
    const std::string& given = request.local_name.empty() ? request.path : request.local_name;
    int c = safe_local_name(given, &name);
    // A name chosen by the caller is a name, not a path.
    if (c == NAME_OK && !request.local_name.empty() && name != request.local_name) c = NAME_NOT_PLAIN;
    if (c != NAME_OK) {
        out.code = DL_BAD_NAME;
        out.message = std::string("The file name ") + name_check_text(c) + "; nothing was fetched.";
        return out;
    }
    // What the server names is saved under that name only when it can do
    // no harm where it lands.
    if (request.local_name.empty()) c = check_unasked_name(name);
    if (c != NAME_OK) {
        out.code = DL_BAD_NAME;
        out.message = "The file name \"" + name + "\" " + name_check_text(c) +
                      ": it is saved only under a name given for it; nothing was fetched.";
        return out;
    }
    if (request.folder.empty()) {
        out.code = DL_FOLDER;
        out.message = "No folder to save in.";
        return out;
    }
    out.path = folder_file(request.folder, name);
    struct stat st {};
    if (stat(request.folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        out.code = DL_FOLDER;
        out.message = request.folder + " is not a folder.";
        out.path.clear();
        return out;
    }
    if (lstat(out.path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            out.code = DL_FOLDER;
            out.message = out.path + " is a folder.";
            out.path.clear();
        } else if (!request.overwrite) {
            out.code = DL_EXISTS;
            out.message = out.path + " already exists.";
        }
    }
    return out;
}

}  // namespace

DOWNLOAD_RESULT download_check(const DOWNLOAD_REQUEST& request) {
    DOWNLOAD_RESULT out = check_request(request);
    // Names from a server are in it, and it may be shown on a terminal.
    out.message = terminal_escape(out.message);
    return out;
}

std::pair<std::string, std::string> download_account(const DOWNLOAD_REQUEST& request) {
    if (!request.password_hosts_only) return {request.user, request.password};
    for (const std::string& listed : request.password_hosts)
        if (strcasecmp(listed.c_str(), request.host.c_str()) == 0) return {request.user, request.password};
    return {DL_ANONYMOUS_USER, DL_ANONYMOUS_PASSWORD};
}

DOWNLOAD* download_start(const DOWNLOAD_REQUEST& request, std::function<void()> done) {
    auto* d = new DOWNLOAD;
    d->request = request;
    d->done = std::move(done);
    d->thread = std::thread(run, d);
    return d;
}

DOWNLOAD_PROGRESS download_progress(const DOWNLOAD* d) {
    std::lock_guard<std::mutex> g(d->lock);
    DOWNLOAD_PROGRESS p = d->progress;
    if (!p.done && Clock::now() - d->moved_at > kStillTime) {
        // Nothing is moving: no rate, no time left.
        p.rate = 0;
        p.seconds_left = -1;
    }
    return p;
}

void download_cancel(DOWNLOAD* d) {
    d->cancelled = true;
    std::lock_guard<std::mutex> g(d->lock);
    if (d->multi != nullptr) curl_multi_wakeup(d->multi);
}

DOWNLOAD_RESULT download_finish(DOWNLOAD* d) {
    if (d->thread.joinable()) d->thread.join();
    DOWNLOAD_RESULT r = std::move(d->result);
    delete d;
    return r;
}
