// review/view.cpp -- the waveform view's key handler and the latency arithmetic (see view.h).
#include "review/view.h"

#include <algorithm>
#include <cmath>

#include "screen/events.h"

namespace {

// The keypad's minus and plus arrive as their own extended codes; apply_key treats them exactly
// like '-' and '+'.
constexpr int KEY_KEYPAD_MINUS = KEY_EXTENDED + 0x4A;
constexpr int KEY_KEYPAD_PLUS = KEY_EXTENDED + 0x4E;
// Up and Down move the common offset by this step, or a single trace by half of it while offset
// editing is on.
constexpr double kOffsetStep = 0.01;
constexpr double kRangeTop = 2.0;        // PgDn multiplies only while the range is below this
constexpr double kRangeBottom = 1e-9;    // PgUp divides only while the range is above this

// Position values by offset mode (rows) for one channel shown and for both, in the order A1, A2,
// B1, B2.
constexpr double kPositionOne[3][TRACE_COUNT] = {
    {0.2, -0.2, 0.2, -0.2}, {0.0, 0.0, 0.0, 0.0}, {0.1, -0.1, 0.1, -0.1}};
// With both channels shown, mode 0 overlays all four traces, mode 1 puts channel A at +0.2 over B
// at -0.2, and mode 2 spreads them at 0.3, 0.1, -0.1 and -0.3.
constexpr double kPositionBoth[3][TRACE_COUNT] = {
    {0.0, 0.0, 0.0, 0.0}, {0.2, 0.2, -0.2, -0.2}, {0.3, 0.1, -0.1, -0.3}};

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Keeps start and shown inside the buffer.
void keep_window(ViewState* v) {
    // Shown is limited first because start's bound depends on it: at least 1 point when the buffer
    // has any, and 0 for an empty buffer.
    v->shown = clampi(v->shown, v->points > 0 ? 1 : 0, std::max(0, v->points));
    // For example, N = 1000 and shown = 300 allow a start of 0..700, so the window never runs past
    // the last point.
    v->start = clampi(v->start, 0, std::max(0, v->points - v->shown));
}

// Puts the cursor at absolute point p (limited to the buffer); when p is outside the window the
// window scrolls so that p is in its middle, within the buffer.
void cursor_to(ViewState* v, int p) {
    p = clampi(p, 0, std::max(0, v->points - 1));
    if (p < v->start || p >= v->start + v->shown) {
        // Centring, e.g. N = 1000, shown = 200, p = 950: start 850 is limited to 800, so the
        // cursor lands at offset 150.
        v->start = p - v->shown / 2;
        keep_window(v);
    }
    v->cursor = p - v->start;
}

// '0' (t0) and 's' (S) ignore the selected channel and always use the first slot of rows A and B.
// Digits 1..6 use the selected channel's row, so '3' on channel B is slot 10.
int mark_slot(const ViewState& v, int key) {
    if (key == '0') return 0;
    if (key == 's') return VIEW_MARKS_PER_ROW;
    return v.channel * VIEW_MARKS_PER_ROW + (key - '0');
}

}  // namespace

// 20000 Hz gives 20 points; lround rounds halves away from zero.
int view_ms_points(int32_t rate_hz) { return int(std::lround(double(rate_hz) * 0.001)); }

int view_points_for_span(float ms, int32_t rate_hz, int points) {
    // The +1 counts both ends: 10 ms at 20000 Hz gives floor(201) = 201 points. The check below
    // also turns NaN and non-positive spans into 0.
    const double n = std::floor(double(ms) * 0.001 * double(rate_hz) + 1.0);
    if (!(n > 0.0)) return 0;
    return n > double(points) ? std::max(0, points) : int(n);
}

int view_window_point(float ms, int32_t rate_hz, int points) {
    // Unlike the span, this is a point index, with no +1: 10 ms at 20000 Hz is point 200.
    const double n = std::round(double(ms) * 0.001 * double(rate_hz));   // halves away from 0
    if (!(n > 0.0)) return 0;
    return n > double(points) ? std::max(0, points) : int(n);
}

void view_reset(ViewState* v, int32_t rate_hz, int points, float xrange_ms, double range) {
    // The old state is copied first because the zeroing below also clears the marks, cursor,
    // offsets, Go-To mode and selected channel.
    const ViewState keep = *v;
    *v = ViewState{};
    v->rate_hz = rate_hz;
    v->points = std::max(0, points);
    v->xrange_ms = xrange_ms;
    v->shown = view_points_for_span(xrange_ms, rate_hz, v->points);
    v->range = range;
    v->show_a = v->show_b = true;
    v->show_marks = true;
    // The operator's display choices stay as they were.
    v->points_displayed = keep.points_displayed;
    v->offset_mode = keep.offset_mode;
    v->display_mode = keep.display_mode;
    v->noise_line = keep.noise_line;
    keep_window(v);
}

int view_cursor_point(const ViewState& v) { return v.start + v.cursor; }

