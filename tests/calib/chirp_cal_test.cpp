// The chirp calibration: the transfer table, the events of its acquisition loop, and whole
// calibrations on the simulated subject in fast mode, driven by keys and clicks pushed at known
// transfers. After an accepted calibration a tone asked at 60 dB SPL must read 60 dB SPL on the
// microphone; a rejected or aborted one must leave the levels as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "acquisition/buffers.h"
#include "acquisition/dsp.h"
#include "calib/cal_file.h"
#include "calib/check_fit.h"
#include "calib/chirp_cal.h"
#include "config/notify.h"
#include "config/settings.h"
#include "config/units.h"
#include "files/token_file.h"
#include "engine/artifact_check.h"
#include "scope/panels.h"
#include "scope/plot.h"
#include "screen/ui_fixture.h"
#include "signal/spectrum.h"
#include "stimuli/synthesis.h"
#include "support/temp_dir.h"
#include "tulm/backend.h"
#include "tulm/sim.h"

// ---- the transfer table ------------------------------------------------------------------------

TEST(ChirpCalTransfer, ResponseOverChirpTimesGainOverTheBinsAskedOnly) {
    const float response[4] = {0.0f, 20.0f, 5.0f, 8.0f};
    const float chirp[4] = {2.0f, 2.0f, 0.0f, 4.0f};
    struct Case { double gain; float want[4]; };
    const Case cases[] = {
        {1.0, {0.0f, 10.0f, 0.0f, 2.0f}},            // no chirp energy in bin 2: no measurement
        {0.25, {0.0f, 40.0f, 0.0f, 8.0f}},           // a softer chirp means a larger transfer
        {0.0, {0.0f, 0.0f, 0.0f, 0.0f}},             // nothing was played
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain);
        float table[6] = {-1, -1, -1, -1, -1, -1};
        EXPECT_EQ(cal_transfer_table(response, chirp, 4, c.gain, table), 4);
        for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(table[k], c.want[k]) << k;
        // Only the meaningful bins are written: what lies beyond is not the caller's table.
        EXPECT_EQ(table[4], -1.0f);
        EXPECT_EQ(table[5], -1.0f);
    }
    float table[1] = {-1};
    EXPECT_EQ(cal_transfer_table(response, chirp, 0, 1.0, table), 0);
    EXPECT_EQ(cal_transfer_table(nullptr, chirp, 1, 1.0, table), 0);
    EXPECT_EQ(table[0], -1.0f);
}

// ---- the events of the acquisition loop -----------------------------------------------------------

TEST(ChirpCalEvents, KeysAndTheTwoStatusRows) {
    // A status panel from x 500 to 630, top 200, rows 16 pixels high: row 1 is y 216..231,
    // row 2 y 232..247.
    struct Case { int event, x, y; CalEventAction want; };
    const Case cases[] = {
        {27, 0, 0, CAL_EVENT_ABORT},
        {3, 0, 0, CAL_EVENT_ABORT},
        {MOUSE_LEFT, 560, 216, CAL_EVENT_FINISH},
        {MOUSE_LEFT, 560, 231, CAL_EVENT_FINISH},
        {MOUSE_LEFT, 560, 232, CAL_EVENT_ABORT},
        {MOUSE_LEFT, 560, 247, CAL_EVENT_ABORT},
        {MOUSE_LEFT, 560, 215, CAL_EVENT_IGNORE},    // the panel's top row holds no command
        {MOUSE_LEFT, 560, 248, CAL_EVENT_IGNORE},
        {MOUSE_LEFT, 400, 220, CAL_EVENT_IGNORE},    // left of the panel
        {MOUSE_LEFT, 640, 220, CAL_EVENT_IGNORE},    // right of it
        {MOUSE_RIGHT, 560, 220, CAL_EVENT_OTHER},
        {KEY_RIGHT, 0, 0, CAL_EVENT_OTHER},
        {KEY_HOME, 0, 0, CAL_EVENT_OTHER},
        {13, 0, 0, CAL_EVENT_OTHER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.event << " at " << c.x << "," << c.y);
        EXPECT_EQ(cal_event_action(c.event, c.x, c.y, 500, 200, 630, 16), c.want);
    }
}

// ---- calibrations on the simulated subject ---------------------------------------------------------

