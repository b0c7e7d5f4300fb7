// files/folder_lock.cpp -- the shared lock of the working folder (see folder_lock.h).
#include "files/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

struct FolderLock {
    int fd = -1;                          // ".kedro.lock", open while the process runs
    int answer = -2;                      // the first call's result; -2 before it
};
FolderLock g_lock;

int lock_retrying(int fd, int op) {
    for (;;) {
        if (flock(fd, op) == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

int folder_lock_take() {
    FolderLock& g = g_lock;
    if (g.answer != -2) return g.answer;
    // O_NOFOLLOW: a link planted under the name is not followed to make a file elsewhere.
    g.fd = open(kFolderLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    struct stat st;
    if (g.fd >= 0 && (fstat(g.fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(g.fd);
        g.fd = -1;
    }
    if (g.fd < 0) return g.answer = -1;
    int alone = 0;
    if (lock_retrying(g.fd, LOCK_EX | LOCK_NB) == 0) {
        alone = 1;
        // Shared from now on, so that the next run sees this one. The change is not atomic: a
        // run starting in between may find itself alone, which is true, as this one has not
        // written anything yet.
        if (lock_retrying(g.fd, LOCK_SH) != 0) alone = 0;
    } else if (lock_retrying(g.fd, LOCK_SH | LOCK_NB) != 0) {
        // Another run is changing its exclusive lock into a shared one: a moment's wait.
        (void)lock_retrying(g.fd, LOCK_SH);
    }
    return g.answer = alone;
}

void folder_lock_release_for_test() {
    if (g_lock.fd >= 0) close(g_lock.fd);
    g_lock = FolderLock{};
}
