// Without any display the window cannot open; the banner and the usage text must still answer,
// and a normal start must fail with a clear message instead of hanging.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "e2e/kedro_run.h"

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

namespace {

// The program started as on a machine without any display: no DISPLAY, no WAYLAND_DISPLAY and
// no SDL_VIDEODRIVER. Standard output goes to out.txt beside the standard error.
struct Bare {
    HeadlessExit done;
    std::string out;
};

Bare run_bare(const char* name, std::vector<std::string> args) {
    const std::filesystem::path dir = e2e_dir(name);
    Bare b;
    const std::string out_path = (dir / "out.txt").string();
    b.done = run_headless(dir, {}, kHeadlessHangGuardS, "kedro without a display", [&] {
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (!freopen(out_path.c_str(), "w", stdout)) _exit(123);
        exec_kedro(args);
    });
    std::stringstream ss;
    ss << std::ifstream(out_path).rdbuf();
    b.out = ss.str();
    return b;
}

}  // namespace

// Nothing to show the window on and no driver asked for: one line that says so, status 1, and
// no window that nobody can see waiting for input (the run is killed and fails at 10 s).
TEST(NoDisplay, AStartWithoutAnyDisplaySaysSoInOneLine) {
    const Bare b = run_bare("no_display_start", {"a.abr"});
    ASSERT_FALSE(b.done.timed_out);
    EXPECT_EQ(b.done.status, 1);
    EXPECT_EQ(b.done.err,
              "kedro: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): run it on a desktop, "
              "or set SDL_VIDEODRIVER=dummy to run headless\n");
    EXPECT_EQ(b.out, "");
}

// The banner and the usage text are all that is written: no library opens a display for them.
TEST(NoDisplay, BannerAndUsageAloneWithoutAnyDisplay) {
    const Bare v = run_bare("no_display_banner", {"-v"});
    EXPECT_EQ(v.done.status, 0);
    EXPECT_EQ(v.done.err, "KEDRO  version 1.32, 14-Mar-10\nKedroscope\nVarnehold\n");
    EXPECT_EQ(v.out, "");

    const Bare h = run_bare("no_display_usage", {"-h"});
    EXPECT_EQ(h.done.status, 0);
    EXPECT_EQ(h.done.err, "");
    EXPECT_EQ(h.out.rfind("usage:  kedro [-options] [filename ...]\n", 0), 0u) << h.out;
    EXPECT_NE(h.out.find("If filenames are specified program begins in batch mode.\n"),
              std::string::npos);
}