namespace {

std::vector<std::string>& notices() {
    static std::vector<std::string> n;
    return n;
}
void record_notice(const Notice& n) {
    for (int i = 0; i < n.count; i++) notices().emplace_back(n.lines[i]);
}
bool told(const char* line) {
    for (const std::string& s : notices())
        if (s == line) return true;
    return false;
}

// What the next transfers trigger: at transfer `at` (counted over the whole calibration) the
// events are pushed; `unplug_at` pulls the device out.
struct Script {
    int at = 0;
    std::vector<int> events;
    bool click_row = false;      // push a move onto status row `row` and a left click instead
    int row = 0;
    int unplug_at = 0;
    int accept_after_pairs = 0;  // push this answer when the pairs seen reach accept_after_pairs
    int answer = 0;
};
Script g_script;
int g_transfers = 0;             // over the whole calibration
int g_pairs_seen = 0;

void push_row_click(int row) {
    const Panel& p = *screen_panel(PANEL_STATUS);
    fifo_push_move((p.left + p.right) / 2, p.top + row * screen_metrics.row_height + 2);
    fifo_push_event(MOUSE_LEFT);
}

void observe(int transfers, int pairs) {
    static int last_pairs = 0;
    if (transfers == 1) last_pairs = 0;
    ++g_transfers;
    if (pairs > last_pairs) g_pairs_seen += pairs - last_pairs;
    last_pairs = pairs;
    if (g_transfers == g_script.at) {
        if (g_script.click_row) push_row_click(g_script.row);
        for (int e : g_script.events) fifo_push_event(e);
    }
    if (g_transfers == g_script.unplug_at) sim_unplug_for_test(dsp_probe().device);
    if (g_script.accept_after_pairs && g_pairs_seen == g_script.accept_after_pairs)
        fifo_push_event(g_script.answer);
}

}  // namespace

class ChirpCal : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_TRUE(dir.ok());
        ASSERT_EQ(buffers_alloc([](size_t bytes) { return std::calloc(1, bytes); }), 0);
        dsp_reset_for_test();
        sim_reset_for_test();
        static const io_backend* const list[1] = {&sim_backend};
        io_set_backends_for_test(list, 1);
        SimConfig c;
        sim_config_defaults(&c);
        c.fast = 1;
        sim_set_config(&c);
        // examples/demo.ini's calibration constants, In-the-Ear.
        settings_defaults();
        Settings& s = g_settings;
        std::snprintf(s.DSP_code, sizeof s.DSP_code, "Simulated");
        s.MP_channel = 0;
        s.MP_sensitivity = 5.0f;
        s.AD_sensitivity = 9400;
        s.DA1_sensitivity = s.DA2_sensitivity = 1700;
        s.LS1_sensitivity = s.LS2_sensitivity = 2.0f;
        s.MAX_level = 78.7f;
        s.NHL_level = 35;
        s.rate = 32000;
        s.size = 1024;
        s.cal_swps = 20;
        s.cal_atten = 11.5f;
        s.calibration_type.index = 1;
        dsp_memory_map(3);
        layout_screen();
        plot_reset_for_test();
        display_units_reset_for_test();
        stim_reset_for_test();
        cal_file_reset_for_test();
        chirp_cal_reset_for_test();
        chirp_cal_set_observer_for_test(observe);
        notify_set_sink(record_notice);
        notices().clear();
        g_script = Script{};
        g_transfers = 0;
        g_pairs_seen = 0;
        ASSERT_EQ(dsp_init(), 0);
        stim_setup();
        set_display_units(DISPLAY_PASCALS);
        geometry = dsp_test_geometry(s.size, s.rate, s.cal_swps);
    }
    void TearDown() override {
        notify_set_sink(nullptr);
        chirp_cal_set_observer_for_test(nullptr);
        chirp_cal_reset_for_test();
        cal_file_reset_for_test();
        dsp_run(1);
        dsp_reset_for_test();
        io_set_backends_for_test(nullptr, 0);
        sim_reset_for_test();
        spectrum_reset_for_test();
        plot_reset_for_test();
        stim_reset_for_test();
        settings_defaults();
        UiTest::TearDown();
    }

    // A tone burst lasting the whole sweep at `level` dB SPL on output 1, its attenuation from
    // stim_level_atten, played for 8 sweeps; returns the level the microphone reads at f.
    double tone_read_back(float f_hz, float level) {
        const SweepGeometry g = dsp_test_geometry(geometry.points, geometry.rate_hz, 8);
        StimulusParams& p = g_stim.p;
        p.type[0] = STIM_TONE_BURST;
        p.type[1] = STIM_NONE;
        p.window[0] = 0;
        p.frequency[0] = f_hz;
        p.level[0] = level;
        p.start[0] = 0.0f;
        p.duration[0] = 1000.0f * g.points / g.rate_hz;
        stim_level_atten(0);
        stim_load(g);
        int16_t remaining = 1;
        while (dsp_running() && remaining > 0)
            if (dsp_poll() > 0) dsp_take(&remaining);
        if (remaining > 0) return -999.0;
        std::vector<float> sum(static_cast<size_t>(g.points));
        calib_read_microphone(g, sum.data());
        dsp_run(1);
        const double cpp = double(g_settings.MP_sensitivity) * g_settings.AD_sensitivity;
        if (spec_average_power(sum.data(), 1.0f, nullptr, g, cpp) <= 0) return -999.0;
        return spec_level(f_hz, 0);
    }
    // The attenuation stim_level_atten gives a 1000 Hz tone burst at 60 dB SPL on output 1.
    static float tone_attenuation() {
        g_stim.p.type[0] = STIM_TONE_BURST;
        g_stim.p.frequency[0] = 1000.0f;
        g_stim.p.level[0] = 60.0f;
        stim_level_atten(0);
        return g_stim.p.attenuation[0];
    }

    TempDir dir;
    SweepGeometry geometry{};
};

