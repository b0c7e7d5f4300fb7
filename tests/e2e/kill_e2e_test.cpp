// End-to-end: the program killed (SIGKILL) at random moments while it runs ABR tests on the
// simulated subject, recording sweep files and saving results. After every kill each file under a
// final name (a dated .ABR, out.abr, a sweep file, kedro.cnt) reads back whole: a sweep file opens
// and all its sets play back; no such file is ever empty. Each start first deals with what the
// run before left (a recording under a temporary name is kept under a dated name, the rest is
// removed), and afterwards the program starts and stores a test normally, with no temporary file
// left. KEDRO_KILL_RUNS sets the number of kills (a few in the suite; run it with 200 or more by
// hand).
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
#include "files/sweep_fixture.h"
#include "files/sweep_file.h"
#include "frame/leftovers.h"

namespace {

namespace fs = std::filesystem;
using namespace abr_e2e;

int kill_runs() {
    const char* v = std::getenv("KEDRO_KILL_RUNS");
    const int n = v ? std::atoi(v) : 4;
    return n > 0 ? n : 4;
}

// What a start meets first when the run before left temporary files: the offer of each complete
// recording (kept) and the message of what was removed. The script that follows then starts
// without waiting for the first screen's texts, which were drawn before.
std::string with_leftovers(const fs::path& dir, const std::string& script) {
    // The check loads the recording into the review stores, as the program does at start-up.
    static const bool stores = buffers_alloc([](size_t n) { return std::calloc(1, n); }) == 0;
    if (!stores) return script;
    settings_defaults();
    std::string first;
    int removed = 0;
    for (const std::string& n : leftovers_find(dir.string())) {
        if (leftover_is_recording((dir / n).string()))
            first += "until Keep it under a dated name?\nkey y\nuntil File is saved in\nkey Enter\n";
        else
            removed++;
    }
    if (removed > 0) first += "until left by earlier runs removed.\nkey Enter\n";
    if (first.empty()) return script;
    const std::string wait_first = "until Limit\n";
    return first + "wait 300\n" + (script.rfind(wait_first, 0) == 0 ? script.substr(wait_first.size()) : script);
}

// Starts the program on `script` and kills it after `after_ms` (unless it ended before).
void run_and_kill(const fs::path& dir, const std::string& script, int after_ms, bool record) {
    std::ofstream(dir / "script.txt") << with_leftovers(dir, script);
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

// Every file under a final name reads back whole; returns the number checked.
int check_every_file(const fs::path& dir, int run) {
    int checked = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        const std::string ext = e.path().extension().string();
        const bool final_name = ext == ".ABR" || ext == ".swp" || n == "out.abr" || n == "kedro.cnt";
        if (final_name) {
            EXPECT_GT(fs::file_size(e.path()), 0u) << "run " << run << ": " << n << " is empty";
        }
        if (ext == ".ABR" || n == "out.abr") {
            const Loaded l = load(e.path());
            EXPECT_TRUE(l.ok) << "run " << run << ": " << n << " does not read back";
            EXPECT_GT(l.r.pairs, 0) << "run " << run << ": " << n;
            checked++;
        } else if (ext == ".swp") {
            // The sweep file takes its name with its header written: it always opens, and every
            // whole set plays back, a cut-off last block being the end.
            SwpResult res = SWP_OK;
            SweepFile* sf = swp_open_play(e.path().c_str(), &res);
            EXPECT_NE(sf, nullptr) << "run " << run << ": " << n << ": " << swp_result_text(res);
            if (!sf) continue;
            const int64_t whole = swp_whole_sets(sf);
            EXPECT_GE(whole, 0) << "run " << run << ": " << n;
            sweep_test::OwnedSet set(sf->header.points);
            int64_t played = 0;
            while (swp_read_set(sf, &set.set) == SWP_OK) played++;
            EXPECT_EQ(played, whole) << "run " << run << ": " << n;
            swp_close(sf);
            checked++;
        } else if (n == "kedro.cnt") {
            std::ifstream in(e.path());
            int a = -1, b = -1;
            in >> a >> b;
            EXPECT_TRUE(in && a >= 0 && b >= 0) << "run " << run << ": kedro.cnt does not read back";
            checked++;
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
    const size_t kept = dated_abr(dir).size();       // recordings the last start kept, if any
    const KedroRun r = run_kedro(dir, with_leftovers(dir, std::string(kToTheTest) +
                                                              "until Save the file\nkey y\nwait 300\nkey Ctrl+C\n"),
                                 {"-i", "kedro.ini"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(dated_abr(dir).size(), kept + 1);
    EXPECT_TRUE(leftovers_find(dir.string()).empty());
}

}  // namespace
