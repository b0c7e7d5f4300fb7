/*
 * Checks the scripted-input harness. script_parse_line turns one script line into a ScriptCommand
 * or an error. script_load and repeated script_step calls play a script against a time in
 * milliseconds that the caller passes in. harness_note_text both feeds `until` and appends to the
 * log opened by textlog_open. The loaded script, the noted texts and the open log persist between
 * calls, so the fixture clears them with harness_reset_for_test before and after each test. The
 * log-failure test lowers the file size limit in a forked child, so the test process is not
 * affected.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/harness.h"

namespace {

// Expected parse of one line. The key fields are checked only for key lines, x and y only for
// clicks, ms only for waits, and text only for type, until and shot.
struct ParseCase {
    const char* line;
    int op;
    int name, ch, ctrl, shift;                  // key
    int x, y, ms;
    const char* text;
};

TEST(ScriptParse, AcceptsTheWholeGrammar) {
    const ParseCase cases[] = {
        {"key a", SCRIPT_KEY, SK_NONE, 'a', 0, 0, 0, 0, 0, ""},
        {"key Enter", SCRIPT_KEY, SK_ENTER, 0, 0, 0, 0, 0, 0, ""},
        {"  KEY esc  ", SCRIPT_KEY, SK_ESC, 0, 0, 0, 0, 0, 0, ""},
        {"key Ctrl+C", SCRIPT_KEY, SK_NONE, 'C', 1, 0, 0, 0, 0, ""},
        {"key Ctrl+Shift+Left", SCRIPT_KEY, SK_LEFT, 0, 1, 1, 0, 0, 0, ""},
        {"key Shift+Tab", SCRIPT_KEY, SK_TAB, 0, 0, 1, 0, 0, 0, ""},
        {"key Ctrl++", SCRIPT_KEY, SK_NONE, '+', 1, 0, 0, 0, 0, ""},
        {"key F10", SCRIPT_KEY, SK_F10, 0, 0, 0, 0, 0, 0, ""},
        {"key PgDn", SCRIPT_KEY, SK_PGDN, 0, 0, 0, 0, 0, 0, ""},
        {"key Space", SCRIPT_KEY, SK_SPACE, 0, 0, 0, 0, 0, 0, ""},
        {"key \xC3\xA9", SCRIPT_KEY, SK_NONE, 0xE9, 0, 0, 0, 0, 0, ""},
        {"type Hello, world  ", SCRIPT_TYPE, 0, 0, 0, 0, 0, 0, 0, "Hello, world  "},
        {"click 10 20", SCRIPT_CLICK, 0, 0, 0, 0, 10, 20, 0, ""},
        {"rclick 0 479\r\n", SCRIPT_RCLICK, 0, 0, 0, 0, 0, 479, 0, ""},
        {"wait 250", SCRIPT_WAIT, 0, 0, 0, 0, 0, 0, 250, ""},
        {"until Save the file", SCRIPT_UNTIL, 0, 0, 0, 0, 0, 0, 0, "Save the file"},
        {"type   42", SCRIPT_TYPE, 0, 0, 0, 0, 0, 0, 0, "  42"},     // one blank separates
        {"until  ABR", SCRIPT_UNTIL, 0, 0, 0, 0, 0, 0, 0, " ABR"},
        {"shot out/a.png ", SCRIPT_SHOT, 0, 0, 0, 0, 0, 0, 0, "out/a.png"},
        {"quit", SCRIPT_QUIT, 0, 0, 0, 0, 0, 0, 0, ""},
    };
    for (const ParseCase& c : cases) {
        ScriptCommand cmd;
        std::string err;
        ASSERT_EQ(script_parse_line(c.line, 7, &cmd, &err), 1) << c.line << ": " << err;
        EXPECT_EQ(cmd.op, c.op) << c.line;
        EXPECT_EQ(cmd.line, 7);
        if (c.op == SCRIPT_KEY) {
            EXPECT_EQ(cmd.key.name, c.name) << c.line;
            EXPECT_EQ(cmd.key.ch, c.ch) << c.line;
            EXPECT_EQ(cmd.key.ctrl, c.ctrl) << c.line;
            EXPECT_EQ(cmd.key.shift, c.shift) << c.line;
        }
        if (c.op == SCRIPT_CLICK || c.op == SCRIPT_RCLICK) {
            EXPECT_EQ(cmd.x, c.x) << c.line;
            EXPECT_EQ(cmd.y, c.y) << c.line;
        }
        if (c.op == SCRIPT_WAIT) {
            EXPECT_EQ(cmd.ms, c.ms);
        }
        if (c.op == SCRIPT_TYPE || c.op == SCRIPT_UNTIL || c.op == SCRIPT_SHOT) {
            EXPECT_EQ(cmd.text, c.text) << c.line;
        }
    }
}

TEST(ScriptParse, CommentsAndBlankLinesAreNothing) {
    for (const char* line : {"", "   ", "# key a", "   # shot x.png", "\n"}) {
        ScriptCommand cmd;
        std::string err;
        EXPECT_EQ(script_parse_line(line, 1, &cmd, &err), 0) << "'" << line << "'";
    }
}

TEST(ScriptParse, MistakesAreRefusedWithAReason) {
    // Each bad line is paired with a part of the message it must produce, and only that substring
    // is checked. A negative click coordinate fails as not two pixels, and quit refuses any
    // argument.
    const char* cases[][2] = {
        {"press a", "unknown command"},
        {"key", "key name"},
        {"key Enterr", "unknown key"},
        {"key Ctrl+", "unknown key"},
        {"key ab", "unknown key"},
        {"click 10", "two pixel"},
        {"click 10 20 30", "two pixel"},
        {"click -1 5", "two pixel"},
        {"wait", "milliseconds"},
        {"wait soon", "milliseconds"},
        {"until", "needs a text"},
        {"shot", "needs a text"},
        {"quit now", "nothing after"},
    };
    for (const auto& c : cases) {
        ScriptCommand cmd;
        std::string err;
        EXPECT_EQ(script_parse_line(c[0], 1, &cmd, &err), -1) << c[0];
        EXPECT_NE(err.find(c[1]), std::string::npos) << c[0] << ": " << err;
    }
}

std::string write_script(const char* name, const char* text) {
    const std::string path = std::string(KEDRO_BINARY_DIR) + "/" + name;
    std::ofstream(path) << text;
    return path;
}

class ScriptRun : public ::testing::Test {
protected:
    void SetUp() override { harness_reset_for_test(); }
    void TearDown() override { harness_reset_for_test(); }
    void load(const char* text) {
        std::string err;
        // ctest runs tests in parallel processes: one file per test.
        const std::string name = std::string("harness_") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        ASSERT_EQ(script_load(write_script(name.c_str(), text).c_str(), &err), 0) << err;
    }
};

TEST_F(ScriptRun, NoScriptDoesNothing) {
    ScriptCommand c;
    EXPECT_EQ(script_active(), 0);
    EXPECT_EQ(script_step(0, &c), STEP_IDLE);
}

TEST_F(ScriptRun, LoadErrorNamesTheLine) {
    std::string err;
    const std::string path = write_script("harness_bad_script.txt", "key a\n# fine\nklick 1 2\n");
    EXPECT_EQ(script_load(path.c_str(), &err), -1);
    EXPECT_NE(err.find("line 3"), std::string::npos) << err;
    EXPECT_EQ(script_active(), 0);
    EXPECT_EQ(script_load("/nonexistent/script", &err), -1);
}

// The wait is read at t = 1000 and reports IDLE, so it ends at 1000 + 100 = 1100. At 1099 it is
// still idle, and 1100 releases the shot and then the click in the same millisecond.
TEST_F(ScriptRun, CommandsComeOutInOrderAndWaitsTakeTheirTime) {
    load("key a\nwait 100\nshot x.png\nclick 3 4\n");
    ScriptCommand c;
    ASSERT_EQ(script_step(1000, &c), STEP_INPUT);
    EXPECT_EQ(c.op, SCRIPT_KEY);
    EXPECT_EQ(script_step(1000, &c), STEP_IDLE);       // the wait starts now
    EXPECT_EQ(script_step(1099, &c), STEP_IDLE);
    ASSERT_EQ(script_step(1100, &c), STEP_SHOT);
    EXPECT_EQ(c.text, "x.png");
    ASSERT_EQ(script_step(1100, &c), STEP_INPUT);
    EXPECT_EQ(c.op, SCRIPT_CLICK);
    EXPECT_EQ(script_step(1100, &c), STEP_END);        // end of script: close the window, once
    EXPECT_EQ(script_active(), 0);
    EXPECT_EQ(script_step(1100, &c), STEP_IDLE);
}

// A 3000-character line is read whole, and the next line still comes out as its own command.
TEST_F(ScriptRun, LongLinesStayWhole) {
    const std::string text(3000, 'x');
    load(("type " + text + "\nkey b\n").c_str());
    ScriptCommand c;
    ASSERT_EQ(script_step(0, &c), STEP_INPUT);
    EXPECT_EQ(c.text, text);
    ASSERT_EQ(script_step(0, &c), STEP_INPUT);
    EXPECT_EQ(c.op, SCRIPT_KEY);
    EXPECT_EQ(script_step(0, &c), STEP_END);
}

TEST_F(ScriptRun, QuitEndsTheScriptThere) {
    load("quit\nkey a\n");
    ScriptCommand c;
    EXPECT_EQ(script_step(0, &c), STEP_END);
    EXPECT_EQ(script_step(0, &c), STEP_IDLE);
}

// Matching is by substring, since Program Ready now meets Ready. Delivering the Enter discards the
// texts noted so far. The second until therefore ignores the earlier Ready and the partial Rea,
// and is met only by the Ready noted afterwards.
TEST_F(ScriptRun, UntilLooksOnlyAtTextsDrawnSinceTheLastInput) {
    load("until Ready\nkey Enter\nuntil Ready\nkey Esc\n");
    ScriptCommand c;
    harness_note_text(0, 16, 15, 1, "Program Ready now");
    ASSERT_EQ(script_step(0, &c), STEP_INPUT);          // the first until was met at once
    EXPECT_EQ(c.key.name, SK_ENTER);
    EXPECT_EQ(script_step(10, &c), STEP_IDLE);          // "Ready" was drawn before the Enter
    harness_note_text(0, 16, 15, 1, "Rea");
    EXPECT_EQ(script_step(20, &c), STEP_IDLE);
    harness_note_text(0, 16, 15, 1, "Ready");
    ASSERT_EQ(script_step(30, &c), STEP_INPUT);
    EXPECT_EQ(c.key.name, SK_ESC);
}

// A busy screen may draw thousands of texts before the program next waits for input; the one
// an `until` looks for must not be forgotten among them.
TEST_F(ScriptRun, UntilSeesItsTextAmongManyDrawnBeforeTheNextWait) {
    // The needle is noted once and then buried under 10000 other texts before the until is
    // examined at t = 1. The noted texts therefore must not be cut down to the most recent ones.
    load("key a\nwait 0\nuntil Needle\nkey b\n");
    ScriptCommand c;
    ASSERT_EQ(script_step(0, &c), STEP_INPUT);
    harness_note_text(0, 16, 15, 1, "a Needle here");
    for (int i = 0; i < 10000; i++) harness_note_text(0, 16, 15, 1, "hay");
    ASSERT_EQ(script_step(1, &c), STEP_INPUT);
    EXPECT_EQ(c.key.ch, 'b');
}

// The until starts at t = 5000, so 5000 + UNTIL_TIMEOUT_MS is still idle. One millisecond later
// STEP_TIMEOUT comes back with the waiting command, its text and its script line in c, and the
// following key b is not delivered.
TEST_F(ScriptRun, UntilGivesUpAfterSixtySeconds) {
    load("key a\nuntil Never\nkey b\n");
    ScriptCommand c;
    ASSERT_EQ(script_step(5000, &c), STEP_INPUT);
    EXPECT_EQ(script_step(5000, &c), STEP_IDLE);
    EXPECT_EQ(script_step(5000 + UNTIL_TIMEOUT_MS, &c), STEP_IDLE);
    ASSERT_EQ(script_step(5001 + UNTIL_TIMEOUT_MS, &c), STEP_TIMEOUT);
    EXPECT_EQ(c.op, SCRIPT_UNTIL);
    EXPECT_EQ(c.text, "Never");
    EXPECT_EQ(c.line, 2);
    EXPECT_EQ(script_step(5002 + UNTIL_TIMEOUT_MS, &c), STEP_IDLE);
}

// An earlier log is truncated on open. Each noted text becomes one line of the four numbers and
// the text, tab separated. Negative numbers stay as written, and tabs and newlines inside the text
// become blanks.
TEST_F(ScriptRun, TextLogHasOneTabSeparatedLinePerText) {
    const std::string path = std::string(KEDRO_BINARY_DIR) + "/harness_textlog.txt";
    { std::ofstream(path) << "stale line from an earlier run\n"; }
    ASSERT_EQ(textlog_open(path.c_str()), 0);
    harness_note_text(530, 16, 7, 1, "ABR   ");
    harness_note_text(-4, 0, 0, 15, "a\tb\nc");
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str(), "530\t16\t7\t1\tABR   \n-4\t0\t0\t15\ta b c\n");
    EXPECT_EQ(textlog_close(), 0);
    EXPECT_EQ(textlog_open("/nonexistent/dir/log"), -1);
}

// The log holds what the screen showed (patient names too): a private file, never written into
// something that is not a regular file.
TEST_F(ScriptRun, TextLogIsAPrivateRegularFile) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(KEDRO_BINARY_DIR) / "harness_textlog_targets";
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir / "null");
    const fs::path log = dir / "texts.log";
    std::ofstream(log) << "old\n";
    ASSERT_EQ(chmod(log.c_str(), 0644), 0);

    // A reader on the FIFO, so that opening it for writing would not wait but succeed.
    const int reader = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Each target that is not a regular file gives -1 with EISDIR or ENXIO and stays as it was.
    // The link still points to /dev/null, so it was neither followed nor replaced.
    for (const char* name : {"folder", "fifo", "null"}) {
        errno = 0;
        EXPECT_EQ(textlog_open((dir / name).c_str()), -1) << name;
        EXPECT_TRUE(errno == EISDIR || errno == ENXIO) << name << ": " << errno;
    }
    close(reader);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_EQ(fs::read_symlink(dir / "null"), "/dev/null");

    // A log that already existed with mode 0644 comes out 0600 and holds only the new line, so the
    // private mode applies to existing files too.
    ASSERT_EQ(textlog_open(log.c_str()), 0);
    harness_note_text(1, 2, 3, 4, "Smith, John");
    EXPECT_EQ(textlog_close(), 0);
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::stringstream all;
    all << std::ifstream(log).rdbuf();
    EXPECT_EQ(all.str(), "1\t2\t3\t4\tSmith, John\n");
    fs::remove_all(dir);
}

// A log that could not be written whole (a full disk; here the file size limit) is reported
// when it is closed, with the reason of the first failed write.
TEST_F(ScriptRun, TextLogThatCouldNotBeWrittenIsReported) {
    // SIGXFSZ is ignored so that passing the 64-byte limit makes writes fail with EFBIG instead of
    // ending the child. Ten lines of over twenty bytes each pass that limit. The note calls report
    // nothing, so textlog_close must return -1 with errno EFBIG. The child exits 2 if the log
    // could not be opened and 1 if the close did not report the failure.
    const std::string path = std::string(KEDRO_BINARY_DIR) + "/harness_textlog_full.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small = {64, 64};
        setrlimit(RLIMIT_FSIZE, &small);
        if (textlog_open(path.c_str()) != 0) _exit(2);
        for (int i = 0; i < 10; i++) harness_note_text(i, i, 7, 1, "a text of some length");
        _exit(textlog_close() == -1 && errno == EFBIG ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
    std::remove(path.c_str());
}

}  // namespace
