// The adapter on the scripted backend, where the test sets every input word and sees every
// output word: the exact sample arithmetic, the trace and extremes blocks, the device choice,
// failed starts and what touches the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "acquisition/dsp.h"
#include "acquisition/dsp_support.h"
#include "config/settings.h"
#include "tulm/backend.h"
#include "tulm/fake_backend.h"
#include "tulm/sim.h"

using namespace dsp_support;

namespace {

int32_t g_word = 0;                       // input word of every sample, for const_input
int32_t const_input(int, int, int) { return g_word; }
// Segment r, channel 0: 256 * (100 r + i), so the count is 100 r + i; channel 1 its negative.
int32_t ramp_input(int r, int ch, int i) { return (ch == 0 ? 256 : -256) * (100 * r + i); }

class DspFake : public ::testing::Test {
protected:
    void SetUp() override {
        dsp_reset_for_test();
        fake_reset();
        settings_defaults();
        notify_set_sink(capture);
        boxes().clear();
        dsp_memory_map(3);
    }
    void TearDown() override {
        notify_set_sink(nullptr);
        dsp_reset_for_test();
        fake_reset();
        sim_reset_for_test();
        settings_defaults();
    }
    // One fake backend whose device 1 is a 24-bit card, chosen by its number.
    void one_card() {
        fake(0).names = {"x", "M-Audio Delta 1010LT"};
        fake_install(1);
        std::snprintf(g_settings.DSP_code, sizeof g_settings.DSP_code, "2");
        ASSERT_EQ(dsp_init(), 0);
        ASSERT_EQ(dsp_probe().device, 1);
    }
    void run(RunSpec r, int completions = 1000) {
        setup(r);
        fake(0).completions = completions;
        ASSERT_EQ(dsp_run(0), 0);
        poll_to_end(1000);
    }
};

// Output words: stimulus x gain x 65537, truncated toward zero and kept inside 32 bits.
TEST_F(DspFake, OutputWordsOfStimulusAndGain) {
    one_card();
    struct Case { int16_t sample; double gain; int32_t word; } cases[] = {
        {32767, 1.0, 2147450879},
        {-32768, 1.0, INT32_MIN},           // -2147516416 does not fit
        {1000, 0.5, 32768500},
        {-3, 0.5, -98305},                  // -98305.5 truncated toward zero
        {100, 2.0, 6553700},                // gains above 1 are 1
        {-1, 1e-12, 0},                     // gains below 1e-9 are 1e-9
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        RunSpec r;
        r.npts = 8;
        r.sweeps = 1;
        r.stim1 = std::vector<int16_t>(8, c.sample);
        setup(r);
        dsp_gain(0, c.gain);
        fake(0).queued.clear();
        ASSERT_EQ(dsp_run(0), 0);
        ASSERT_GE(fake(0).queued.size(), 1u);
        EXPECT_EQ(fake(0).queued[0].first_out, c.word);
        dsp_run(1);
    }
}

// Output 2 is silent with out_channels 1, and both are silent from the run's total on.
TEST_F(DspFake, SilenceOnOutputTwoAndAfterTheRun) {
    one_card();
    RunSpec r;
    r.npts = 8;
    r.sweeps = 2;
    r.out_channels = 1;
    r.stim1 = std::vector<int16_t>(8, 10);
    r.stim2 = std::vector<int16_t>(8, 1000);
    run(r);
    const std::vector<FakeQueued>& q = fake(0).queued;
    ASSERT_GE(q.size(), 4u);
    for (size_t k = 0; k < q.size(); k++) {
        SCOPED_TRACE(k);
        // Only output 1 counts: 8 samples of 10 x 65537; nothing past segment 1.
        EXPECT_EQ(q[k].sum_abs_out, k < 2 ? 8 * 655370 : 0);
    }
}

// Input words through the factor 1/256 into the sums; the extremes saturate at the 16-bit limits
// (a full-scale artifact must not wrap to a small or negative extreme and pass the RAW check).
TEST_F(DspFake, InputWordsIntoSumsAndExtremes) {
    one_card();
    struct Case { int32_t word; int32_t count; int16_t extreme; } cases[] = {
        {0x7FFFFF00, 8388607, 32767},       // full-scale 24-bit data in a 32-bit container
        {INT32_MIN, -8388608, -32768},
        {256 * 65537, 65537, 32767},        // low 16 bits would read 1
        {256 * 40000, 40000, 32767},        // low 16 bits would read -25536
        {256 * 1234, 1234, 1234},
        {255, 0, 0},                        // truncated toward zero
        {-511, -1, -1},
    };
    fake(0).input_fn = const_input;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        g_word = c.word;
        RunSpec r;
        r.npts = 4;
        r.sweeps = 1;
        run(r);
        EXPECT_EQ(sums(0, 4)[3], c.count);
        EXPECT_EQ(sums(1, 4)[0], c.count);
        const std::vector<int16_t> ext = block(dsp_map().extremes_addr, 4);
        for (int16_t e : ext) EXPECT_EQ(e, c.extreme);
        dsp_run(1);
    }
}

