// review/editors.cpp -- the ABR and BIN editors and the parameter list (see editors.h).
#include "review/editors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "acquisition/buffers.h"
#include "config/notify.h"
#include "config/settings.h"
#include "review/review_display.h"
#include "scope/panels.h"
#include "screen/canvas.h"
#include "screen/decide.h"
#include "screen/events.h"
#include "screen/menu.h"
#include "signal/filter.h"

namespace {

constexpr int kEnter = 13, kEsc = 27;
constexpr int kListRows = 10;
constexpr const char* kNotSaved = "Not Saved";
constexpr const char* kSaveQuestion = "Do you want to save changes to the file?";
constexpr const char* kHeaderBursts = "   Parm#  Fsig    Lsig  Dsig  Fmask   Lmask  Sweeps";
constexpr const char* kHeaderOther = "Parm#  Fsig    Lsig  Dsig  Fmask   Lmask Dmask  Sweeps";
constexpr int kRowChars = 53;                  // a row of either format
constexpr int kMarkBV = VIEW_MARKS_PER_ROW + 5, kMarkBVp = VIEW_MARKS_PER_ROW + 6;

struct EditorsState {
    void (*write_dat)();
};
EditorsState g_editors;

// What one editor session shows besides the view.
struct Session {
    bool bin;                    // the BIN editor
    bool quality;                // F4: the quality lines instead of the table's lower rows
    bool stop_point;             // F6: the stop-point averages are shown
    char name[kPathMax];         // the file edited
};

// ---- values at the cursor -----------------------------------------------------------------------

// Volts at the electrodes per summed count of channel c's sub-averages: 1 / (input scale x gain x
// sweeps averaged), 0 when the channel was not recorded or nothing was averaged.
double volts_per_count(int c) {
    const Recording& r = review_recording();
    const bool in_use = r.channels == 0 || (r.channels & (1 << c)) != 0;
    const double scale = r.input_scale != 0.0 ? r.input_scale : double(g_settings.AD_sensitivity);
    const double gain = review_settings().amp_gain;
    const double sweeps = r.sweeps_averaged[c];
    if (!in_use || !(sweeps > 0.0) || scale == 0.0 || gain == 0.0) return 0.0;
    return 1.0 / (scale * gain * sweeps);
}

int point_at_cursor() {
    const Recording& r = review_recording();
    return std::max(0, std::min(view_cursor_point(review_view()), r.points - 1));
}

float trace_at(int trace, int i) {
    const Recording& r = review_recording();
    return recording_trace(g_buffers.average, r.points, trace)[i];
}

void amplitude_row() {
    char text[128];
    editor_amplitude_text(text, sizeof text);
    const Panel& p = *screen_panel(PANEL_MESSAGE);
    int fg, bg;
    get_colours(&fg, &bg);
    const int chars = screen_metrics.field_chars;
    set_colours(p.fg, p.bg);
    screen_metrics.field_chars = 60;
    text_printf(p.left + 4, message_row_y(8), "%s", text);
    screen_metrics.field_chars = chars;
    set_colours(fg, bg);
}

// The BIN editor's readout: channel B at the cursor and at its waves V and V'.
void bin_readout() {
    const Recording& r = review_recording();
    const ViewState& v = review_view();
    if (r.points <= 0 || r.rate_hz <= 0) return;
    const double b = 1000.0 / r.rate_hz;
    const double t0 = v.marks[0] * b;
    const double vb = volts_per_count(1);
    const int i = point_at_cursor();
    auto wave = [&](int slot, double* ms, double* value) {
        const int m = v.marks[slot];
        *ms = *value = 0.0;
        if (m <= 0 || m >= r.points) return;
        *ms = m * b - t0;
        *value = (trace_at(TRACE_B1, m) + trace_at(TRACE_B2, m)) * 0.5 * vb;
    };
    double v_ms, v_value, vp_ms, vp_value;
    wave(kMarkBV, &v_ms, &v_value);
    wave(kMarkBVp, &vp_ms, &vp_value);
    latency_readout(i * b - t0, trace_at(TRACE_B1, i) * vb, v_ms, v_value, vp_ms, vp_value, t0,
                    bin_list_type());
}

// The message panel as the editor keeps it: the latency table and the amplitude row (ABR), the
// readout (BIN); the quality lines over the table's lower rows while F4 asks for them.
void draw_table(const Session& s) {
    if (s.bin) {
        bin_readout();
    } else {
        draw_panel(screen_panel(PANEL_MESSAGE));
        latency_header(true);
        latency_lines();
        amplitude_row();
    }
    if (s.quality) show_quality_lines();
}

void redraw_all(const Session& s) {
    draw_waveforms(false);
    draw_cursor_line();
    draw_table(s);
}

void blank_status(int n) {
    char blanks[16];
    std::snprintf(blanks, sizeof blanks, "%*s", n, "");
    status_field(blanks);
}

// "Open Error" and the like: the status field says it until the operator answers.
void status_error(const char* text) {
    status_field(text);
    get_event();
    blank_status(10);
}

// ---- the keys both editors share ----------------------------------------------------------------

void filter_traces(const Session& s) {
    const Recording& r = review_recording();
    if (r.points <= 0 || r.rate_hz <= 0) return;
    for (int t = 0; t < TRACE_COUNT; t++)
        zpf(recording_trace(g_buffers.average, r.points, t), r.points,
            double(g_settings.F1) / r.rate_hz, double(g_settings.F2) / r.rate_hz);
    redraw_all(s);
    show_quality_lines();
}

// F5: the patient and stop lines until the next event. False when that event was ^C.
bool patient_and_stop(const Session& s) {
    draw_panel(screen_panel(PANEL_MESSAGE));
    show_patient();
    show_stop_lines();
    if (get_event() == KEY_QUIT) return false;
    draw_table(s);
    return true;
}

// The editor's own keys after the view had its turn. False when the editor must end at once.
bool shared_key(Session& s, int e) {
    switch (e) {
    case 'F':
        filter_traces(s);
        return true;
    case KEY_F4:
        s.quality = !s.quality;
        draw_table(s);
        return true;
    case KEY_F5:
        return patient_and_stop(s);
    default:
        return true;
    }
}

// The editing loop of both editors: the waveform screen's keys, the readout when the cursor or
// the view changed, the editor's own keys (`own` returns true when it took the key), then the
// shared ones. True when the operator ended the edit (the view's end keys), false when it was left
// at once (^C, or a shared key that ends it); the status field is blanked either way.
template <typename Readout, typename Own>
bool edit_loop(Session& s, Readout readout, Own own) {
    bool ended = false;
    for (;;) {
        const int e = get_event();
        if (e == KEY_QUIT) break;
        const int action = review_key(e);
        if (action & VIEW_END) {
            ended = true;
            break;
        }
        if (action & (VIEW_CURSOR | VIEW_REDRAW | VIEW_TABLE)) readout();
        if (!(action & VIEW_UNUSED) || own(e)) continue;
        if (!shared_key(s, e)) break;
    }
    blank_status(4);
    return ended;
}

// ---- F6: the stop-point averages of an ABR file ---------------------------------------------------

struct FinalValues {
    float sweeps[2];
    char accepted[17];
    int duration_s;
};

void toggle_stop_point(Session& s, FinalValues& final_values) {
    Recording& r = review_recording();
    if (r.records < 10 || r.stop_flag < 1 || r.stop_flag > 3) return;
    const bool to_stop = !s.stop_point;
    float sweeps[2] = {0, 0};
    if (rec_load_abr_averages(s.name, to_stop, recording_stores(), sweeps) != REC_LOAD_OK) return;
    s.stop_point = to_stop;
    if (to_stop) {
        // The event that set the flag: 9 or 10 by the stopping rule, 0 by the operator.
        const int ev = r.stop_flag == 1 ? 9 : r.stop_flag == 2 ? 10 : 0;
        const TfEvent& t = r.events[ev];
        const int s_per_set = std::max(1, r.sweeps_per_set);
        const int averaged = t.sets_averaged * s_per_set, acquired = t.sets_acquired * s_per_set;
        std::snprintf(r.accepted[0], sizeof r.accepted[0], "%d/%d %.0f%%", averaged, acquired,
                      acquired > 0 ? 100.0 * averaged / acquired : 0.0);
        r.duration_s = int(std::lround(t.time_ms / 1000.0));
        for (int c = 0; c < 2; c++) r.sweeps_averaged[c] = sweeps[c] > 0 ? sweeps[c] : float(averaged) / 2;
    } else {
        std::memcpy(r.sweeps_averaged, final_values.sweeps, sizeof r.sweeps_averaged);
        std::snprintf(r.accepted[0], sizeof r.accepted[0], "%.16s", final_values.accepted);
        r.duration_s = final_values.duration_s;
    }
    show_file_info(nullptr);
    redraw_all(s);
}

// ---- the parameter list ---------------------------------------------------------------------------

// A duration in whole ms for its column: truncated as the column always showed it, NaN as 0 and
// saturated where a list asked for more than an int holds (a list may say 1e30).
int whole_ms(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int(v);
}

void list_row(const BinEntry& e, int type, char* out, int cap) {
    if (type == 1)
        std::snprintf(out, size_t(cap), "%5d%10.2f%7.2f%4d%9.2f%8.2f%7d   ", e.param_number,
                      double(e.frequency[0]), double(e.level[0]), whole_ms(e.duration[0]),
                      double(e.frequency[1]), double(e.level[1]), e.sweeps_wanted);
    else
        std::snprintf(out, size_t(cap), "%2d%10.2f%7.2f%4d%9.2f%8.2f%5d%7d ", e.param_number,
                      double(e.frequency[0]), double(e.level[0]), whole_ms(e.duration[0]),
                      double(e.frequency[1]), double(e.level[1]), whole_ms(e.duration[1]),
                      e.sweeps_wanted);
}

}  // namespace

