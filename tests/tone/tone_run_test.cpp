// The Tone test running on the simulated 2-cc coupler in fast mode, driven through its form with
// scripted keys: which output plays, what the level panel reads (also for a one-buffer pass),
// space clearing the waveform panel until the next set, the xrun count, and a device lost under
// the running tone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "acquisition/dsp.h"
#include "acquisition/dsp_support.h"
#include "config/notify.h"
#include "config/settings.h"
#include "config/units.h"
#include "scope/panels.h"
#include "scope/plot.h"
#include "screen/ui_fixture.h"
#include "signal/spectrum.h"
#include "stimuli/synthesis.h"
#include "tone/tone.h"
#include "tulm/backend.h"
#include "tulm/sim.h"

namespace {

std::vector<std::string>& notices() {
    static std::vector<std::string> n;
    return n;
}
void record_notice(const Notice& n) {
    for (int i = 0; i < n.count; i++) notices().emplace_back(n.lines[i]);
}

// What the observer saw, set by set.
struct SetSeen {
    int segments;                            // segments the set averaged
    double spectral_db;                      // the level panel's second line
    int trace_pixels;                        // trace-coloured pixels in the waveform panel
};
std::vector<SetSeen>& seen() {
    static std::vector<SetSeen> s;
    return s;
}
int g_stop_after = 3;                        // sets before the observer presses Esc
int g_unplug_at = 0;                         // set at which the device goes away (0: never)
int g_cleared_pixels = -1;                   // trace pixels when the key after space arrived

int trace_pixels() {
    flush_lines();
    const Panel* p = screen_panel(PANEL_WAVEFORM);
    int n = 0;
    for (int y = p->top + 1; y < p->bottom; y++)
        for (int x = p->left + 1; x < p->right; x++)
            n += get_pixel(x, y) == display_colours[24];
    return n;
}

// The level panel's " %-5.1f dBSPL " line, the last one written.
double spectral_line() {
    const auto& t = drawn_texts();
    for (auto it = t.rbegin(); it != t.rend(); ++it) {
        const std::string& s = it->text;
        if (s.size() > 7 && s.compare(s.size() - 7, 7, " dBSPL ") == 0) return std::atof(s.c_str());
    }
    return -999;
}

void observe(int sets_shown, int segments, const float*, int) {
    seen().push_back({segments, spectral_line(), trace_pixels()});
    if (sets_shown == g_unplug_at) sim_unplug_for_test(dsp_probe().device);
    if (sets_shown >= g_stop_after) fifo_push_event(27);
}

// After space: 'x' is ignored by the tone, and when it arrives the space has been handled.
int watch_keys(int code) {
    if (code == 'x') g_cleared_pixels = trace_pixels();
    return code;
}

class ToneRun : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        dsp_support::use_fast_simulator();
        settings_defaults();
        std::snprintf(g_settings.DSP_code, sizeof g_settings.DSP_code, "coupler");
        dsp_memory_map(3);
        layout_screen();
        plot_reset_for_test();
        display_units_reset_for_test();
        tone_reset_for_test();
        tone_set_observer_for_test(observe);
        notify_set_sink(record_notice);
        notices().clear();
        seen().clear();
        g_stop_after = 3;
        g_unplug_at = 0;
        g_cleared_pixels = -1;
    }
    void TearDown() override {
        notify_set_sink(nullptr);
        tone_reset_for_test();
        dsp_reset_for_test();
        io_set_backends_for_test(nullptr, 0);
        sim_reset_for_test();
        spectrum_reset_for_test();
        plot_reset_for_test();
        settings_defaults();
        UiTest::TearDown();
    }
    // The Tone test from its menu entry: "Start Tone" (S); the observer's Esc stops the tone, and
    // the form closes when the scripted input has run dry.
    static void run_tone_test(EventHook hook = nullptr) {
        // Input afresh: the run before ended its form by running the input dry.
        events_reset_for_test();
        fifo_source_install();
        menu_reset_for_test();
        set_event_hook(hook);
        keys({'S'});
        tone_test();
    }
    static std::vector<int16_t> stimulus(int which, int n) {
        int16_t w[DSP_PARAM_WORDS];
        dsp_read(dsp_map().param_addr, DSP_PARAM_WORDS, w);
        std::vector<int16_t> s((size_t)n);
        dsp_read((uint16_t)w[which == 0 ? DSP_P_STIM1_ADDR : DSP_P_STIM2_ADDR], n, s.data());
        return s;
    }
};

int peak(const std::vector<int16_t>& v) {
    int m = 0;
    for (int16_t x : v) m = std::max(m, std::abs((int)x));
    return m;
}

