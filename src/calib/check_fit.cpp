// calib/check_fit.cpp -- the test entry, the check-fit loop and its result lines.
#include "calib/check_fit.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "acquisition/buffers.h"
#include "acquisition/dsp.h"
#include "calib/cal_file.h"
#include "config/amp_gain.h"
#include "config/clock.h"
#include "config/notify.h"
#include "config/units.h"
#include "files/naming.h"
#include "scope/panels.h"
#include "screen/canvas.h"
#include "screen/events.h"
#include "screen/form.h"
#include "screen/menu.h"
#include "signal/levels.h"
#include "signal/spectrum.h"
#include "stimuli/stim_ask.h"
#include "stimuli/stim_display.h"
#include "stimuli/synthesis.h"

namespace {

// Key codes as get_event reports them: Ctrl-C, carriage return and Escape.
constexpr int kCtrlC = 3;
constexpr int kEnter = 13;
constexpr int kEsc = 27;
constexpr int kTraceColour = 24;                   // display colours entry of the check-fit trace

// measured is cleared at each check_fit start and set by check_refresh, and it gates Enter;
// recording points into g_buffers.average and owns nothing.
struct CheckFitState {
    bool measured = false;                         // a transfer completed in this check fit
    bool cavity = false;                           // the Cavity test is running
    int64_t start_ms = 0;
    int32_t duration_ms = 0;
    float* recording = nullptr;                    // the last transfer, floats (recording storage)
    char saved_name[kDatedNameMax] = {};           // the CAL file the last Cavity test wrote
};
CheckFitState g_check;

int nearest(double x) { return static_cast<int>(std::lround(x)); }

// V/Pa times counts/V: the counts per pascal the spectrum uses to scale the recording.
double counts_per_pa() {
    return static_cast<double>(g_settings.MP_sensitivity) * g_settings.AD_sensitivity;
}

// Texts written into `p` may use its whole width (text_printf cuts at field_chars).
struct PanelText {
    int kept;
    // Narrows field_chars to the panel for the object's lifetime; example: 407 px wide with 8 px
    // characters gives (407 - 7) / 8 = 50 characters.
    explicit PanelText(const Panel& p) : kept(screen_metrics.field_chars) {
        screen_metrics.field_chars = (p.right - p.left - 7) / screen_metrics.char_width;
    }
    // Restoring in the destructor puts the old width back on every return path.
    ~PanelText() { screen_metrics.field_chars = kept; }
};

// Saves the colours and restores them; the four key lines start one row below the panel top.
void write_status_keys() {
    const Panel& p = *screen_panel(PANEL_STATUS);
    const PanelText width(p);
    int fg, bg;
    get_colours(&fg, &bg);
    set_colours(p.fg, p.bg);
    const int row = screen_metrics.row_height;
    const char* lines[] = {"Check Fit", "space = refr.", "1 - 9 = level", "Enter = cont."};
    for (int i = 0; i < 4; i++)
        text_printf(p.left + 4, p.top + row * (i + 1) + screen_metrics.text_offset, "%s", lines[i]);
    set_colours(fg, bg);
}

// The microphone input's sum of the completed transfer, as N floats in the recording storage.
void read_microphone(const SweepGeometry& g, float* out) {
    // MP_channel 1 selects input 1; any other value selects input 0.
    dsp_read_sum(g, g_settings.MP_channel == 1 ? 1 : 0, out);
}

// The menu edits check_level_db in place; the level applied is rounded to whole dB, so 42.6 is
// applied as 43.
void level_dialog(const SweepGeometry& g) {
    MenuItem rows[] = {
        {"&Level (dBnHL) :", &g_stim.check_level_db, FIELD_FLOAT, 5, 1, 1, nullptr},
        {nullptr, nullptr, 0, 0, 0, 0, nullptr},
    };
    menu_open(150, 250, rows);
    stim_set_level(static_cast<float>(std::lround(g_stim.check_level_db)), g);
}

// The message panel holds eight text rows: three patient lines, the mode line and the four
// result lines, one text row apart (a menu row's height would push the last two past its border).
void write_patient_lines(int x, int* y) {
    // Advances *y one text row per line so the caller goes on writing below; an ear of 0 is shown
    // as a space.
    const PatientRecord& p = g_settings.patient;
    const int row = screen_metrics.text_offset;
    text_printf(x, *y, "Name:  %s, %s", p.last_name, p.first_name);
    *y += row;
    text_printf(x, *y, "Ear: %c, ID: %s, DOB: %s", p.ear ? p.ear : ' ', p.id, p.date_of_birth);
    *y += row;
    text_printf(x, *y, "Comments: %s", p.comment);
    *y += row;
}

}  // namespace