TEST_F(DspFake, SumsSaturateInsteadOfWrapping) {
    one_card();
    fake(0).input_fn = const_input;
    struct Case { int32_t word; int32_t limit; } cases[] = {{0x7FFFFF00, INT32_MAX}, {INT32_MIN, INT32_MIN}};
    for (const Case& c : cases) {
        g_word = c.word;
        RunSpec r;
        r.npts = 2;
        r.sweeps = 300;                     // 300 x 8388607 is far past 2^31
        run(r);
        EXPECT_EQ(dsp_probe().sweeps_done, 300);
        EXPECT_EQ(sums(0, 2)[1], c.limit);
        dsp_run(1);
    }
    // Below the limit nothing is lost: 255 sweeps of 8388607.
    g_word = 0x7FFFFF00;
    RunSpec r;
    r.npts = 2;
    r.sweeps = 255;
    run(r);
    EXPECT_EQ(sums(0, 2)[0], 255 * 8388607);
}

// Every segment, skipped ones included, goes into the sums and the trace; only the counters
// leave the skipped segments out.
TEST_F(DspFake, SkipTraceAndExtremes) {
    one_card();
    fake(0).input_fn = ramp_input;
    RunSpec r;
    r.npts = 10;
    r.sweeps = 3;
    r.skip = 2;
    r.trace_point = 7;
    run(r);
    EXPECT_EQ(dsp_probe().sweeps_done, 3);
    // Segments 0..4: counts 100 r + i.
    const std::vector<int32_t> s1 = sums(0, 10), s2 = sums(1, 10);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(s1[(size_t)i], 1000 + 5 * i);
        EXPECT_EQ(s2[(size_t)i], -(1000 + 5 * i));
    }
    const std::vector<int16_t> trace = block(dsp_map().trace_addr, DSP_TRACE_WORDS);
    for (int k = 0; k < 5; k++) {
        EXPECT_EQ(trace[(size_t)k], 100 * k + 7);
        EXPECT_EQ(trace[(size_t)(128 + k)], -(100 * k + 7));
    }
    EXPECT_EQ(trace[5], 0);
    EXPECT_EQ(block(dsp_map().extremes_addr, 4), (std::vector<int16_t>{409, 0, 0, -409}));
    dsp_run(1);

    // A trace point outside the sweep never advances the trace, so the extremes start afresh
    // with every segment and describe the last one only.
    r.trace_point = 10;
    fake(0).reported = 0;
    run(r);
    EXPECT_EQ(block(dsp_map().extremes_addr, 4), (std::vector<int16_t>{409, 400, -400, -409}));
}

