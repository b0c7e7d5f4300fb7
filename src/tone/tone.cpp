// tone/tone.cpp -- the Tone test: its form, the continuous tone, the set loop with keys and mouse,
// the averaged trace, spectrum and level panel.
//
// The tone is a whole number of cycles per buffer (bin_frequency), so one buffer played over and
// over is continuous. It plays on one continuous transfer of the adapter from "Start Tone" to the
// stop: each completed set is read and the next begins on the running device (dsp_next_set) before
// the finished one is drawn, so no set and no pass leaves a gap in the earphone. The first set
// also holds the skipped leading segment, which the adapter adds into the sums; every set is
// divided by the segments it really summed (dsp_summed), so a one-buffer pass reads the level
// played, not 6 dB more.
#include "tone/tone.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "acquisition/dsp.h"
#include "config/settings.h"
#include "config/notify.h"
#include "config/units.h"
#include "scope/panels.h"
#include "scope/plot.h"
#include "screen/canvas.h"
#include "screen/events.h"
#include "screen/form.h"
#include "screen/menu.h"
#include "signal/levels.h"
#include "signal/spectrum.h"
#include "stimuli/synthesis.h"
#include "tone/tone_calc.h"

namespace {

constexpr int kTraceColour = 24;           // display colour of the trace and the spectrum
constexpr int kSpectrumKhz = 10;           // spectrum display: 10 kHz over 80 dB
constexpr int kSpectrumDb = 80;
constexpr double kTonePi = 3.14159265358979323846;

struct ToneState {
    SweepGeometry g = {};                  // the test's geometry: N, fs, buffers per set, inputs
    int sets = 0;                          // sets per pass
    int stop = 0;                          // set when the operator stops the tone
    int sets_shown = 0;                    // since "Start Tone"
    int xruns_shown = -1;                  // xrun count last written (-1: none yet)
    MenuChoice channel = {0, {"A", "B", nullptr}};   // AD Channel: output 1 or output 2
    int32_t sums[DSP_LONGEST_SWEEP] = {};  // the set's sum 1, then its average as floats
    ToneSetObserver observer = nullptr;
};

ToneState g_tone;

Settings& S = g_settings;

// Silence for the output that does not play the tone.
const int16_t kSilence[DSP_LONGEST_SWEEP] = {};

double counts_per_pa() { return (double)S.MP_sensitivity * (double)S.AD_sensitivity; }

int param_word(int word) {
    int16_t w[DSP_PARAM_WORDS];
    dsp_read(dsp_map().param_addr, DSP_PARAM_WORDS, w);
    return (uint16_t)w[word];
}

// "Tone &Frequency": the frequency with a whole number of cycles in the buffer.
int frequency_row(void*& value) {
    float* f = static_cast<float*>(value);
    *f = (float)bin_frequency(*f, g_tone.g);
    return 0;
}

// "&Duration": a whole number of buffers, at least one.
int duration_row(void*& value) {
    float* d = static_cast<float*>(value);
    *d = tone_round_duration(*d, g_tone.g);
    return 0;
}

MenuItem g_form[] = {
    {"&Start Tone", nullptr, FIELD_NONE, 0, 0, 1, tone_start},
    {"Tone &Frequency (Hz) :", &g_settings.Tone_Freq, FIELD_FLOAT, 10, 3, 1, frequency_row},
    {"Sound &Level (dBSPL) :", &g_settings.Tone_Level, FIELD_FLOAT, 10, 2, 1, nullptr},
    {"&Duration (sec) :", &g_settings.tone_duration, FIELD_FLOAT, 10, 3, 1, duration_row},
    {"AD &Channel =", &g_tone.channel, FIELD_CHOICE, 0, 0, 1, nullptr},
    {nullptr, nullptr, 0, 0, 0, 0, nullptr},
};

// The message panel names what plays and counts the xruns of the transfer: a lost buffer is a
// click in the earphone, and the operator sees that it happened.
void show_tone_line(int xruns) {
    Panel* p = screen_panel(PANEL_MESSAGE);
    int fg, bg;
    get_colours(&fg, &bg);
    const int x = draw_panel(p);
    set_colours(p->fg, p->bg);
    text_printf(x, p->top + screen_metrics.text_offset, "Tone %.2f Hz  %.1f dBSPL  output %d",
                (double)S.Tone_Freq, (double)S.Tone_Level, g_tone.channel.index + 1);
    text_printf(x, p->top + 2 * screen_metrics.text_offset, "Xruns: %d", xruns);
    set_colours(fg, bg);
    g_tone.xruns_shown = xruns;
}

// A complete set: the waveform, its time axis, the spectrum and the levels.
void show_set(int segments) {
    const SweepGeometry& g = g_tone.g;
    const int n = g.points;
    float* x = ints_to_floats(g_tone.sums, n);
    set_current_panel(screen_panel(PANEL_WAVEFORM));
    plot_set_colour(display_colours[kTraceColour]);
    plot_trace(x, n, 1, nullptr, PLOT_REMOVE_MEAN, segments, 0.0);
    axis_labels(0, "ms", 0.0, (double)n * 1000.0 / g.rate_hz);
    // spec_average_power divides by the geometry's buffers per set and by k: together the
    // segments the set summed.
    const float k = g.sweeps > 0 ? (float)segments / (float)g.sweeps : 1.0f;
    const int bins = spec_average_power(x, k, nullptr, g, counts_per_pa());
    tone_levels();
    if (bins > 0) plot_spectrum(kSpectrumKhz, kSpectrumDb, display_colours[kTraceColour], 1);
}

// The tone in the stimulus buffer at full scale, and the output gain that plays it at the level
// asked. A calibrated tone is often small in 16-bit counts (65 dB SPL is a peak of 171 counts with
// the demonstration's sensitivities); rounded to whole counts, a sine of a whole number of cycles
// per buffer repeats the same rounding errors in every cycle, and they show in the spectrum as
// odd harmonics less than 60 dB below the tone. The adapter applies the gain in its 32-bit
// output, 65537 times finer, so the tone played is clean. Returns the gain (1 for a tone at or
// above full scale, which tone_make has limited to it).
double full_scale_tone(int channel, const SweepGeometry& g) {
    const double amplitude = tone_make(channel, S.Tone_Freq, g);
    if (!(amplitude > 0.0) || amplitude >= STIM_FULL_SCALE || g.rate_hz <= 0) return 1.0;
    int16_t* wave = stim_buffer();
    const double w = (double)S.Tone_Freq * 2.0 * kTonePi / g.rate_hz;
    for (int i = 0; i < g.points && i < STIM_MAX_POINTS; i++)
        wave[i] = (int16_t)std::lround(std::sin(w * i) * STIM_FULL_SCALE);
    return amplitude / STIM_FULL_SCALE;
}

// The form stays open while the tone plays: it stands left of the message panel, over the
// stimulus panels the tone does not use, so the tone's lines never cut it and it never hides them.
// Its width is the menu engine's: the widest label and value, and one character more.
int form_left() {
    int widest = 0;
    for (const MenuItem* row = g_form; row->label; row++)
        widest = std::max(widest, int(std::strlen(row->label)) + std::min<int>(row->width, MENU_VALUE_COLUMNS));
    const int width = screen_metrics.char_width * (widest + 1) + 1;
    const int room = screen_panel(PANEL_MESSAGE)->left - 1 - width;
    return std::max(0, std::min(menu_next_x(), room));
}

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

}  // namespace

