// abr/abr_live.cpp -- the live ABR test on the screen (see abr_live.h).
#include "abr/abr_live.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/abr_feed.h"
#include "engine/abr_file.h"
#include "engine/quality.h"
#include "engine/session.h"
#include "acquisition/buffers.h"
#include "acquisition/dsp.h"
#include "calib/bin_file.h"
#include "calib/cal_file.h"
#include "calib/check_fit.h"
#include "files/safe_file.h"
#include "config/clock.h"
#include "config/notify.h"
#include "config/paths.h"
#include "config/regular_file.h"
#include "config/settings.h"
#include "config/units.h"
#include "files/naming.h"
#include "files/sweep_file.h"
#include "review/review_display.h"
#include "engine/artifact_check.h"
#include "scope/artifact_keys.h"
#include "scope/artifact_meter.h"
#include "scope/panels.h"
#include "scope/plot.h"
#include "screen/canvas.h"
#include "screen/decide.h"
#include "screen/events.h"
#include "stimuli/synthesis.h"

namespace {

constexpr int kAverageHalf = 32768;            // sub-averages 2 start here in the averaging store
constexpr int kMaskerPointsMax = 4096;         // set 1 of a longer sweep overlaps the sums
constexpr int kFirstSetColour[2] = {33, 35};   // single-set traces: first set of a pair, A and B
constexpr int kSecondSetColour[2] = {34, 36};  //   second set
constexpr const char* kStatusRunning = "ABR test     ";
constexpr const char* kStatusPaused = "PAUSE COLLECT";

struct TestRun {
    AbrSession ses;                            // the computation, its state and the test's file
    std::vector<float> first;                  // the first set of the pair being collected, 2N
    std::vector<float> raw;                    // a set before the filter, 2N
    std::vector<float> stop_avg;               // the stop-point averages, 4N
    bool own_file;                             // this test created "out.abr"
    int64_t start_ms;
    int64_t next_redraw_ms;
    bool redraw;                               // a redraw was asked for
    bool readout;                              // the latency readout is due
    bool alternate;                            // set 1 carries the masker in opposite phase
    int skip;                                  // the adapter's skip flag for the re-armed sets
    bool file_signal;                          // Signal Type "File": the stimulus stays as loaded
    int32_t start_threshold;                   // T as the test started ("Home")
    int t0;                                    // time zero, points
    bool device_lost;
    bool results_shown;
    char data_name[kPathMax];
    // Sweep files.
    int mode;                                  // Run_mode: 0 real time, 1 record, 2 play-back
    SweepFile* swp;                            // the recording or the file played back
    SwpHeader played;                          // play-back: the stream's header
    int64_t last_written;                      // record: bytes of the set written last, 0 none
    bool swp_failed;                           // record: a write failed, the test stops
    bool file_failed;                          // out.abr could not be written: the test stops
    double set_ms;                             // play-back: one set's real duration
    double interval_ms;                        // play-back: time between sets (0 with -l or "`")
    int64_t next_due_ms;                       // play-back: when the next set is due
    char reserved[kDatedNameMax];              // -r: the dated name the sweep file was named after
    int dropouts;                              // sets rejected for a sound-card dropout
    bool end_list;                             // a list run ends after this test
};
TestRun g_run;

// What the command line gave the test: the sweep-file list (-l) and the -r naming.
struct TestOptions {
    int (*next_sweep_file)();                  // -l: the next name into Record_File; null: no list
    bool record_with_name;                     // -r
    const AbrListEntry* list_entry;            // the list entry the tests run, null: none
};
TestOptions g_options;

bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

static_assert(DSP_TRACE_LENGTH == kSwpTraceMax, "a sweep file keeps the adapter's trace block");

int32_t elapsed_ms() { return int32_t(std::min<int64_t>(monotonic_ms() - g_run.start_ms, INT32_MAX)); }

const char* choice_text(const MenuChoice& c) {
    return c.index >= 0 && c.index < 8 && c.choices[c.index] ? c.choices[c.index] : "";
}

// Counts per volt of the sets, signed: the settings' in real time and record mode, the file's in
// play-back.
double input_scale() {
    if (g_run.mode == 2) return g_run.played.ad_sensitivity;
    return double(g_settings.AD_sensitivity) * (g_settings.DSP < 0 ? -1.0 : 1.0);
}

// The amplifier gain (the EPA_AGN value) the test runs with: a played-back file's own.
double amp_gain_value() { return g_run.ses.ctx.amp_gain; }

// ---- the sets panel ------------------------------------------------------------------------------

struct PanelText {
    int fg, bg, chars;
    explicit PanelText(const Panel& p) {
        get_colours(&fg, &bg);
        chars = screen_metrics.field_chars;
        set_colours(p.fg, p.bg);
        screen_metrics.field_chars = std::max(1, (p.right - p.left - 7) / std::max(1, screen_metrics.char_width));
    }
    ~PanelText() {
        screen_metrics.field_chars = chars;
        set_colours(fg, bg);
    }
};

// Reference line of the status panel's line `row` (0-based), 8 pixels lower from line 5 on.
int sets_row_y(int row) {
    const Panel& p = *screen_panel(PANEL_STATUS);
    return p.top + (row + 1) * screen_metrics.text_offset + (row >= 5 ? 8 : 0);
}

void sets_panel() {
    const Panel& p = *screen_panel(PANEL_STATUS);
    draw_panel(&p);
    PanelText w(p);
    const AbrContext& c = g_run.ses.ctx;
    const double b = c.geometry.rate_hz > 0 ? 1000.0 / c.geometry.rate_hz : 0.0;
    const int x = p.left + 4;
    const MenuChoice& wt = g_settings.Wt_Av;
    const char* weighting = c.weighting >= 0 && c.weighting < 5 && wt.choices[c.weighting] ? wt.choices[c.weighting] : "";
    if (const AbrListEntry* le = g_options.list_entry) {
        text_printf(x, sets_row_y(0), "LevSig=%3.0f dB", double(le->entry.level[0]));
        text_printf(x, sets_row_y(1), "LevMask=%3.0f dB", double(le->entry.level[1]));
        text_printf(x, sets_row_y(2), "T1=%4.1f ms", c.window_start * b);
        text_printf(x, sets_row_y(3), "T2=%4.1f ms", c.window_end * b);
        text_printf(x, sets_row_y(4), "Parameter #%d", int(le->entry.param_number));
    } else {
        text_printf(x, sets_row_y(0), "Level=%3.0f dB  ", double(g_stim.check_level_db));
        text_printf(x, sets_row_y(1), "T1=%4.1f ms", c.window_start * b);
        text_printf(x, sets_row_y(2), "T2=%4.1f ms", c.window_end * b);
        text_printf(x, sets_row_y(3), "SP=%4.1f ms", c.single_point * b);
        text_printf(x, sets_row_y(4), "Wt.Av. = %s", weighting);
    }
    text_printf(x, sets_row_y(5), "Sets left:");
    text_printf(x, sets_row_y(6), "%5d (%2d)", 2 * c.max_pairs, c.geometry.sweeps);
    text_printf(x, sets_row_y(7), "Sets accepted:");
}

void sets_left() {
    const Panel& p = *screen_panel(PANEL_STATUS);
    PanelText w(p);
    text_printf(p.left + 4, sets_row_y(6), "%5d     ", 2 * g_run.ses.st.U);
}

void sets_accepted() {
    const Panel& p = *screen_panel(PANEL_STATUS);
    PanelText w(p);
    const AbrState& s = g_run.ses.st;
    text_printf(p.left + 4, sets_row_y(8), "%d / %d     ", 2 * s.Z + (s.half ? 1 : 0), s.n_acq);
}

// ---- the display through the review screen -------------------------------------------------------

// The review's record of the test in progress: what its traces and lines show.
void update_recording() {
    Recording& r = review_recording();
    const AbrState& s = g_run.ses.st;
    const AbrContext& c = g_run.ses.ctx;
    for (int ch = 0; ch < 2; ch++) {
        r.sweeps_averaged[ch] = s.W[ch];
        r.prim[ch] = s.qm.prim[ch];
        r.alt[ch] = s.qm.alt[ch];
        r.nsp[ch] = s.qm.nsp[ch];
        r.nmn[ch] = s.qm.nmn[ch];
    }
    r.pairs = s.Z;
    r.noise_code = s.qm.noise_source;
    r.event_mask = int16_t(s.qm.event_mask);
    for (int k = 0; k < kTfEvents && k < QM_EVENT_SLOTS; k++) r.events[k].time_ms = s.qm.events[k].time_ms;
    r.pqm = c.pqm;
    r.aqm = c.aqm;
    r.repr1 = c.repr1;
    r.repr2 = c.repr2;
    r.vr1 = c.vr1;
    r.vr2 = c.vr2;
}

void start_recording_view() {
    const AbrContext& c = g_run.ses.ctx;
    Recording r{};
    r.kind = REC_TEST;
    std::snprintf(r.name, sizeof r.name, "%s", kAbrNotSaved);
    r.rate_hz = c.geometry.rate_hz;
    r.points = c.geometry.points;
    r.records = kAbrRecords;
    r.sweeps_per_set = c.geometry.sweeps;
    r.window_start = c.window_start;
    r.window_end = c.window_end;
    r.single_point = c.single_point;
    r.channels = c.channel_mask;
    r.patient = g_settings.patient;
    r.limit = g_settings.limit;
    r.level_db = g_stim.check_level_db;
    r.wt_av = c.weighting;
    std::snprintf(r.label, sizeof r.label, "%s", g_stim.label);
    r.input_scale = input_scale();
    r.mic_v_per_pa = g_settings.MP_sensitivity;
    r.has_probe = true;
    r.marks[0] = int16_t(std::min(g_run.t0, 32767));
    review_take(r);
    update_recording();
}

void redraw_waveforms() {
    update_recording();
    draw_waveforms(false);
    draw_cursor_line();
    g_run.next_redraw_ms = monotonic_ms() + int64_t(std::lround(g_settings.Refresh * 1000.0));
    g_run.redraw = false;
}

// The latency of point i (ms from t0) and the value of channel B's average there (volts at the
// electrodes); 0 without a pair on channel B.
void latency_at(int i, double* ms, double* volts) {
    const AbrContext& c = g_run.ses.ctx;
    const AbrState& s = g_run.ses.st;
    *ms = c.geometry.rate_hz > 0 ? (i - g_run.t0) * 1000.0 / c.geometry.rate_hz : 0.0;
    *volts = 0.0;
    if (i < 0 || i >= c.geometry.points || !(s.W[ABR_CH_B] > 0.0f) || !(c.channel_mask & 2)) return;
    const double scale = double(s.W[ABR_CH_B]) * std::fabs(c.ad_sensitivity) * amp_gain_value() * kTfAmpFirstStageGain;
    *volts = (s.store.sum1[ABR_CH_B][i] + s.store.sum2[ABR_CH_B][i]) * 0.5 / scale;
}

void show_readout() {
    const ViewState& v = review_view();
    double cur_ms, cur_v, v_ms = 0, v_v = 0, vp_ms = 0, vp_v = 0;
    latency_at(view_cursor_point(v), &cur_ms, &cur_v);
    const int16_t* row = v.marks + v.channel * VIEW_MARKS_PER_ROW;
    if (row[5]) latency_at(row[5], &v_ms, &v_v);
    if (row[6]) latency_at(row[6], &vp_ms, &vp_v);
    const double t0_ms = g_run.ses.ctx.geometry.rate_hz > 0 ? g_run.t0 * 1000.0 / g_run.ses.ctx.geometry.rate_hz : 0.0;
    latency_readout(cur_ms, cur_v, v_ms, v_v, vp_ms, vp_v, t0_ms, 0);
    if (std::strcmp(choice_text(g_settings.show_quality_measure), "Yes") == 0) {
        update_recording();
        show_quality_lines();
    }
    g_run.readout = false;
}

// The set just taken over the waveform panel, channel by channel, in the colour of its place in
// the pair.
void single_set_traces(const float* values, bool second) {
    const AbrContext& c = g_run.ses.ctx;
    const ViewState& v = review_view();
    const int n = std::max(0, std::min(v.shown, c.geometry.points - v.start));
    static float copy[MAX_SWEEP];
    Panel* previous = current_panel();
    set_current_panel(screen_panel(PANEL_WAVEFORM));
    for (int ch = 0; ch < 2; ch++) {
        if (!(c.channel_mask & (1 << ch)) || n <= 0) continue;
        std::copy(values + ch * c.geometry.points + v.start, values + ch * c.geometry.points + v.start + n, copy);
        plot_set_colour(display_colours[second ? kSecondSetColour[ch] : kFirstSetColour[ch]]);
        plot_trace(copy, n, 0, nullptr, PLOT_ELECTRODE | (review_inverted() ? PLOT_INVERT : 0),
                   c.geometry.sweeps, 0.0);
    }
    set_current_panel(previous);
}

// ---- the adapter ---------------------------------------------------------------------------------

void arm(int set) {
    dsp_run(1);
    if (!g_run.file_signal) dsp_setup(g_run.ses.ctx.geometry, 2, g_run.skip, set);
    dsp_run(0);
}

// 1 when a set is complete, 0 when not yet, -1 when the adapter stopped for good.
int set_complete() {
    if (!dsp_running()) return -1;
    const int fresh = dsp_poll();
    // A device lost in this very poll ends the test here, even when the poll also brought the
    // set's last sweeps: taking the set would arm the next one and so open the device afresh,
    // and the test would run on as if nothing had happened.
    if (!dsp_running()) return -1;
    if (fresh <= 0) return 0;
    int16_t remaining = 0;
    dsp_take(&remaining);
    return remaining < 1 ? 1 : 0;
}

// ---- one set ---------------------------------------------------------------------------------------

void show_message_row(int row, const char* text) {
    const Panel& p = *screen_panel(PANEL_MESSAGE);
    int fg, bg;
    get_colours(&fg, &bg);
    set_colours(p.fg, p.bg);
    text_printf(p.left + 4, message_row_y(row), "%s", text);
    set_colours(fg, bg);
}

void set_paused(bool paused) {
    g_run.ses.st.paused = paused;
    status_field(paused ? kStatusPaused : kStatusRunning);
}


// A set, from whichever road it came, through the filter, the single-set traces and the pair
// computation. Returns what the computation made of it.
AbrSetResult process_set(float* values, const int16_t* extremes, const int16_t* trace, int summed,
                         bool damaged = false) {
    const AbrContext& c = g_run.ses.ctx;
    const bool second = g_run.ses.st.half;
    const AbrSetResult r = abr_session_take(&g_run.ses, g_settings, values, extremes, trace, summed,
                                            damaged, elapsed_ms());
    single_set_traces(values, second);
    if (r.peak_measured) artifact_meter(artifact_limit_mv(c.threshold, c.ad_sensitivity), r.peak);
    if (r.outcome == ABR_PAIR_ADDED) {
        sets_left();
        if (r.first_pair) g_run.redraw = true;
        g_run.readout = true;
    }
    sets_accepted();
    return r;
}

// A set from the adapter; in record mode it goes to the sweep file first and is taken back
// there when the computation rejects it.
void take_set() {
    const AbrContext& c = g_run.ses.ctx;
    const int32_t n = c.geometry.points;
    float* values = g_buffers.transfer;
    int16_t extremes[DSP_EXTREMES_WORDS];
    int16_t trace[DSP_TRACE_WORDS];
    dsp_read_set(g_run.ses.ctx.geometry, values, values + n, extremes, trace);
    const int summed = dsp_summed();
    // A set the sound card dropped samples of never goes into the average.
    const bool damaged = dsp_xruns() > 0;
    if (damaged) {
        g_run.dropouts++;
        char line[64];
        std::snprintf(line, sizeof line, "Sets lost to sound-card dropouts: %d", g_run.dropouts);
        show_message_row(8, line);
    }
    // The next set starts at once; the alternate stimulus set only when this test loaded one.
    arm(g_run.alternate ? 1 - (g_run.ses.st.Z % 2) : 0);
    g_run.last_written = 0;
    if (g_run.swp) {
        const SwpSet rec = abr_record_set(c, values, TRANSFER_FLOATS, extremes, trace);
        const int64_t len = swp_write_set(g_run.swp, rec);
        if (len < 0) {
            // Nothing more can be stored: the test stops with what it has averaged.
            notify_lines(NOTIFY_ERROR, "Sweep file write error!", g_run.swp->error, "The test stops.");
            g_run.swp_failed = true;
            return;
        }
        g_run.last_written = len;
    }
    const AbrSetResult r = process_set(values, extremes, trace, summed, damaged);
    if (g_run.swp && r.outcome == ABR_SET_REJECTED && g_run.last_written > 0)
        swp_unwrite_set(g_run.swp, g_run.last_written);
}


// Play-back: the next set of the file, or of the next file of the -l list. At the end of the
// last file: "END OF FILE "; a single file pauses the test, the end of a list ends it with the
// sets averaged so far (averaging zero sets on would dilute the average).
void take_played_set() {
    const AbrContext& c = g_run.ses.ctx;
    const int32_t n = c.geometry.points;
    g_run.next_due_ms = monotonic_ms() + int64_t(std::lround(g_run.interval_ms));
    float* values = g_buffers.transfer;
    std::fill(values, values + 2 * size_t(n), 0.0f);
    SwpSet set{};
    set.sums = values;
    set.capacity = TRANSFER_FLOATS;
    if (!g_run.ses.st.paused) {
        SwpResult r = swp_read_set(g_run.swp, &set);
        while (r != SWP_OK && g_options.next_sweep_file && g_options.next_sweep_file()) {
            show_message_row(1, g_settings.Record_File);
            r = swp_play_next(g_run.swp, g_settings.Record_File);
            if (r == SWP_OK) r = swp_read_set(g_run.swp, &set);
        }
        if (r != SWP_OK) {
            std::fill(values, values + 2 * size_t(n), 0.0f);
            show_message_row(3, "END OF FILE ");
            if (g_options.next_sweep_file) {
                stop_event(g_run.ses.st, QM_EV_END_OF_FILES, elapsed_ms());
                return;
            }
            set_paused(true);
        }
    }
    process_set(values, set.extremes, &set.trace[0][0], c.geometry.sweeps);
}

// The stop reason after a set or a key, and the stop-point averages once a rule makes them due
// (not with Make_Template).
int check_stop() {
    int reason = QM_GO_ON;
    if (abr_session_check(&g_run.ses, &reason) == 0) return reason;
    // The disk is full or failing: averaging on would store nothing, so the test stops here, and
    // the unfinished file goes (an earlier out.abr stays as it was).
    const int err = errno != 0 ? errno : EIO;
    abr_file_discard(g_run.ses.tf);
    g_run.ses.tf = nullptr;
    g_run.file_failed = true;
    char why[160];
    std::snprintf(why, sizeof why, "%s: %s", kAbrPendingName, std::strerror(err));
    notify_lines(NOTIFY_ERROR, "The recording could not be written to disk:", why,
                 "The test stops; nothing was stored and an earlier out.abr is kept.");
    return reason;
}

// ---- keys ----------------------------------------------------------------------------------------


// One event: the waveform screen's keys, then the test's own. The operator's termination is a
// stop event, so the loop ends through the stop rule.
void key(int event) {
    AbrContext& c = g_run.ses.ctx;
    AbrState& s = g_run.ses.st;
    const int action = review_key(event);
    if (action & VIEW_END) {
        if (decide(1, 1, kAbrTerminateQuestion)) {
            abr_operator_quit(s, elapsed_ms());
            g_run.end_list = true;
        }
        return;
    }
    if (action & (VIEW_CURSOR | VIEW_TABLE)) g_run.readout = true;
    if (!(action & VIEW_UNUSED)) return;
    const float limit = abr_limit_move(&c, s, artifact_key_move(event), g_run.start_threshold);
    if (limit >= 0.0f) {
        g_settings.limit = limit;
        artifact_meter(limit, s.peak);
        return;
    }
    switch (event) {
    case 'X':
        abr_run_on(&c, s);
        sets_panel();
        sets_left();
        sets_accepted();
        g_run.redraw = true;
        break;
    case 'Z':
        abr_restart(c, s);
        if (g_run.swp) swp_rewind(g_run.swp);   // record: the file starts again after its header
        sets_panel();
        sets_accepted();
        clear_panel();
        g_run.redraw = true;
        break;
    case KEY_F8:
        if (decide(1, 1, kAbrAcceptQuestion)) abr_operator_accept(s, elapsed_ms());
        g_run.redraw = true;
        break;
    case KEY_F10:
        set_paused(!s.paused);
        break;
    case '`':
        if (g_run.mode == 2) g_run.interval_ms = g_run.interval_ms > 0.0 ? 0.0 : g_run.set_ms;
        break;
    default:
        break;
    }
}

// ---- set-up and end --------------------------------------------------------------------------------

// Play-back: the file named by Record_File, its header in force for N, s, rate, single point,
// channels, A/D scale and gain. False (with the message) when the test cannot run on it.
bool set_up_playback() {
    const Settings& s = g_settings;
    SwpResult res = SWP_OK;
    g_run.swp = swp_open_play(s.Record_File, &res);
    if (!g_run.swp) {
        if (res == SWP_NOT_VALID) notify_lines(NOTIFY_ERROR, "Not a valid sweep file!", s.Record_File, "ABR test skipped.");
        else notify_lines(NOTIFY_ERROR, "Sweep file open error!", s.Record_File, "ABR Test skipped.");
        return false;
    }
    const SwpHeader& h = g_run.swp->header;
    g_run.played = h;
    const AbrListEntry* le = g_options.list_entry;
    const int fault = abr_session_begin_playback(&g_run.ses, s, h, le ? le->pairs : 0);
    if (fault == ABR_PLAY_NO_FSP) {
        notify_lines(NOTIFY_ERROR, "File can't do Fsp!", "ABR test skipped.");
        return false;
    }
    if (fault == ABR_PLAY_NOT_VALID) {
        notify_lines(NOTIFY_ERROR, "Not a valid sweep file!", s.Record_File, "ABR test skipped.");
        return false;
    }
    if (fault != ABR_PLAY_OK) return false;
    const int n = std::min(h.points, CHECKFIT_FLOATS);
    std::copy(g_run.swp->check_fit, g_run.swp->check_fit + n, g_buffers.checkfit);
    g_run.set_ms = swp_set_duration_ms(h);
    g_run.interval_ms = g_options.next_sweep_file ? 0.0 : g_run.set_ms;
    return true;
}

// The geometry and the working parameters of the test; false (with a message) when it cannot run.
// A list entry gives the points, sweeps per set and set pairs.
bool set_up_context() {
    const Settings& s = g_settings;
    const AbrListEntry* le = g_options.list_entry;
    if (!le && s.sets < 1) return false;
    if (g_run.mode == 2) return set_up_playback();
    const int size = le ? le->points : s.size;
    if (size < 1) return false;
    if (!power_of_two(size)) {
        notify_lines(NOTIFY_ERROR, kAbrSizeNotPowerOfTwo);
        return false;
    }
    const SweepGeometry g = dsp_test_geometry(size, s.rate, le ? le->sweeps : s.sweeps);
    if (g.points > MAX_SWEEP) return false;
    if (abr_session_begin(&g_run.ses, s, g, le ? le->pairs : 0) != ABR_PLAY_OK) return false;
    const StimulusParams& p = g_stim.p;
    if (p.type[1] != STIM_NONE && g.points > kMaskerPointsMax) {
        notify_lines(NOTIFY_ERROR, kAbrMaskerTooLong);
        return false;
    }
    return true;
}

// Record mode: the sweep file (Record_File, or with -r the test's dated name with "swp"), asked
// before an existing file is replaced. False when the test is skipped.
bool open_recording() {
    const Settings& s = g_settings;
    char name[kPathMax];
    std::snprintf(name, sizeof name, "%s", s.Record_File);
    g_run.reserved[0] = 0;
    if (g_options.record_with_name) {
        int counter = file_counters().abr;
        if (free_dated_stem("ABR", g_run.reserved, &counter) == 0) {
            std::snprintf(name, sizeof name, "%s", g_run.reserved);
            replace_extension(name, sizeof name, "swp");
        } else {
            g_run.reserved[0] = 0;
        }
    }
    if (swp_file_exists(name) && !decide(1, 1, "Do you want to overwrite existing file?")) return false;
    const SwpHeader h = abr_record_header(s, g_run.ses.ctx, g_stim.check_level_db);
    SwpResult res = SWP_OK;
    g_run.swp = swp_open_record(name, h, g_buffers.checkfit, &res);
    if (!g_run.swp) {
        const int e = errno;
        char why[kPathMax + 64];
        std::snprintf(why, sizeof why, "%s: %s", name,
                      e == ELOOP ? "is a symbolic link; nothing was written" : file_error_text(e));
        notify_lines(NOTIFY_ERROR, "Sweep file open error!", why, "ABR Test skipped.");
        return false;
    }
    return true;
}

void set_up_state() {
    const int32_t n = g_run.ses.ctx.geometry.points;
    float* avg = g_buffers.average;
    g_run.first.assign(2 * size_t(n), 0.0f);
    g_run.raw.assign(2 * size_t(n), 0.0f);
    g_run.stop_avg.assign(4 * size_t(n), 0.0f);
    AbrStores st{};
    st.sum1[ABR_CH_A] = avg;
    st.sum1[ABR_CH_B] = avg + n;
    st.sum2[ABR_CH_A] = avg + kAverageHalf;
    st.sum2[ABR_CH_B] = avg + kAverageHalf + n;
    st.first[ABR_CH_A] = g_run.first.data();
    st.first[ABR_CH_B] = g_run.first.data() + n;
    st.history = g_buffers.quality;
    st.history_words = QUALITY_WORDS;
    float* const stop_point[4] = {g_run.stop_avg.data(), g_run.stop_avg.data() + n,
                                  g_run.stop_avg.data() + 2 * n, g_run.stop_avg.data() + 3 * n};
    abr_session_start(&g_run.ses, g_settings, st, g_run.raw.data(), stop_point);
    g_run.start_threshold = g_run.ses.ctx.threshold;
    g_run.t0 = int(std::lround(g_settings.EP_start * 0.001 * g_run.ses.ctx.geometry.rate_hz));
}

AbrFileInfo file_info() {
    AbrFileInfo info = {};
    info.label = g_stim.label;
    info.atten_db[0] = g_stim.test_atten_db[0];
    info.atten_db[1] = g_stim.test_atten_db[1];
    info.check_level_db = g_stim.check_level_db;
    info.limit_mv = g_settings.limit;
    info.amp_gain = float(amp_gain_value());
    info.ad_sign = g_settings.DSP;
    info.played_back = g_run.mode == 2;
    info.check_fit_ms = check_fit_duration_ms();
    info.marks = review_view().marks;
    info.patient = &g_settings.patient;
    info.target_db = g_settings.Target;
    return info;
}

// Stores the results and offers the file under the next dated name.
void store_results(int32_t duration_ms) {
    const AbrSessionTexts t = abr_session_texts(g_run.ses);
    Recording& r = review_recording();
    std::snprintf(r.date, sizeof r.date, "%s", t.date);
    std::snprintf(r.accepted[0], sizeof r.accepted[0], "%s", t.summary);
    std::snprintf(r.accepted[1], sizeof r.accepted[1], "%s", t.per_set);
    r.duration_s = abr_seconds16(duration_ms);
    if (!g_run.ses.tf) return;
    // The file is complete under its temporary name before it takes "out.abr": a failed write
    // leaves the earlier out.abr as it was.
    g_run.ses.info = file_info();
    const int stored = abr_session_store(&g_run.ses, duration_ms, t, kAbrPendingName);
    if (stored == -1) {
        notify_lines(NOTIFY_ERROR, "The recording could not be written completely.",
                     "Nothing was stored; an earlier out.abr is kept.");
        return;
    }
    if (stored != 0) {
        notify_lines(NOTIFY_ERROR, "The recording could not be stored as out.abr.",
                     "Nothing was stored; an earlier out.abr is kept.");
        return;
    }
    if (!g_run.own_file) return;
    char name[kDatedNameMax];
    int counter = file_counters().abr;
    bool have_name = free_dated_stem("ABR", name, &counter) == 0;
    if (g_run.reserved[0] && !file_exists(g_run.reserved)) {
        // -r: the recording takes the name its sweep file was named after.
        std::snprintf(name, sizeof name, "%s", g_run.reserved);
        have_name = true;
    }
    if (have_name && decide(1, 2, kAbrSaveQuestion, name)) {
        if (abr_file_move(kAbrPendingName, name) == 0) {
            file_counters().abr = counter + 1;
            write_counters();
            std::snprintf(g_run.data_name, sizeof g_run.data_name, "%s", name);
            std::snprintf(r.name, sizeof r.name, "%s", name);
            return;
        }
        char line[160];
        std::snprintf(line, sizeof line, "Could not save %s!", name);
        notify_lines(NOTIFY_ERROR, line, "The recording stays in out.abr.");
    }
    std::snprintf(g_run.data_name, sizeof g_run.data_name, "%s", kAbrNotSaved);
    if (g_settings.Run_mode.index == 1) write_counters();
}

// A list run's entry into the open BIN file: the list entry, s k sweeps, the marks and the four
// sums of the k pairs.
void append_bin_entry(int32_t k) {
    const AbrContext& c = g_run.ses.ctx;
    const AbrStores& st = g_run.ses.st.store;
    const ListEntry& le = g_options.list_entry->entry;
    BinEntry e{};
    for (int i = 0; i < 2; i++) {
        e.frequency[i] = le.frequency[i];
        e.level[i] = le.level[i];
        e.duration[i] = le.duration[i];
    }
    e.onset_a = le.onset_a;
    e.sweeps_wanted = le.sweeps;
    e.param_number = le.param_number;
    e.sweeps_averaged = float(c.geometry.sweeps) * float(k);
    std::copy(review_view().marks, review_view().marks + kBinMarks, e.marks);
    bin_append(e, st.sum1[ABR_CH_A], st.sum2[ABR_CH_A], st.sum1[ABR_CH_B], st.sum2[ABR_CH_B]);
}

int end_test(int reason) {
    AbrState& s = g_run.ses.st;
    const AbrContext& c = g_run.ses.ctx;
    dsp_run(1);
    if (g_run.swp) {
        const bool recording = g_run.swp->recording;
        if (swp_close(g_run.swp) != 0 && recording)
            notify_lines(NOTIFY_ERROR, "Sweep file write error!", "The recording of the sets may be incomplete.");
        g_run.swp = nullptr;
    }
    status_field("             ");
    s.paused = false;
    // The message panel of the finished test: the patient and why it ended, as a loaded
    // recording shows them.
    update_recording();
    draw_panel(screen_panel(PANEL_MESSAGE));
    show_patient();
    show_stop_lines();
    if (g_run.device_lost)
        notify_lines(NOTIFY_ERROR, "The ABR test ended: the sound device stopped.",
                     "What was averaged so far is kept.");
    const int32_t duration_ms = elapsed_ms();
    // Nothing averaged: nothing is stored, and an "out.abr" made for this test goes.
    const int32_t k = abr_session_end(&g_run.ses);
    if (k == 0) return reason;
    update_recording();
    if (std::strcmp(choice_text(g_settings.show_quality_measure), "Yes") == 0) {
        show_quality_lines();
    } else if (c.channel_mask & 1) {
        // The level is channel A's (the probe): a recording without it has none to show.
        const double level = average_level(c, s, double(c.geometry.sweeps) * k);
        const Panel& p = *screen_panel(PANEL_MESSAGE);
        int fg, bg;
        get_colours(&fg, &bg);
        set_colours(p.fg, p.bg);
        text_printf(p.left + 4, message_row_y(8), "Level of the average: %5.1f dB SPL", level);
        set_colours(fg, bg);
    }
    draw_waveforms(false);
    store_results(duration_ms);
    if (g_options.list_entry) append_bin_entry(k);
    g_run.results_shown = true;
    show_file_info(nullptr);
    return reason;
}

}  // namespace

