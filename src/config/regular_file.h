// config/regular_file.h -- configuration and data files as regular files only: opening one for
// reading, and writing one through a temporary file beside it that is renamed into place.
// Nothing here ever reads, writes, truncates or removes a FIFO, a device node, a socket or a
// directory, and every file it creates is private to its owner (mode 0600). The module keeps no
// state: streams and descriptors handed out belong to the caller.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdio>

// errno for a path that exists but is neither a regular file nor a directory (a FIFO, a device
// node, a socket); directories give EISDIR. It is the kernel's own answer for a special file
// without anything behind it.
constexpr int kNotRegularErrno = ENXIO;

// Opens `path` read-only when it is a regular file (or a symbolic link to one) and returns the
// descriptor; -1 with errno set otherwise: as open(2) (ENOENT ...), EISDIR, or kNotRegularErrno.
// A FIFO is never waited for: it is opened without blocking, seen for what it is, and closed.
int open_regular_fd(const char* path);
// The same as a stream ("r" or "rb"); null with errno set.
FILE* open_regular(const char* path, const char* mode);

// The reason of a failure of this module as a short text for a message: "is a directory",
// "is not a regular file (a FIFO, device or socket)", else strerror(err).
const char* file_error_text(int err);

// 0 when `path` does not exist or is a regular file (through symbolic links), so that a file may
// be written under that name; -1 with errno EISDIR or kNotRegularErrno when it is something else.
int check_writable_name(const char* path);

constexpr size_t kReplacePathMax = 4096;  // bytes of a path, terminating zero included

// A file being written under a temporary name in the folder of its final name.
struct ReplaceFile {
    FILE* f;                              // where the new contents go; null when not begun
    char path[kReplacePathMax];           // the final name
    char tmp[kReplacePathMax];            // the temporary file: path + ".XXXXXX"
};

// Starts a new version of `path`: refuses a name that exists and is not a regular file, then
// creates the temporary file (mkstemp: new, never an existing name, mode 0600). 0, or -1 with
// errno set; nothing is created then.
int replace_begin(ReplaceFile* rf, const char* path);
// Flushes and closes the temporary file and renames it over `path` (a symbolic link there is
// replaced, never followed). 0; or -1 with errno of the first failure, the temporary file is
// removed and whatever was at `path` is left as it was.
int replace_commit(ReplaceFile* rf);
// Gives up: closes and removes the temporary file. Safe on a ReplaceFile that was never begun.
void replace_abort(ReplaceFile* rf);

// Creates `path` as a new empty private file (0600) at once, through a temporary file renamed
// over it, and returns it open for writing: for a log written as the program runs. A name that
// exists and is not a regular file is refused. Null with errno set on failure.
FILE* create_private_file(const char* path);
