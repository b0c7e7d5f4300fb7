// review/review_display.cpp -- the review screen (see review_display.h). The recording, its view
// and the BIN file read last are this module's; the waveforms are in the working stores.
#include "review/review_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "acquisition/buffers.h"
#include "calib/bin_file.h"
#include "calib/check_fit.h"
#include "config/notify.h"
#include "config/settings.h"
#include "config/units.h"
#include "engine/summary.h"
#include "scope/artifact_meter.h"
#include "scope/panels.h"
#include "scope/plot.h"
#include "screen/canvas.h"
#include "screen/events.h"
#include "signal/spectrum.h"
#include "stimuli/stim_display.h"

namespace {

// Indexed by trace number, so entry t is the display_colours slot of the trace drawn at index t;
// channel_spectra uses the same slots (33 and 35 for a channel's sum, 34 and 36 for its
// difference).
constexpr int kTraceColour[TRACE_COUNT] = {33, 34, 35, 36};   // display colours of A1 A2 B1 B2
// Display colour slots for the first and second CAL accumulator; the second is used only when
// record 2 was loaded.
constexpr int kCalColour1 = 22, kCalColour2 = 23;
// One accumulator for record 1 of a CAL file and one for record 2.
constexpr int kCalAccumulators = 2;
// show_patient caps its line width at this and sizes its line buffer at twice it, so snprintf
// truncates rather than overruns.
constexpr int kLineMax = 81;                                   // longest patient line
constexpr const char* kNotSaved = "Not Saved";

// The module's state: rec and view are replaced together by review_take; the bin fields are set by
// bin_read and open_bin_entry; cal_acc is sized by open_cal. review_reset_for_test empties all of
// it.
struct ReviewState {
    Recording rec;
    ViewState view;
    char bin_name[kPathMax];                 // BIN file read last
    std::vector<BinEntry> bin_list;          // its entries
    int bin_list_type;                       // its list type
    int bin_shown;                           // the entry on the screen, 1-based, 0 none
    // The cursor is drawn in XOR mode, so drawing the same line a second time erases it; this flag
    // says whether that second draw is needed, and draw_waveforms clears it because clear_panel
    // already wiped the line.
    bool cursor_drawn;                       // the XOR cursor line is on the screen
    int cursor_x;                            // where
    // CHECKFIT_FLOATS zeros each after open_cal, empty after review_reset_for_test.
    std::vector<float> cal_acc[kCalAccumulators];
};
ReviewState g_review;

// Text colours and field width for one panel, put back when it goes out of scope.
struct PanelWriter {
    int fg, bg, chars;
    // Saves the current colours and field width, then sets the panel's colours and a field width.
    // Without an explicit width it is the panel's inner width in characters, at least 1: a panel
    // 400 pixels wide with 8-pixel characters gives (400 - 7) / 8 = 49.
    explicit PanelWriter(const Panel& p, int field_chars = 0) {
        get_colours(&fg, &bg);
        chars = screen_metrics.field_chars;
        set_colours(p.fg, p.bg);
        const int cw = std::max(1, screen_metrics.char_width);
        screen_metrics.field_chars =
            field_chars > 0 ? field_chars : std::max(1, (p.right - p.left - 7) / cw);
    }
    // Restores the saved width and colours, so nested writers and the code after them see the
    // settings as they were.
    ~PanelWriter() {
        screen_metrics.field_chars = chars;
        set_colours(fg, bg);
    }
};

// Sweeps per set is raised to 1, so a file that stores 0 still gives a usable geometry.
SweepGeometry geometry_of(const Recording& r) {
    return {r.points, r.rate_hz, std::max(1, r.sweeps_per_set), 2};
}

// Example: 480 points at 48000 Hz gives 10 ms. A rate of 0 gives 0 instead of dividing by zero.
double ms_of(int points, int32_t rate_hz) { return rate_hz > 0 ? points * 1000.0 / rate_hz : 0.0; }

// A recording whose stored sensitivities are 0 is scaled with the settings' AD and microphone
// sensitivities. The amplifier gain always comes from the settings.
void set_scale(const Recording& r) {
    plot_set_trace_scale(r.input_scale != 0.0 ? r.input_scale : double(g_settings.AD_sensitivity),
                         r.mic_v_per_pa != 0.0 ? r.mic_v_per_pa : double(g_settings.MP_sensitivity),
                         review_settings().amp_gain);
    plot_set_geometry(geometry_of(r));
}

// Gives "" for an index outside 0..7 or an empty choice slot, so callers can pass the result
// straight to strcmp.
const char* choice_text(const MenuChoice& c) {
    return c.index >= 0 && c.index < 8 && c.choices[c.index] ? c.choices[c.index] : "";
}


// The file name without its folders.
const char* base_name(const char* path) {
    // Only '/' is treated as a separator. A path without one is returned whole.
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Erases the cursor by drawing the same XOR line again at the remembered x. The flag check
// matters: without it, a second draw would put a line back on the screen instead of removing one.
void remove_cursor_line() {
    if (!g_review.cursor_drawn) return;
    const Panel& p = *screen_panel(PANEL_WAVEFORM);
    set_xor(1);
    draw_line(g_review.cursor_x, p.top + 1, g_review.cursor_x, p.bottom - 1, 15);
    flush_lines();
    set_xor(0);
    g_review.cursor_drawn = false;
}

// The prompt is padded to the full field width, so any longer text already on message row 4 is
// overwritten.
void go_to_prompt() {
    const Panel& p = *screen_panel(PANEL_MESSAGE);
    PanelWriter w(p);
    text_printf(p.left + 4, message_row_y(4), "%-*s", screen_metrics.field_chars, "Go To:");
}

// Channel labels beside the traces: "A1" "A2" "B1" "B2", or "A+" "A-" ... in the sum and
// difference modes; the edited trace's label is underlined.
void channel_labels(const ViewState& v, const bool drawn[TRACE_COUNT]) {
    // Each label's row follows the trace's vertical position: y = (1 - pos) * centre. With centre
    // 200 and pos 0.5, the label sits at row 100 plus half a text offset.
    const Panel& p = *screen_panel(PANEL_WAVEFORM);
    const char* chars = v.display_mode == VIEW_SUBAVERAGES ? "12" : "+-";
    const int centre = (p.top + p.bottom) / 2;
    int fg, bg;
    get_colours(&fg, &bg);
    for (int t = 0; t < TRACE_COUNT; t++) {
        if (!drawn[t]) continue;
        const double pos = view_trace_position(v, t);
        int y = int(std::lround((1.0 - pos) * centre)) + screen_metrics.text_offset / 2;
        // Offset mode 0 puts every trace of a channel on the centre line: the labels take rows
        // around it instead.
        if (v.offset_mode == 0 && v.show_a && v.show_b)
            y = centre + (t - 2) * screen_metrics.row_height + screen_metrics.text_offset;
        // The label is kept inside the panel: below the top by a text offset, and above the bottom
        // edge.
        y = std::max(p.top + screen_metrics.text_offset + 1, std::min(y, p.bottom - 2));
        set_colours(display_colours[kTraceColour[t]], p.bg);
        // The letter is A for traces before TRACE_B1. The digit or sign alternates with t, so even
        // traces get "1" or "+" and odd traces get "2" or "-".
        char label[3] = {t < TRACE_B1 ? 'A' : 'B', chars[t % 2], 0};
        draw_text(p.left + 3, y, label);
        // The underline goes two pixels below the label of the trace whose offset is being edited.
        if (v.offset_edit && v.offset_trace == t) draw_text(p.left + 3, y + 2, "__");
    }
    set_colours(fg, bg);
}

}  // namespace

// Returns a reference to the module's recording, so a caller's changes are what the other display
// functions draw.
Recording& review_recording() { return g_review.rec; }

// Inversion is decided by comparing the text of the two polarity choices. Two out-of-range choices
// both give "", so they count as equal and the trace is not inverted.
bool review_inverted() {
    return std::strcmp(choice_text(g_settings.electrode_polarity), choice_text(g_settings.polarity)) != 0;
}
ViewState& review_view() { return g_review.view; }

// Makes r the shown recording. The view is reset to r's rate and N with the settings' Xrange and
// Yrange, and r's marks are copied in. A recording with channels 0 leaves the show flags as
// view_reset set them.
void review_take(const Recording& r) {
    g_review.rec = r;
    ViewState& v = g_review.view;
    v.points_displayed = g_settings.points_displayed.index;
    v.noise_line = g_settings.first_track.index;
    view_reset(&v, r.rate_hz, r.points, g_settings.Xrange, double(g_settings.Yrange));
    std::memcpy(v.marks, r.marks, sizeof v.marks);
    if (r.channels) {
        v.show_a = (r.channels & 1) != 0;
        v.show_b = (r.channels & 2) != 0;
    }
    // A new recording means any cursor line on the screen no longer belongs to it.
    g_review.cursor_drawn = false;
}

// Row n of the message panel is at the panel's top plus n text offsets.
int message_row_y(int row) {
    return screen_panel(PANEL_MESSAGE)->top + row * screen_metrics.text_offset;
}

// Opens the file only to see whether it is an ABR token file, then closes it. quiet is inverted
// before it is passed to tf_open_abr.
bool open_token(const char* name, bool quiet) {
    TokenFile* tf = tf_open_abr(name, !quiet);
    if (!tf) return false;
    tf_close(tf);
    return true;
}

namespace {
// True when a token file loaded; otherwise the operator is told why ("Can't open the file:", or
// the name with "is not a valid ABR token file.").
bool loaded(RecLoadResult res, const char* name) {
    // Every result other than OK and CANT_OPEN, including REC_LOAD_BAD_BIN, gets the "not a valid
    // ABR token file" message.
    if (res == REC_LOAD_OK) return true;
    if (res == REC_LOAD_CANT_OPEN)
        notify_lines(NOTIFY_ERROR, "Can't open the file:", name);
    else
        notify_lines(NOTIFY_ERROR, name, "is not a valid ABR token file.", "Press any key or mouse to continue.");
    return false;
}
}  // namespace

// The file is loaded into a local Recording first. A refused file therefore leaves the shown
// recording and view as they were; the loader itself changes nothing unless the whole file was
// read.
bool open_abr(const char* name) {
    Recording r;
    const RecLoadResult res = rec_load_abr(name, review_settings(), &r, recording_stores());
    if (!loaded(res, name)) return false;
    draw_panel(screen_panel(PANEL_MESSAGE));
    review_take(r);
    set_scale(r);
    // The stimulus name and the probe response are drawn only when the file held record 1.
    if (r.has_probe) {
        stim_show_name(r.label);
        draw_waveforms(true);
    } else {
        draw_waveforms(false);
    }
    artifact_labels("Artifact", "Limit");
    // The meter starts at zero artifact against the recorded limit, not the limit in the settings.
    artifact_meter(r.limit, 0.0f);
    show_file_info(nullptr);
    show_patient();
    show_stop_lines();
    return true;
}

bool open_cal(const char* name) {
    Recording r;
    // Both accumulators are zeroed at full size before loading, so a file without record 2 leaves
    // the second one at zero.
    for (auto& acc : g_review.cal_acc) acc.assign(CHECKFIT_FLOATS, 0.0f);
    bool second = false;
    const RecLoadResult res = rec_load_cal(name, review_settings(), &r, g_review.cal_acc[0].data(),
                                           g_review.cal_acc[1].data(), CHECKFIT_FLOATS, &second);
    if (!loaded(res, name)) return false;
    review_take(r);
    // Without record 1 there is nothing to plot: the recording is taken, but no trace or spectrum
    // is drawn.
    if (!r.has_probe) return true;
    set_scale(r);
    const SweepGeometry g = geometry_of(r);
    // The calibration result lines show the file's patient and stimulus; the settings' patient
    // is put back afterwards.
    const PatientRecord kept = g_settings.patient;
    g_settings.patient = r.patient;
    stim_preview(r.label, g);
    clear_panel();
    // At most the first 5 ms are plotted. At 48000 Hz that is 240 points, or N when N is smaller.
    const int shown = std::min(r.points, int(std::lround(r.rate_hz * 0.005)));
    // The caller's current panel is put back after the plots.
    Panel* previous = current_panel();
    set_current_panel(screen_panel(PANEL_WAVEFORM));
    plot_set_colour(display_colours[kCalColour1]);
    std::vector<float> trace(g_review.cal_acc[0].begin(), g_review.cal_acc[0].begin() + shown);
    // The divisor passed is twice the sweeps per set; for example, 500 sweeps per set gives 1000.
    plot_trace(trace.data(), shown, 1, nullptr, 0, 2 * std::max(1, r.sweeps_per_set), 0.0);
    show_cal_result(0);
    select_spectrum_panel(PANEL_SPECTRUM);
    const double counts_per_pa = r.input_scale * r.mic_v_per_pa;
    // The spectrum is drawn only when the power function reports a positive result.
    if (spec_average_power(g_review.cal_acc[0].data(), 1.0f, nullptr, g, counts_per_pa) > 0)
        plot_spectrum(g_settings.FFTkHz, g_settings.FFTdB, display_colours[kCalColour1], 1);
    if (second) {
        plot_set_colour(display_colours[kCalColour2]);
        trace.assign(g_review.cal_acc[1].begin(), g_review.cal_acc[1].begin() + shown);
        // As in draw_waveforms, every trace after the first is plotted with 0 in place of 1.
        plot_trace(trace.data(), shown, 0, nullptr, 0, 2 * std::max(1, r.sweeps_per_set), 0.0);
        if (spec_average_power(g_review.cal_acc[1].data(), 1.0f, nullptr, g, counts_per_pa) > 0)
            plot_spectrum(g_settings.FFTkHz, g_settings.FFTdB, display_colours[kCalColour2], 0);
    }
    set_current_panel(previous);
    // Restored before returning, so the settings keep their own patient for the next test.
    g_settings.patient = kept;
    artifact_labels("Artifact", "Limit");
    artifact_meter(r.limit, 0.0f);
    return true;
}

// Reads the whole BIN file and shows entry 1. CANT_OPEN is reported here; BAD_HEADER returns
// quietly because the reader has already said why.
bool bin_read(const char* name) {
    BinContents contents;
    const BinReadResult res = bin_read_file(name, &contents);
    if (res == BIN_READ_CANT_OPEN) {
        notify_lines(NOTIFY_ERROR, "Can't open the file:", name);
        return false;
    }
    if (res == BIN_READ_BAD_HEADER) return false;          // the reader has said why
    // The file becomes the BIN file read last, and its list replaces the old one, before the empty
    // check. An empty file therefore still returns false with zero entries recorded.
    std::snprintf(g_review.bin_name, sizeof g_review.bin_name, "%s", name);
    g_review.bin_list = contents.entries;
    g_review.bin_list_type = contents.header.list_type;
    g_review.bin_shown = 0;
    if (g_review.bin_list.empty()) return false;
    return open_bin_entry(1);
}

int bin_entries() { return int(g_review.bin_list.size()); }
const char* bin_file_name() { return g_review.bin_name; }
int bin_list_type() { return g_review.bin_list_type; }
int bin_shown_entry() { return g_review.bin_shown; }
// k is 1-based. Outside 1..bin_entries() the result is nullptr.
BinEntry* bin_entry(int k) { return k >= 1 && k <= bin_entries() ? &g_review.bin_list[size_t(k - 1)] : nullptr; }

// Reads from the BIN file stored by bin_read, so bin_read must come first. On a load failure the
// shown recording and screen are left as they were.
bool open_bin_entry(int k) {
    if (k < 1 || k > bin_entries()) return false;
    Recording r;
    const RecLoadResult res =
        rec_load_bin_entry(g_review.bin_name, k, review_settings(), &r, recording_stores());
    if (res != REC_LOAD_OK) return false;
    // A BIN file keeps both inputs' sums but not which of them the electrodes fed; the list run
    // showed the recording channels of the settings (EP_channel), and so does its review: the
    // probe microphone's click on the other input is no trace of the response.
    const int channels = g_settings.EP_channel & 3;
    // For example, EP_channel 2 shows only channel B. An EP_channel with neither low bit set keeps
    // the channels the loader gave.
    if (channels) r.channels = channels;
    review_take(r);
    // Set after review_take so that bin_shown_entry names the entry now on the screen.
    g_review.bin_shown = k;
    set_scale(r);
    show_file_info(nullptr);
    show_patient();
    show_stop_lines();
    draw_waveforms(false);
    return true;
}

// Only records the file name, truncated to the setting's buffer, and sets Run_mode to choice 2;
// nothing is read here.
void open_swp(const char* name) {
    std::snprintf(g_settings.Record_File, sizeof g_settings.Record_File, "%s", name);
    g_settings.Run_mode.index = 2;
}

int is_bin_file(const char* name) { return rec_is_bin_file(name) ? 1 : 0; }

// Redraws the shown recording from the working stores. It returns before drawing anything when N
// is 0 or less.
void draw_waveforms(bool with_probe) {
    Recording& r = g_review.rec;
    ViewState& v = g_review.view;
    g_review.cursor_drawn = false;
    if (r.points <= 0) return;
    set_scale(r);
    plot_set_colour(display_colours[DC_TRACE]);
    if (with_probe && r.has_probe) {
        // The probe response is plotted in pascals; the units are then switched back to volts for
        // the electrode traces.
        set_display_units(DISPLAY_PASCALS);
        plot_with_spectrum(0, g_buffers.checkfit, PLOT_DATA_AVERAGE);
    }
    set_display_units(DISPLAY_VOLTS);
    Panel* previous = current_panel();
    set_current_panel(screen_panel(PANEL_WAVEFORM));
    clear_panel();
    const Panel& p = *screen_panel(PANEL_WAVEFORM);

    // The traces are drawn from copies of the shown points, so the sums themselves are never
    // touched: the sum-and-difference display and weighted sums (whose divisor is not a whole
    // number of sweeps) are made in the copies.
    const int n = std::max(0, std::min(v.shown, r.points - v.start));
    static float copy[TRACE_COUNT][MAX_SWEEP];
    const bool sums = v.display_mode != VIEW_SUBAVERAGES;
    int divisor[2];
    for (int c = 0; c < 2; c++) {
        const float* a = recording_trace(g_buffers.average, r.points, 2 * c) + v.start;
        const float* b = recording_trace(g_buffers.average, r.points, 2 * c + 1) + v.start;
        const double sweeps = r.sweeps_averaged[c];
        // Whole sweeps, saturated: a file may claim more than an int holds.
        divisor[c] = sweeps >= 0.5 ? int(std::lround(std::min(sweeps, 2e9))) : (sweeps > 0.0 ? 1 : 0);
        // The copy is rescaled to what divisor whole sweeps would sum to, so dividing by the
        // integer divisor gives the true average. For 99.6 sweeps the scale is 100 / 99.6.
        const double scale = divisor[c] > 0 ? divisor[c] / sweeps : 1.0;
        float* x1 = copy[2 * c];
        float* x2 = copy[2 * c + 1];
        for (int i = 0; i < n; i++) {
            const double p = a[i] * scale, q = b[i] * scale;
            // In the sum modes, the first copy holds sub-average 1 plus 2 and the second holds 1
            // minus 2; otherwise both copies are unchanged.
            x1[i] = float(sums ? p + q : p);
            x2[i] = float(sums ? p - q : q);
        }
    }
    int flags = PLOT_ELECTRODE | PLOT_REUSE_RANGE;
    if (review_inverted()) flags |= PLOT_INVERT;
    plot_set_range(v.range);

    // B2 is drawn first and A1 last, so A1 ends up on top. The first trace actually drawn gets the
    // 1 flag.
    const int order[TRACE_COUNT] = {TRACE_B2, TRACE_A2, TRACE_B1, TRACE_A1};
    bool drawn[TRACE_COUNT] = {};
    bool first = true;
    for (int t : order) {
        const bool channel_a = t < TRACE_B1;
        if (channel_a ? !v.show_a : !v.show_b) continue;
        const bool second = t == TRACE_A2 || t == TRACE_B2;
        // The sum-only mode skips both second traces, leaving one trace per channel.
        if (second && v.display_mode == VIEW_SUM_ONLY) continue;
        // Channel B's marks start one row of marks into v.marks.
        PlotMarks marks{v.marks + (channel_a ? 0 : VIEW_MARKS_PER_ROW),
                        channel_a ? kMarkLabelsA : kMarkLabelsB, v.start};
        plot_set_colour(display_colours[kTraceColour[t]]);
        // Marks go only on the first trace of each channel, and only when marks are shown. A trace
        // counts as drawn only when plot_trace returns true; only drawn traces get labels.
        if (plot_trace(copy[t], n, first ? 1 : 0, (!second && v.show_marks) ? &marks : nullptr,
                       flags, divisor[channel_a ? 0 : 1], view_trace_position(v, t))) {
            first = false;
            drawn[t] = true;
        }
    }
    channel_labels(v, drawn);
    // The axis runs from the start's time over the span of the n drawn points.
    axis_labels(1, "ms", ms_of(v.start, r.rate_hz), ms_of(n, r.rate_hz));
    // A panel-coloured rule is drawn one row above the bottom edge.
    const int y = p.bottom - screen_metrics.row_height;
    draw_line(p.left + 1, y, p.right - 1, y, p.fg);
    flush_lines();
    set_current_panel(previous);
}

// Each line is padded and cut to the same width, so a shorter name replaces a longer one whole.
// The comment line is 10 characters narrower.
void show_patient() {
    const Panel& p = *screen_panel(PANEL_MESSAGE);
    PanelWriter w(p);
    const PatientRecord& pt = g_review.rec.patient;
    const int width = std::min(kLineMax, screen_metrics.field_chars);
    char line[2 * kLineMax];
    const int x = p.left + 4;
    std::snprintf(line, sizeof line, "Name:  %s, %s", pt.last_name, pt.first_name);
    text_printf(x, message_row_y(1), "%-*.*s", width, width, line);
    // An ear of 0 is shown as a blank.
    std::snprintf(line, sizeof line, "Ear: %c, ID: %s, DOB: %s", pt.ear ? pt.ear : ' ', pt.id,
                  pt.date_of_birth);
    text_printf(x, message_row_y(2), "%-*.*s", width, width, line);
    const int comment_width = std::max(0, width - 10);
    std::snprintf(line, sizeof line, "Comments: %s", pt.comment);
    text_printf(x, message_row_y(3), "%-*.*s", comment_width, comment_width, line);
}

// An unsaved test is recognised by its name being "Not Saved"; a saved one shows only the base
// name. status, when given, adds one line under the test time.
void show_file_info(const char* status) {
    const Recording& r = g_review.rec;
    {
        // Both panels are cleared first: the test's set counts and a spectrum would otherwise show
        // through the shorter lines written over them.
        const Panel& p = *screen_panel(PANEL_SPECTRUM);
        draw_panel(&p);
        PanelWriter w(p);
        const int x = p.left + 4;
        int y = p.top + screen_metrics.text_offset;
        const int row = screen_metrics.text_offset;
        const bool unsaved = std::strcmp(r.name, kNotSaved) == 0;
        text_printf(x, y, "Filename:");
        text_printf(x, y += row, " %s", unsaved ? kNotSaved : base_name(r.name));
        text_printf(x, y += row, "Test Date:");
        text_printf(x, y += row, " %s", r.date);
        text_printf(x, y += row, "Test Time:");
        text_printf(x, y += row, " %d sec", r.duration_s);
        if (status) text_printf(x, y += row, "%s", status);
    }
    const Panel& p = *screen_panel(PANEL_STATUS);
    draw_panel(&p);
    PanelWriter w(p);
    const int x = p.left + 4;
    const int row = screen_metrics.text_offset;
    int y = p.top + row;
    // b is milliseconds per point. At 20000 Hz, b is 0.05, so T1 at point 100 shows as 5.0 ms.
    const double b = r.rate_hz > 0 ? 1000.0 / r.rate_hz : 0.0;
    // A BIN entry shows signal and masker levels and its parameter number in place of the level,
    // SP and weighting.
    if (r.list_entry) {
        text_printf(x, y, "LevSig=%3.0f dB", double(r.level_sig));
        text_printf(x, y += row, "LevMask=%3.0f dB", double(r.level_mask));
        text_printf(x, y += row, "T1=%4.1f ms", r.window_start * b);
        text_printf(x, y += row, "T2=%4.1f ms", r.window_end * b);
        text_printf(x, y += row, "Parameter #%d", r.param_number);
    } else {
        const MenuChoice& wt = g_settings.Wt_Av;
        // Only weighting indices 0..4 are looked up; any other index shows an empty name.
        const char* weighting = r.wt_av >= 0 && r.wt_av < 5 && wt.choices[r.wt_av] ? wt.choices[r.wt_av] : "";
        text_printf(x, y, "Level=%3.0f dB", double(r.level_db));
        text_printf(x, y += row, "T1=%4.1f ms", r.window_start * b);
        text_printf(x, y += row, "T2=%4.1f ms", r.window_end * b);
        text_printf(x, y += row, "SP=%4.1f ms", r.single_point * b);
        text_printf(x, y += row, "Wt.Av. = %s", weighting);
    }
    // An 8-pixel gap separates the accepted counts from the lines above.
    y += 8;
    text_printf(x, y += row, "Accepted:");
    text_printf(x, y += row, " %s", r.accepted[0]);
    text_printf(x, y += row, " %s", r.accepted[1]);
}

// The stop reason comes from the recording's events, combined with the current PQM_Stop choice and
// whether OK_Stop reads "Yes". The times of the first two events go into the lines.
void show_stop_lines() {
    const Recording& r = g_review.rec;
    char lines[3][kSummaryLineMax];
    const int reason = stop_reason_for(r.event_mask, g_settings.PQM_Stop.index,
                                       std::strcmp(choice_text(g_settings.OK_Stop), "Yes") == 0);
    termination_lines(reason, r.event_mask, r.events[0].time_ms, r.events[1].time_ms, lines);
    const Panel& p = *screen_panel(PANEL_MESSAGE);
    PanelWriter w(p);
    // Each line fills the panel's width: a shorter reason replaces a longer one whole, and the
    // quality lines that share the last row replace it whole as well.
    for (int i = 0; i < 3; i++)
        text_printf(p.left + 4, message_row_y(4 + i), "%-*s", screen_metrics.field_chars, lines[i]);
}

// Writes message rows 6..8. Row 6 is the last stop row, so whichever of the two functions runs
// later owns that row.
void show_quality_lines() {
    char lines[3][kSummaryLineMax];
    quality_texts(lines);
    const Panel& p = *screen_panel(PANEL_MESSAGE);
    PanelWriter w(p);
    for (int i = 0; i < 3; i++)
        text_printf(p.left + 4, message_row_y(6 + i), "%-*s", screen_metrics.field_chars, lines[i]);
}

// Fills the lines from the recording's end values. The noise line comes from the view, not the
// file, so changing it in the view changes the text.
void quality_texts(char lines[3][kSummaryLineMax]) {
    const Recording& r = g_review.rec;
    QualitySummary q{};
    q.pqm = r.pqm;
    q.aqm = r.aqm;
    for (int c = 0; c < 2; c++) {
        q.prim[c] = r.prim[c];
        q.alt[c] = r.alt[c];
        q.nsp[c] = r.nsp[c];
        q.nmn[c] = r.nmn[c];
    }
    q.repr1 = r.repr1;
    q.repr2 = r.repr2;
    q.vr1 = r.vr1;
    q.vr2 = r.vr2;
    q.event_mask = r.event_mask;
    q.first_track = g_review.view.noise_line;
    q.noise_code = r.noise_code;
    quality_lines(q, lines);
}

void latency_header(bool five) {
    const Panel& p = *screen_panel(PANEL_MESSAGE);
    PanelWriter w(p);
    text_printf(p.left + 4, message_row_y(4), "%s",
                five ? "           I     II    III     IV      V " : "           V      V'");
    text_printf(p.left + 4, message_row_y(7), "%s", "   Lat     A1     A2     B1     B2      S");
}

// t0 is mark 0. st is the first mark of channel B's row. Marks 1..5 of each row are shown as
// latencies from t0, and '>' marks the view's selected channel.
void latency_lines() {
    const ViewState& v = g_review.view;
    const int32_t fs = g_review.rec.rate_hz;
    const double b = fs > 0 ? 1000.0 / fs : 0.0;
    const Panel& p = *screen_panel(PANEL_MESSAGE);
    PanelWriter w(p);
    const int t0 = v.marks[0];
    const int middle = (p.left + p.right) / 2;
    text_printf(middle, message_row_y(3), " t0,st=%5.2f,%5.2f ", t0 * b, v.marks[VIEW_MARKS_PER_ROW] * b);
    for (int c = 0; c < 2; c++) {
        const int16_t* m = v.marks + c * VIEW_MARKS_PER_ROW;
        double lat[5];
        for (int k = 0; k < 5; k++) lat[k] = view_latency_ms(m[k + 1], t0, fs);
        text_printf(p.left + 4, message_row_y(5 + c), " %c %c   %6.2f %6.2f %6.2f %6.2f %6.2f ",
                    v.channel == c ? '>' : ' ', c == 0 ? 'A' : 'B', lat[0], lat[1], lat[2], lat[3],
                    lat[4]);
    }
}

// Values are shown relative to the trace mean, in the unit readout_unit picks for the three
// values. For example, a cursor value equal to the mean shows 0.
void latency_readout(double cursor_ms, double cursor_value, double v_ms, double v_value,
                     double vp_ms, double vp_value, double t0_ms, int list_type) {
    const ReadoutUnit u = readout_unit(cursor_value, v_value, vp_value);
    const double m = trace_stats().mean;
    if (v_value != 0.0) v_value -= m;
    if (v_value != 0.0) vp_value -= m;
    const Panel& p = *screen_panel(PANEL_MESSAGE);
    draw_panel(&p);
    PanelWriter w(p, 60);
    static const char* const kSignal[3] = {"Click", "Ramp Tone", "Ramp Tone"};
    static const char* const kMask[3] = {"No Mask", "Cont Tone", "Ramp Mask"};
    // A list type outside 0..2 is shown as type 0.
    const int type = list_type >= 0 && list_type < 3 ? list_type : 0;
    const int x = p.left + 4;
    const int row = screen_metrics.text_offset;
    int y = p.top + row;
    text_printf(x, y, "Stim Type: Sig = %s, Mask = %s", kSignal[type], kMask[type]);
    text_printf(x, y += row, "t0 = %8.3f", t0_ms);
    text_printf(x, y += row, "             Curr     V      V'     V-V'");
    text_printf(x, y += row, "Lat  (ms)%8.2f%8.2f%8.2f%8.2f", cursor_ms, v_ms, vp_ms, v_ms - vp_ms);
    text_printf(x, y += row, "Volts(%s)%8.2f%8.2f%8.2f%8.2f", u.name, (cursor_value - m) * u.factor,
                v_value * u.factor, vp_value * u.factor, v_value * u.factor - vp_value * u.factor);
}

// Plots the sum and the difference spectra of the selected channel's two sub-averages, using the
// number of set pairs. It draws nothing when N or the pair count is 0 or less.
void channel_spectra() {
    const Recording& r = g_review.rec;
    const ViewState& v = g_review.view;
    if (r.points <= 0 || r.pairs <= 0) return;
    float* x1 = recording_trace(g_buffers.average, r.points, v.channel == 0 ? TRACE_A1 : TRACE_B1);
    float* x2 = recording_trace(g_buffers.average, r.points, v.channel == 0 ? TRACE_A2 : TRACE_B2);
    const SweepGeometry g = geometry_of(r);
    const double counts_per_pa = r.input_scale * r.mic_v_per_pa;
    select_spectrum_panel(PANEL_SPECTRUM);
    const int sum_colour = display_colours[v.channel == 0 ? 33 : 35];
    const int diff_colour = display_colours[v.channel == 0 ? 34 : 36];
    if (spec_of_pair(x1, x2, float(r.pairs), true, true, g, counts_per_pa) > 0)
        plot_spectrum(g_settings.FFTkHz, g_settings.FFTdB, sum_colour, 1);
    if (spec_of_pair(x1, x2, float(r.pairs), false, true, g, counts_per_pa) > 0)
        plot_spectrum(g_settings.FFTkHz, g_settings.FFTdB, diff_colour, 0);
}

// The file is opened only to read its record count; a file with one record or none gives no
// report. The figures come from the recording already held, at the view's start point, in
// thousandths.
void batch_peak_report(const char* name) {
    TokenFile* tf = tf_open_abr(name, false);
    if (!tf) return;
    const int records = tf->params.nrec;
    tf_close(tf);
    if (records <= 1) return;
    {
        const int chars = screen_metrics.field_chars;
        // The width is widened for these calls only and restored straight after.
        screen_metrics.field_chars = 60;
        status_field(name);
        screen_metrics.field_chars = chars;
    }
    latency_header(true);
    show_file_info(nullptr);
    show_quality_lines();
    show_stop_lines();
    {
        const int chars = screen_metrics.field_chars;
        screen_metrics.field_chars = 100;
        latency_lines();
        screen_metrics.field_chars = chars;
    }
    const Recording& r = g_review.rec;
    const ViewState& v = g_review.view;
    // The index is clamped into 0..N-1. With N 0 it is 0.
    const int i = std::max(0, std::min(v.start, r.points - 1));
    float* avg = g_buffers.average;
    const Panel& p = *screen_panel(PANEL_MESSAGE);
    PanelWriter w(p, 60);
    text_printf(p.left + 4, message_row_y(8), "%6.2f %6.0f %6.0f %6.0f %6.0f %6.0f",
                ms_of(v.start, r.rate_hz), recording_trace(avg, r.points, TRACE_A1)[i] * 0.001,
                recording_trace(avg, r.points, TRACE_A2)[i] * 0.001,
                recording_trace(avg, r.points, TRACE_B1)[i] * 0.001,
                recording_trace(avg, r.points, TRACE_B2)[i] * 0.001,
                g_buffers.checkfit[i] * 0.001);
    draw_waveforms(false);
}

// Gives the waveform panel's edges plus the message panel's top, for view_key to interpret mouse
// positions.
ViewGeometry review_geometry() {
    const Panel& w = *screen_panel(PANEL_WAVEFORM);
    return {w.left, w.right, w.top, w.bottom, screen_panel(PANEL_MESSAGE)->top};
}

// The old cursor is removed first so that at most one XOR line is on the screen. n is at least 1,
// so the x position is always computed over a non-empty span.
void draw_cursor_line() {
    const ViewState& v = g_review.view;
    remove_cursor_line();
    const Panel& p = *screen_panel(PANEL_WAVEFORM);
    const int n = std::max(1, std::min(v.shown, v.points - v.start));
    const int x = plot_point_x(p, v.cursor, n);
    set_xor(1);
    draw_line(x, p.top + 1, x, p.bottom - 1, 15);
    flush_lines();
    set_xor(0);
    g_review.cursor_x = x;
    g_review.cursor_drawn = true;
}

// After each key, the view's points-displayed and noise-line choices are written back to the
// settings. On a redraw the cursor is removed, the waveforms redrawn and the cursor drawn again,
// in that order, so the XOR line is neither lost nor doubled.
int review_key(int event) {
    int mx = 0, my = 0;
    mouse_position(&mx, &my);
    ViewState& v = g_review.view;
    const int action = view_key(&v, event, mx, my, review_geometry());
    g_settings.points_displayed.index = v.points_displayed;
    g_settings.first_track.index = v.noise_line;
    if (action & VIEW_POINTS_WORD) draw_points_displayed();
    if (action & (VIEW_REDRAW | VIEW_TABLE)) {
        remove_cursor_line();
        draw_waveforms(false);
        draw_cursor_line();
    } else if (action & VIEW_CURSOR) {
        draw_cursor_line();
    }
    if (action & VIEW_TABLE) {
        latency_header(true);
        latency_lines();
    }
    if (action & VIEW_GOTO_PROMPT) go_to_prompt();
    if (action & VIEW_QUALITY) show_quality_lines();
    return action;
}

// Empties the recording, view, BIN list and CAL accumulators, so a new test starts with no file's
// data or marks.
void review_reset_for_test() {
    g_review.rec = Recording{};
    g_review.view = ViewState{};
    g_review.bin_name[0] = 0;
    g_review.bin_list.clear();
    g_review.bin_list_type = 0;
    g_review.bin_shown = 0;
    g_review.cursor_drawn = false;
    for (auto& acc : g_review.cal_acc) acc.clear();
}
