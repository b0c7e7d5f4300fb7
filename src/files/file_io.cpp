// files/file_io.cpp -- the shared write and read loops (see file_io.h).
#include "files/file_io.h"

#include <unistd.h>

#include <cerrno>

namespace {

// When set, write_once sends every write here instead of to the system calls.
FioWriteHook g_hook = nullptr;

ssize_t write_once(int fd, const uint8_t* p, size_t n, int64_t offset) {
    if (g_hook) return g_hook(fd, p, n, offset);
    return offset < 0 ? ::write(fd, p, n) : ::pwrite(fd, p, n, static_cast<off_t>(offset));
}

}  // namespace

int64_t fio_write_all(int fd, const void* data, size_t n, int64_t offset) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < n) {
        // The offset advances with the bytes already written. Starting at offset 100, after 40 of
        // 64 bytes the next call writes the remaining 24 bytes at 140.
        const ssize_t w = write_once(fd, p + done, n - done,
                                     offset < 0 ? -1 : offset + static_cast<int64_t>(done));
        if (w < 0) {
            // Interrupted calls are retried. Any other error ends the loop with errno left as the
            // call set it, and the short count tells the caller.
            if (errno == EINTR) continue;
            break;
        }
        if (w == 0) {
            errno = ENOSPC;
            break;
        }
        done += static_cast<size_t>(w);
    }
    return static_cast<int64_t>(done);
}

int64_t fio_read_all(int fd, void* data, size_t n, int64_t offset) {
    uint8_t* p = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = offset < 0 ? ::read(fd, p + done, n - done)
                                     : ::pread(fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            // Bytes already read are dropped: a failing call returns -1, not the partial count.
            return -1;
        }
        // At the end of the file the short count is returned without an error.
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

void fio_set_write_hook_for_test(FioWriteHook hook) { g_hook = hook; }