// The device choice from DSP_code on two ALSA-like cards followed by the simulated devices:
// 0 "Generic", 1 "M-Audio Delta 1010LT" (24-bit type), 2 "Simulated subject", 3 "Simulated coupler".
TEST_F(DspFake, DeviceChoiceFromDspCode) {
    fake(0).names = {"Generic", "M-Audio Delta 1010LT"};
    fake(0).type = IO_TYPE_ALSA;
    fake(0).default_dev = 0;
    {
        const io_backend* list[2];
        fake_install(1);
        list[0] = fake_backend(0);
        list[1] = &sim_backend;
        io_set_backends_for_test(list, 2);
    }
    // A simulated device named by its name is served without asking the real backends: only the
    // simulated devices are numbered then (0 and 1), and the fake card is never opened or asked.
    struct Case { const char* code; int device; int simulated; } cases[] = {
        {"", 1, 0},          // "CardDeluxe Analog" is not there: the automatic choice
        {"1", 1, 0},         // device 0 is never taken from the text
        {"0", 1, 0},
        {"Generic", 1, 0},   // a name that finds device 0 falls through as well
        {"2", 1, 0},
        {"delta", 1, 0},
        {"3", 2, 1},         // a simulated device only when named; by number in the full list
        {"Simulated", 0, 1}, // by name: among the simulated devices only
        {"coupler", 1, 1},
        {"delta", 1, 0},     // and back to the full list
        {"nothing-like-it", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::snprintf(g_settings.DSP_code, sizeof g_settings.DSP_code, "%s", c.code);
        EXPECT_EQ(dsp_init(), 0);
        EXPECT_EQ(dsp_probe().device, c.device);
        EXPECT_EQ(dsp_is_simulated(), c.simulated);
        EXPECT_EQ(io_real_devices(-1), c.simulated && c.code[0] > '9' ? 0 : 1);
    }
    EXPECT_TRUE(boxes().empty());
}

// Without a real card the automatic choice has nothing to offer: the library's fallback device 0
// would be the simulated subject, which is never taken unasked. Named, it is used even as device 0.
TEST_F(DspFake, NoDeviceMeansCantInitialize) {
    struct Case { bool with_sim; const char* code; int rc; const char* name; } cases[] = {
        {false, "", 1, ""},
        {false, "Simulated", 1, ""},
        {true, "", 1, ""},
        {true, "nothing-like-it", 1, ""},
        {true, "1", 0, "Simulated subject"},
        {true, "simulated", 0, "Simulated subject"},
        {true, "2", 0, "Simulated coupler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.with_sim ? "sim: " : "none: ") + c.code);
        dsp_reset_for_test();
        notify_set_sink(capture);
        boxes().clear();
        fake(0).names.clear();
        fake_install(1);
        if (c.with_sim) {
            const io_backend* list[1] = {&sim_backend};
            io_set_backends_for_test(list, 1);
        }
        std::snprintf(g_settings.DSP_code, sizeof g_settings.DSP_code, "%s", c.code);
        EXPECT_EQ(dsp_init(), c.rc);
        if (c.rc) {
            ASSERT_EQ(boxes().size(), 1u);
            EXPECT_EQ(boxes()[0], std::vector<std::string>{"Can't initialize DSP."});
        } else {
            EXPECT_TRUE(boxes().empty());
        }
        EXPECT_STREQ(dsp_device_name(), c.name);
    }
}

// Before any device is chosen the INI reader and the rate row still get a table rate.
TEST_F(DspFake, NearestRateBeforeAndAfterADeviceIsChosen) {
    struct Case { int asked; int got; } cases[] = {
        {30000, 32000}, {44000, 44100}, {32000, 32000}, {1000, 4000}, {0, 44100}, {500000, 200000},
    };
    for (const Case& c : cases) EXPECT_EQ(dsp_nearest_rate(c.asked), c.got) << c.asked;
    EXPECT_EQ(dsp_nearest_rate(20000), 20000);
    // Once a device is open, its own rates count: this one offers 22050 Hz only.
    fake(0).names = {"x", "M-Audio Delta 1010LT"};
    fake(0).rate_mask = 1 << 11;
    fake_install(1);
    std::snprintf(g_settings.DSP_code, sizeof g_settings.DSP_code, "2");
    ASSERT_EQ(dsp_init(), 0);
    EXPECT_EQ(dsp_nearest_rate(20000), 20000) << "a closed device offers the whole table";
    EXPECT_EQ(dsp_rate(20000), 22050) << "the fake opens at the nearest rate it has";
    EXPECT_EQ(dsp_nearest_rate(20000), 22050);
}

TEST_F(DspFake, RateInForceLeavesTheDeviceAlone) {
    one_card();
    EXPECT_EQ(dsp_rate(32000), 32000);
    EXPECT_EQ(fake(0).opens, 1);
    const int closes = fake(0).closes;
    EXPECT_EQ(dsp_rate(32000), 32000);
    EXPECT_EQ(fake(0).opens, 1);
    EXPECT_EQ(fake(0).closes, closes);
    EXPECT_EQ(dsp_rate(48000), 48000);
    EXPECT_EQ(fake(0).opens, 2);
    // A refused open leaves no rate in force.
    fake(0).open_rc = 3;
    EXPECT_EQ(dsp_rate(16000), 0);
    EXPECT_EQ(dsp_probe().rate_hz, 0);
}

// A start that fails tells the operator in two lines, leaves the adapter idle and says so to
// the caller, so that no test waits for sweeps that will never come.
int g_allowed = 0;
void* limited_alloc(size_t bytes) { return g_allowed-- > 0 ? calloc(1, bytes) : nullptr; }

TEST_F(DspFake, FailedStartsAreReportedAndLeaveTheAdapterIdle) {
    struct Case {
        const char* what;
        int open_rc, prepare_rc, allowed;
        std::vector<std::string> lines;
    } cases[] = {
        {"open", 7, 0, 100, {"DSP error: can't open I/O device.", "error code = 140"}},
        {"allocation", 0, 0, 3, {"DSP error: can't allocate memory.", "error code = 1"}},
        {"prepare", 0, -1, 100, {"DSP error: can't start I/O device.", "error code = 206"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_reset();
        dsp_reset_for_test();
        notify_set_sink(capture);
        boxes().clear();
        one_card();
        RunSpec r;
        r.sweeps = 3;
        setup(r);
        fake(0).open_rc = c.open_rc;
        fake(0).prepare_rc = c.prepare_rc;
        fake(0).completions = 100;
        g_allowed = c.allowed;
        dsp_set_allocator_for_test(limited_alloc);
        EXPECT_EQ(dsp_run(0), -1);
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0], c.lines);
        const DspProbe p = dsp_probe();
        EXPECT_EQ(p.adapter_running, 0);
        EXPECT_EQ(p.device_running, 0);
        EXPECT_EQ(p.has_transfer_buffers, 0);
        EXPECT_EQ(dsp_running(), 0);
        EXPECT_EQ(dsp_poll(), 0);
        EXPECT_EQ(io_dev_record(1), nullptr) << "the device is not left open";
    }
}

// A device lost during a run ends it: the operator is told through the message hook, the adapter
// goes idle with the device released, and a test waiting for its sweeps stops waiting. Started
// again on the device that came back, a run goes through.
TEST_F(DspFake, LostDeviceEndsTheRunAndTellsTheOperator) {
    one_card();
    RunSpec r;
    r.sweeps = 20000;
    setup(r);
    fake(0).lose_after = 5;
    fake(0).completions = 5;
    ASSERT_EQ(dsp_run(0), 0);
    const int closes = fake(0).closes;
    // Waits the way a test waits for its sweeps, but gives up (and fails) after many polls.
    int16_t left = 1;
    int polls = 0;
    while (dsp_running() && left > 0) {
        ASSERT_LT(++polls, 10000) << "the run never ended";
        if (dsp_poll() > 0) dsp_take(&left);
    }
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], (std::vector<std::string>{"DSP error: I/O device lost.", "error code = 501"}));
    const DspProbe p = dsp_probe();
    EXPECT_EQ(p.sweeps_done, 5);
    EXPECT_EQ(p.adapter_running, 0);
    EXPECT_EQ(p.device_running, 0);
    EXPECT_EQ(p.has_transfer_buffers, 0);
    EXPECT_EQ(fake(0).closes, closes + 1);
    const size_t asked = fake(0).done_asked.size();
    EXPECT_EQ(dsp_poll(), p.new_sweeps);      // nothing more is asked of the device
    EXPECT_EQ(fake(0).done_asked.size(), asked);

    fake(0).lose_after = -1;
    r.sweeps = 3;
    setup(r);
    fake(0).completions = 1000;
    ASSERT_EQ(dsp_run(0), 0);
    poll_to_end(1000);
    EXPECT_EQ(dsp_probe().sweeps_done, 3);
    EXPECT_EQ(boxes().size(), 1u);
}

