// stim_load against the real acquisition adapter on the scripted sound backend: what lands in the
// adapter's stimulus sets, which set is armed, and that play-back never reaches the device.
#include <cstdio>
#include <vector>

#include "acquisition/dsp.h"
#include "acquisition/dsp_support.h"
#include "stimuli/stim_fixture.h"
#include "tulm/fake_backend.h"

namespace {

constexpr int kN = 1024;
constexpr int kLongest = DSP_LONGEST_SWEEP;          // stimulus 2 of set s lies at L + N s

class StimLoad : public StimTest {
protected:
    void SetUp() override {
        StimTest::SetUp();
        dsp_reset_for_test();
        fake_reset();
        notify_set_sink(dsp_support::capture);
        dsp_support::boxes().clear();
        dsp_memory_map(3);
        fake(0).names = {"x", "Test card"};
        fake_install(1);
        std::snprintf(g_settings.DSP_code, sizeof g_settings.DSP_code, "2");
        ASSERT_EQ(dsp_init(), 0);
        dsp_set_trace_point(0);
        g_settings.Run_mode.index = 0;                // real-time: stim_load uses the adapter
        g_settings.MAX_level = 70.0f;
        g_settings.calibration_type.index = 0;
    }
    void TearDown() override {
        notify_set_sink(nullptr);
        dsp_reset_for_test();
        fake_reset();
        StimTest::TearDown();
    }
    static std::vector<int16_t> words(int32_t addr) { return dsp_support::block(addr, kN); }
};

TEST_F(StimLoad, MaskerSetOneDiffersOnlyByTheInvertedMasker) {
    g_settings.signal_type.index = 1;                 // Click
    g_settings.masker_type.index = 1;                 // Cont. Tone, zero phase
    g_settings.masker_frequency = 1000.0f;
    g_settings.masker_level = 70.0f;                  // full scale, as loud as the signal
    geo = SweepGeometry{g_settings.size, 32000, 20, 2};
    stim_setup();
    stim_set_level(70.0f, geo);

    const std::vector<int16_t> a0 = words(0), a1 = words(kN);
    const std::vector<int16_t> b0 = words(kLongest), b1 = words(kLongest + kN);
    EXPECT_EQ(a0, a1) << "stimulus A is the same in both sets";
    EXPECT_EQ(a0[0], 32767);
    EXPECT_EQ(a0[2], 32767);
    EXPECT_EQ(a0[3], 0);
    EXPECT_EQ(peak_of(b0), 32767);
    for (int i = 0; i < kN; i++) ASSERT_NEAR(b1[(size_t)i], -b0[(size_t)i], 1) << "sample " << i;

    // Set 1 is the one armed last; a continuous tone makes the run periodic (skip flag).
    EXPECT_EQ(dsp_support::param(DSP_P_STIM1_ADDR), kN);
    EXPECT_EQ(dsp_support::param(DSP_P_STIM2_ADDR), kLongest + kN);
    EXPECT_EQ(dsp_support::param(DSP_P_SKIP), 1);
    EXPECT_EQ(dsp_support::param(DSP_P_NPTS), kN);
    EXPECT_EQ(dsp_support::param(DSP_P_OUT_CHANNELS), 2);
    EXPECT_FLOAT_EQ(dsp_probe().gain[0], 1.0f);
    EXPECT_FLOAT_EQ(dsp_probe().gain[1], 1.0f);
    EXPECT_EQ(dsp_probe().adapter_running, 1);
    EXPECT_TRUE(dsp_support::boxes().empty());

    // What the device actually plays first: the click's top sample on output 1.
    ASSERT_FALSE(fake(0).queued.empty());
    EXPECT_EQ(fake(0).queued.back().first_out, 32767 * 65537);
}

TEST_F(StimLoad, WithoutMaskerOnlySetZeroIsWrittenAndClicksAreNotPeriodic) {
    g_settings.signal_type.index = 1;
    g_settings.masker_type.index = 0;
    geo = SweepGeometry{g_settings.size, 32000, 20, 2};
    stim_setup();
    stim_set_level(50.0f, geo);                            // 20 dB down: 3277
    EXPECT_EQ(words(0)[0], 3277);
    EXPECT_EQ(nonzero_count(words(kN)), 0);
    EXPECT_EQ(nonzero_count(words(kLongest)), 0);
    EXPECT_EQ(dsp_support::param(DSP_P_STIM1_ADDR), 0);
    EXPECT_EQ(dsp_support::param(DSP_P_SKIP), 0);
}

TEST_F(StimLoad, PlayBackNeverReachesTheAdapter) {
    g_settings.signal_type.index = 1;
    g_settings.masker_type.index = 1;
    geo = SweepGeometry{g_settings.size, 32000, 20, 2};
    stim_setup();
    const int opens = fake(0).opens;
    g_settings.Run_mode.index = 2;
    stim_set_level(70.0f, geo);
    stim_load(geo);
    EXPECT_EQ(fake(0).opens, opens);
    EXPECT_EQ(fake(0).starts, 0);
    EXPECT_EQ(dsp_probe().adapter_running, 0);
    EXPECT_EQ(nonzero_count(words(0)), 0);
    EXPECT_EQ(nonzero_count(words(kLongest)), 0);
    EXPECT_EQ(nonzero_count(dsp_support::block(dsp_map().param_addr, DSP_PARAM_WORDS)), 0);
    EXPECT_FLOAT_EQ(g_stim.p.attenuation[0], 0.0f) << "the levels are still set";
}

TEST_F(StimLoad, SetupTakesTheRateTheCardProvidesWithoutTouchingIt) {
    const int opens = fake(0).opens;
    g_settings.rate = 31990;
    geo = dsp_test_geometry(g_settings.size, g_settings.rate, 20);
    stim_setup();
    EXPECT_EQ(geo.rate_hz, dsp_nearest_rate(31990));
    EXPECT_EQ(geo.rate_hz, 32000);
    EXPECT_EQ(fake(0).opens, opens);
}

}  // namespace
