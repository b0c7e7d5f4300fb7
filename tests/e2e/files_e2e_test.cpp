// End-to-end: the real program with files that are not what they seem (a FIFO or a device as
// the INI file, a folder that takes no list, a disk that fills up under the text log) and with
// SIGTERM while it runs. Each run must end by itself with a message and the right status.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kedro_run.h"

namespace {

namespace fs = std::filesystem;

// The .TMP files (temporary lists) in a folder.
std::vector<std::string> temporary_lists(const fs::path& dir) {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".TMP") left.push_back(e.path().filename().string());
    return left;
}

TEST(FilesEndToEnd, IniFileThatIsNoFileEndsTheStartWithAMessage) {
    const fs::path dir = e2e_dir();
    ASSERT_EQ(mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    fs::create_directories(dir / "folder.ini");
    std::ofstream(dir / "script.txt") << "key Ctrl+C\n";
    const EnvList env = {{"KEDRO_SCRIPT", "script.txt"}};
    struct Case { const char* ini; const char* reason; };
    const Case cases[] = {
        {"fifo.ini", "is not a regular file"},     // once: start-up waited for a writer
        {"/dev/zero", "is not a regular file"},    // once: read for ever at full CPU
        {"folder.ini", "is a directory"},          // once: the defaults, without a word
    };
    for (const Case& c : cases) {
        const HeadlessExit r = run_headless(dir, env, kHeadlessHangGuardS, c.ini, [&c] { exec_kedro({"-i", c.ini, "a.abr"}); });
        EXPECT_EQ(r.status, 2) << c.ini << ": " << r.err;
        EXPECT_NE(r.err.find(std::string("INI file ") + c.ini + ": " + c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(temporary_lists(dir).empty()) << c.ini;
    }
}

// Names given on the command line and a folder that takes no new file (it was removed while
// it is the current directory): the run says so and does not start without them.
TEST(FilesEndToEnd, NamesThatCannotBeListedStopTheRun) {
    const fs::path dir = e2e_dir();
    fs::create_directories(dir / "gone");
    const std::string script = (dir / "script.txt").string();
    std::ofstream(script) << "key Ctrl+C\n";
    const HeadlessExit r = run_headless(dir, {{"KEDRO_SCRIPT", script}}, kHeadlessHangGuardS, "kedro", [] {
        if (chdir("gone") != 0 || rmdir("../gone") != 0) _exit(125);
        exec_kedro({"SUBJECT.ABR"});
    });
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("cannot create the list of the files named"), std::string::npos) << r.err;
}

// The text log on a disk that fills up (the file size limit stands for it): the run says what
// failed and its status is not 0, so nobody takes the short log for the whole story.
TEST(FilesEndToEnd, TextLogOnAFullDiskIsReported) {
    const fs::path dir = e2e_dir();
    std::ofstream(dir / "script.txt") << "key Ctrl+C\n";
    const EnvList env = {{"KEDRO_SCRIPT", "script.txt"}, {"KEDRO_TEXTLOG", "texts.log"}};
    const HeadlessExit r = run_headless(dir, env, kHeadlessHangGuardS, "kedro", [] {
        signal(SIGXFSZ, SIG_IGN);                  // stays ignored across exec
        const rlimit small = {64, 64};
        setrlimit(RLIMIT_FSIZE, &small);
        exec_kedro({});
    });
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("KEDRO_TEXTLOG: writing texts.log failed: File too large"), std::string::npos) << r.err;
    struct stat st;
    ASSERT_EQ(stat((dir / "texts.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// SIGTERM and SIGINT end a running program the way its close button does: the exit runs its
// cleanup (the temporary list goes) and the status says which signal ended it.
TEST(FilesEndToEnd, SignalsEndARunningProgramWithItsCleanup) {
    for (const int sig : {SIGTERM, SIGINT}) {
        const fs::path dir = e2e_dir(sig == SIGTERM ? "SignalsEnd_TERM" : "SignalsEnd_INT");
        // The script waits far longer than the test: only the signal can end this run.
        std::ofstream(dir / "script.txt") << "wait 1000000\n";
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(120);
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            setenv("KEDRO_SCRIPT", "script.txt", 1);
            if (!freopen((dir / "stderr.txt").c_str(), "w", stderr)) _exit(121);
            exec_kedro({"SUBJECT.ABR"});
            _exit(122);
        }
        // Running: its list of the files named is there.
        int st = 0;
        bool ended = false;
        for (int i = 0; i < 3000 && temporary_lists(dir).empty(); i++) {
            if (waitpid(pid, &st, WNOHANG) == pid) { ended = true; break; }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(ended) << "kedro ended before the signal";
        if (temporary_lists(dir).empty()) {
            kill(pid, SIGKILL);                    // our own child
            waitpid(pid, &st, 0);
            FAIL() << "kedro did not make its list";
        }
        ASSERT_EQ(kill(pid, sig), 0);
        for (int i = 0; i < 3000 && !ended; i++) {
            ended = waitpid(pid, &st, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            FAIL() << "kedro did not end after the signal";
        }
        EXPECT_TRUE(WIFEXITED(st)) << "ended by the signal without its cleanup";
        if (WIFEXITED(st)) {
            EXPECT_EQ(WEXITSTATUS(st), 128 + sig);
        }
        EXPECT_TRUE(temporary_lists(dir).empty());
    }
}

}  // namespace
