#include "download/local_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Temporary files of downloads that ended without cleaning up (killed)
// are removed after this long; a younger one may belong to a download
// still running.
constexpr auto kStalePartAge = std::chrono::hours(24);
constexpr char kPartPrefix[] = ".vestigor-";
constexpr char kPartSuffix[] = ".part";
// Entries of a folder looked at for stale temporary files, at most.
constexpr int kStaleScanMax = 100000;

bool part_name(const char* name) {
    const size_t n = std::strlen(name), prefix = sizeof kPartPrefix - 1, suffix = sizeof kPartSuffix - 1;
    return n > prefix + suffix && std::strncmp(name, kPartPrefix, prefix) == 0 &&
           std::strcmp(name + n - suffix, kPartSuffix) == 0;
}

}  // namespace

std::string part_file_name(const std::string& suffix) { return kPartPrefix + suffix + kPartSuffix; }

// Octets the file system holding fd can still take for this user; -1
// when it cannot be told.
int64_t free_space(int fd) {
    struct statvfs vfs {};
    if (fstatvfs(fd, &vfs) != 0) return -1;
    const auto blocks = static_cast<unsigned long long>(vfs.f_bavail);
    const auto size = static_cast<unsigned long long>(vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize);
    if (size != 0 && blocks > static_cast<unsigned long long>(INT64_MAX) / size) return INT64_MAX;
    return static_cast<int64_t>(blocks * size);
}

// Removes the folder's temporary files of downloads that were killed:
// regular files named ".vestigor-*.part", owned by this user, unchanged for
// kStalePartAge.
void remove_stale_parts(int dir) {
    const int scan = dup(dir);
    if (scan < 0) return;
    DIR* entries = fdopendir(scan);
    if (entries == nullptr) {
        close(scan);
        return;
    }
    const auto oldest = std::chrono::system_clock::now() - kStalePartAge;
    int seen = 0;
    while (const dirent* e = readdir(entries)) {
        if (++seen > kStaleScanMax) break;
        if (!part_name(e->d_name)) continue;
        struct stat st {};
        if (fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
            continue;
        if (std::chrono::system_clock::from_time_t(st.st_mtime) < oldest) unlinkat(dir, e->d_name, 0);
    }
    closedir(entries);
}

std::string folder_file(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Moves the finished temporary file to its name; never replaces a file
// unless the request allows it.
int place_file(int dir, const std::string& temp, const std::string& name, bool overwrite) {
    if (overwrite) return renameat(dir, temp.c_str(), dir, name.c_str()) == 0 ? 0 : errno;
    if (renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without no-replace renames: a hard link fails as well
    // when the name is taken.
    if (linkat(dir, temp.c_str(), dir, name.c_str(), 0) != 0) return errno;
    unlinkat(dir, temp.c_str(), 0);
    return 0;
}

std::string errno_text(int err) {
    char buf[256];
    const char* text = strerror_r(err, buf, sizeof buf);
    return text;
}