double view_trace_position(const ViewState& v, int trace) {
    if (trace < 0 || trace >= TRACE_COUNT) return 0.0;
    // The offset mode is clamped so that an out-of-range value still indexes a table row.
    const int mode = clampi(v.offset_mode, 0, 2);
    const bool both = v.show_a && v.show_b;
    // Example: both channels shown, mode 2, TRACE_B1 with common_offset 0.05 gives -0.1 + 0.05 =
    // -0.05. With one channel shown, or neither, the single-channel table is used.
    const double base = both ? kPositionBoth[mode][trace] : kPositionOne[mode][trace];
    return base + v.common_offset + v.trace_offset[trace];
}

namespace {

int apply_key(ViewState* v, int event, bool was_go_to, int mouse_x, int mouse_y,
              const ViewGeometry& geometry) {
    // Scrolling and zoom move by one millisecond, but never by less than one point. The cursor's
    // absolute sample is taken before any change, so zooming keeps it on the same sample.
    const int d = std::max(1, view_ms_points(v->rate_hz));
    const int abs_cursor = view_cursor_point(*v);

    switch (event) {
    case VKEY_TAB: {
        const int before = v->start;
        v->start += d;
        keep_window(v);
        // The cursor is shifted back by how far the window really moved, so it stays on its
        // sample. If that sample scrolled out, the cursor sits at offset 0.
        v->cursor = std::max(0, v->cursor - (v->start - before));
        return VIEW_REDRAW | VIEW_CURSOR;
    }
    case KEY_SHIFT_TAB: {
        const int before = v->start;
        v->start -= d;
        keep_window(v);
        v->cursor = std::min(std::max(0, v->shown - 1), v->cursor + (before - v->start));
        return VIEW_REDRAW | VIEW_CURSOR;
    }
    case '+': case KEY_KEYPAD_PLUS:
        // The window narrows by 1 ms but keeps at least 1 ms of points, or all N if fewer: with d
        // = 20, a 30-point window becomes 20. cursor_to re-centres it if the cursor's sample fell
        // outside.
        v->shown = std::max(std::min(d, v->points), v->shown - d);
        keep_window(v);
        cursor_to(v, abs_cursor);
        return VIEW_REDRAW | VIEW_CURSOR;
    case '-': case KEY_KEYPAD_MINUS:
        v->shown = std::min(v->points, v->shown + d);
        keep_window(v);
        cursor_to(v, abs_cursor);
        return VIEW_REDRAW | VIEW_CURSOR;
    case '#':
        v->points_displayed = (v->points_displayed + 1) % 4;
        return VIEW_REDRAW | VIEW_POINTS_WORD;
    case VKEY_SPACE:
        return VIEW_REDRAW;
    case VKEY_ESCAPE:
        v->offset_edit = false;
        return VIEW_END;
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case 's': {
        const int slot = mark_slot(*v, event);
        if (was_go_to) {
            // A mark holding 0 counts as unset, so the jump is refused.
            if (v->marks[slot] == 0) return VIEW_NOTHING;        // unset: nowhere to go
            cursor_to(v, v->marks[slot]);
            return VIEW_CURSOR | VIEW_REDRAW;
        }
        // Marks are int16_t, so a cursor beyond 32767 is stored as 32767.
        v->marks[slot] = int16_t(std::min(abs_cursor, 32767));
        return VIEW_TABLE;
    }
    case 'g':
        v->go_to = true;
        return VIEW_GOTO_PROMPT;
    case 'a': case 'b':
        // 'a' and 'b' leave Go-To mode on, so "g", "b", "3" jumps to channel B's mark 3.
        v->channel = event == 'a' ? 0 : 1;
        return VIEW_TABLE;
    case 'A':
        v->show_a = !v->show_a;
        return VIEW_REDRAW;
    case 'B':
        v->show_b = !v->show_b;
        return VIEW_REDRAW;
    case 'm':
        v->show_marks = !v->show_marks;
        return VIEW_REDRAW;
    case 'n':
        // Ignored in sum-only mode; otherwise it steps the edited trace A1, A2, B1, B2 and back to
        // A1.
        if (v->display_mode == VIEW_SUM_ONLY) return VIEW_NOTHING;
        v->offset_trace = (v->offset_trace + 1) % TRACE_COUNT;
        return VIEW_REDRAW;
    case 'u':
        v->offset_edit = !v->offset_edit;
        return VIEW_REDRAW;
    case 'r':
        v->start = 0;
        v->shown = view_points_for_span(v->xrange_ms, v->rate_hz, v->points);
        keep_window(v);
        // 'r' keeps the cursor's offset within the window, limited to the new last shown point,
        // not its absolute sample.
        v->cursor = std::min(v->cursor, std::max(0, v->shown - 1));
        return VIEW_REDRAW | VIEW_CURSOR;
    case KEY_F2:
        v->offset_mode = (v->offset_mode + 1) % 3;
        return VIEW_REDRAW;
    case KEY_F3:
        v->noise_line = (v->noise_line + 1) % 4;
        return VIEW_QUALITY;
    case KEY_F7:
        v->display_mode = (v->display_mode + 1) % 3;
        return VIEW_REDRAW;
    case KEY_HOME:
        // Home and End move only within the window and never scroll; Ctrl-Home and Ctrl-End reach
        // the whole buffer.
        v->cursor = 0;
        return VIEW_CURSOR;
    case KEY_END:
        v->cursor = std::max(0, v->shown - 1);
        return VIEW_CURSOR;
    case KEY_CTRL_HOME:
        cursor_to(v, 0);
        return VIEW_CURSOR | VIEW_REDRAW;
    case KEY_CTRL_END:
        cursor_to(v, v->points - 1);
        return VIEW_CURSOR | VIEW_REDRAW;
    case KEY_LEFT: case KEY_RIGHT: case KEY_CTRL_LEFT: case KEY_CTRL_RIGHT: {
        const int step = (event == KEY_CTRL_LEFT || event == KEY_CTRL_RIGHT) ? 10 : 1;
        const int sign = (event == KEY_LEFT || event == KEY_CTRL_LEFT) ? -1 : 1;
        const int before = v->start;
        cursor_to(v, abs_cursor + sign * step);
        // Left and Right move 1 point, the Ctrl forms 10. A full redraw is asked for only when the
        // window had to scroll.
        return VIEW_CURSOR | (v->start != before ? VIEW_REDRAW : 0);
    }
    case KEY_UP: case KEY_DOWN: {
        const double step = event == KEY_UP ? kOffsetStep : -kOffsetStep;
        if (v->offset_edit) v->trace_offset[v->offset_trace] += step / 2;
        else v->common_offset += step;
        return VIEW_REDRAW;
    }
    case KEY_PGUP:
        // Each step is a factor of sqrt(2), so two presses halve or double the range. The limit is
        // tested before the step, so the range can end one step past it (1.5 becomes about 2.12).
        if (v->range > kRangeBottom) v->range /= std::sqrt(2.0);
        return VIEW_REDRAW;
    case KEY_PGDN:
        if (v->range < kRangeTop) v->range *= std::sqrt(2.0);
        return VIEW_REDRAW;
    case KEY_DEL:
        v->common_offset = 0.0;
        for (double& o : v->trace_offset) o = 0.0;
        return VIEW_REDRAW;
    case MOUSE_LEFT: {
        // A click anywhere above the message panel ends the view, like Esc.
        if (mouse_y < geometry.message_top) return VIEW_END;
        // Only the panel's interior counts, since the comparisons exclude the frame pixels.
        if (mouse_x > geometry.wave_left && mouse_x < geometry.wave_right &&
            mouse_y > geometry.wave_top && mouse_y < geometry.wave_bottom && v->shown > 0) {
            const int width = std::max(1, geometry.wave_right - geometry.wave_left - 1);
            // Pixel to point: with width 400 and 200 points shown, a click 101 pixels right of
            // wave_left gives 100 * 200 / 400 = 50, which is start + 50.
            const double i = double(mouse_x - geometry.wave_left - 1) * v->shown / width;
            cursor_to(v, v->start + int(std::lround(i)));
            return VIEW_CURSOR;
        }
        return VIEW_NOTHING;
    }
    default:
        // Keys outside the view are reported back so the caller can handle them itself.
        return VIEW_UNUSED;
    }
}

}  // namespace