TEST_F(DspFake, EmptyBlockDoesNotStart) {
    one_card();
    RunSpec r;
    r.sweeps = 0;
    setup(r);
    EXPECT_EQ(dsp_run(0), -1);
    EXPECT_EQ(dsp_running(), 0);
    EXPECT_EQ(fake(0).starts, 0);
}

TEST_F(DspFake, MemoryMapsAndParameterBlock) {
    EXPECT_EQ(dsp_memory_map(0), 3);
    EXPECT_EQ(dsp_memory_map(5), 3);
    EXPECT_EQ(dsp_memory_map(1), 1);
    EXPECT_EQ(dsp_map().param_addr, 0xFF00);
    EXPECT_EQ(dsp_memory_map(3), 3);
    EXPECT_EQ(dsp_map().trace_addr, 0x18200);

    dsp_set_trace_point(33);
    dsp_setup(SweepGeometry{1024, 0, 20, 2}, 2, 1, 1);    // no rate: the device is left alone
    const int expect[DSP_PARAM_WORDS] = {2, 1024, 20, 1024, 1024 + 8192, 16384, 32768, 3, 33, 1, 1};
    for (int w = 0; w < DSP_PARAM_WORDS; w++) EXPECT_EQ(param(w), expect[w]) << "word " << w;

    // Words past the end of DSP memory are neither written nor read.
    const int16_t in[4] = {1, 2, 3, 4};
    dsp_write(dsp_map().size_words - 2, 4, in);
    int16_t out[4] = {9, 9, 9, 9};
    dsp_read(dsp_map().size_words - 2, 4, out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
}

// The device runs at the rate of the test's geometry: a device that nothing has opened yet is
// opened at that rate by dsp_setup, so the run that follows cannot start at the library's default
// while its stimuli were made for another rate; the same geometry again does not reopen it.
TEST_F(DspFake, SetupOpensTheDeviceAtTheGeometrysRate) {
    one_card();
    ASSERT_EQ(dsp_probe().rate_hz, 0);
    const SweepGeometry g{64, 32000, 2, 2};
    EXPECT_EQ(dsp_setup(g, 2, 0, 0), 32000);
    EXPECT_EQ(dsp_probe().rate_hz, 32000);
    const int opens = fake(0).opens;
    EXPECT_EQ(dsp_setup(g, 2, 0, 1), 32000);
    EXPECT_EQ(fake(0).opens, opens);
    fake(0).completions = 1000;
    ASSERT_EQ(dsp_run(0), 0);
    poll_to_end(1000);
    EXPECT_EQ(dsp_probe().rate_hz, 32000) << "the run kept the test's rate";
    dsp_run(1);
}

// A block whose addresses leave DSP memory would make the routines write past it.
TEST_F(DspFake, BlockOutsideMemoryIsRefused) {
    one_card();
    dsp_memory_map(1);                      // base 0xC400: the data area of dsp_setup is outside
    dsp_setup(SweepGeometry{64, 0, 2, 2}, 2, 0, 0);
    EXPECT_EQ(dsp_run(0), -1);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0][0], "DSP error: data area outside DSP memory.");
    EXPECT_EQ(fake(0).opens, 0);
}

}  // namespace

