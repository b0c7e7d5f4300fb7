// Configuration and data files are read only when they are regular files: the helper itself, and
// a table of every reader of the program against the things a name can stand for instead (a
// device that never ends, a FIFO nobody writes, a directory).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/buffers.h"
#include "app/file_chooser.h"
#include "calib/bin_file.h"
#include "config/regular_file.h"
#include "files/naming.h"
#include "files/sweep_file.h"
#include "files/token_file.h"
#include "frame/cmdline.h"
#include "config/ini.h"
#include "config/line_reader.h"
#include "config/settings.h"
#include "platform/harness.h"
#include "screen/psf_font.h"
#include "review/recording.h"
#include "stimuli/stim_file.h"
#include "stimuli/stim_list.h"
#include "support/temp_dir.h"
#include "tulm/cards.h"

namespace {

TEST(RegularFile, OpensRegularFilesAndLinksToThemOnly) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    dir.write("plain.txt", "text\n");
    ASSERT_EQ(symlink("plain.txt", "link.txt"), 0);
    ASSERT_EQ(symlink("nowhere.txt", "dangling.txt"), 0);
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    ASSERT_EQ(mkdir("folder", 0700), 0);
    struct Case { const char* path; int err; };
    const Case cases[] = {
        {"plain.txt", 0}, {"link.txt", 0}, {"dangling.txt", ENOENT}, {"absent", ENOENT},
        {"fifo", kNotRegularErrno}, {"folder", EISDIR}, {"/dev/zero", kNotRegularErrno}, {"", ENOENT},
    };
    for (const Case& c : cases) {
        errno = 0;
        FILE* f = open_regular(c.path, "r");
        EXPECT_EQ(f != nullptr, c.err == 0) << c.path;
        if (f) {
            char buf[8] = "";
            EXPECT_TRUE(std::fgets(buf, sizeof buf, f)) << c.path;
            EXPECT_STREQ(buf, "text\n");
            std::fclose(f);
        } else {
            EXPECT_EQ(errno, c.err) << c.path;
        }
    }
    EXPECT_STREQ(file_error_text(EISDIR), "is a directory");
    EXPECT_NE(std::string(file_error_text(kNotRegularErrno)).find("not a regular file"), std::string::npos);
}

// Runs `body` in a child process that SIGALRM ends after a few seconds, so that a reader that
// waits for a FIFO or reads a device for ever shows up as a failure instead of stopping the
// suite. Returns the child's exit status, or -1 when it had to be stopped.
int in_child(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        _exit(body());
    }
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -2;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// What a memory stream holds once closed.
std::string text_of(FILE* stream, char** buf, size_t* len) {
    std::fclose(stream);
    std::string s(*buf, *len);
    std::free(*buf);
    return s;
}

// "kedro OPTION PATH" through parse_args with its messages kept; returns parse_args's answer.
int parse_option(const char* option, const std::string& path, std::string* said) {
    std::vector<std::string> args = {"kedro", option, path};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    char* buf = nullptr;
    size_t len = 0;
    FILE* err = open_memstream(&buf, &len);
    cmdline_reset_for_test();
    const int rc = parse_args((int)argv.size(), argv.data(), err, err);
    *said = text_of(err, &buf, &len);
    return rc;
}

// Every reader refuses every kind of name that is not a regular file, and says so where it
// speaks to the operator. A reader reports 0 for "refused as it should be" from inside a child.
TEST(RegularFile, EveryReaderRefusesWhatIsNotARegularFile) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    ASSERT_EQ(mkdir("folder", 0700), 0);

    struct Reader {
        const char* what;
        std::function<int(const std::string& path)> refuses;  // 0: refused with the reason
    };
    const Reader readers[] = {
        {"INI file", [](const std::string& path) {
             Settings s = g_settings;
             const bool refused = read_ini_file(path.c_str(), s) == 1 && (errno == EISDIR || errno == kNotRegularErrno);
             return refused && s.sweeps == g_settings.sweeps ? 0 : 1;
         }},
        {"INI file named with -i", [](const std::string& path) {
             std::string said;
             if (parse_option("-i", path, &said) != kArgsContinue) return 2;
             char* buf = nullptr;
             size_t len = 0;
             FILE* err = open_memstream(&buf, &len);
             const int rc = read_ini(command_line().ini_name, err);
             said = text_of(err, &buf, &len);
             const bool named = said.find("INI file " + path + ": ") != std::string::npos;
             return rc == -1 && named ? 0 : 1;
         }},
        {"card configuration file", [](const std::string& path) {
             return cards_read_file(path.c_str()) == -1 ? 0 : 1;
         }},
        {"script", [](const std::string& path) {
             std::string err;
             const bool refused = script_load(path.c_str(), &err) == -1 && err.find(path) != std::string::npos;
             return refused ? 0 : 1;
         }},
        {"stimulus file", [](const std::string& path) {
             std::vector<int16_t> buf(1024);
             const int rc = stim_file_read(path.c_str(), buf.data(), 1024);
             return rc == -EISDIR || rc == -kNotRegularErrno ? 0 : 1;
         }},
        {"sweep file list (-l)", [](const std::string& path) {
             std::string said;
             parse_option("-l", path, &said);
             const bool named = said.find(path) != std::string::npos &&
                                (said.find("not a regular file") != std::string::npos ||
                                 said.find("is a directory") != std::string::npos);
             return named && next_sweep_file() == 0 ? 0 : 1;
         }},
    };
    const std::string places[] = {"/dev/zero", dir.path() + "/fifo", dir.path() + "/folder"};
    for (const Reader& r : readers)
        for (const std::string& p : places)
            EXPECT_EQ(in_child([&] { return r.refuses(p); }), 0) << r.what << ": " << p;
}

