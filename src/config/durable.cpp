// config/durable.cpp -- flushing files and folders around renames (see durable.h).
#include "config/durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kFolderMax = 4096;   // bytes of a folder name, terminating zero included

}  // namespace

int durable_sync(int fd) {
    for (;;) {
        if (fsync(fd) == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

int durable_sync_folder(const char* path) {
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    char folder[kFolderMax];
    const char* slash = std::strrchr(path, '/');
    if (!slash) {
        std::snprintf(folder, sizeof folder, ".");
    } else if (slash == path) {
        std::snprintf(folder, sizeof folder, "/");
    } else {
        const size_t n = static_cast<size_t>(slash - path);
        if (n >= sizeof folder) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(folder, path, n);
        folder[n] = '\0';
    }
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = durable_sync(fd);
    // Some file systems cannot flush a folder by itself; their renames are then as safe as they
    // get and are not reported as failures.
    if (rc != 0 && (errno == EINVAL || errno == EROFS)) rc = 0;
    const int e = errno;
    close(fd);
    errno = e;
    return rc;
}

namespace {

// Once the name has changed the move has happened whatever the folder's flush says: callers must
// not treat a file that is in place as lost (a failing flush shows up again at the next write).
void sync_folder_after_move(const char* to) { (void)durable_sync_folder(to); }

}  // namespace

int durable_rename(const char* from, const char* to) {
    if (std::rename(from, to) != 0) return -1;
    sync_folder_after_move(to);
    return 0;
}

int durable_rename_no_replace(const char* from, const char* to) {
    // A hard link fails when `to` exists, which rename() would silently replace.
    if (link(from, to) == 0) {
        if (unlink(from) != 0) {
            // Both names now reach the file; drop the new one so the caller's view holds.
            const int e = errno;
            unlink(to);
            errno = e;
            return -1;
        }
        sync_folder_after_move(to);
        return 0;
    }
    if (errno == EEXIST) return -1;
    // File systems without hard links: the kernel's rename that refuses to replace.
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) return -1;
    sync_folder_after_move(to);
    return 0;
}

int durable_temp_file(const char* final_name, char* tmp, size_t cap) {
    if (!final_name || !tmp) {
        errno = EINVAL;
        return -1;
    }
    const int n = std::snprintf(tmp, cap, "%s.XXXXXX", final_name);
    if (n < 0 || static_cast<size_t>(n) >= cap) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // mkstemp opens with O_CREAT|O_EXCL and mode 0600: these files hold patient data, and a
    // name planted in advance (a file, a link) is never opened.
    return mkostemp(tmp, O_CLOEXEC);
}