int view_key(ViewState* v, int event, int mouse_x, int mouse_y, const ViewGeometry& geometry) {
    // The Go-To state is captured before it is cleared, so the mark keys can still see that a jump
    // was asked for.
    const bool was_go_to = v->go_to;
    // Go-To mode lasts until a key other than a, b and g; its prompt then gives way to the table.
    if (event != 'a' && event != 'b' && event != 'g') v->go_to = false;
    int r = apply_key(v, event, was_go_to, mouse_x, mouse_y, geometry);
    // Whatever key ends Go-To mode, including one the view does not use, also asks for the table
    // so that the "Go To:" prompt is replaced.
    if (was_go_to && !v->go_to) r |= VIEW_TABLE;
    return r;
}

double view_latency_ms(int mark, int t0, int32_t rate_hz) {
    if (rate_hz <= 0) return 0.0;
    const double b = 1000.0 / double(rate_hz);
    // At 20000 Hz b is 0.05 ms, so mark 150 with t0 20 gives 7.5 - 1.0 = 6.5 ms. An unset t0 (0)
    // measures from the buffer's first point.
    const double ms = mark * b - t0 * b;
    return ms < 0.0 ? 0.0 : ms;
}

ReadoutUnit readout_unit(double a, double b, double c) {
    const double v[3] = {std::fabs(a), std::fabs(b), std::fabs(c)};
    auto all_at_least = [&v](double floor) {
        for (double x : v)
            if (x != 0.0 && x < floor) return false;
        return true;
    };
    // Example: 0.002, 0 and 5e-5 fail the 0.1 and 0.001 floors because of the non-zero values,
    // then pass 1e-6, giving "uV" and a factor of 1e6.
    if (all_at_least(0.1)) return {"V ", 1.0};
    if (all_at_least(0.001)) return {"mV", 1e3};
    if (all_at_least(1e-6)) return {"uV", 1e6};
    return {"nV", 1e9};
}
