#include "tools/search/get.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "download/download.h"
#include "download/from_settings.h"
#include "download/names.h"
#include "download/progress_text.h"
#include "tools/search/cli.h"

namespace {

constexpr int kBarWidth = 30;
constexpr long kRedrawNs = 100L * 1000 * 1000;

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
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) return false;
    std::fprintf(stderr, "%s already exists. Replace it? [y/N] ", path.c_str());
    std::fflush(stderr);
    char answer[16] = "";
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
    return answer[0] == 'y' || answer[0] == 'Y';
}

}  // namespace

int get_file_cli(const std::string& where, const std::string& output, const std::string& settings_path) {
    DOWNLOAD_REQUEST r = download_request_from_settings(settings_path);
    if (const int c = parse_ftp_target(where, &r.host, &r.port, &r.path); c != NAME_OK) {
        std::fprintf(stderr, "vestigor-search: --get %s: the %s %s\n", where.c_str(),
                     c == NAME_BAD_HOST || c == NAME_BAD_PORT ? "host" : "path", name_check_text(c));
        std::fprintf(stderr, "usage: vestigor-search --get HOST:/PATH [-o FILE]\n");
        return CLI_USAGE;
    }
    r.folder = ".";  // not the desktop program's download folder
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

    DOWNLOAD_RESULT check = download_check(r);
    if (check.code == DL_EXISTS && may_replace(check.path)) {
        r.overwrite = true;
        check = download_check(r);
    }
    if (check.code != DL_OK) {
        std::fprintf(stderr, "vestigor-search: %s\n", check.message.c_str());
        return CLI_FAILED;
    }

    const bool bar = isatty(STDERR_FILENO) != 0;
    DOWNLOAD_RESULT result;
    bool interrupted = false;
    {
        const InterruptCatcher catcher;
        DOWNLOAD* d = download_start(r);
        for (;;) {
            const DOWNLOAD_PROGRESS p = download_progress(d);
            if (p.done) break;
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
    if (result.code == DL_OK) return write_out(result.path + "\n") ? CLI_OK : CLI_FAILED;
    std::fprintf(stderr, "vestigor-search: %s\n", result.message.c_str());
    return result.code == DL_CANCELLED && interrupted ? CLI_INTERRUPTED : CLI_FAILED;
}
