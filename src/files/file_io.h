// files/file_io.h -- whole-buffer reads and writes on a file descriptor: the one retry loop
// (interrupted calls, short transfers) that the writers and readers of recordings share, and the
// seam through which tests make writes fail as a full disk or a failing device would. Owns no
// descriptor; the hook, when installed, is the test's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Writes all n bytes at `offset` (pwrite), or at the current position for a negative offset
// (write). A call that makes no progress counts as a full disk (ENOSPC). Returns the bytes
// written: n on success, fewer with errno saying why.
int64_t fio_write_all(int fd, const void* p, size_t n, int64_t offset = -1);

// Reads up to n bytes at `offset` (pread), or at the current position for a negative offset,
// stopping only at the end of the file. Returns the bytes read, or -1 (errno set).
int64_t fio_read_all(int fd, void* p, size_t n, int64_t offset = -1);

// Tests: every write of fio_write_all goes through `hook` instead of the system call (offset
// negative: at the current position), so a test can end writes part-way with ENOSPC or EIO as a
// disk would. Null restores the system calls.
using FioWriteHook = ssize_t (*)(int fd, const void* p, size_t n, int64_t offset);
void fio_set_write_hook_for_test(FioWriteHook hook);