void editor_amplitude_text(char* out, int cap) {
    const Recording& r = review_recording();
    if (r.points <= 0 || r.rate_hz <= 0) {
        if (cap > 0) out[0] = '\0';
        return;
    }
    const int i = point_at_cursor();
    const double va = volts_per_count(0) * 1e9, vb = volts_per_count(1) * 1e9;
    std::snprintf(out, size_t(cap), "%6.2f %6.0f %6.0f %6.0f %6.0f %6.0f", i * 1000.0 / r.rate_hz,
                  trace_at(TRACE_A1, i) * va, trace_at(TRACE_A2, i) * va, trace_at(TRACE_B1, i) * vb,
                  trace_at(TRACE_B2, i) * vb, r.has_probe ? g_buffers.checkfit[i] * 0.001 : 0.0);
}

int param_list_choose() {
    const int n = bin_entries();
    const int type = bin_list_type();
    const char* header = type == 1 ? kHeaderBursts : kHeaderOther;
    const int cw = screen_metrics.char_width, to = screen_metrics.text_offset;
    const int rows = std::max(1, std::min(kListRows, n));
    Panel p;
    int screen_w = 0, screen_h = 0;
    canvas_size(&screen_w, &screen_h);
    const int columns = std::max(int(std::strlen(header)), kRowChars);
    const int width = cw * (columns + 2);
    // Under the last bar menu, moved left as far as it must to stay on the screen.
    p.left = std::max(0, std::min(menu_next_x(), screen_w - width - 1));
    p.top = menu_next_y() + 3 * screen_metrics.row_height;
    p.right = p.left + width;
    p.bottom = p.top + to * (rows + 1) + to / 2;
    set_panel_colours(&p, colour_scheme.normal_fg, colour_scheme.normal_bg);
    const bool saved = push_window(&p) != 0;
    const int x = draw_panel(&p);
    int fg, bg;
    get_colours(&fg, &bg);
    const int chars = screen_metrics.field_chars;
    screen_metrics.field_chars = columns + 1;
    auto done = [&](int chosen) {
        screen_metrics.field_chars = chars;
        set_colours(fg, bg);
        if (saved) pop_window();
        return chosen;
    };
    set_colours(colour_scheme.normal_fg, colour_scheme.normal_bg);
    if (n == 0) {
        text_printf(x, p.top + to, "%s", "ERROR: could not read parameter list");
        get_event();
        return done(0);
    }
    text_printf(x, p.top + to, "%s", header);
    int selected = std::max(0, std::min(bin_shown_entry() - 1, n - 1));
    int first = std::max(0, std::min(selected, n - kListRows));
    for (;;) {
        if (selected < first) first = selected;
        if (selected >= first + kListRows) first = selected - kListRows + 1;
        const int last = std::min(n, first + kListRows);
        for (int i = first; i < last; i++) {
            char row[128];
            list_row(*bin_entry(i + 1), type, row, sizeof row);
            if (i == selected) set_colours(colour_scheme.high_fg, colour_scheme.high_bg);
            else set_colours(colour_scheme.normal_fg, colour_scheme.normal_bg);
            text_printf(x, p.top + to * (2 + i - first), "%-*s", columns, row);
        }
        const int e = get_event();
        switch (e) {
        case KEY_QUIT: case kEsc: return done(0);
        case kEnter: return done(selected + 1);
        case MOUSE_LEFT: {
            int mx = 0, my = 0;
            mouse_position(&mx, &my);
            if (mx <= p.left || mx >= p.right || my <= p.top || my >= p.bottom) return done(0);
            const int row = (my - p.top - 1) / std::max(1, to) - 1;
            if (row >= 0 && first + row < last) return done(first + row + 1);
            break;
        }
        case KEY_UP: selected = std::max(0, selected - 1); break;
        case KEY_DOWN: selected = std::min(n - 1, selected + 1); break;
        case KEY_PGUP: selected = std::max(0, selected - kListRows); break;
        case KEY_PGDN: selected = std::min(n - 1, selected + kListRows); break;
        case KEY_HOME: selected = first; break;
        case KEY_END: selected = last - 1; break;
        case KEY_CTRL_HOME: selected = 0; break;
        case KEY_CTRL_END: selected = n - 1; break;
        default: break;
        }
    }
}

