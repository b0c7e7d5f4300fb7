// The working folder's lock: the first run is alone, a run beside it is not, and a run that ended
// (even killed) leaves nothing that keeps the next one from being alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files/folder_lock.h"
#include "support/temp_dir.h"

namespace {

// The answer of folder_lock_take in a fresh child process.
int take_in_child() {
    const pid_t pid = fork();
    if (pid == 0) {
        folder_lock_release_for_test();
        _exit(folder_lock_take() + 10);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) - 10 : -99;
}

TEST(FolderLock, OnlyARunWithNoOtherBesideItIsAlone) {
    TempDir dir;
    folder_lock_release_for_test();
    EXPECT_EQ(folder_lock_take(), 1);
    EXPECT_EQ(folder_lock_take(), 1);                 // asked again: the first answer
    struct stat st;
    ASSERT_EQ(stat(kFolderLockName, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(take_in_child(), 0);                     // this process holds it
    folder_lock_release_for_test();
    EXPECT_EQ(take_in_child(), 1);                     // it ended

    // A run killed while holding the lock leaves the next one alone.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        folder_lock_release_for_test();
        folder_lock_take();
        if (write(ready[1], "x", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(take_in_child(), 0);
    kill(holder, SIGKILL);                             // our own child
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(take_in_child(), 1);
    close(ready[0]);
    close(ready[1]);
}

TEST(FolderLock, ALinkUnderTheNameIsNotFollowed) {
    TempDir dir;
    folder_lock_release_for_test();
    ASSERT_EQ(symlink("elsewhere", kFolderLockName), 0);
    EXPECT_EQ(folder_lock_take(), -1);
    EXPECT_NE(access("elsewhere", F_OK), 0);
    folder_lock_release_for_test();
}

}  // namespace
