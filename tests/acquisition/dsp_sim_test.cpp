// The adapter on the simulated subject in fast mode (one segment per poll): what the averaging
// program plays and adds, seen through the model's microphone input and its presentation count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "acquisition/dsp.h"
#include "acquisition/dsp_support.h"
#include "signal/spectrum.h"
#include "config/settings.h"
#include "screen/canvas.h"
#include "stimuli/synthesis.h"
#include "tulm/backend.h"
#include "tulm/sim.h"

using namespace dsp_support;

namespace {

std::string g_title;
void host_size(int* w, int* h) { *w = 640; *h = 480; }
void host_title(const char* t) { g_title = t; }
const WindowHost kHost = {host_size, host_title};

std::vector<int16_t> click(int n, int16_t level) {
    std::vector<int16_t> s((size_t)n, 0);
    for (int i = 0; i < 4 && i < n; i++) s[(size_t)i] = level;
    return s;
}

int peak(const std::vector<int32_t>& v) {
    int64_t m = 0;
    for (int32_t x : v) m = std::max<int64_t>(m, std::llabs((int64_t)x));
    return (int)m;
}

class DspSim : public ::testing::Test {
protected:
    int dev = -1;

    void SetUp() override {
        use_fast_simulator(0);            // no random bumps in the microphone comparisons
        settings_defaults();
        std::snprintf(g_settings.DSP_code, sizeof g_settings.DSP_code, "Simulated");
        notify_set_sink(capture);
        boxes().clear();
        g_title.clear();
        set_window_host(&kHost);
        dsp_set_title_hook(set_title);
        dsp_memory_map(3);
        ASSERT_EQ(dsp_init(), 0);
        dev = dsp_probe().device;
    }
    void TearDown() override {
        notify_set_sink(nullptr);
        set_window_host(nullptr);
        dsp_reset_for_test();
        io_set_backends_for_test(nullptr, 0);
        sim_reset_for_test();
        settings_defaults();
    }

