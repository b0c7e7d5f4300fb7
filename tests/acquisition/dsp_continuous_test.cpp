// Continuous runs of the adapter on the scripted backend: the stimuli keep playing after a set's
// sweeps (no silent segment, no stop of the device), the next set begins on the running device
// and sums only its own segments, and the count of summed segments is what an average divides by.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "acquisition/dsp.h"
#include "acquisition/dsp_support.h"
#include "config/settings.h"
#include "tulm/backend.h"
#include "tulm/fake_backend.h"
#include "tulm/sim.h"

using namespace dsp_support;

namespace {

// Segment r, every sample: 256 * (r + 1), so its count is r + 1.
int32_t count_input(int r, int, int) { return 256 * (r + 1); }

class DspContinuous : public ::testing::Test {
protected:
    void SetUp() override {
        dsp_reset_for_test();
        fake_reset();
        settings_defaults();
        notify_set_sink(capture);
        boxes().clear();
        dsp_memory_map(3);
        fake(0).names = {"x", "M-Audio Delta 1010LT"};
        fake(0).input_fn = count_input;
        fake_install(1);
        std::snprintf(g_settings.DSP_code, sizeof g_settings.DSP_code, "2");
        ASSERT_EQ(dsp_init(), 0);
    }
    void TearDown() override {
        notify_set_sink(nullptr);
        dsp_run(1);
        dsp_continuous(0);
        dsp_reset_for_test();
        fake_reset();
        sim_reset_for_test();
        settings_defaults();
    }
    // Polls until a set is complete (dsp_take reports none to come); false after many polls.
    static bool poll_set() {
        for (int polls = 0; polls < 1000; polls++) {
            int16_t left = 1;
            if (dsp_poll() > 0) {
                dsp_take(&left);
                if (left <= 0) return true;
            }
        }
        return false;
    }
};

TEST_F(DspContinuous, SetsFollowOneAnotherWithoutAGapOrAStop) {
    RunSpec r;
    r.npts = 8;
    r.sweeps = 3;
    r.skip = 1;
    r.stim1 = std::vector<int16_t>(8, 1000);
    dsp_continuous(1);
    setup(r);
    fake(0).completions = 1000;
    ASSERT_EQ(dsp_run(0), 0);

    // First set: the skipped segment and three sweeps, counts 1 + 2 + 3 + 4.
    ASSERT_TRUE(poll_set());
    EXPECT_EQ(dsp_summed(), 4);
    EXPECT_EQ(sums(0, 8)[0], 10);
    // Segments that complete before the next set begins are played but not added.
    dsp_poll();
    dsp_poll();
    EXPECT_EQ(dsp_summed(), 4);
    EXPECT_EQ(sums(0, 8)[0], 10);

    ASSERT_EQ(dsp_next_set(), 0);
    EXPECT_EQ(sums(0, 8)[0], 0);
    EXPECT_EQ(dsp_summed(), 0);
    const int reported = fake(0).reported;     // segments 0 .. reported - 1 are past
    ASSERT_TRUE(poll_set());
    EXPECT_EQ(dsp_summed(), 3) << "nothing is skipped once the output is going";
    EXPECT_EQ(sums(0, 8)[0], (reported + 1) + (reported + 2) + (reported + 3));

    // The device was never stopped, and every segment handed to it carried the stimulus.
    const DspProbe p = dsp_probe();
    EXPECT_EQ(p.device_running, 1);
    EXPECT_EQ(fake(0).stops, 0);
    ASSERT_GT(fake(0).queued.size(), 8u);
    for (const FakeQueued& q : fake(0).queued)
        EXPECT_EQ(q.first_out, 1000LL * 65537) << "slot " << q.slot << " was not the stimulus";
}

TEST_F(DspContinuous, OrdinaryRunsStillEndAfterTheirSweeps) {
    RunSpec r;
    r.npts = 8;
    r.sweeps = 3;
    r.stim1 = std::vector<int16_t>(8, 1000);
    dsp_continuous(1);
    dsp_continuous(0);
    setup(r);
    fake(0).completions = 1000;
    ASSERT_EQ(dsp_run(0), 0);
    ASSERT_TRUE(poll_set());
    for (int i = 0; i < 10; i++) dsp_poll();
    EXPECT_EQ(dsp_probe().device_running, 0);
    EXPECT_EQ(dsp_next_set(), -1) << "only a continuous run takes a next set";
    bool silent_after = false;
    for (const FakeQueued& q : fake(0).queued) silent_after |= q.first_out == 0;
    EXPECT_TRUE(silent_after);
}

}  // namespace
