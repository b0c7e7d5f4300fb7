// The averaging run on a real JACK server (the test script starts a dummy-driver one) with the
// device's outputs wired straight back to its inputs: the sums must give back the played
// stimuli, channel by channel and sample by sample. And a run whose server is killed under it
// (a private server of the test's own) ends with the operator's message, and the adapter starts
// again once a new server runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/dsp.h"
#include "acquisition/dsp_support.h"
#include "config/settings.h"
#include "tulm/audio_server.h"
#include "tulm/backend.h"
#include "tulm/jack.h"

using namespace dsp_support;

namespace {

class DspJack : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TULM.CFG", "/nonexistent/tulm.cfg", 1);
        setenv("KEDRO_JACK_CONNECT", "loopback", 1);   // out_c -> in_c before the start
        dsp_reset_for_test();
        static const io_backend* const list[] = {&jack_backend};
        io_set_backends_for_test(list, 1);
        settings_defaults();
        notify_set_sink(capture);
        boxes().clear();
    }
    void TearDown() override {
        notify_set_sink(nullptr);
        dsp_reset_for_test();
        io_close_all();
        io_set_backends_for_test(nullptr, 0);
        unsetenv("KEDRO_JACK_CONNECT");
        settings_defaults();
    }
};

TEST_F(DspJack, LoopbackAveragingGivesThePlayedStimuliBack) {
    REQUIRE_JACK();
    // The JACK device is the only one: the automatic choice takes it.
    ASSERT_EQ(dsp_init(), 0);
    ASSERT_EQ(dsp_probe().device, 0);

    // Two different waveforms at moderate levels, so that a swapped or shifted channel shows.
    constexpr int N = 480;
    constexpr int SWEEPS = 24;
    RunSpec r;
    r.npts = N;
    r.sweeps = SWEEPS;
    r.rate = 48000;
    r.trace_point = 100;
    r.stim1.resize(N);
    r.stim2.resize(N);
    for (int i = 0; i < N; i++) {
        r.stim1[(size_t)i] = (int16_t)std::lround(6000 * std::sin(2 * M_PI * 3 * i / N));
        r.stim2[(size_t)i] = (int16_t)(i % 60 < 30 ? 2000 : -2000);
    }
    // The trace keeps 16 bits of each sweep's count: small samples at the trace point fit.
    r.stim1[100] = 100;
    r.stim2[100] = -50;
    setup(r);
    ASSERT_EQ(dsp_run(0), 0) << (boxes().empty() ? "" : boxes()[0][0]);

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kTestHangGuardS);
    while (dsp_probe().device_running && std::chrono::steady_clock::now() < until) {
        if (dsp_poll() > 0) {
            int16_t left = 0;
            dsp_take(&left);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(dsp_probe().device_running, 0) << "the run did not end";
    ASSERT_EQ(dsp_probe().sweeps_done, SWEEPS);

    // One count of a 16-bit stimulus sample comes back as 65537 / 256 input counts; the float
    // ports of JACK round the 32-bit word to 24 bits, so each sweep may differ by one count.
    const double per = 65537.0 / 256.0;
    const std::vector<int16_t> trace = block(dsp_map().trace_addr, DSP_TRACE_WORDS);
    int looped = 0, lost_at_start = 0;
    for (int k = 0; k < SWEEPS; k++) {
        const double want1 = r.stim1[100] * per, want2 = r.stim2[100] * per;
        if (trace[(size_t)k] == 0 && trace[(size_t)(128 + k)] == 0 && looped == 0) {
            lost_at_start++;
            continue;
        }
        EXPECT_NEAR(trace[(size_t)k], want1, 1.0) << "segment " << k;
        EXPECT_NEAR(trace[(size_t)(128 + k)], want2, 1.0) << "segment " << k;
        looped++;
    }
    // The loop is wired when the device opens, before anything plays: every sweep comes back.
    EXPECT_EQ(lost_at_start, 0);
    const std::vector<int32_t> s1 = sums(0, N), s2 = sums(1, N);
    for (int i = 0; i < N; i++) {
        EXPECT_NEAR(s1[(size_t)i], looped * r.stim1[(size_t)i] * per, looped) << "sample " << i;
        EXPECT_NEAR(s2[(size_t)i], looped * r.stim2[(size_t)i] * per, looped) << "sample " << i;
    }
    dsp_run(1);
    EXPECT_TRUE(boxes().empty());
}

// Polls as a test waits for its sweeps, until `done` says so or the hang guard has passed; false then.
template <class Done> bool poll_until(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kTestHangGuardS);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        if (dsp_poll() > 0) {
            int16_t left = 0;
            dsp_take(&left);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(DspJack, ServerKilledMidRunEndsTheRunAndANewServerServes) {
    TestJackd server;
    REQUIRE_PRIVATE_JACKD(server);
    TestServerEnv env(server.name);
    io_reset_for_test();
    ASSERT_EQ(dsp_init(), 0);
    ASSERT_STREQ(dsp_device_name(), ("JACK " + server.name).c_str());

    RunSpec r;
    r.npts = 480;
    r.sweeps = 20000;                      // far more than will ever arrive
    r.rate = 48000;
    setup(r);
    ASSERT_EQ(dsp_run(0), 0) << (boxes().empty() ? "" : boxes()[0][0]);
    ASSERT_TRUE(poll_until([] { return dsp_probe().sweeps_done >= 20; }));
    server.kill_now();

    ASSERT_TRUE(poll_until([] { return !dsp_running(); })) << "the run is still waiting";
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], (std::vector<std::string>{"DSP error: I/O device lost.", "error code = 501"}));
    EXPECT_EQ(dsp_probe().device_running, 0);
    EXPECT_LT(dsp_probe().sweeps_done, r.sweeps);

    // A new server under the same name: the next start opens the device on it.
    ASSERT_TRUE(server.start(48000, 256));
    r.sweeps = 10;
    setup(r);
    ASSERT_EQ(dsp_run(0), 0) << boxes().back()[0];
    ASSERT_TRUE(poll_until([] { return !dsp_probe().device_running; }));
    EXPECT_EQ(dsp_probe().sweeps_done, 10);
    EXPECT_EQ(boxes().size(), 1u);
    dsp_run(1);
}

}  // namespace
