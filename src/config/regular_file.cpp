// config/regular_file.cpp -- opening regular files for reading; writing through a temporary file.
#include "config/regular_file.h"

#include "config/durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// errno for a file of this type that is not a regular file.
int not_regular_errno(mode_t mode) { return S_ISDIR(mode) ? EISDIR : kNotRegularErrno; }

}  // namespace

int open_regular_fd(const char* path) {
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. The type is
    // checked on what was opened, so nothing can be swapped in between.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        errno = not_regular_errno(st.st_mode);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

FILE* open_regular(const char* path, const char* mode) {
    const int fd = open_regular_fd(path);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, mode);
    if (!f) {
        const int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

const char* file_error_text(int err) {
    if (err == EISDIR) return "is a directory";
    if (err == kNotRegularErrno) return "is not a regular file (a FIFO, device or socket)";
    return std::strerror(err);
}

int check_writable_name(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return 0;      // nothing there (or a dangling link): a new file
    if (S_ISREG(st.st_mode)) return 0;
    errno = not_regular_errno(st.st_mode);
    return -1;
}

int replace_begin(ReplaceFile* rf, const char* path) {
    rf->f = nullptr;
    rf->path[0] = rf->tmp[0] = '\0';
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    const size_t n = std::strlen(path);
    if (n + 8 > kReplacePathMax) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (check_writable_name(path) != 0) return -1;
    std::memcpy(rf->path, path, n + 1);
    std::memcpy(rf->tmp, path, n);
    std::memcpy(rf->tmp + n, ".XXXXXX", 8);
    // mkstemp makes a new file (O_EXCL) of mode 0600: a planted file or link is never opened.
    const int fd = mkostemp(rf->tmp, O_CLOEXEC);
    if (fd < 0) {
        rf->tmp[0] = '\0';
        return -1;
    }
    rf->f = fdopen(fd, "wb");
    if (!rf->f) {
        const int e = errno;
        close(fd);
        unlink(rf->tmp);
        rf->tmp[0] = '\0';
        errno = e;
        return -1;
    }
    return 0;
}

int replace_commit(ReplaceFile* rf) {
    if (!rf->f) {
        errno = EBADF;
        return -1;
    }
    int e = 0;
    if (std::ferror(rf->f)) e = errno ? errno : EIO;
    if (std::fflush(rf->f) != 0 && !e) e = errno;
    // The contents reach the disk before the name does (config/durable.h).
    if (!e && durable_sync(fileno(rf->f)) != 0) e = errno;
    if (std::fclose(rf->f) != 0 && !e) e = errno;
    rf->f = nullptr;
    // The name is checked again: something other than a file may have appeared meanwhile.
    if (!e && check_writable_name(rf->path) != 0) e = errno;
    if (!e && durable_rename(rf->tmp, rf->path) != 0) e = errno;
    if (e) {
        unlink(rf->tmp);
        rf->tmp[0] = '\0';
        errno = e;
        return -1;
    }
    rf->tmp[0] = '\0';
    return 0;
}

void replace_abort(ReplaceFile* rf) {
    if (rf->f) std::fclose(rf->f);
    rf->f = nullptr;
    if (rf->tmp[0]) unlink(rf->tmp);
    rf->tmp[0] = '\0';
}

FILE* create_private_file(const char* path) {
    ReplaceFile rf;
    if (replace_begin(&rf, path) != 0) return nullptr;
    if (check_writable_name(rf.path) != 0 || durable_rename(rf.tmp, rf.path) != 0) {
        const int e = errno;
        replace_abort(&rf);
        errno = e;
        return nullptr;
    }
    return rf.f;
}