TEST_F(ChirpCal, AcceptedCalibrationMakesTonesReadTheirLevelInTheEar) {
    g_script.accept_after_pairs = 2;              // after channel 2's pair: yes
    g_script.answer = 'y';
    ASSERT_TRUE(chirp_calibrate(geometry)) << (notices().empty() ? "" : notices().front()) << " pairs "
                                           << g_pairs_seen << " transfers " << g_transfers;
    EXPECT_STREQ(cal_file_name(), "out.cal");
    EXPECT_EQ(g_pairs_seen, 2);
    EXPECT_TRUE(notices().empty()) << notices().front();

    // Both tables cover the N/2 meaningful bins; output and microphone sensitivities alone give
    // 5 * 9400 / (1700 * 2) = 13.8 counts per count, which the ear canal colours mildly.
    for (int c = 0; c < 2; c++) {
        int32_t bins = 0;
        const float* t = cal_pending_table(c, &bins);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(bins, 512);
        EXPECT_NEAR(t[32], 13.8, 13.8 * 0.5) << "channel " << c + 1;
    }

    const float fs[] = {500.0f, 1000.0f, 2000.0f, 4000.0f};
    for (float f : fs) {
        const double read = tone_read_back(f, 60.0f);
        std::printf("in the ear after the chirp calibration: %4.0f Hz asked 60.0 dB SPL, read %.2f dB SPL"
                    " (attenuation %.2f dB)\n", double(f), read, double(g_stim.p.attenuation[0]));
        EXPECT_NEAR(read, 60.0, 1.0) << f << " Hz";
        // Closer than that: each chirp transfer also sums the leading segment the adapter skips,
        // and a table that counts it reads 0.4 dB (21 / 20) too soft.
        EXPECT_NEAR(read, 60.0, 0.2) << f << " Hz";
    }

    // "out.cal": two records, each the response summed over 2 * cal_swps sweeps.
    TokenFile* tf = tf_open_abr("out.cal", false);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(tf->params.nrec, 2);
    EXPECT_EQ(tf->params.npts, 1024);
    std::vector<int16_t> rec(1024);
    for (int r = 1; r <= 2; r++) {
        ASSERT_GT(tf_get_record(tf, rec.data(), rec.size(), r), 0);
        EXPECT_EQ(tf->desc.sweeps, 40);
        EXPECT_GT(tf->desc.sample_peak, 0) << "record " << r;
    }
    tf_close(tf);
}