void param_list() {
    const int k = param_list_choose();
    if (k > 0) open_bin_entry(k);
}

void edit_abr(const char* data_name) {
    const bool unsaved = std::strcmp(data_name, kNotSaved) == 0;
    Session s{};
    std::snprintf(s.name, sizeof s.name, "%s", unsaved ? "out.abr" : data_name);
    TokenFile* tf = tf_open_abr(s.name, false);
    if (!tf) {
        status_error("Open Error");
        return;
    }
    const int records = tf->params.nrec;
    int16_t kept[kTfMarks];
    std::memcpy(kept, tf->header.summary.marks, sizeof kept);
    tf_close(tf);
    if (records <= 1) return;
    // The file on the screen is edited as it is shown; another recording gives way to it.
    const Recording& shown = review_recording();
    if ((shown.kind != REC_ABR || std::strcmp(shown.name, s.name) != 0) && !open_abr(s.name)) return;
    FinalValues final_values;
    {
        const Recording& r = review_recording();
        std::memcpy(final_values.sweeps, r.sweeps_averaged, sizeof final_values.sweeps);
        std::snprintf(final_values.accepted, sizeof final_values.accepted, "%s", r.accepted[0]);
        final_values.duration_s = r.duration_s;
    }
    status_field("Edit");
    show_file_info(nullptr);
    redraw_all(s);
    const bool ended = edit_loop(s, amplitude_row, [&](int e) {
        if (e != KEY_F6) return false;
        toggle_stop_point(s, final_values);
        return true;
    });
    if (!ended) return;
    int16_t now[kTfMarks];
    marks_to_summary(review_view().marks, now);
    if (std::memcmp(now, kept, sizeof now) == 0 || unsaved) return;
    if (!decide(1, 1, kSaveQuestion)) return;
    if (rec_save_abr_marks(s.name, review_view().marks) != REC_LOAD_OK)
        notify_lines(NOTIFY_ERROR, "Can't save the changes to", s.name);
}

