// Renames that reach the disk: a replacing rename, one that never replaces, the private temporary
// file beside a final name, and flushing the folder of a name in its forms.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "config/durable.h"
#include "support/temp_dir.h"

namespace {

std::string text_of(const char* name) {
    std::ifstream in(name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Durable, RenamesReplaceOnlyWhenAsked) {
    TempDir dir;
    dir.write("new", "new");
    dir.write("old", "old");
    // Never replacing: the taken name keeps its file, the source stays where it was.
    errno = 0;
    EXPECT_EQ(durable_rename_no_replace("new", "old"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(text_of("old"), "old");
    EXPECT_EQ(text_of("new"), "new");
    // To a free name: moved, only one name left.
    ASSERT_EQ(durable_rename_no_replace("new", "free"), 0);
    EXPECT_EQ(text_of("free"), "new");
    EXPECT_NE(access("new", F_OK), 0);
    // Replacing: a symbolic link at the name is replaced, never followed.
    ASSERT_EQ(symlink("old", "link"), 0);
    ASSERT_EQ(durable_rename("free", "link"), 0);
    struct stat st;
    ASSERT_EQ(lstat("link", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(text_of("link"), "new");
    EXPECT_EQ(text_of("old"), "old");
    // A source that is not there.
    EXPECT_EQ(durable_rename("missing", "x"), -1);
    EXPECT_EQ(durable_rename_no_replace("missing", "x"), -1);
}

TEST(Durable, TemporaryFilesArePrivateAndNew) {
    TempDir dir;
    char tmp[64];
    const int fd = durable_temp_file("out.abr", tmp, sizeof tmp);
    ASSERT_GE(fd, 0);
    const std::string name = tmp;
    EXPECT_EQ(name.size(), std::string("out.abr.XXXXXX").size());
    EXPECT_EQ(name.rfind("out.abr.", 0), 0u);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(durable_sync(fd), 0);
    close(fd);
    // Two in a row never share a name.
    char other[64];
    const int fd2 = durable_temp_file("out.abr", other, sizeof other);
    ASSERT_GE(fd2, 0);
    EXPECT_NE(name, std::string(other));
    close(fd2);
    // A name that does not fit the buffer is refused before anything is made.
    char small[10];
    errno = 0;
    EXPECT_EQ(durable_temp_file("out.abr", small, sizeof small), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(durable_temp_file(nullptr, tmp, sizeof tmp), -1);
}

TEST(Durable, TheFolderOfEveryFormOfNameIsFlushed) {
    TempDir dir;
    ASSERT_EQ(mkdir("sub", 0700), 0);
    const std::string absolute = dir.path() + "/sub/x";
    struct Case {
        const char* path;
        int rc;
    };
    const Case cases[] = {
        {"x", 0},                      // the current folder
        {"sub/x", 0},
        {absolute.c_str(), 0},
        {"/x", 0},                     // the root
        {"missing/x", -1},
        {"", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(durable_sync_folder(c.path), c.rc) << c.path;
}

}  // namespace