    // One complete run; returns sum 1 (the microphone, input A).
    std::vector<int32_t> mic_run(const RunSpec& r, double gain0 = 1.0, double gain1 = 1.0) {
        setup(r);
        dsp_gain(0, gain0);
        dsp_gain(1, gain1);
        EXPECT_EQ(dsp_run(0), 0);
        poll_to_end(10 * (r.sweeps + r.skip) + 10);
        std::vector<int32_t> s = sums(0, r.npts);
        dsp_run(1);
        return s;
    }
};

TEST_F(DspSim, InitChoosesTheNamedSimulatedDeviceAndSaysSo) {
    char name[81];
    std::snprintf(name, sizeof name, "%s", dsp_device_name());
    EXPECT_STREQ(name, "Simulated subject");
    EXPECT_EQ(dsp_is_simulated(), 1);
    EXPECT_EQ(g_title, "KEDRO - SIMULATED");
    EXPECT_TRUE(boxes().empty());
}

TEST_F(DspSim, InitHandsTheSettingsInForceToTheSimulator) {
    g_settings.MP_sensitivity = 7.0f;
    g_settings.AD_sensitivity = 5000.0f;
    g_settings.DA2_sensitivity = 1234.0f;
    g_settings.LS1_sensitivity = 3.0f;
    g_settings.NHL_level = 31.0f;
    g_settings.EPA_AGN.index = 0;         // "30"
    ASSERT_EQ(dsp_init(), 0);
    SimConfig c;
    sim_get_config(&c);
    EXPECT_DOUBLE_EQ(c.MP_sensitivity, 7.0);
    EXPECT_DOUBLE_EQ(c.AD_sensitivity, 5000.0);
    EXPECT_DOUBLE_EQ(c.DA2_sensitivity, 1234.0);
    EXPECT_DOUBLE_EQ(c.LS1_sensitivity, 3.0);
    EXPECT_DOUBLE_EQ(c.NHL_level, 31.0);
    EXPECT_DOUBLE_EQ(c.amp_gain, 30000.0);
    EXPECT_EQ(c.fast, 1) << "the [SIMULATOR] constants stay as they were set";
}

// sweeps N with skip 1: N + 1 segments play the stimulus and go into the sums, while sweeps done
// ends at N and dsp_take reports 0 after the (N+1)-th segment; the segment after the run is silent.
TEST_F(DspSim, SkippedSegmentIsPlayedAndSummedButNotCounted) {
    constexpr int N = 5;
    RunSpec r;
    r.npts = 256;
    r.sweeps = N;
    r.skip = 1;
    r.stim1 = click(r.npts, 8000);
    setup(r);
    const int64_t before = std::max<int64_t>(0, sim_presentations(dev));
    ASSERT_EQ(dsp_run(0), 0);
    const Polled p = poll_to_end(100);

    EXPECT_EQ(p.poll_at_zero, N + 1);
    EXPECT_EQ(p.remaining, 0);
    EXPECT_EQ(p.polls, N + 2) << "the device stops once more than skip + sweeps segments completed";
    EXPECT_EQ(dsp_probe().sweeps_done, N);
    EXPECT_EQ(sim_presentations(dev) - before, N + 1);

    // The device is released while the adapter stays marked running: a start is ignored until
    // the stop that the tests always pair with it.
    const DspProbe st = dsp_probe();
    EXPECT_EQ(st.adapter_running, 1);
    EXPECT_EQ(st.device_running, 0);
    EXPECT_EQ(st.has_transfer_buffers, 0);
    EXPECT_EQ(dsp_poll(), 0);
    EXPECT_EQ(dsp_run(0), 1);
    const std::vector<int32_t> skipped = sums(0, r.npts);
    EXPECT_EQ(dsp_run(1), 1);
    EXPECT_EQ(dsp_run(1), 0);

    // The same click summed over N + 1 counted sweeps, and over N.
    r.skip = 0;
    r.sweeps = N + 1;
    const std::vector<int32_t> n_plus_1 = mic_run(r);
    r.sweeps = N;
    const std::vector<int32_t> n_only = mic_run(r);
    ASSERT_GT(peak(n_only), 10000);
    EXPECT_NEAR((double)peak(skipped) / peak(n_plus_1), 1.0, 0.02);
    EXPECT_NEAR((double)peak(skipped) / peak(n_only), (N + 1.0) / N, 0.03);
}

TEST_F(DspSim, OneOutputChannelSilencesOutputTwo) {
    RunSpec r;
    r.npts = 256;
    r.sweeps = 4;
    r.stim2 = click(r.npts, 8000);       // only output 2 carries sound
    const int both = peak(mic_run(r));
    r.out_channels = 1;
    const int one = peak(mic_run(r, 1.0, 1.0));
    ASSERT_GT(both, 10000) << "output 2 reaches the microphone when both are played";
    EXPECT_LT(one, both / 100);
}

// A gain set before its stimulus is written is lost: the write puts it back to 1.0.
TEST_F(DspSim, WritingAStimulusResetsItsGain) {
    RunSpec r;
    r.npts = 256;
    r.sweeps = 4;
    r.stim1 = click(r.npts, 8000);
    const double full = peak(mic_run(r));
    ASSERT_GT(full, 10000);

    struct Case { bool gain_first; double expect; } cases[] = {{true, 1.0}, {false, 0.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain_first ? "gain before the write" : "gain after the write");
        dsp_setup(SweepGeometry{r.npts, r.rate, r.sweeps, 2}, 2, 0, 0);
        std::vector<int16_t> zeros((size_t)r.npts, 0);
        dsp_write(param(DSP_P_STIM2_ADDR), r.npts, zeros.data());
        if (c.gain_first) dsp_gain(0, 0.25);
        dsp_write(param(DSP_P_STIM1_ADDR), r.npts, r.stim1.data());
        if (!c.gain_first) dsp_gain(0, 0.25);
        EXPECT_FLOAT_EQ(dsp_probe().gain[0], (float)c.expect);
        ASSERT_EQ(dsp_run(0), 0);
        poll_to_end(100);
        const double got = peak(sums(0, r.npts));
        dsp_run(1);
        EXPECT_NEAR(got / full, c.expect, 0.03);
    }
}

// A microphone driven far past full scale gives +-8388608 per sweep; 300 sweeps would wrap a
// 32-bit sum, and must stop at its limits instead.
TEST_F(DspSim, SumsStopAtThe32BitLimits) {
    g_settings.MP_sensitivity = 1000.0f;
    ASSERT_EQ(dsp_init(), 0);
    RunSpec r;
    r.npts = 64;
    r.sweeps = 300;
    r.stim1.resize(64);
    for (int i = 0; i < 64; i++) r.stim1[(size_t)i] = (int16_t)std::lround(32767 * std::sin(2 * M_PI * i / 16.0));
    const std::vector<int32_t> s = mic_run(r);
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), INT32_MAX);
    EXPECT_EQ(*std::min_element(s.begin(), s.end()), INT32_MIN);
}

