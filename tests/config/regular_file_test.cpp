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

#include "config/regular_file.h"
#include "frame/cmdline.h"
#include "config/ini.h"
#include "config/settings.h"
#include "platform/harness.h"
#include "stimuli/stim_file.h"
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

}  // namespace