// kedrotool's standard error and exit status for `args`, run in a process that an alarm ends:
// a command blocked on its input shows up as status -1 instead of stopping the suite.
int run_kedrotool(std::vector<std::string> args, std::string* said) {
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return -2;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);                       // kept through exec
        dup2(pipe_fd[1], 2);
        close(pipe_fd[0]);
        close(pipe_fd[1]);
        if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
        std::vector<char*> argv{const_cast<char*>(KEDROTOOL_BIN)};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(KEDROTOOL_BIN, argv.data());
        _exit(127);
    }
    close(pipe_fd[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0) said->append(buf, size_t(n));
    close(pipe_fd[0]);
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -2;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The same for the readers of recordings: the BIN, ABR, CAL and sweep-file loaders, the file
// chooser's previews, the counters, the font, the stimulus list and each kedrotool command that
// reads a file. Every one returns at once with its own "cannot open" answer, never waits.
TEST(RegularFile, EveryRecordingReaderRefusesWhatIsNotARegularFile) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    ASSERT_EQ(mkdir("folder", 0700), 0);

    struct Reader {
        const char* what;
        std::function<int(const std::string& path)> refuses;  // 0: refused as it should be
    };
    // A reason the operator can act on, next to the name.
    auto says_why = [](const std::string& said, const std::string& path) {
        return said.find(path) != std::string::npos &&
               (said.find("not a regular file") != std::string::npos ||
                said.find("is a directory") != std::string::npos);
    };
    auto tool_refuses = [&](std::vector<std::string> args, const std::string& path) {
        std::string said;
        const int rc = run_kedrotool(std::move(args), &said);
        return rc == 1 && says_why(said, path) ? 0 : 1;
    };
    static float average[AVERAGE_FLOATS], checkfit[CHECKFIT_FLOATS];
    static int16_t quality[QUALITY_WORDS];
    const RecordingStores stores{average, checkfit, quality};
    const Reader readers[] = {
        {"BIN file", [](const std::string& path) {
             BinContents c;
             return bin_read_file(path.c_str(), &c) == BIN_READ_CANT_OPEN ? 0 : 1;
         }},
        {"BIN entry", [](const std::string& path) {
             BinHeader h;
             BinEntry e;
             std::vector<float> wave[4];
             return bin_read_entry(path.c_str(), 1, &h, &e, wave) == BIN_READ_CANT_OPEN ? 0 : 1;
         }},
        {"review: ABR file", [&](const std::string& path) {
             Recording r{};
             return rec_load_abr(path.c_str(), review_settings(), &r, stores) == REC_LOAD_CANT_OPEN ? 0 : 1;
         }},
        {"review: CAL file", [](const std::string& path) {
             Recording r{};
             bool second = false;
             std::vector<float> a(MAX_SWEEP), b(MAX_SWEEP);
             return rec_load_cal(path.c_str(), review_settings(), &r, a.data(), b.data(), MAX_SWEEP,
                                 &second) == REC_LOAD_CANT_OPEN ? 0 : 1;
         }},
        {"review: BIN entry", [&](const std::string& path) {
             Recording r{};
             return rec_load_bin_entry(path.c_str(), 1, review_settings(), &r, stores) == REC_LOAD_CANT_OPEN ? 0 : 1;
         }},
        {"review: is it a BIN file", [](const std::string& path) {
             return rec_is_bin_file(path.c_str()) ? 1 : 0;
         }},
        {"sweep file", [](const std::string& path) {
             SwpResult res = SWP_OK;
             SweepFile* sf = swp_open_play(path.c_str(), &res);
             if (sf) swp_close(sf);
             return !sf && res == SWP_CANT_OPEN ? 0 : 1;
         }},
        {"token file", [](const std::string& path) {
             TfOpenResult why = TF_OPEN_OK;
             TokenFile* tf = tf_open(path.c_str(), TF_READ_ONLY, &why);
             if (tf) tf_close(tf);
             return !tf && why == TF_OPEN_CANT_OPEN ? 0 : 1;
         }},
        {"file chooser previews", [](const std::string& path) {
             for (int type : {CHOOSER_ABR, CHOOSER_BIN, CHOOSER_CAL, CHOOSER_SWP}) {
                 char lines[CHOOSER_PREVIEW_LINES][CHOOSER_PREVIEW_CHARS + 1];
                 chooser_preview_lines(path.c_str(), type, lines);
                 if (std::strncmp(lines[0], "Can't open the file.", 20) != 0) return 1;
             }
             return 0;
         }},
        {"stimulus list", [](const std::string& path) {
             StimList l;
             errno = 0;
             const int rc = list_parse_file(path.c_str(), &l);
             return rc == -1 && (errno == EISDIR || errno == kNotRegularErrno) ? 0 : 1;
         }},
        {"console font", [](const std::string& path) {
             CanvasFont font{};
             char err[256] = "";
             const bool refused = psf_load(path.c_str(), &font, err, sizeof err) == -1;
             return refused && (std::strstr(err, "not a regular file") || std::strstr(err, "is a directory")) ? 0 : 1;
         }},
        {"kedro.cnt", [](const std::string& path) {
             // The counters have a fixed name: a link to the thing under test in a folder of
             // its own.
             char tmpl[] = "/tmp/kedro-cnt-XXXXXX";
             if (!mkdtemp(tmpl) || chdir(tmpl) != 0 || symlink(path.c_str(), kCounterFile) != 0) return 2;
             const int rc = read_counters();
             unlink(kCounterFile);
             rmdir(tmpl);
             return rc == 1 ? 0 : 1;
         }},
        {"kedrotool info", [&](const std::string& path) { return tool_refuses({"info", path}, path); }},
        {"kedrotool info --json", [&](const std::string& path) { return tool_refuses({"info", "--json", path}, path); }},
        {"kedrotool export", [&](const std::string& path) { return tool_refuses({"export", path, "-o", "out.csv"}, path); }},
        {"kedrotool render", [&](const std::string& path) { return tool_refuses({"render", path, "-o", "out.png"}, path); }},
        {"kedrotool reaverage", [&](const std::string& path) { return tool_refuses({"reaverage", path, "-o", "out.abr"}, path); }},
        {"kedrotool -i", [&](const std::string& path) {
             return tool_refuses({"simulate", "-i", path, "--level", "60", "--sweeps", "100", "-o", "sim.swp"}, path);
         }},
    };
    const std::string places[] = {"/dev/zero", dir.path() + "/fifo", dir.path() + "/folder"};
    for (const Reader& r : readers)
        for (const std::string& p : places)
            EXPECT_EQ(in_child([&] { return r.refuses(p); }), 0) << r.what << ": " << p;
}

}  // namespace