MenuChoice* tone_channel() { return &g_tone.channel; }

void tone_levels() {
    const TraceStats& t = trace_stats();
    ToneReadings r;
    r.spectral_db = spec_size() > 0 ? spec_level(S.Tone_Freq, 0) : -200.0;
    r.peak_to_peak_v = t.peak_to_peak;
    r.rms_v = t.rms;
    r.dc_v = t.mean;
    const bool pascals = display_units() == DISPLAY_PASCALS;
    ToneLevelText text;
    tone_level_lines(r, pascals, S.MP_sensitivity, &text);

    Panel* p = screen_panel(PANEL_STATUS);
    int fg, bg;
    get_colours(&fg, &bg);
    const int chars = screen_metrics.field_chars;
    draw_panel(p);
    set_colours(display_colours[15], display_colours[16]);
    screen_metrics.field_chars = (p->right - p->left) / 8;
    for (int k = 1; k <= TONE_LEVEL_LINES; k++)
        text_printf(p->left + 4, p->top + k * screen_metrics.text_offset, "%s", text.line[k - 1]);
    screen_metrics.field_chars = chars;
    set_colours(fg, bg);
}

void tone_run() {
    ToneState& t = g_tone;
    if (t.sets <= 0) return;
    int counted = 0;
    while (counted < t.sets) {
        // A device that went away ends the tone: the adapter has told the operator.
        if (!dsp_running()) {
            t.stop = 1;
            return;
        }
        bool busy = false;
        if (dsp_poll() > 0) {
            busy = true;
            int16_t left = 0;
            dsp_take(&left);
            if (left <= 0) {
                dsp_read(param_word(DSP_P_SUM1_ADDR), 2 * t.g.points,
                         reinterpret_cast<int16_t*>(t.sums));
                const int segments = dsp_summed();
                dsp_next_set();            // the next set records while this one is drawn
                counted++;
                t.sets_shown++;
                show_set(segments);
                if (t.observer)
                    t.observer(t.sets_shown, segments,
                               reinterpret_cast<const float*>(t.sums), t.g.points);
            }
        }
        const int xruns = dsp_xruns();
        if (xruns != t.xruns_shown && xruns > 0) show_tone_line(xruns);
        if (poll_event()) {
            busy = true;
            const int code = get_event();
            int mx = 0, my = 0;
            mouse_position(&mx, &my);
            switch (tone_key_action(code, mx, my, *screen_panel(PANEL_WAVEFORM))) {
            case TONE_KEY_STOP:
                t.stop = 1;
                return;
            case TONE_KEY_CLEAR:
                clear_panel();
                break;
            case TONE_KEY_NONE:
                break;
            }
        }
        if (!busy) pause_briefly();
    }
}