TEST_F(ToneRun, ChannelBPlaysOnOutput2WithOutput1Silent) {
    g_settings.Tone_Freq = 1003;                 // becomes 1000 Hz, 32 cycles per buffer
    g_settings.DA2_sensitivity = 850;            // output 2's own sensitivities make its level
    g_settings.LS2_sensitivity = 4.0f;
    tone_channel()->index = 1;
    g_stop_after = 2;
    run_tone_test();

    EXPECT_FLOAT_EQ(g_settings.Tone_Freq, 1000.0f);
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(peak(stimulus(0, 1024)), 0) << "output 1 plays";
    // 65 dB SPL = 0.0356 Pa RMS: 0.0503 Pa peak x 4 V/Pa x 850 counts/V = 171 counts, played as
    // the full-scale tone times output 2's gain.
    EXPECT_EQ(peak(stimulus(1, 1024)), 32767);
    EXPECT_NEAR(peak(stimulus(1, 1024)) * dsp_probe().gain[1], 171.0, 0.1);
    for (const SetSeen& s : seen()) EXPECT_NEAR(s.spectral_db, 65.0, 0.5);
    EXPECT_EQ(dsp_running(), 0) << "the transfer is stopped when the form closes";
    EXPECT_TRUE(notices().empty());
}

// The first set of a tone also holds the leading segment the adapter skips as a sweep but adds
// into the sums; divided by the sweeps alone a one-buffer pass would read 6 dB high.
TEST_F(ToneRun, EverySetIsDividedByWhatItSummed) {
    struct Case { float duration_s; int first, later; };
    const Case cases[] = {{0.032f, 2, 1}, {0.992f, 32, 31}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration_s);
        seen().clear();
        g_settings.tone_duration = c.duration_s;
        run_tone_test();
        ASSERT_EQ(seen().size(), 3u);
        EXPECT_EQ(seen()[0].segments, c.first);
        EXPECT_EQ(seen()[1].segments, c.later);
        for (const SetSeen& s : seen()) EXPECT_NEAR(s.spectral_db, 65.0, 0.5);
    }
}

// The coupler passes the earphone's pressure unchanged, so the spectrum of a 1 kHz tone at 65 dB SPL
// shows the tone and nothing else within 60 dB of it: no harmonic made by the synthesis, the
// simulated path or the spectrum itself.
TEST_F(ToneRun, TheCouplerToneHasNoLineWithin60dB) {
    struct Lines {
        static std::vector<double>& worst() {
            static std::vector<double> w;
            return w;
        }
        static void at_set(int sets_shown, int segments, const float* sum, int n) {
            observe(sets_shown, segments, sum, n);
            // The set's own spectrum (the screen's buffer holds the plotted levels by now), in
            // dB SPL at the microphone; every bin from 125 Hz to 10 kHz but the tone's.
            std::vector<float> x(sum, sum + n);
            const SweepGeometry g{n, g_settings.tone_rate, segments, 2};
            spec_average_power(x.data(), 1.0f, nullptr, g,
                               double(g_settings.MP_sensitivity) * g_settings.AD_sensitivity);
            const double tone = spec_level(1000.0, 0);
            double top = -200.0;
            for (double f = 125.0; f <= 10000.0; f += 31.25)
                if (std::fabs(f - 1000.0) > 1.0) top = std::max(top, spec_level(f, 0));
            EXPECT_NEAR(tone, 65.0, 0.5);
            worst().push_back(tone - top);
        }
    };
    Lines::worst().clear();
    g_settings.Tone_Freq = 1000;
    g_settings.Tone_Level = 65;
    tone_set_observer_for_test(Lines::at_set);
    run_tone_test();
    ASSERT_EQ(seen().size(), 3u);
    for (const SetSeen& s : seen()) EXPECT_NEAR(s.spectral_db, 65.0, 0.5);
    for (double margin : Lines::worst()) EXPECT_GT(margin, 60.0) << "a line within " << margin << " dB of the tone";
}

TEST_F(ToneRun, SpaceClearsTheWaveformUntilTheNextSet) {
    g_stop_after = 2;
    struct Space {
        static void at_first(int sets_shown, int segments, const float* sum, int n) {
            observe(sets_shown, segments, sum, n);
            if (sets_shown == 1) {
                fifo_push_event(' ');
                fifo_push_event('x');
            }
        }
    };
    tone_set_observer_for_test(Space::at_first);
    run_tone_test(watch_keys);
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_GT(seen()[0].trace_pixels, 100) << "the first set drew no trace";
    EXPECT_EQ(g_cleared_pixels, 0) << "space left the trace on the screen";
    EXPECT_GT(seen()[1].trace_pixels, 100) << "the next set did not draw again";
}

TEST_F(ToneRun, XrunsAreCountedOnTheScreen) {
    SimConfig c;
    sim_get_config(&c);
    c.xrun_count = 1;
    c.xrun_at[0] = 40;                           // in the second set of 31 buffers
    sim_set_config(&c);
    run_tone_test();
    const DrawnText* t = last_text_with("Xruns:");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text, "Xruns: 1");
}

TEST_F(ToneRun, LostDeviceEndsTheTone) {
    g_unplug_at = 1;
    g_stop_after = 100;                          // only the lost device can end it
    run_tone_test();
    EXPECT_EQ(seen().size(), 1u);
    EXPECT_EQ(dsp_running(), 0);
    ASSERT_FALSE(notices().empty());
    EXPECT_EQ(notices()[0], "DSP error: I/O device lost.");
}

}  // namespace
