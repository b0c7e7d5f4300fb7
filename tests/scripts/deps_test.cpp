// scripts/deps.sh on a machine that lacks a package, as root and as another user. Stand-in
// dpkg-query, apt-get, id and sudo programs come first on the PATH: the package manager is never
// really run, and the stand-ins write down how they were called.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace {

struct DepsRun {
    int status = -1;
    std::string calls;                   // one line per stand-in call, in order
};

class DepsScript : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        // Every package is installed but the ones named in MISSING (blank-separated).
        tool("dpkg-query",
             "for a in \"$@\"; do p=$a; done\n"
             "for m in $MISSING; do [ \"$m\" = \"$p\" ] && exit 1; done\n"
             "printf 'install ok installed'\n");
        tool("apt-get", "echo \"apt-get DEBIAN_FRONTEND=$DEBIAN_FRONTEND $*\" >>\"$CALLS\"\n");
        tool("id", "[ \"$1\" = -u ] && echo \"$FAKE_UID\"\n");
        // sudo: notes its options, then runs the command, which is found on the same PATH.
        tool("sudo",
             "opts=\nwhile [ \"${1#-}\" != \"$1\" ]; do opts=\"$opts $1\"; shift; done\n"
             "echo \"sudo$opts $1\" >>\"$CALLS\"\nexec \"$@\"\n");
    }

    void tool(const std::string& name, const std::string& body) {
        const std::string path = dir.write(name, "#!/bin/sh\n" + body);
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }

    DepsRun run(const std::string& uid, const std::string& missing, const std::string& args = "") {
        const std::string calls = dir.path() + "/calls.txt";
        std::remove(calls.c_str());
        std::ofstream(calls).close();
        const std::string cmd = "env -i PATH='" + dir.path() + ":/usr/bin:/bin' CALLS='" + calls +
                                "' FAKE_UID=" + uid + " MISSING='" + missing + "' bash '" +
                                KEDRO_SOURCE_DIR + "/scripts/deps.sh' " + args + " >/dev/null 2>'" +
                                dir.path() + "/err.txt'";
        const int rc = std::system(cmd.c_str());
        DepsRun r;
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        std::stringstream ss;
        ss << std::ifstream(calls).rdbuf();
        r.calls = ss.str();
        return r;
    }
};

TEST_F(DepsScript, AsRootOneMissingPackageIsInstalledDirectly) {
    const DepsRun r = run("0", "libsdl2-dev");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.calls,
              "apt-get DEBIAN_FRONTEND=noninteractive update -qq\n"
              "apt-get DEBIAN_FRONTEND=noninteractive install -y -qq --no-install-recommends "
              "libsdl2-dev\n");
}

// What only the tests need (GoogleTest, the benchmark library, the JACK server, clang) is left
// out of a plain run, so building and starting the program needs none of it; --tests adds it.
TEST_F(DepsScript, TestPackagesOnlyWithTests) {
    const std::string missing = "libgtest-dev libbenchmark-dev jackd2 clang libsdl2-dev";
    const DepsRun plain = run("0", missing);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.calls,
              "apt-get DEBIAN_FRONTEND=noninteractive update -qq\n"
              "apt-get DEBIAN_FRONTEND=noninteractive install -y -qq --no-install-recommends "
              "libsdl2-dev\n");
    const DepsRun tests = run("0", missing, "--tests xvfb");
    EXPECT_EQ(tests.status, 0);
    EXPECT_EQ(tests.calls,
              "apt-get DEBIAN_FRONTEND=noninteractive update -qq\n"
              "apt-get DEBIAN_FRONTEND=noninteractive install -y -qq --no-install-recommends "
              "libsdl2-dev libgtest-dev libbenchmark-dev jackd2 clang\n");
}

TEST_F(DepsScript, AsAnotherUserTheInstallGoesThroughSudo) {
    const DepsRun r = run("1000", "cmake jackd2", "--tests");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.calls,
              "sudo -E apt-get\n"
              "apt-get DEBIAN_FRONTEND=noninteractive update -qq\n"
              "sudo -E apt-get\n"
              "apt-get DEBIAN_FRONTEND=noninteractive install -y -qq --no-install-recommends "
              "cmake jackd2\n");
}

// Packages a caller names (the benchmark's X server) are checked and installed like the others.
TEST_F(DepsScript, PackagesNamedAsArgumentsAreAdded) {
    const DepsRun r = run("0", "xvfb", "xvfb time");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.calls,
              "apt-get DEBIAN_FRONTEND=noninteractive update -qq\n"
              "apt-get DEBIAN_FRONTEND=noninteractive install -y -qq --no-install-recommends xvfb\n");
}

TEST_F(DepsScript, NothingMissingCallsNoPackageManager) {
    for (const char* uid : {"0", "1000"}) {
        const DepsRun r = run(uid, "");
        EXPECT_EQ(r.status, 0) << uid;
        EXPECT_EQ(r.calls, "") << uid;
    }
}

}  // namespace