namespace {

// Every reader of a text file refuses one over the cap as a whole, with the reason where it
// speaks to the operator; the settings and tables it would fill stay as they were.
TEST(TextFileCap, EveryTextReaderRefusesAFileOverTheCap) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // Lines each reader would take, repeated past the cap: nothing but the size is wrong.
    auto big = [&](const std::string& name, const std::string& head, const std::string& line) {
        std::string text = head;
        while (text.size() <= size_t(kTextFileMax)) text += line;
        return dir.write(name, text);
    };
    const std::string ini = big("big.ini", "[ABR]\nsweeps = 13\n", "; comment\n");
    const std::string cards = big("big.cfg", "", "# comment\n");
    const std::string script = big("big.script", "", "# comment\n");
    const std::string list = big("big.lst", "", "rec.swp\n");
    const std::string stim = big("big.LST", "", ";comment\n");

    struct Reader {
        const char* what;
        std::function<bool()> refuses;
    };
    const Reader readers[] = {
        {"INI file", [&] {
             Settings s = g_settings;
             const bool refused = read_ini_file(ini.c_str(), s) == 1 && errno == kTooLargeErrno;
             return refused && s.sweeps == g_settings.sweeps;
         }},
        {"card configuration file", [&] { return cards_read_file(cards.c_str()) == -1; }},
        {"script", [&] {
             std::string err;
             return script_load(script.c_str(), &err) == -1 && err.find(script) != std::string::npos &&
                    err.find("larger than 1 MiB") != std::string::npos;
         }},
        {"stimulus list", [&] {
             StimList l;
             return list_parse_file(stim.c_str(), &l) == -1 && errno == kTooLargeErrno && l.entries.empty();
         }},
        {"sweep file list (-l)", [&] {
             std::string said;
             parse_option("-l", list, &said);
             return said.find(list) != std::string::npos && said.find("larger than 1 MiB") != std::string::npos &&
                    next_sweep_file() == 0;
         }},
    };
    for (const Reader& r : readers) EXPECT_TRUE(r.refuses()) << r.what;
}

}  // namespace