// The tables reach the stimuli on "Accept" only: a calibration answered no, or ended by any of
// the abort events, leaves the Cavity rule (MAX_level - level) in force and writes no "out.cal".
TEST_F(ChirpCal, RejectedOrAbortedCalibrationChangesNothing) {
    struct Case {
        const char* what;
        Script script;
        bool aborted;            // "Calibration has been aborted" told
    };
    Script no;
    no.accept_after_pairs = 2;
    no.answer = 'n';
    Script esc_in_channel_2;     // transfers 1, 2 are channel 1's pair, 3 is channel 2's first
    esc_in_channel_2.at = 3;
    esc_in_channel_2.events = {27};
    Script ctrl_c;
    ctrl_c.at = 1;
    ctrl_c.events = {3};
    Script second_row;
    second_row.at = 3;
    second_row.click_row = true;
    second_row.row = 2;
    Script first_row_before_a_pair;   // "finish now" with nothing measured yet
    first_row_before_a_pair.at = 1;
    first_row_before_a_pair.click_row = true;
    first_row_before_a_pair.row = 1;
    Script unplugged;
    unplugged.unplug_at = 3;
    const Case cases[] = {
        {"answered no", no, false},
        {"Esc during channel 2", esc_in_channel_2, true},
        {"^C during channel 1", ctrl_c, true},
        {"second status row", second_row, true},
        {"first status row before a pair", first_row_before_a_pair, true},
        {"device lost", unplugged, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notices().clear();
        g_script = c.script;
        g_transfers = 0;
        g_pairs_seen = 0;
        std::remove("out.cal");
        events_reset_for_test();
        fifo_source_install();
        if (dsp_init() != 0) ADD_FAILURE() << "no device";
        EXPECT_FALSE(chirp_calibrate(geometry));
        EXPECT_STREQ(cal_file_name(), "");
        EXPECT_EQ(told("Calibration has been aborted"), c.aborted);
        EXPECT_FALSE(std::ifstream("out.cal").good());
        EXPECT_NEAR(tone_attenuation(), 78.7f - 60.0f, 1e-4) << "a table was installed";
        dsp_reset_for_test();
        sim_reset_for_test();
        SimConfig sc;
        sim_config_defaults(&sc);
        sc.fast = 1;
        sim_set_config(&sc);
    }
}

// An aborted calibration after an accepted one keeps the accepted tables.
TEST_F(ChirpCal, AbortKeepsTheTablesAcceptedBefore) {
    g_script.accept_after_pairs = 2;
    g_script.answer = 'y';
    ASSERT_TRUE(chirp_calibrate(geometry));
    const float accepted = tone_attenuation();
    ASSERT_GT(std::fabs(accepted - (78.7f - 60.0f)), 0.05f);
    g_script = Script{};
    g_script.at = 3;
    g_script.events = {27};
    g_transfers = 0;
    g_pairs_seen = 0;
    EXPECT_FALSE(chirp_calibrate(geometry));
    EXPECT_FLOAT_EQ(tone_attenuation(), accepted);
}

// cal_acquire itself over three pairs: a first-row click ends it with the pairs completed so far
// kept and counted (a half pair is dropped); the second row and Esc abort; a limit key moves the
// artifact limit and acquisition goes on.
TEST_F(ChirpCal, AcquireEndsKeepsOrAbortsAsTheEventSays) {
    struct Case {
        const char* what;
        int at;
        int event;           // 0: a click on status row `row`
        int row;
        int want_transfers;  // negative: the complement
        int want_pairs;
    };
    const Case cases[] = {
        {"first row mid second pair", 3, 0, 1, 3, 1},
        {"first row after two pairs", 4, 0, 1, 4, 2},
        {"second row mid second pair", 3, 0, 2, ~3, 1},
        {"Esc mid second pair", 3, 27, 0, ~3, 1},
        {"a limit key", 1, KEY_RIGHT, 0, 6, 3},
        {"a click outside both rows", 1, 0, 5, 6, 3},
    };
    const float limit = g_settings.limit;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_settings.limit = limit;
        g_script = Script{};
        g_script.at = c.at;
        if (c.event) g_script.events = {c.event};
        else {
            g_script.click_row = true;
            g_script.row = c.row;
        }
        g_transfers = 0;
        g_stim.p.type[0] = STIM_CHIRP;
        g_stim.p.type[1] = STIM_NONE;
        g_stim.p.attenuation[0] = g_stim.p.attenuation[1] = 11.5f;
        stim_load(geometry);
        std::fill(g_buffers.average, g_buffers.average + AVERAGE_FLOATS, 0.0f);
        int pairs = -1;
        EXPECT_EQ(cal_acquire(geometry, 3, &pairs), c.want_transfers);
        EXPECT_EQ(pairs, c.want_pairs);
        // Each pair's halves are in the accumulators: the chirp's response, not silence.
        float peak = 0.0f;
        for (int k = 0; k < geometry.points; k++) peak = std::max(peak, std::fabs(g_buffers.average[32768 + k]));
        EXPECT_GT(peak, 1000.0f * c.want_pairs);
        if (c.event == KEY_RIGHT) {
            const int32_t t = artifact_threshold_counts(limit, g_settings.AD_sensitivity) + ARTIFACT_T_STEP;
            EXPECT_FLOAT_EQ(g_settings.limit, artifact_limit_mv(t, g_settings.AD_sensitivity));
        } else {
            EXPECT_FLOAT_EQ(g_settings.limit, limit);
        }
    }
}
