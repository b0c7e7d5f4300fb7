// files/safe_file.cpp -- temporary files and renames that never replace a file.
#include "files/safe_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int safe_temp_file(const char* final_name, char* tmp, size_t cap) {
    if (!final_name || !tmp) {
        errno = EINVAL;
        return -1;
    }
    const int n = std::snprintf(tmp, cap, "%s.XXXXXX", final_name);
    if (n < 0 || static_cast<size_t>(n) >= cap) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // mkstemp creates the file with mode 0600: these files hold patient data.
    return mkstemp(tmp);
}

int rename_no_replace(const char* from, const char* to) {
    // A hard link fails when `to` exists, which rename() would silently replace.
    if (link(from, to) == 0) {
        if (unlink(from) != 0) {
            // Both names now reach the file; drop the new one so the caller's view holds.
            const int e = errno;
            unlink(to);
            errno = e;
            return -1;
        }
        return 0;
    }
    if (errno == EEXIST) return -1;
    // File systems without hard links: the kernel's rename that refuses to replace.
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0 ? 0 : -1;
}

int file_exists(const char* name) {
    struct stat st;
    return name && lstat(name, &st) == 0 ? 1 : 0;
}
