// The waveform view's key handler and the latency arithmetic: pure, no screen.
#include <gtest/gtest.h>

#include <cmath>

#include "review/view.h"
#include "screen/events.h"

namespace {

// Panel bounds used by every key call below; the mouse test relies on the right edge at 519,
// leaving 518 interior pixels.
const ViewGeometry kGeom = {0, 519, 100, 479, 14};   // waveform panel 0..519 x 100..479

// Defaults of 1024 points at 32 kHz over 16 ms give a shown span of 513 points, which the
// scrolling and centring tests assume.
ViewState fresh(int points = 1024, int32_t fs = 32000, float xrange = 16.0f, double range = 2e-6) {
    ViewState v{};
    view_reset(&v, fs, points, xrange, range);
    return v;
}

// Passes the same geometry on each call, so the mouse coordinates in the tests are measured
// against kGeom.
int key(ViewState* v, int event, int x = 0, int y = 0) { return view_key(v, event, x, y, kGeom); }

// The window end is ms times fs over 1000, capped at N and floored at 0; the span is that plus
// one, also capped at N. Example: 4 ms at 32000 Hz gives 128, span 129; 14 ms with N 256 gives
// 448, capped to 256.
TEST(ReviewView, WindowEndsAndSpanFollowTheRateAndN) {
    struct Case { float ms; int32_t fs; int points; int window; int span; };
    const Case cases[] = {
        {4.0f, 32000, 1024, 128, 129},
        {14.0f, 32000, 1024, 448, 449},
        {14.0f, 32000, 256, 256, 256},        // limited to N
        {16.0f, 32000, 1024, 512, 513},
        {16.0f, 32000, 256, 512 > 256 ? 256 : 512, 256},
        {0.0f, 32000, 1024, 0, 1},
        {-3.0f, 32000, 1024, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(view_window_point(c.ms, c.fs, c.points), c.window) << c.ms << " ms, N " << c.points;
        EXPECT_EQ(view_points_for_span(c.ms, c.fs, c.points), c.span) << c.ms << " ms, N " << c.points;
    }
}

TEST(ReviewView, LatenciesAreRelativeToTimeZeroAndNeverNegative) {
    // (224 - 32) / 32000 s is 192 / 32 = 6 ms; the second case falls before t0 and clamps to 0.
    EXPECT_NEAR(view_latency_ms(224, 32, 32000), 6.00, 1e-9);
    EXPECT_EQ(view_latency_ms(20, 32, 32000), 0.0);          // a mark before t0
    EXPECT_NEAR(view_latency_ms(48, 0, 48000), 1.0, 1e-9);
}

TEST(ReviewView, MarksAreSetAtTheCursorAndGoToJumpsOnlyToSetMarks) {
    ViewState v = fresh();
    // Each plain Right step moves one point, so the cursor ends at point 32 with the window still
    // at start 0.
    for (int i = 0; i < 32; i++) key(&v, KEY_RIGHT);
    EXPECT_EQ(key(&v, '0'), VIEW_TABLE);
    EXPECT_EQ(v.marks[0], 32);
    // Each Ctrl+Right step moves ten points, so 19 steps reach 222 and two Right steps reach 224.
    for (int i = 0; i < 19; i++) key(&v, KEY_CTRL_RIGHT);    // 32 + 190 = 222
    key(&v, KEY_RIGHT);
    key(&v, KEY_RIGHT);
    key(&v, '5');
    EXPECT_EQ(v.marks[5], 224);
    // After 'b', digits write into channel B's block, which begins at index 7 of marks.
    key(&v, 'b');
    key(&v, '5');                                            // channel B's wave V
    EXPECT_EQ(v.marks[7 + 5], 224);
    key(&v, 's');
    EXPECT_EQ(v.marks[7], 224);

    // Go-To an unset mark: nothing moves and nothing is set.
    key(&v, KEY_HOME);
    // Snapshot taken so the unset-mark Go-To can be checked for moving nothing.
    const ViewState before = v;
    EXPECT_EQ(key(&v, 'g'), VIEW_GOTO_PROMPT);
    EXPECT_TRUE(v.go_to);
    const int r = key(&v, '3');
    EXPECT_EQ(v.cursor, before.cursor);
    EXPECT_EQ(v.marks[7 + 3], 0);
    EXPECT_FALSE(v.go_to);
    // Neither the cursor bit nor the redraw bit is set, so the caller has nothing to repaint.
    EXPECT_EQ(r & (VIEW_CURSOR | VIEW_REDRAW), 0);

    // Go-To a set mark, with a channel change in between (a and b keep the mode).
    key(&v, 'g');
    key(&v, 'a');
    EXPECT_TRUE(v.go_to);
    key(&v, '0');
    EXPECT_EQ(view_cursor_point(v), 32);
    EXPECT_EQ(v.marks[0], 32);                               // jumping does not set
}

// Tab scrolls by 32 points, one millisecond at 32 kHz, and the cursor is kept relative to start.
TEST(ReviewView, ScrollingAndZoomStayInsideTheBuffer) {
    ViewState v = fresh(1024, 32000, 16.0f);
    ASSERT_EQ(v.shown, 513);
    key(&v, KEY_RIGHT);
    key(&v, KEY_RIGHT);
    key(&v, KEY_RIGHT);
    key(&v, KEY_RIGHT);
    key(&v, KEY_RIGHT);
    key(&v, KEY_RIGHT);
    key(&v, KEY_RIGHT);
    key(&v, KEY_RIGHT);
    key(&v, KEY_RIGHT);
    key(&v, KEY_RIGHT);                                      // cursor at 10
    key(&v, VKEY_TAB);
    EXPECT_EQ(v.start, 32);
    EXPECT_EQ(v.cursor, 0);                                  // 10 - 32, not below 0
    for (int i = 0; i < 100; i++) key(&v, VKEY_TAB);
    // The start stops at 1024 - 513 = 511, so the last shown point is the buffer's last.
    EXPECT_EQ(v.start, 1024 - 513);                          // within the buffer
    for (int i = 0; i < 100; i++) key(&v, KEY_SHIFT_TAB);
    EXPECT_EQ(v.start, 0);

    for (int i = 0; i < 100; i++) key(&v, '+');
    // Zooming in stops at 32 points, one millisecond at this rate; zooming out stops at the whole
    // buffer of 1024.
    EXPECT_EQ(v.shown, 32);                                  // not below 1 ms
    for (int i = 0; i < 100; i++) key(&v, '-');
    EXPECT_EQ(v.shown, 1024);                                // at most the buffer
    key(&v, 'r');
    EXPECT_EQ(v.start, 0);
    EXPECT_EQ(v.shown, 513);
}

// End puts the cursor on the last shown point, 512. One more step goes outside the window, and
// start becomes 513 - 256 = 257 so the cursor sits in the middle.
TEST(ReviewView, ACursorLeavingTheWindowCentresIt) {
    ViewState v = fresh(1024, 32000, 16.0f);
    key(&v, KEY_END);
    EXPECT_EQ(v.cursor, 512);
    EXPECT_EQ(v.start, 0);
    key(&v, KEY_RIGHT);                                      // point 513: outside
    EXPECT_EQ(view_cursor_point(v), 513);
    EXPECT_EQ(v.start, 513 - 513 / 2);
    key(&v, KEY_CTRL_END);
    EXPECT_EQ(view_cursor_point(v), 1023);
    EXPECT_EQ(v.start, 1024 - 513);
    key(&v, KEY_CTRL_HOME);
    EXPECT_EQ(view_cursor_point(v), 0);
    EXPECT_EQ(v.start, 0);
    key(&v, KEY_LEFT);                                       // not before the buffer
    EXPECT_EQ(view_cursor_point(v), 0);
}

// PgDn widens the range by a factor of sqrt 2 only while it is below 2, so 1.5 grows to about
// 2.12. PgUp divides by sqrt 2 but makes no change at 1e-9.
TEST(ReviewView, VerticalRangeStopsAtItsLimits) {
    ViewState v = fresh(1024, 32000, 16.0f, 2.0);
    key(&v, KEY_PGDN);
    EXPECT_EQ(v.range, 2.0);                                 // at 2 or more: nothing
    v.range = 1.5;
    key(&v, KEY_PGDN);
    EXPECT_NEAR(v.range, 1.5 * std::sqrt(2.0), 1e-12);
    v.range = 1e-9;
    key(&v, KEY_PGUP);
    EXPECT_EQ(v.range, 1e-9);
    v.range = 2e-6;
    key(&v, KEY_PGUP);
    EXPECT_NEAR(v.range, 2e-6 / std::sqrt(2.0), 1e-18);
}

// Up adds 0.01 to the common offset. In trace editing ('u', then 'n' to pick A2), Down changes
// only the selected trace and by half that step, -0.005.
TEST(ReviewView, OffsetsGoToTheCommonOffsetOrHalfToTheEditedTrace) {
    ViewState v = fresh();
    key(&v, KEY_UP);
    EXPECT_NEAR(v.common_offset, 0.01, 1e-12);
    key(&v, 'u');
    key(&v, 'n');                                            // A2
    key(&v, KEY_DOWN);
    EXPECT_NEAR(v.trace_offset[TRACE_A2], -0.005, 1e-12);
    EXPECT_NEAR(view_trace_position(v, TRACE_A2), 0.0 + 0.01 - 0.005, 1e-12);   // mode 0, both
    key(&v, KEY_DEL);
    EXPECT_EQ(v.common_offset, 0.0);
    EXPECT_EQ(v.trace_offset[TRACE_A2], 0.0);
    key(&v, KEY_F7);
    key(&v, KEY_F7);                                         // sum only: n does nothing
    const int sel = v.offset_trace;
    EXPECT_EQ(key(&v, 'n'), VIEW_NOTHING);
    EXPECT_EQ(v.offset_trace, sel);
    EXPECT_EQ(key(&v, VKEY_ESCAPE), VIEW_END);
    EXPECT_FALSE(v.offset_edit);
}

// Base positions per mode: with one channel, A1 and A2 sit at ±0.2, 0 or ±0.1; with both channels
// they sit at 0, ±0.2 by channel, or spread evenly from 0.3 to -0.3.
TEST(ReviewView, TracePositionTable) {
    struct Case { int mode; bool both; double a1, a2, b1, b2; };
    const Case cases[] = {
        {0, false, 0.2, -0.2, 0.2, -0.2}, {1, false, 0, 0, 0, 0}, {2, false, 0.1, -0.1, 0.1, -0.1},
        {0, true, 0, 0, 0, 0}, {1, true, 0.2, 0.2, -0.2, -0.2}, {2, true, 0.3, 0.1, -0.1, -0.3},
    };
    for (const Case& c : cases) {
        ViewState v = fresh();
        v.offset_mode = c.mode;
        v.show_b = c.both;
        const double want[4] = {c.a1, c.a2, c.b1, c.b2};
        for (int t = 0; t < TRACE_COUNT; t++)
            EXPECT_DOUBLE_EQ(view_trace_position(v, t), want[t]) << "mode " << c.mode << " trace " << t;
    }
    ViewState v = fresh();
    key(&v, KEY_F2);
    key(&v, KEY_F2);
    key(&v, KEY_F2);
    EXPECT_EQ(v.offset_mode, 0);                             // 0 -> 1 -> 2 -> 0
}

// '#' and F3 each cycle their setting 0 → 1 → 2 → 3 → 0. Capital 'A', capital 'B' and 'm' toggle
// visibility, and 'q' is reported as unused.
TEST(ReviewView, SwitchesCycle) {
    ViewState v = fresh();
    const int pd[] = {1, 2, 3, 0};
    for (int want : pd) {
        EXPECT_EQ(key(&v, '#'), VIEW_REDRAW | VIEW_POINTS_WORD);
        EXPECT_EQ(v.points_displayed, want);
    }
    for (int want : {1, 2, 3, 0}) {
        EXPECT_EQ(key(&v, KEY_F3), VIEW_QUALITY);
        EXPECT_EQ(v.noise_line, want);
    }
    key(&v, 'A');
    EXPECT_FALSE(v.show_a);
    key(&v, 'B');
    EXPECT_FALSE(v.show_b);
    key(&v, 'm');
    EXPECT_FALSE(v.show_marks);
    EXPECT_EQ(key(&v, 'q'), VIEW_UNUSED);
}

// Point 256 maps to 1 + lround(256 × 518 / 513) = 1 + 258 = 259 pixels from the left edge. A click
// with y 5 ends the view, and one with x 600 lies outside the panel and is ignored.
TEST(ReviewView, MouseMovesTheCursorOrEnds) {
    ViewState v = fresh(1024, 32000, 16.0f);
    // The panel's interior is 518 pixels wide for 513 points.
    const int x = 1 + int(std::lround(256 * 518.0 / 513));
    EXPECT_EQ(key(&v, MOUSE_LEFT, x, 300), VIEW_CURSOR);
    EXPECT_EQ(view_cursor_point(v), 256);
    EXPECT_EQ(key(&v, MOUSE_LEFT, 300, 5), VIEW_END);         // above the message panel
    EXPECT_EQ(key(&v, MOUSE_LEFT, 600, 300), VIEW_NOTHING);   // right of the waveforms
}

// The unit follows the smallest nonzero magnitude. For example, 0.002 among 0.5 and 0.3 gives mV
// with a factor of 1e3, and -3e-6 counts as 3e-6. All zeros fall back to V.
TEST(ReviewView, ReadoutUnitIgnoresZerosAndTakesTheSmallest) {
    struct Case { double a, b, c; const char* name; double factor; };
    const Case cases[] = {
        {0.5, 0.2, 0.0, "V ", 1.0},
        {0.5, 0.002, 0.3, "mV", 1e3},
        {3e-6, 0.0, 0.0, "uV", 1e6},
        {-3e-6, 2e-3, 0.0, "uV", 1e6},
        {5e-9, 1e-6, 1e-6, "nV", 1e9},
        {0.0, 0.0, 0.0, "V ", 1.0},
    };
    for (const Case& c : cases) {
        const ReadoutUnit u = readout_unit(c.a, c.b, c.c);
        EXPECT_STREQ(u.name, c.name) << c.a << " " << c.b << " " << c.c;
        EXPECT_EQ(u.factor, c.factor);
    }
}

}  // namespace
