/*
 * Reads a file whole under a size bound, or writes a new private file whole. whole_file_read opens
 * without waiting. read_open_file then checks the type and size with fstat and reads until end of
 * file. Depending on the code returned, WHOLE_FILE holds the text, the errno or the mode.
 * whole_file_write_new makes a unique file, writes and syncs it, and removes it again on any
 * failure.
 */
#include "text/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

int16_t read_open_file(int fd, size_t most, WHOLE_FILE* f) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        f->error = errno;
        return WHOLE_FILE_CANNOT_READ;
    }
    // The mode is kept before the type check, so the caller can name a refused file with
    // whole_file_kind.
    f->mode = st.st_mode;
    if (!S_ISREG(st.st_mode)) return WHOLE_FILE_NOT_REGULAR;
    if (static_cast<uint64_t>(st.st_size) > most) return WHOLE_FILE_TOO_LARGE;
    // Room for one octet past the stated size: reaching it means the file
    // grew, and it is read on up to one octet past the bound.
    std::string& text = f->text;
    text.resize(static_cast<size_t>(st.st_size) + 1);
    size_t have = 0;
    for (;;) {
        // A full buffer means the file grew past its stated size. With most 100 and a stated size
        // of 10, the buffer holds 11. If 11 octets arrive, it grows to min(101, 22) = 22. Once 101
        // octets fill the buffer, the read is refused.
        if (have == text.size()) {
            if (have > most) return WHOLE_FILE_TOO_LARGE;
            text.resize(std::min(most + 1, have * 2));
        }
        const ssize_t n = read(fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            f->error = errno;
            return WHOLE_FILE_CANNOT_READ;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    text.resize(have);
    return WHOLE_FILE_READ;
}

}  // namespace

int16_t whole_file_read(const std::string& path, size_t most, WHOLE_FILE* f) {
    *f = WHOLE_FILE{};
    most = std::min<size_t>(most, SIZE_MAX - 1);  // one past it must be a size
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        f->error = errno;
        return WHOLE_FILE_CANNOT_OPEN;
    }
    const int16_t code = read_open_file(fd, most, f);
    close(fd);
    // A failed read leaves text empty and gives back its memory.
    if (code != WHOLE_FILE_READ) std::string().swap(f->text);
    return code;
}

const char* whole_file_kind(mode_t m) {
    return S_ISDIR(m) ? "a directory" : S_ISCHR(m) ? "a character device" : S_ISBLK(m) ? "a block device"
         : S_ISFIFO(m) ? "a FIFO" : S_ISSOCK(m) ? "a socket" : "something else";
}

std::string whole_file_write_new(const std::string& name_template, const std::string& text) {
    std::string name = name_template;
    const int fd = mkstemp(name.data());
    if (fd < 0) return "";
    // mkstemp has replaced the XXXXXX in name. A write that returns 0 octets also ends the loop as
    // a failure.
    bool ok = fchmod(fd, 0600) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    // Keeps the errno of a failed write or fsync, so that close and unlink cannot overwrite it.
    const int saved = errno;
    ok = close(fd) == 0 && ok;
    if (ok) return name;
    unlink(name.c_str());
    errno = saved != 0 ? saved : EIO;
    return "";
}