int tone_start(void*& value) {
    (void)value;
    ToneState& t = g_tone;
    const int kept_sweeps = t.g.sweeps, kept_sets = t.sets;
    const ToneSets split = tone_split_sets(S.tone_duration, t.g);
    t.g.sweeps = split.sweeps;
    t.sets = split.sets;
    plot_set_geometry(t.g);

    clear_panel();
    dsp_run(1);
    dsp_continuous(1);
    dsp_setup(t.g, 2, 1, 0);
    const int ch = t.channel.index == 1 ? 1 : 0;
    const int32_t tone_addr = param_word(ch == 0 ? DSP_P_STIM1_ADDR : DSP_P_STIM2_ADDR);
    const int32_t quiet_addr = param_word(ch == 0 ? DSP_P_STIM2_ADDR : DSP_P_STIM1_ADDR);
    dsp_write(quiet_addr, t.g.points, kSilence);
    const double gain = full_scale_tone(ch, t.g);
    dsp_write(tone_addr, t.g.points, stim_buffer());
    dsp_gain(ch, gain * dsp_scale());
    draw_panel(screen_panel(PANEL_STATUS));
    show_tone_line(0);

    t.stop = 0;
    t.sets_shown = 0;
    if (dsp_run(0) == 0) {
        while (!t.stop) tone_run();
    }
    dsp_run(1);
    dsp_continuous(0);
    t.g.sweeps = kept_sweeps;
    t.sets = kept_sets;
    return 0;
}

void tone_test() {
    ToneState& t = g_tone;
    if (dsp_init() != 0) return;
    status_field("Tone       ");
    plot_set_trace_scale(S.AD_sensitivity, S.MP_sensitivity, 1.0);
    const int n = tone_buffer_points(S.tone_size);
    if (n != S.tone_size && S.tone_size <= TONE_LONGEST_BUFFER) {
        char l1[64], l2[64];
        std::snprintf(l1, sizeof l1, "Tone size %d is not a power of two:", (int)S.tone_size);
        std::snprintf(l2, sizeof l2, "the tone uses %d points.", n);
        notify_lines(NOTIFY_WARNING, l1, l2);
    }
    S.tone_size = (int16_t)n;
    S.tone_rate = dsp_nearest_rate(S.tone_rate);
    t.g = dsp_test_geometry(n, S.tone_rate, 1);
    t.sets = 1;
    plot_set_geometry(t.g);
    S.Tone_Freq = (float)bin_frequency(S.Tone_Freq, t.g);

    draw_panel(screen_panel(PANEL_SPECTRUM));
    draw_panel(screen_panel(PANEL_MESSAGE));
    menu_open(form_left(), menu_next_y(), g_form);

    status_field("           ");
    dsp_run(1);
    dsp_continuous(0);
}

void tone_set_observer_for_test(ToneSetObserver fn) { g_tone.observer = fn; }


void tone_reset_for_test() {
    dsp_continuous(0);
    g_tone.g = SweepGeometry{};
    g_tone.sets = 0;
    g_tone.stop = 0;
    g_tone.sets_shown = 0;
    g_tone.xruns_shown = -1;
    g_tone.channel.index = 0;
    g_tone.observer = nullptr;
}
