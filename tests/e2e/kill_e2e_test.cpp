// End-to-end: the program killed (SIGKILL) at random moments while it runs ABR tests on the
// simulated subject, recording sweep files and saving results. After every kill each recording
// under a final name (a dated .ABR, out.abr, a sweep file) reads back whole, and afterwards the
// program starts and stores a test normally. KEDRO_KILL_RUNS sets the number of kills (a few in
// the suite; run it with 200 or more by hand).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "abr_run.h"
#include "files/sweep_file.h"

namespace {

namespace fs = std::filesystem;
using namespace abr_e2e;

int kill_runs() {
    const char* v = std::getenv("KEDRO_KILL_RUNS");
    const int n = v ? std::atoi(v) : 4;
    return n > 0 ? n : 4;
}

// Starts the program on `script` and kills it after `after_ms` (unless it ended before).
void run_and_kill(const fs::path& dir, const std::string& script, int after_ms, bool record) {
    std::ofstream(dir / "script.txt") << script;
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("KEDRO_SCRIPT", "script.txt", 1);
        if (!freopen("stderr.txt", "w", stderr)) _exit(121);
        if (record) exec_kedro({"-i", "kedro.ini", "-r"});
        else exec_kedro({"-i", "kedro.ini"});
        _exit(122);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(after_ms);
    int st = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &st, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);                          // our own child only
    waitpid(pid, &st, 0);
}

// Every recording under a final name reads back whole; returns the number checked.
int check_every_file(const fs::path& dir, int run) {
    int checked = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        const std::string ext = e.path().extension().string();
        if (ext == ".ABR" || n == "out.abr") {
            const Loaded l = load(e.path());
            EXPECT_TRUE(l.ok) << "run " << run << ": " << n << " does not read back";
            EXPECT_GT(l.r.pairs, 0) << "run " << run << ": " << n;
            checked++;
        } else if (ext == ".swp") {
            SweepFile* sf = swp_open_play(e.path().c_str());
            // A sweep file is made at the start of a test: killed before its header was written
            // whole it may be shorter than a header, never a torn set among whole ones.
            if (sf) {
                EXPECT_GE(swp_whole_sets(sf), 0) << "run " << run << ": " << n;
                swp_close(sf);
                checked++;
            }
        }
    }
    return checked;
}

TEST(KillE2E, RecordingsUnderFinalNamesSurviveSigkill) {
    const fs::path dir = e2e_dir();
    write_ini(dir, {{"sets", "60"}});
    const std::string script = std::string(kToTheTest) + "until Save the file\nkey y\nwait 100\n" +
                               "key T\nkey A\nuntil dBnHL =\nkey Enter\nuntil Save the file\nkey n\nwait 2000\nkey Ctrl+C\n";
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> when(100, 3500);
    const int runs = kill_runs();
    int files = 0;
    for (int run = 0; run < runs; run++) {
        run_and_kill(dir, script, when(rng), run % 2 == 1);
        files = check_every_file(dir, run);
        if (::testing::Test::HasFailure()) break;
    }
    std::printf("%d kills, %d recordings under final names checked after the last\n", runs, files);
    // The program starts afresh and stores a test as always.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".ABR") fs::remove(e.path());
    const KedroRun r = run_kedro(dir, std::string(kToTheTest) + "until Save the file\nkey y\nwait 300\nkey Ctrl+C\n",
                                 {"-i", "kedro.ini"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dated_abr(dir).size(), 1u);
}

}  // namespace
