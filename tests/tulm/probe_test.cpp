// Asking devices with a time limit: a job that overruns is left behind and the caller goes on; a
// hung JACK server is left out of the device count with a message naming it, also when the count
// runs again while the first attempt still waits; only the simulated subject is counted when the
// real devices are not wanted, and the tool's "never" holds against a later request.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "config/notify.h"
#include "support/mute_jack.h"
#include "tulm/backend.h"
#include "tulm/probe.h"
#include "tulm/tulm.h"

namespace {

TEST(ProbeLimit, AJobThatOverrunsIsLeftBehindAndOneInTimeIsAwaited) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto returned = std::make_shared<std::atomic<int>>(0);
    // Blocked in read() until the test writes: far beyond the limit.
    const int rfd = fds[0];
    EXPECT_FALSE(io_run_limited([rfd, returned] {
        char c;
        if (read(rfd, &c, 1) == 1) *returned = 1;
    }, 50));
    EXPECT_EQ(returned->load(), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);                 // let it go; it finishes on its own
    for (int i = 0; i < 6000 && returned->load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(returned->load(), 1);
    close(fds[0]);
    close(fds[1]);
    // A job that returns is waited for (a limit no working machine reaches).
    int value = 0;
    EXPECT_TRUE(io_run_limited([&value] { value = 42; }, 60000));
    EXPECT_EQ(value, 42);
}

// The job's thread never takes SIGTERM: it stays with the threads that wait for it.
TEST(ProbeLimit, TheJobsThreadBlocksTheEndingSignals) {
    sigset_t seen;
    sigemptyset(&seen);
    EXPECT_TRUE(io_run_limited([&seen] { pthread_sigmask(SIG_BLOCK, nullptr, &seen); }, 60000));
    EXPECT_EQ(sigismember(&seen, SIGTERM), 1);
    EXPECT_EQ(sigismember(&seen, SIGINT), 1);
}

std::string g_notices;
void record_notice(const Notice& n) {
    for (int i = 0; i < n.count; i++) g_notices += std::string(n.lines[i]) + "\n";
}

// Runs `body` in a child process that must end within `seconds` (a hang fails, not blocks, the
// suite); returns its exit status, -1 when it had to be killed.
template <class Body>
int in_child(int seconds, Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int st = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);                                  // our own child only
    waitpid(pid, &st, 0);
    return -1;
}

#ifdef KEDRO_HAVE_JACK
TEST(ProbeLimit, AHungJackServerIsLeftOutWithAMessage) {
    MuteJackServer server;
    ASSERT_TRUE(server.ok()) << server.path;
    const int status = in_child(120, [&server] {
        setenv("JACK_DEFAULT_SERVER", server.name.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        setenv("KEDRO_ALSA_PCMS", "", 1);
        const io_backend* only_jack[] = {&jack_backend, &sim_backend};
        io_set_backends_for_test(only_jack, 2);
        notify_set_sink(record_notice);
        // The JACK device is left out; the simulated ones stay, numbered from 0.
        if (io_devices() != 2 || !io_dev_simulated(0)) _exit(10);
        if (g_notices.find("The JACK server \"" + server.name + "\" does not answer.") == std::string::npos) _exit(11);
        // Counting again while the first attempt still waits asks no second time, and says so.
        g_notices.clear();
        io_reset_for_test();
        if (io_devices() != 2) _exit(12);
        if (g_notices.find("does not answer") == std::string::npos) _exit(13);
        _exit(0);
    });
    EXPECT_EQ(status, 0);
}
#endif

// With the real devices not wanted only the simulated subject is counted, and the backends of
// real cards are never asked; "never" holds against a later request.
TEST(ProbeLimit, OnlyTheSimulatedSubjectWhenRealDevicesAreNotWanted) {
    const int status = in_child(120, [] {
        io_set_backends_for_test(nullptr, 0);
        if (io_real_devices(-1) != 1) _exit(10);
        if (io_real_devices(0) != 0) _exit(11);
        char name[80];
        if (io_devices() != 2 || !io_dev_simulated(0) || !io_dev_simulated(1)) _exit(12);
        if (io_dev_name(0, name, sizeof name) != 0 || std::string(name) != "Simulated subject") _exit(13);
        io_real_devices_never();
        if (io_real_devices(1) != 0 || io_devices() != 2) _exit(14);
        _exit(0);
    });
    EXPECT_EQ(status, 0);
}

TEST(ProbeLimit, NamesOfTheSimulatedDevicesAreKnownWithoutCounting) {
    struct Case {
        const char* text;
        int simulated;
    };
    const Case cases[] = {
        {"Simulated subject", 1}, {"simulated COUPLER", 1}, {"coupler", 1}, {"Simulated", 1},
        {"JACK default", 0},      {"CardDeluxe Analog", 0}, {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(io_names_simulated(c.text), c.simulated) << c.text;
    EXPECT_EQ(io_names_simulated(nullptr), 0);
}

}  // namespace
