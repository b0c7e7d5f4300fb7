// tf_create writes only regular files: a FIFO, a device node (through a link) or a folder under
// the new recording's name is refused and left exactly as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <string>
#include "files/token_file.h"
#include "support/temp_dir.h"

namespace {

TEST(TokenFileCreate, OnlyRegularFilesAreCreatedOrCut) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkfifo("fifo.abr", 0600), 0);
    ASSERT_EQ(mkdir("folder.abr", 0700), 0);
    ASSERT_EQ(symlink("/dev/null", "null.abr"), 0);
    // A reader on the FIFO: a writer would pour the new file's bytes into it.
    const int reader = open("fifo.abr", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const char* name : {"fifo.abr", "folder.abr", "null.abr"}) {
        TokenFile* tf = tf_create(name);
        EXPECT_EQ(tf, nullptr) << name;
        if (tf) tf_close(tf);
    }
    char buf[16];
    EXPECT_EQ(read(reader, buf, sizeof buf), 0) << "nothing went into the FIFO";
    close(reader);
    struct stat st;
    ASSERT_EQ(lstat("fifo.abr", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat("folder.abr", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    char target[32] = "";
    ASSERT_GT(readlink("null.abr", target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null");

    // A regular file is still cut to nothing and made private.
    dir.write("old.abr", "an older recording");
    ASSERT_EQ(chmod("old.abr", 0644), 0);
    TokenFile* tf = tf_create("old.abr");
    ASSERT_NE(tf, nullptr);
    ASSERT_EQ(stat("old.abr", &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    tf_close(tf);
}

}  // namespace