// The whole level chain of the program on the simulated subject: the Tone test's tone made by
// tone_make at Tone_Level dB SPL, played through the adapter, summed from the microphone input
// and read back by the spectrum's level at the tone's bin. Whatever factor any link applies
// (adapter output x65537 and input /256, the sensitivities, the model's pressure and microphone
// scaling, the spectrum's power scale) must cancel so that the level asked for is the level read.
// The tones stay at 500 Hz - 1 kHz, below the simulated ear canal's mild resonance (about +0.8 dB
// at 2 kHz, +2 dB at 3 kHz), which a probe microphone rightly hears.
TEST_F(DspSim, ToneLevelReadsBackThroughTheProgramsOwnChain) {
    struct Case {
        float level_db;
        float freq_hz;
        int rate;
        int npts;
        float ls1;                        // earphone sensitivity, V/Pa (changes the played counts)
        float mp;                         // microphone sensitivity, V/Pa (changes the read counts)
    };
    const Case cases[] = {
        {65, 1000, 32000, 1024, 2.0f, 5.0f}, {40, 500, 32000, 1024, 8.0f, 5.0f},
        {80, 1000, 48000, 2048, 0.5f, 1.0f}, {65, 1000, 44100, 4096, 4.0f, 20.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.level_db << " dB SPL at " << k.freq_hz << " Hz");
        g_settings.Tone_Level = k.level_db;
        g_settings.LS1_sensitivity = k.ls1;
        g_settings.MP_sensitivity = k.mp;
        ASSERT_EQ(dsp_init(), 0);             // the simulator takes the settings in force here
        RunSpec r;
        r.npts = k.npts;
        r.rate = k.rate;
        r.sweeps = 16;
        const SweepGeometry geo{k.npts, k.rate, r.sweeps, 2};
        const double f = bin_frequency(k.freq_hz, geo);
        ASSERT_GT(tone_make(0, (float)f, geo), 10.0);
        r.stim1.assign(stim_buffer(), stim_buffer() + k.npts);
        const std::vector<int32_t> s = mic_run(r);
        std::vector<float> sum(s.begin(), s.end());
        ASSERT_GT(spec_average_power(sum.data(), 1.0f, nullptr, geo,
                                     double(g_settings.MP_sensitivity) * g_settings.AD_sensitivity),
                  0);
        EXPECT_NEAR(spec_level(f, 0), k.level_db, 0.5);
    }
}

TEST_F(DspSim, RateOfTheSimulatedDevice) {
    EXPECT_EQ(dsp_rate(22050), 22050);
    EXPECT_EQ(dsp_probe().rate_hz, 22050);
    EXPECT_EQ(dsp_nearest_rate(30000), 32000);
    // dsp_setup asks for the test's rate and hands the rate in force back.
    EXPECT_EQ(dsp_setup(SweepGeometry{64, 48000, 2, 2}, 2, 0, 0), 48000);
    EXPECT_EQ(dsp_probe().rate_hz, 48000);
}

}  // namespace
