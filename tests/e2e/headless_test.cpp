// End-to-end: the real program, headless (SDL's dummy video driver), driven by KEDRO_SCRIPT.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kedro_run.h"
#include "support/png_read.h"
#include "screen/canvas.h"

namespace {

namespace fs = std::filesystem;

using RunResult = HeadlessExit;

// Each test gets its own directory from e2e_dir in SetUp, and run starts the real program there
// through run_headless with kHeadlessHangGuardS as its limit, so a program that never ends cannot
// hold the test.
class Headless : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override { dir = e2e_dir(); }

    // Runs kedro in the test's directory with the given script, arguments and extra environment.
    RunResult run(const std::string& script, std::vector<std::string> args = {}, EnvList env = {}) {
        // An empty script writes no script.txt and sets no KEDRO_SCRIPT, so the program runs on
        // its arguments alone, as the -v test needs.
        if (!script.empty()) {
            std::ofstream(dir / "script.txt") << script;
            env.emplace_back("KEDRO_SCRIPT", "script.txt");
        }
        // args is captured by reference, which holds because it stays alive for the whole call to
        // run_headless.
        return run_headless(dir, env, kHeadlessHangGuardS, "kedro", [&args] { exec_kedro(args); });
    }
};

// Four points are checked against palette entry 1: both right-hand corners, the centre and one
// near the bottom left. Each channel is compared on its own, so a failure names the point.
void expect_background(const Png& png) {
    const PaletteEntry bg = palette[1];                // screen background: blue
    // The menu bar covers the top left; the top right corner is still background.
    const int points[][2] = {{png.w - 1, 0}, {png.w - 1, png.h - 1}, {png.w / 2, png.h / 2}, {17, png.h - 3}};
    for (const auto& p : points) {
        const uint8_t* px = png.at(p[0], p[1]);
        EXPECT_EQ(px[0], bg.r) << p[0] << "," << p[1];
        EXPECT_EQ(px[1], bg.g) << p[0] << "," << p[1];
        EXPECT_EQ(px[2], bg.b) << p[0] << "," << p[1];
    }
}

TEST_F(Headless, ShotShowsTheBackgroundAndControlCEndsWithStatusZero) {
    const RunResult r = run("# the dummy driver's desktop is 1024 wide: an 800 x 600 screen\n"
                      "wait 50\n"
                      "shot screen.png\n"
                      "key Ctrl+C\n"
                      "shot after.png\n");
    EXPECT_EQ(r.status, 0) << r.err;
    Png png;
    ASSERT_TRUE(read_png(dir / "screen.png", &png));
    EXPECT_EQ(png.w, 800);
    EXPECT_EQ(png.h, 600);
    expect_background(png);
    EXPECT_FALSE(fs::exists(dir / "after.png"));      // ^C ended the program, not the script
}

TEST_F(Headless, WidthArgumentSetsTheScreenSize) {
    // -r1280 must give 1280 x 960, which keeps the 4:3 shape of the default 800 x 600.
    const RunResult r = run("shot wide.png\nkey Ctrl+C\n", {"-r1280"});
    EXPECT_EQ(r.status, 0) << r.err;
    Png png;
    ASSERT_TRUE(read_png(dir / "wide.png", &png));
    EXPECT_EQ(png.w, 1280);
    EXPECT_EQ(png.h, 960);
    expect_background(png);
}