namespace {

// Saves the marks of the BIN entry shown; then the data file is written again.
void save_bin_marks(int16_t kept[VIEW_MARKS]) {
    const int k = bin_shown_entry();
    const ViewState& v = review_view();
    if (rec_save_bin_marks(bin_file_name(), k, v.marks) != REC_LOAD_OK) {
        notify_lines(NOTIFY_ERROR, "Can't save the changes to", bin_file_name());
        return;
    }
    if (BinEntry* e = bin_entry(k)) std::memcpy(e->marks, v.marks, sizeof e->marks);
    std::memcpy(kept, v.marks, sizeof v.marks);
    if (g_editors.write_dat) g_editors.write_dat();
}

bool marks_changed(const int16_t kept[VIEW_MARKS]) {
    return std::memcmp(review_view().marks, kept, sizeof review_view().marks) != 0;
}

}  // namespace

void edit_bin(const char* data_name) {
    const bool unsaved = std::strcmp(data_name, kNotSaved) == 0;
    if (!bin_read(data_name)) {
        status_error("BIN file Open Error");
        return;
    }
    Session s{};
    s.bin = true;
    std::snprintf(s.name, sizeof s.name, "%s", data_name);
    int16_t kept[VIEW_MARKS];
    std::memcpy(kept, review_view().marks, sizeof kept);
    status_field("Edit BIN");
    show_file_info(nullptr);
    redraw_all(s);
    const bool ended = edit_loop(s, bin_readout, [&](int e) {
        if (e != 'P' && e != 'p') return false;
        if (marks_changed(kept) && !unsaved && decide(1, 1, kSaveQuestion)) save_bin_marks(kept);
        // The entry chosen comes with its own marks; without a choice the edit goes on.
        const int k = param_list_choose();
        if (k > 0 && open_bin_entry(k)) std::memcpy(kept, review_view().marks, sizeof kept);
        show_file_info(nullptr);
        redraw_all(s);
        return true;
    });
    if (!ended) return;
    if (marks_changed(kept) && !unsaved && decide(1, 1, kSaveQuestion)) save_bin_marks(kept);
}

void editors_set_dat_writer(void (*write_dat)()) { g_editors.write_dat = write_dat; }

void editors_reset_for_test() { g_editors = EditorsState{}; }
