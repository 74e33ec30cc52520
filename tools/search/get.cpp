/*
 * Fetches one file over FTP for --get. The request starts from the settings, gets its target from
 * the HOST:PATH text, and gets its folder and local name from -o. A missing folder is made only
 * with --mkdir. An existing file is replaced only with --force or a "y" typed on the terminal. The
 * download is then polled every 100 ms, drawing a bar when stderr is a terminal and cancelling
 * once on Ctrl-C. Finally its result code is mapped to an exit status, and the saved path goes to
 * standard output.
 */
#include "tools/search/get.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "download/download.h"
#include "download/from_settings.h"
#include "download/names.h"
#include "download/progress_text.h"
#include "tools/search/cli.h"

namespace {

constexpr int kBarWidth = 30;
// The redraw interval is 100 ms in nanoseconds, which stays below the 1-second limit of timespec's
// tv_nsec.
constexpr long kRedrawNs = 100L * 1000 * 1000;

// A negative percent means the size is unknown, so only the text is drawn. At 45%, filled is
// 45*30/100 = 13 '#' and 17 '.'. The leading "\r\033[K" overwrites the previous draw.
void draw_bar(const DOWNLOAD_PROGRESS& p) {
    const int percent = progress_percent(p);
    std::string line = "\r\033[K";
    if (percent >= 0) {
        const int filled = percent * kBarWidth / 100;
        line += "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(kBarWidth - filled), '.') +
                "] " + std::to_string(percent) + "%  ";
    }
    line += progress_text(p);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

// Asks on the terminal whether an existing file may be replaced.
bool may_replace(const std::string& path) {
    // Without both terminals it answers no instead of blocking, so a script gets DL_EXISTS and the
    // --force hint.
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) return false;
    std::fprintf(stderr, "%s already exists. Replace it? [y/N] ", path.c_str());
    std::fflush(stderr);
    // fgets reads at most 15 characters, so the rest of a longer answer stays in stdin. EOF also
    // counts as no.
    char answer[16] = "";
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
    return answer[0] == 'y' || answer[0] == 'Y';
}

}  // namespace

int get_file_cli(const std::string& where, const GetOptions& options, const std::string& settings_path) {
    DOWNLOAD_REQUEST r = download_request_from_settings(settings_path);
    // The host or port codes name "host" in the message, and every other code names "path".
    if (const int c = parse_ftp_target(where, &r.host, &r.port, &r.path); c != NAME_OK)
        return usage_error("--get " + where + ": the " + (c == NAME_BAD_HOST || c == NAME_BAD_PORT ? "host " : "path ") +
                           name_check_text(c) + " (HOST:/PATH, HOST(PORT):/PATH or ftp://HOST[:PORT]/PATH)");
    // Port 21 is left out, so the message reads, for example, "/pub/x from h" or "/pub/x from h
    // port 2121".
    const std::string remote = r.path + " from " + r.host + (r.port != 21 ? " port " + std::to_string(r.port) : "");
    r.folder = ".";  // not the desktop program's download folder
    const std::string& output = options.output;
    // An existing folder keeps the server's file name. Otherwise the text is split at the last
    // slash: "out/a.txt" gives "out" and "a.txt", "/a" gives "/" and "a", and "a" gives "." and
    // "a".
    if (!output.empty()) {
        struct stat st {};
        if (stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            r.folder = output;
        } else {
            const size_t slash = output.rfind('/');
            r.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
            r.local_name = slash == std::string::npos ? output : output.substr(slash + 1);
        }
    }
    // The download would make a missing folder; a mistyped -o must not.
    std::error_code ec;
    if (!std::filesystem::exists(r.folder, ec)) {
        if (!options.make_folder) {
            std::fprintf(stderr, "vestigor-search: the folder %s does not exist (--mkdir makes it)\n", r.folder.c_str());
            return CLI_LOCAL_FILE;
        }
        // create_directories also returns false when it made nothing without error, so only a set
        // ec stops the run.
        if (!std::filesystem::create_directories(r.folder, ec) && ec) {
            std::fprintf(stderr, "vestigor-search: cannot make the folder %s: %s\n", r.folder.c_str(), ec.message().c_str());
            return CLI_LOCAL_FILE;
        }
        std::fprintf(stderr, "vestigor-search: made the folder %s\n", r.folder.c_str());
    }

    r.overwrite = options.force;
    // Checks before any network traffic. After a yes it checks again with overwrite set, since
    // other local checks can still fail.
    DOWNLOAD_RESULT check = download_check(r);
    if (check.code == DL_EXISTS && may_replace(check.path)) {
        r.overwrite = true;
        check = download_check(r);
    }
    if (check.code != DL_OK) {
        std::string message = check.message;
        // The final '.' becomes ';' so that " --force replaces it" reads on as one sentence.
        if (check.code == DL_EXISTS && !message.empty() && message.back() == '.') message.back() = ';';
        std::fprintf(stderr, "vestigor-search: %s%s\n", message.c_str(), check.code == DL_EXISTS ? " --force replaces it" : "");
        return check.code == DL_BAD_NAME ? CLI_USAGE : CLI_LOCAL_FILE;
    }

    const bool bar = isatty(STDERR_FILENO) != 0;
    DOWNLOAD_RESULT result;
    bool interrupted = false;
    {
        // The catcher is scoped to the polling loop, so the earlier signal handlers are back
        // before the result is printed.
        const InterruptCatcher catcher;
        DOWNLOAD* d = download_start(r);
        for (;;) {
            const DOWNLOAD_PROGRESS p = download_progress(d);
            if (p.done) break;
            // Cancels only once. The loop keeps polling until done so that download_finish gets
            // the final state.
            if (catcher.interrupted() && !interrupted) {
                download_cancel(d);
                interrupted = true;
            }
            if (bar) draw_bar(p);
            const timespec pause{0, kRedrawNs};
            nanosleep(&pause, nullptr);
        }
        result = download_finish(d);
        if (bar) std::fputs("\r\033[K", stderr);
    }

    // Where the file went is the output: a run that cannot tell it fails.
    if (result.code == DL_OK) return write_out(result.path + "\n") ? CLI_OK : CLI_LOCAL_FILE;
    // DL_CANCELLED counts as an interrupt only when this loop cancelled. Otherwise it falls
    // through to CLI_FAILED.
    if (result.code == DL_CANCELLED && interrupted) {
        std::fprintf(stderr, "vestigor-search: %s\n", result.message.c_str());
        return CLI_INTERRUPTED;
    }
    // The server's answer names its host already; the file it refused is added.
    std::string message = result.message;
    // Removes the server's own "HOST: " prefix before adding "cannot fetch PATH from HOST", so the
    // host is not named twice.
    if (result.code == DL_SERVER && message.rfind(r.host + ": ", 0) == 0) message.erase(0, r.host.size() + 2);
    if (result.code == DL_SERVER) message = "cannot fetch " + remote + ": " + message;
    std::fprintf(stderr, "vestigor-search: %s\n", message.c_str());
    // Existing-file, folder and write errors are local, a bad name is a usage error, and anything
    // else is a failure.
    const bool local = result.code == DL_EXISTS || result.code == DL_FOLDER || result.code == DL_WRITE;
    return local ? CLI_LOCAL_FILE : result.code == DL_BAD_NAME ? CLI_USAGE : CLI_FAILED;
}
