// End-to-end: the sound device goes away while an ABR test runs. The program runs in a child of
// this test (the same code as the kedro binary, through win_entry) on the simulated subject,
// whose plug a thread of the child pulls once the test has averaged some sets. The test ends like
// any other end: the operator is told (the adapter's "DSP error: I/O device lost.", then the
// test's own message), "Save the file" is asked, and the saved recording carries the stop event
// and the reason "because the sound device stopped".
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/quality.h"
#include "abr_run.h"
#include "platform/sdl_window.h"
#include "engine/summary.h"
#include "tulm/sim.h"

namespace {

namespace fs = std::filesystem;
using namespace abr_e2e;

// True once the text log shows the sets panel with at least `sets` sets accepted ("A / B").
bool sets_accepted(const fs::path& log, int sets) {
    std::ifstream in(log);
    static const std::regex counts(R"(^\s*(\d+) / (\d+)\s*$)");
    for (std::string line; std::getline(in, line);) {
        const std::string text = line.substr(line.rfind('\t') + 1);
        std::smatch m;
        if (std::regex_match(text, m, counts) && std::stoi(m[1]) >= sets) return true;
    }
    return false;
}

TEST(DeviceLossE2E, TheTestEndsWithItsReasonInTheFileAndIsOfferedForSaving) {
    const fs::path dir = e2e_dir();
    write_ini(dir, {{"sets", "30000"}});
    std::atomic<bool> done{false};
    // The test tells the child when to pull the plug: a file appears.
    std::thread watch([&] {
        while (!done && !sets_accepted(dir / "texts.log", 6)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ofstream(dir / "unplug.now") << "now";
    });
    const KedroRun r = run_kedro_with(dir, std::string(kToTheTest) +
                                               "until I/O device lost.\nkey Enter\n"
                                               "until the sound device stopped.\nkey Enter\n"
                                               "until Save the file\nkey y\nwait 300\nkey Ctrl+C\n",
                                      [] {
                                          std::thread([] {
                                              while (access("unplug.now", F_OK) != 0) usleep(10000);
                                              sim_unplug_for_test(0);   // "Simulated subject"
                                          }).detach();
                                          std::vector<std::string> args = {"kedro", "-i", "kedro.ini"};
                                          std::vector<char*> argv;
                                          for (std::string& a : args) argv.push_back(a.data());
                                          argv.push_back(nullptr);
                                          _exit(win_entry(int(args.size()), argv.data()));
                                      });
    done = true;
    watch.join();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> saved = dated_abr(dir);
    ASSERT_EQ(saved.size(), 1u);
    const Loaded l = load(dir / saved[0]);
    ASSERT_TRUE(l.ok);
    EXPECT_GE(l.r.pairs, 3);
    EXPECT_LT(l.r.pairs, 30000);
    EXPECT_TRUE(l.header.summary.event_mask & (1 << QM_EV_DEVICE_LOST)) << l.header.summary.event_mask;
    EXPECT_EQ(stop_reason_for(l.header.summary.event_mask, 0, false), QM_STOP_DEVICE_LOST);
    EXPECT_GE(count_with(r, "Terminated because the sound device stopped."), 1);
}

}  // namespace