// Enter, "c" and "C" are ignored until a transfer has completed; digits map to tens of dB, so '3'
// asks for 30 dB, and "n" and "-" give -90 and -10 dB.
CheckKey check_fit_key(int event, bool measured) {
    if (event == 'c' || event == 'C' || event == kEnter)
        return {measured ? CHECK_CONTINUE : CHECK_IGNORE, 0.0f};
    if (event == kCtrlC || event == kEsc || event == MOUSE_LEFT) return {CHECK_LEAVE, 0.0f};
    if (event == 'l') return {CHECK_LEVEL_DIALOG, 0.0f};
    if (event == ' ') return {CHECK_CLEAR, 0.0f};
    if (event == 'n') return {CHECK_SET_LEVEL, -90.0f};
    if (event == '-') return {CHECK_SET_LEVEL, -10.0f};
    if (event >= '0' && event <= '9') return {CHECK_SET_LEVEL, 10.0f * (event - '0')};
    return {CHECK_IGNORE, 0.0f};
}

void cal_result_lines(const TraceStats& st, const char* label, float attenuation_db,
                      double mic_v_per_pa, float nhl_level, CalResultLines* out) {
    std::snprintf(out->stimulus, sizeof out->stimulus, "Stimulus: %-13s Attenu: %4.1f dB",
                  label ? label : "", static_cast<double>(attenuation_db));
    // The peak is the larger magnitude: max 0.2 and min -0.5 give 0.5.
    const double peak = st.maximum > -st.minimum ? st.maximum : -st.minimum;
    const double p = db_spl(peak, mic_v_per_pa);
    const char* unit = display_unit_text();
    // dBnHL is the peak-equivalent SPL less NHL_level; example: 95.0 dB pSPL with NHL_level 30
    // shows 65.0.
    std::snprintf(out->peak, sizeof out->peak, "pk =%5.1lf dBnHL =%5.1lf dBpSPL = %6.1f%s ",
                  p - nhl_level, p, display_value(peak), unit);
    std::snprintf(out->rms, sizeof out->rms, "rms = %5.1lf dB SPL  dc =%5.1f%s  ",
                  db_spl(st.rms, mic_v_per_pa), display_value(st.mean), unit);
    std::snprintf(out->extremes, sizeof out->extremes, "min = %6.1f%s  max = %6.1f%s  ",
                  display_value(st.minimum), unit, display_value(st.maximum), unit);
}

void cavity_patient(PatientRecord* p, const char* id_env) {
    std::snprintf(p->last_name, sizeof p->last_name, "Calibration");
    std::snprintf(p->first_name, sizeof p->first_name, "Daily");
    // The date of birth becomes today's date; comment and ear are not touched.
    date_text(p->date_of_birth, sizeof p->date_of_birth);
    // At most 11 characters: the field's size less its terminator.
    std::snprintf(p->id, sizeof p->id, "%.11s", id_env ? id_env : "");
}

// Writes the patient lines, the mode line and the result lines one text row apart from the panel
// top, using the last plotted trace's statistics.
void show_cal_result(int mode) {
    const Panel& panel = *screen_panel(PANEL_MESSAGE);
    const PanelText width(panel);
    int fg, bg;
    get_colours(&fg, &bg);
    set_colours(panel.fg, panel.bg);
    const int x = panel.left + 4;
    const int row = screen_metrics.text_offset;
    int y = panel.top + screen_metrics.text_offset;
    write_patient_lines(x, &y);
    char saved[kDatedNameMax + 32];
    std::snprintf(saved, sizeof saved, "Calibration saved in %s", g_check.saved_name);
    const char* head = mode == 0 ? "Display calibration result."
                       : mode == 2 ? saved
                       : g_check.cavity ? "Calibrating ...... Press ENTER when ready"
                                        : "Checking Microphone Fit ..............";
    // Padded to the panel's width: a shorter mode line replaces a longer one whole.
    text_printf(x, y, "%-*s", screen_metrics.field_chars, head);
    y += row;
    CalResultLines lines;
    cal_result_lines(trace_stats(), g_stim.label, g_stim.test_atten_db[0], g_settings.MP_sensitivity,
                     g_settings.NHL_level, &lines);
    const char* texts[] = {lines.stimulus, lines.peak, lines.rms, lines.extremes};
    for (const char* t : texts) {
        text_printf(x, y, "%s", t);
        y += row;
    }
    set_colours(fg, bg);
}