int abr_run(bool new_file) {
    g_run.results_shown = false;
    g_run.data_name[0] = 0;
    g_run.device_lost = false;
    g_run.swp_failed = false;
    g_run.file_failed = false;
    g_run.swp = nullptr;
    g_run.dropouts = 0;
    g_run.end_list = false;
    g_run.ses = AbrSession{};
    g_run.mode = g_settings.Run_mode.index;
    status_field(kStatusRunning);
    if (!set_up_context() || (g_run.mode == 1 && !open_recording())) {
        swp_close(g_run.swp);
        g_run.swp = nullptr;
        g_run.end_list = true;
        return QM_GO_ON;
    }
    set_up_state();
    const Settings& s = g_settings;
    // One polarity rule for the screen: the traces are inverted when the Electrode and the
    // Waveform Polarity differ; the signed input scale carries the recording's own sign.
    plot_set_trace_scale(input_scale(), s.MP_sensitivity, amp_gain_value() * kTfAmpFirstStageGain);
    plot_set_geometry(g_run.ses.ctx.geometry);
    set_display_units(DISPLAY_VOLTS);
    start_recording_view();

    g_run.own_file = false;
    if (new_file) {
        // An unfinished file is gone before a message waits for the operator.
        g_run.ses.info = file_info();
        const int opened = abr_session_open_file(&g_run.ses, kAbrPendingName, g_buffers.checkfit);
        g_run.own_file = opened == ABR_FILE_OK;
        if (opened == ABR_FILE_NOT_CREATED)
            notify_lines(NOTIFY_ERROR, "out.abr cannot be created: this test will not be stored.",
                         "Esc ends the test.");
        else if (opened == ABR_FILE_NOT_BEGUN)
            notify_lines(NOTIFY_ERROR, "The recording could not be started in", kAbrPendingName);
    }

    draw_panel(screen_panel(PANEL_MESSAGE));
    artifact_labels("Artifact", "Limit");
    artifact_meter(s.limit, 0.0f);
    g_run.start_ms = monotonic_ms();

    // The stimuli at this test's own N, then the first set.
    const StimulusParams& p = g_stim.p;
    g_run.file_signal = p.signal_choice == 0;
    g_run.alternate = !g_run.file_signal && p.type[1] != STIM_NONE;
    const bool periodic = p.type[0] == STIM_CONT_TONE || p.type[0] == STIM_CHIRP ||
                          p.type[1] == STIM_CONT_TONE || p.type[1] == STIM_CHIRP;
    g_run.skip = periodic ? 1 : 0;
    if (g_run.ses.filter_refused) {
        notify_lines(NOTIFY_INFO, "Fsp invalid with zero phase filter.", "ZPF will be disabled.");
        // The operator's Filter Type shows the filter as off from now on. The session decided
        // the filter for this test when it started and never reads the setting again.
        g_settings.Filter.index = 0;
    }
    draw_panel(screen_panel(PANEL_STATUS));   // the load's attenuation line over an empty panel
    stim_load(g_run.ses.ctx.geometry);
    sets_panel();                         // over the attenuation line the load wrote
    if (g_run.mode == 2) {
        g_run.next_due_ms = monotonic_ms();           // the first set is due at once
    } else {
        dsp_run(1);
        dsp_setup(g_run.ses.ctx.geometry, 2, 0, 0);
        dsp_set_trace_point(g_run.ses.ctx.single_point);
        dsp_run(0);
    }
    clear_panel();
    draw_waveforms(false);
    g_run.readout = true;
    g_run.redraw = false;
    g_run.next_redraw_ms = monotonic_ms() + int64_t(std::lround(g_settings.Refresh * 1000.0));

    int reason = QM_GO_ON;
    while (reason == QM_GO_ON && !quit_requested()) {
        const bool due = g_settings.Refresh > 0.0f && monotonic_ms() >= g_run.next_redraw_ms;
        if ((due || g_run.redraw) && g_run.ses.st.Z > 0) redraw_waveforms();
        if (g_run.readout) show_readout();
        if (g_run.mode == 2) {
            if (monotonic_ms() >= g_run.next_due_ms) take_played_set();
        } else {
            const int complete = set_complete();
            if (complete < 0) {
                // An end like any other: its stop event and reason go into the file, and the
                // operator is asked to save what was averaged.
                g_run.device_lost = true;
                g_run.end_list = true;
                stop_event(g_run.ses.st, QM_EV_DEVICE_LOST, elapsed_ms());
                reason = stop_reason(g_run.ses.ctx, g_run.ses.st);
                break;
            }
            if (complete > 0) take_set();
            if (g_run.swp_failed) break;
        }
        while (poll_event() && !quit_requested()) key(get_event());
        reason = check_stop();
        if (g_run.file_failed) break;
    }
    return end_test(reason);
}

void abr_set_options(int (*next_sweep_file)(), bool record_with_name) {
    g_options.next_sweep_file = next_sweep_file;
    g_options.record_with_name = record_with_name;
}

void abr_set_list_entry(const AbrListEntry* entry) { g_options.list_entry = entry; }

bool abr_list_end_asked() { return g_run.end_list || quit_requested(); }

const char* abr_last_data_name() { return g_run.data_name; }
bool abr_results_shown() { return g_run.results_shown; }

void abr_test_reset_for_test() {
    abr_file_discard(g_run.ses.tf);
    swp_close(g_run.swp);
    g_run = TestRun{};
    g_options = TestOptions{};
}