namespace {

// A number beyond the last device is the operator's choice; the start says what went wrong.
TEST_F(DspFake, DeviceNumberBeyondTheLastFailsAtTheStart) {
    fake(0).names = {"x", "M-Audio Delta 1010LT"};
    fake_install(1);
    std::snprintf(g_settings.DSP_code, sizeof g_settings.DSP_code, "9");
    ASSERT_EQ(dsp_init(), 0);
    RunSpec r;
    r.rate = 0;                             // no rate change: nothing opens before the start
    setup(r);
    EXPECT_EQ(dsp_run(0), -1);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], (std::vector<std::string>{"DSP error: can't open I/O device.", "error code = 1"}));
    EXPECT_EQ(dsp_running(), 0);
}

}  // namespace

namespace {

// The About box shows the card's name; a long one is cut at 80 characters, not one earlier.
TEST_F(DspFake, DeviceNameKeepsUpToEightyCharacters) {
    const std::string long_name = "M-Audio Delta 1010LT " + std::string(100, 'x');
    struct Case { size_t length; } cases[] = {{21}, {79}, {80}, {81}, {121}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        dsp_reset_for_test();
        fake_reset();
        fake(0).names = {"x", long_name.substr(0, c.length)};
        fake_install(1);
        std::snprintf(g_settings.DSP_code, sizeof g_settings.DSP_code, "2");
        ASSERT_EQ(dsp_init(), 0);
        EXPECT_EQ(std::string(dsp_device_name()), long_name.substr(0, std::min<size_t>(c.length, 80)));
    }
}

}  // namespace

