// review/view.h -- the state of the waveform view and its key handler: which part of the buffer is
// shown, the time cursor, the vertical range, the trace offsets, the display switches and the 14
// latency marks. view_key is pure: it changes the ViewState it is given and says what must be
// redrawn; the display (review/review_display.h) draws. The same handler serves the review, the
// recording editors and the display during a test. The latency arithmetic of the tables is here
// too, so that it can be checked without a screen.
#pragma once
#include <cstdint>

constexpr int VIEW_MARKS = 14;          // channel A: t0, I..V'; channel B: S, I..V'
constexpr int VIEW_MARKS_PER_ROW = 7;

// Display modes (F7).
enum ViewDisplayMode : int { VIEW_SUBAVERAGES = 0, VIEW_SUM_AND_DIFFERENCE = 1, VIEW_SUM_ONLY = 2 };
// The four traces, in the order of the sub-average buffers.
enum ViewTrace : int { TRACE_A1 = 0, TRACE_A2 = 1, TRACE_B1 = 2, TRACE_B2 = 3, TRACE_COUNT = 4 };

struct ViewState {
    int32_t rate_hz;             // fs of the shown buffer
    int points;                  // N, points in the buffer
    int start;                   // first shown point
    int cursor;                  // cursor, offset within the shown window
    int shown;                   // points shown
    int channel;                 // selected channel: 0 A, 1 B
    bool go_to;                  // Go-To mode: the next mark key jumps instead of setting
    bool offset_edit;            // trace-offset editing: Up/Down move one trace
    int offset_trace;            // ViewTrace that offset editing moves
    double common_offset;        // added to every trace's position
    double trace_offset[TRACE_COUNT];
    double range;                // vertical range, volts
    bool show_a, show_b;         // channels shown
    bool show_marks;             // latency marks drawn
    int points_displayed;        // the Points Displayed choice: 0 all, 1 128, 2 256, 3 512
    int offset_mode;             // trace offset mode 0..2
    int display_mode;            // ViewDisplayMode
    int noise_line;              // the First Track choice 0..3 (which noise line is shown)
    float xrange_ms;             // span that "r" resets the window to
    int16_t marks[VIEW_MARKS];   // absolute sample positions, 0 = not set
};

// What view_key asks of the caller (bits).
enum ViewAction : int {
    VIEW_NOTHING = 0,
    VIEW_REDRAW = 1,             // the waveforms (window, range, offsets, switches changed)
    VIEW_CURSOR = 2,             // the cursor moved
    VIEW_TABLE = 4,              // a mark changed: marks on the traces and the latency table
    VIEW_QUALITY = 8,            // the noise line changed: the quality lines
    VIEW_GOTO_PROMPT = 16,       // Go-To mode began: "Go To:" on the message panel
    VIEW_POINTS_WORD = 32,       // Points Displayed changed: the word on the bar row
    VIEW_END = 64,               // Esc, or a click above the message panel
    VIEW_UNUSED = 128,           // the key is not one of the view's
};

// Where the mouse may click: the waveform panel's interior columns and the message panel's top.
struct ViewGeometry {
    int wave_left, wave_right, wave_top, wave_bottom;   // waveform panel, pixels, inclusive
    int message_top;                                     // message panel's top row
};

// One millisecond in points: nearest(fs * 0.001).
int view_ms_points(int32_t rate_hz);
// Points shown for a span of ms: the integer part of ms * 0.001 * fs + 1, limited to 0..N.
int view_points_for_span(float ms, int32_t rate_hz, int points);
// nearest(ms * 0.001 * fs) limited to 0..N: the analysis window's ends.
int view_window_point(float ms, int32_t rate_hz, int points);

// A fresh view of an N-point buffer at fs: window 0 .. the Xrange span, cursor 0, both channels
// and the marks shown, no offsets, marks cleared.
void view_reset(ViewState* v, int32_t rate_hz, int points, float xrange_ms, double range);

// Applies one event (event codes of screen/events.h). mouse_x, mouse_y: where a mouse event
// happened. Returns ViewAction bits.
int view_key(ViewState* v, int event, int mouse_x, int mouse_y, const ViewGeometry& geometry);

// The cursor's absolute sample position.
int view_cursor_point(const ViewState& v);

// Position value of trace t (the trace position table, plus the common and the trace's offset).
double view_trace_position(const ViewState& v, int trace);

// Latency of a mark in ms relative to t0 (b = 1000 / fs ms per point): mark * b - t0 * b, and 0
// when that is negative.
double view_latency_ms(int mark, int t0, int32_t rate_hz);

// The unit of the latency readout for three values (volts). Values that are exactly 0 are not
// considered: V when all the others are at least 0.1 (so also when all three are 0), else mV when
// they are at least 0.001, else uV when at least 1e-6, else nV.
struct ReadoutUnit {
    const char* name;            // "V ", "mV", "uV", "nV"
    double factor;               // 1, 1e3, 1e6, 1e9
};
ReadoutUnit readout_unit(double a, double b, double c);