TEST_F(Headless, EndOfScriptClosesTheWindow) {
    // There is no Ctrl+C here: running out of script must still end the program with status 0, and
    // the shot taken before that end must exist.
    const RunResult r = run("key x\nkey Down\nclick 5 5\nshot a.png\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "a.png"));
}

TEST_F(Headless, ScriptMistakeIsReportedBeforeAnythingRuns) {
    const RunResult r = run("key a\nklick 3 4\nshot a.png\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("klick"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "a.png"));
}

TEST_F(Headless, ShotThatCannotBeWrittenStopsTheRun) {
    // A shot into a folder that does not exist ends the run with status 2 before the Ctrl+C line
    // is reached.
    const RunResult r = run("shot no/such/dir/a.png\nkey Ctrl+C\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot write no/such/dir/a.png"), std::string::npos) << r.err;
}

// A script that stops the run early must not leave the temporary list of the command line's
// file names behind in the working directory.
TEST_F(Headless, ScriptStopLeavesNoTemporaryListBehind) {
    const RunResult r = run("shot no/such/dir/a.png\nkey Ctrl+C\n", {"SUBJECT.ABR"});
    EXPECT_EQ(r.status, 2);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".TMP") left.push_back(e.path().filename().string());
    // The streamed message is only built when the expectation fails, so front() is read only when
    // left holds a name.
    EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(Headless, MissingFontIsAClearStartUpError) {
    const RunResult r = run("key Ctrl+C\n", {}, {{"KEDRO_FONT", "/nonexistent/font.psf.gz"}});
    // A font that cannot load gives status 1, not the 2 of script and file errors, and the message
    // names both the path and the variable.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot load the screen font /nonexistent/font.psf.gz"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("KEDRO_FONT"), std::string::npos) << r.err;
}

TEST_F(Headless, FontOverrideIsUsed) {
    // The same font, uncompressed, under another name: the program must start with it.
    const fs::path plain = dir / "font.psf";
    {
        // This needs gzip and that console font on the machine; if the command fails, the test
        // stops at once.
        std::string cmd = "gzip -dc /usr/share/consolefonts/Lat15-Fixed13.psf.gz > '" + plain.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    const RunResult r = run("key Ctrl+C\n", {}, {{"KEDRO_FONT", plain.string()}});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Headless, VersionOptionPrintsTheBanner) {
    const RunResult r = run("", {"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "KEDRO  version 1.32, 14-Mar-10\nKedroscope\nVarnehold\n");
}

TEST_F(Headless, TextLogIsCreatedFreshEachRun) {
    // A stale line old would show up if the log were appended to instead of made anew.
    std::ofstream(dir / "texts.log") << "old\n";
    const RunResult r = run("key Ctrl+C\n", {}, {{"KEDRO_TEXTLOG", "texts.log"}});
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream in(dir / "texts.log");
    ASSERT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        EXPECT_NE(line, "old");
        int tabs = 0;
        for (char c : line) tabs += c == '\t';
        // Every line has exactly four tabs, so five fields; the bar test below relies on x and y
        // being the first two and the text the last.
        EXPECT_EQ(tabs, 4) << line;
    }
}

TEST_F(Headless, MainLoopDrawsAndRunsTheMenuBar) {
    // Bar keys and clicks reach the bar loop; ^C inside it ends the program normally.
    const RunResult r = run("key o\nclick 100 5\nkey Right\nkey Enter\nkey Ctrl+P\nkey Ctrl+C\n", {},
                            {{"KEDRO_TEXTLOG", "texts.log"}});
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream in(dir / "texts.log");
    std::vector<std::string> bar;
    for (std::string line; std::getline(in, line);) {
        // Bar entries: reference line 16 (8 x 13 font), 8 x 8 + 8 = 72 pixels apart.
        if (line.rfind("\t16\t") == std::string::npos) continue;
        bar.push_back(line);
    }
    const char* labels[] = {"File", "Info", "Options", "Edit", "Test"};
    for (int i = 0; i < 5; i++) {
        // Entry i starts at x = i * 72 + 4: File at 4, Info at 76, Options at 148, Edit at 220,
        // Test at 292. A line counts only if it starts with that x and y and its last field is the
        // label.
        const std::string want = std::to_string(i * 72 + 4) + "\t16\t";
        bool found = false;
        for (const std::string& line : bar)
            found |= line.rfind(want, 0) == 0 && line.substr(line.rfind('\t') + 1) == labels[i];
        EXPECT_TRUE(found) << labels[i];
    }
}

}  // namespace