namespace {

// A start that fails, whichever step refused it, leaves the adapter idle with the sweep counts
// of the run before: polling services nothing and reports the same new sweeps.
TEST_F(DspFake, FailedStartKeepsTheSweepCountsOfTheRunBefore) {
    struct Case { const char* what; int open_rc, prepare_rc; } cases[] = {
        {"open", 7, 0},
        {"prepare", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_reset();
        dsp_reset_for_test();
        notify_set_sink(capture);
        one_card();
        RunSpec r;
        r.sweeps = 3;
        setup(r);
        fake(0).completions = 100;
        ASSERT_EQ(dsp_run(0), 0);
        while (dsp_probe().device_running) dsp_poll();   // no dsp_take: the 3 sweeps stay new
        ASSERT_EQ(dsp_poll(), 3);
        dsp_run(1);
        fake(0).open_rc = c.open_rc;
        fake(0).prepare_rc = c.prepare_rc;
        EXPECT_EQ(dsp_run(0), -1);
        EXPECT_EQ(dsp_poll(), 3);
        EXPECT_EQ(dsp_probe().sweeps_done, 3);
        int16_t left = -1;
        dsp_take(&left);
        EXPECT_EQ(left, 0);
    }
}

}  // namespace

namespace {

// A block rewritten during a run: out_channels and sweeps act on the segments filled and counted
// afterwards, while the stimulus addresses and the run's length stay those of the start.
TEST_F(DspFake, BlockRewrittenDuringARun) {
    one_card();
    RunSpec r;
    r.npts = 8;
    r.sweeps = 4;
    r.stim1 = std::vector<int16_t>(8, 10);
    r.stim2 = std::vector<int16_t>(8, 1000);
    setup(r);
    fake(0).completions = 1;
    ASSERT_EQ(dsp_run(0), 0);
    dsp_poll();                             // segment 0 back, segment 2 filled and queued
    ASSERT_EQ(fake(0).queued.size(), 3u);

    // Stimulus set 1 (zeros), one output, more sweeps, at the run's rate.
    dsp_setup(SweepGeometry{8, r.rate, 6, 2}, 1, 0, 1);
    fake(0).completions = 100;
    poll_to_end(100);

    const int64_t both = 8 * (10 + 1000) * 65537LL, one = 8 * 10 * 65537LL;
    const std::vector<FakeQueued>& q = fake(0).queued;
    ASSERT_GE(q.size(), 6u);
    const int64_t want[6] = {both, both, both, one, 0, 0};
    for (size_t k = 0; k < 6; k++) EXPECT_EQ(q[k].sum_abs_out, want[k]) << "segment " << k;
    // The input counted on past the 4 played segments until the poll that saw the run's
    // length exceeded; the remaining count then says nothing is left.
    EXPECT_EQ(dsp_probe().sweeps_done, 5);
    int16_t left = -1;
    dsp_take(&left);
    EXPECT_EQ(left, 0);
}

}  // namespace
