// Starting the amplifier's control program on Linux: directly when it is an executable of this
// system, through wine when it is a Windows program and wine is on the PATH, not at all otherwise.
// The stand-in programs record how they were started; the test waits for them by their id.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "platform/amp_platform.h"
#include "support/temp_dir.h"

namespace {

TEST(AmpStart, ProgramIsStartedTheWayItsKindNeeds) {
    struct Case {
        const char* what;
        const char* content;              // of OPTIAMP.EXE
        int mode;
        bool wine_on_path;
        const char* recorded;             // what the started program wrote, or null: not started
    };
    const Case cases[] = {
        {"native executable", "#!/bin/sh\necho \"self $#\" > ran.txt\n", 0755, true, "self 0\n"},
        {"windows program with wine", "MZ\x90\n", 0644, true, "wine ./OPTIAMP.EXE\n"},
        {"windows program without wine", "MZ\x90\n", 0755, false, nullptr},
        {"not executable", "#!/bin/sh\necho self > ran.txt\n", 0644, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ::mkdir((dir.path() + "/bin").c_str(), 0700);
        const std::string wine = dir.write("bin/wine", "#!/bin/sh\necho \"wine $*\" > ran.txt\n");
        ::chmod(wine.c_str(), 0755);
        const std::string exe = dir.write("OPTIAMP.EXE", c.content);
        ::chmod(exe.c_str(), (mode_t)c.mode);
        const std::string path = c.wine_on_path ? "/nonexistent:" + dir.path() + "/bin" : "/nonexistent";
        const pid_t pid = spawn_hidden("OPTIAMP.EXE", path.c_str());
        if (!c.recorded) {
            EXPECT_EQ(pid, -1);
            continue;
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_EQ(read_file(dir.path() + "/ran.txt"), c.recorded);
    }
}

TEST(AmpStart, MissingProgramOrFolderIsNotStarted) {
    TempDir dir;
    ::mkdir((dir.path() + "/OPTIAMP.EXE").c_str(), 0755);
    EXPECT_EQ(spawn_hidden("OPTIAMP.EXE", "/usr/bin"), -1);
    EXPECT_EQ(spawn_hidden("NOSUCH.EXE", "/usr/bin"), -1);
}

}  // namespace