// Returns 0 while the adapter still reports sweeps remaining; only a finished set is read into the
// average store and plotted.
int check_refresh(const SweepGeometry& g) {
    if (plot_refresh_due()) clear_panel();
    if (!dsp_running()) return -1;
    if (dsp_poll() <= 0) return dsp_running() ? 0 : -1;
    int16_t remaining = 0;
    dsp_take(&remaining);
    if (remaining > 0) return 0;
    float* rec = g_buffers.average;
    read_microphone(g, rec);
    dsp_run(1);
    dsp_run(0);
    // Kept for entry_with_check_fit, which copies it once the operator continues.
    g_check.recording = rec;
    g_check.measured = true;

    Panel* previous = current_panel();
    set_current_panel(screen_panel(PANEL_WAVEFORM));
    plot_set_colour(display_colours[kTraceColour]);
    // Shows the first 8 ms of the recording: 48000 Hz gives 384 points, capped at g.points.
    int shown = nearest(g.rate_hz * 0.008);
    if (shown > g.points) shown = g.points;
    static float trace[MAX_SWEEP];
    // The trace buffer is static, so later calls overwrite it.
    std::memcpy(trace, rec, sizeof(float) * static_cast<size_t>(shown));
    // The result lines are redrawn only when plot_trace returns nonzero.
    if (plot_trace(trace, shown, plot_clear_pending(), nullptr, 0, g.sweeps, 0.0)) show_cal_result(1);
    // The panel current before the plot is made current again for the caller.
    set_current_panel(previous);
    select_spectrum_panel(PANEL_SPECTRUM);
    if (spec_average_power(rec, 1.0f, nullptr, g, counts_per_pa()) > 0)
        plot_spectrum(g_settings.FFTkHz, g_settings.FFTdB, display_colours[kTraceColour], 1);
    return 1;
}

// Both attenuators are set to chk_atten before the stimulus is loaded.
int check_fit(const SweepGeometry& g) {
    status_field(g_check.cavity ? "CAVITY   " : "ABR check");
    write_status_keys();
    clear_panel();
    draw_panel(screen_panel(PANEL_MESSAGE));
    draw_panel(screen_panel(PANEL_SPECTRUM));
    plot_set_geometry(g);
    g_stim.p.attenuation[0] = g_stim.p.attenuation[1] = g_settings.chk_atten;
    stim_load(g);
    // The whole stimulus buffer, STIM_MAX_POINTS samples, is zeroed after stim_load.
    std::memset(stim_buffer(), 0, sizeof(int16_t) * STIM_MAX_POINTS);
    clear_panel();
    g_check.measured = false;
    // The duration reported by check_fit_duration_ms is measured from here until the loop ends,
    // whichever way it ends.
    g_check.start_ms = monotonic_ms();
    int result = 0;
    for (;;) {
        if (check_refresh(g) < 0) {
            result = kEsc;                         // the device is gone: no test
            break;
        }
        if (quit_requested()) {
            result = kCtrlC;
            break;
        }
        // With no event waiting, the loop goes straight back to polling the adapter.
        if (!poll_event()) continue;
        const int ev = get_event();
        const CheckKey k = check_fit_key(ev, g_check.measured);
        // Leaving with Enter keeps result 0, which is what lets the test go on.
        if (k.action == CHECK_CONTINUE) break;
        if (k.action == CHECK_LEAVE) {
            result = ev;
            break;
        }
        if (k.action == CHECK_LEVEL_DIALOG) level_dialog(g);
        else if (k.action == CHECK_CLEAR) clear_panel();
        else if (k.action == CHECK_SET_LEVEL) stim_set_level(k.level_db, g);
    }
    g_check.duration_ms = static_cast<int32_t>(monotonic_ms() - g_check.start_ms);
    draw_panel(screen_panel(PANEL_STATUS));
    status_field("         ");
    return result;
}

