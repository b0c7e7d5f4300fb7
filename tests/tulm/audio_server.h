// tests/tulm/audio_server.h -- helpers for tests that need a JACK server: whether one answers,
// the skip-or-fail rule (KEDRO_REQUIRE_JACK=1 turns a missing server into a failure), a private
// dummy-driver server that a test can start, stop or kill, a side client for wiring ports, and the
// polling loop that waits for a running device's segments.
#pragma once
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sys/types.h>

#include <string>

// True when the server the environment names answers (no server is started).
bool test_jack_reachable();

// True when KEDRO_REQUIRE_JACK=1: a missing server is a failure, not a skip.
bool test_jack_required();

// First statement of a test that needs the server: skips it when none answers, or fails it
// when KEDRO_REQUIRE_JACK=1.
#define REQUIRE_JACK()                                                              \
    do {                                                                            \
        if (!test_jack_reachable()) {                                               \
            if (test_jack_required()) FAIL() << "no JACK server answers";           \
            GTEST_SKIP() << "no JACK server answers";                               \
        }                                                                           \
    } while (0)

// How long a test waits for something that must happen before it calls it a hang. Only a hang
// reaches it: the tests never judge the product by how fast a (shared, loaded) machine runs it.
constexpr int kTestHangGuardS = 120;

// Polls library device `dev` every millisecond until `total` segments are done, io_poll fails
// or the hang guard has passed; returns the last io_poll result.
int test_run_until(int dev, int total);

// A jackd of its own (dummy driver) under a unique name; killed by pid in stop().
struct TestJackd {
    pid_t pid = -1;
    std::string name;
    bool start(int rate, int period);   // waits until it answers (at most the hang guard)
    void stop();                        // SIGTERM, then waits for the process
    void kill_now();                    // SIGKILL (a server that dies), then waits for it
    ~TestJackd() { stop(); }
};

// Starts `server` (48 kHz, 256-frame periods) or skips the test (fails it when
// KEDRO_REQUIRE_JACK=1) when no jackd can be started.
#define REQUIRE_PRIVATE_JACKD(server)                                               \
    do {                                                                            \
        if (!(server).start(48000, 256)) {                                          \
            if (test_jack_required()) FAIL() << "cannot start a private jackd";     \
            GTEST_SKIP() << "cannot start a private jackd";                         \
        }                                                                           \
    } while (0)

// Points JACK_DEFAULT_SERVER (what the JACK backend and ALSA's jack plugin connect to) at a
// private server while it lives, with JACK_NO_START_SERVER=1 so that no client ever starts a
// server of that name by itself once the test has killed it; puts the old values back afterwards.
struct TestServerEnv {
    explicit TestServerEnv(const std::string& name);
    ~TestServerEnv();
    std::string old[2];
    bool had[2] = {false, false};
};

// A plain JACK client of the test's own, for connecting ports; null when no server answers.
jack_client_t* test_jack_client(const char* server);
