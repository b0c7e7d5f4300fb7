// Without any display the window cannot open; the banner and the usage text must still answer,
// and a normal start must fail with a clear message instead of hanging.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

Outcome run_without_display(const std::string& args) {
    const std::string dir = std::string(KEDRO_BINARY_DIR) + "/no_display_test";
    std::system(("mkdir -p '" + dir + "'").c_str());
    const std::string out = dir + "/out.txt", err = dir + "/err.txt";
    // An unknown video driver makes the window's creation fail as a machine with no display does.
    const std::string cmd = "cd '" + dir + "' && SDL_VIDEODRIVER=no_such_driver '" KEDRO_BIN "' " +
                            args + " >'" + out + "' 2>'" + err + "'";
    const int rc = std::system(cmd.c_str());
    auto slurp = [](const std::string& path) {
        std::ifstream f(path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    return Outcome{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
}

}  // namespace

TEST(NoDisplay, BannerAndUsageStillAnswerAndANormalStartFailsClearly) {
    Outcome v = run_without_display("-v");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.err, "KEDRO  version 1.32, 14-Mar-10\nKedroscope\nVarnehold\n");

    Outcome usage = run_without_display("-q");
    EXPECT_EQ(usage.status, 0);
    EXPECT_EQ(usage.out.rfind("usage:  kedro [-options] [filename ...]\n", 0), 0u) << usage.out;

    Outcome start = run_without_display("a.abr");
    EXPECT_EQ(start.status, 1);
    EXPECT_NE(start.err.find("cannot open the window"), std::string::npos) << start.err;
    // The list of data files made while reading the command line is not left behind.
    const std::string dir = std::string(KEDRO_BINARY_DIR) + "/no_display_test";
    EXPECT_NE(std::system(("ls '" + dir + "' | grep -qi '\\.tmp$'").c_str()), 0);
}