namespace {

// The steps the ABR and Cavity tests share; returns 1 when the check fit ended with Enter and the
// copy of its last recording is in the check-fit store.
int entry_with_check_fit(const SweepGeometry& g) {
    const Settings& s = g_settings;
    // Run_mode index 2 is play-back: no DSP initialisation and no check fit, so this returns 0
    // there.
    const bool playback = s.Run_mode.index == 2;
    if (!playback && dsp_init() != 0) return 0;
    stim_setup();
    layout_screen();
    draw_panel(screen_panel(PANEL_MESSAGE));
    // The trace scale takes the sign of DSP, the microphone sensitivity and the amplifier gain
    // times 1000.
    plot_set_trace_scale(static_cast<double>(s.AD_sensitivity) * (s.DSP < 0 ? -1 : 1),
                         s.MP_sensitivity, double(settings_amp_gain(s)) * 1000.0);
    // The preview is shown in volts, then the units switch to pascals for the check fit.
    set_display_units(DISPLAY_VOLTS);
    if (!playback && s.signal_type.index == 0 && stim_prepare(g)) stim_preview(s.stimulus, g);
    set_display_units(DISPLAY_PASCALS);
    draw_panel(screen_panel(PANEL_STATUS));
    if (playback) return 0;
    // Any ending other than continuing still calls dsp_run(1) before returning 0.
    if (check_fit(g) != 0) {
        dsp_run(1);
        return 0;
    }
    dsp_run(1);
    // The copy is capped at CHECKFIT_FLOATS, the size of the check-fit store.
    const int n = g.points < CHECKFIT_FLOATS ? g.points : CHECKFIT_FLOATS;
    std::memcpy(g_buffers.checkfit, g_check.recording, sizeof(float) * static_cast<size_t>(n));
    clear_panel();
    plot_with_spectrum(1, g_buffers.checkfit, PLOT_DATA_AVERAGE, g_buffers.checkfit, CHECKFIT_FLOATS);
    return 1;
}

// chk_size points at the configured rate, chk_swps sweeps per set.
SweepGeometry check_geometry() {
    const Settings& s = g_settings;
    return dsp_test_geometry(s.chk_size, s.rate, s.chk_swps);
}

}  // namespace

int test_entry_check() {
    g_check.cavity = false;
    const SweepGeometry g = check_geometry();
    if (entry_with_check_fit(g)) return 1;
    // Play-back has no check fit: the test follows at once.
    return g_settings.Run_mode.index == 2 && !quit_requested() ? 1 : 0;
}

void cavity_entry() {
    // The patient record in force is kept and restored after the Cavity test, whatever the
    // outcome.
    const PatientRecord kept = g_settings.patient;
    cavity_patient(&g_settings.patient, std::getenv("ID"));
    g_check.cavity = true;
    const SweepGeometry g = check_geometry();
    if (entry_with_check_fit(g)) {
        const CalWriteInfo info{g.rate_hz, g.points, g.sweeps, g_stim.label};
        // The prompt to press Enter goes: the operator reads which file now holds the calibration.
        g_check.saved_name[0] = '\0';
        // The "saved" line appears only when save_cavity_cal succeeded; its failures are reported
        // inside it.
        if (save_cavity_cal(g_buffers.checkfit, info, g_check.saved_name) == 0) {
            draw_panel(screen_panel(PANEL_MESSAGE));
            show_cal_result(2);
        }
    }
    g_check.cavity = false;
    g_settings.patient = kept;
    status_field("         ");
}

void calib_read_microphone(const SweepGeometry& g, float* out) { read_microphone(g, out); }

// The value the last check_fit call measured; 0 before any check fit or after the test reset.
int32_t check_fit_duration_ms() { return g_check.duration_ms; }

void check_fit_reset_for_test() { g_check = CheckFitState{}; }
