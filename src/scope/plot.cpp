// scope/plot.cpp -- trace and spectrum plots, their scales, ticks, labels and statistics.
// Every waveform and spectrum of the program is drawn here, through the canvas only. The module
// keeps the scale of the last clearing plot so that later traces overlay on the same scale, and
// the statistics of the last trace, which the calibration lines and the Tone levels print.
#include "scope/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "signal/levels.h"
#include "config/units.h"
#include "signal/spectrum.h"
#include "config/clock.h"
#include "config/settings.h"

const char* const kMarkLabelsA[MARK_COUNT] = {"0", "I", "II", "III", "IV", "V", "V'"};
const char* const kMarkLabelsB[MARK_COUNT] = {"S", "I", "II", "III", "IV", "V", "V'"};

namespace {

// Points Displayed choice -> how many points of a trace are drawn at most (0: all).
constexpr int kPointsShown[] = {0, 128, 256, 512};
static_assert(std::size(kPointsShown) == 4, "ALL 128 256 512");

constexpr const char* kSpectrumLabel[] = {"%3ddBSPL", "%3ddBLps", "%3ddBcgs", "%3ddBP/V"};
static_assert(std::size(kSpectrumLabel) == SPECTRUM_LABEL_COUNT, "one format per label choice");

// Unit of the scale label by the magnitude of the full scale (millivolts or millipascals).
struct ScaleUnit {
    double below;                // this unit serves magnitudes below this, display units
    double factor;               // display units -> the unit written
    const char* volts;           // text in volt display
    const char* pascals;         // text in pascal display
};
constexpr ScaleUnit kScaleUnits[] = {
    {0.001, 1e6, "nV ", "nPa"},
    {1.0, 1000.0, "uV ", "uPa"},
    {1000.0, 1.0, "mV ", "mPa"},
    {HUGE_VAL, 0.001, " V ", " Pa"},
};
static_assert(std::size(kScaleUnits) == 4, "nano, micro, milli, unit");

constexpr int kTickShort = 4;            // pixels
constexpr int kTickLong = 8;             // pixels: centre line ends, long frequency ticks
constexpr int kTimeTickLong = 6;         // pixels
constexpr int kMarkReach = 12;           // pixels above and below the trace

struct PlotState {
    double input_scale;          // counts per volt, signed
    double mic;                  // V/Pa, for pressure labels
    double gain;                 // amplifier gain
    double vscale;               // counts per pixel and sweep of the last clearing trace plot
    double full_range;           // counts: the range that vscale spans over the panel height
    double points_per_pixel;     // of the last trace plot
    double value_per_pixel;      // of the last 16-bit plot (counts or dB)
    double spec_top;             // dB at the top of the last cleared spectrum plot
    double spec_centre;          // dB at its centre line
    double spec_span;            // fraction of the panel width the spectrum's points cover
    double reuse_range;          // volts: peak-to-peak that PLOT_REUSE_RANGE takes
    TraceStats stats;            // last trace
    TraceStats kept;             // kept for the ABR file
    int colour;                  // palette index of traces
    int spectrum_label;          // SpectrumLabel
    int spectrum_mode;           // plot_samples draws dB values while plot_spectrum runs
    PanelId spectrum_panel;      // where plot_spectrum draws
    int clear_pending;           // the waveform panel was emptied; its next plot clears
    int64_t refresh_deadline;    // ms on the monotonic clock
    char scale_text[32];         // last scale label
    SweepGeometry geometry;      // of the data plotted: time axis, points and sweeps of a set
};

PlotState initial_state() {
    PlotState s = {};
    s.input_scale = 1.0;
    s.mic = 1.0;
    s.gain = 1.0;
    s.vscale = 1.0;
    s.full_range = 1.0;
    s.points_per_pixel = 1.0;
    s.geometry = SweepGeometry{1024, 32000, 20, 2};
    s.value_per_pixel = 1.0;
    s.spec_span = 1.0;
    s.colour = display_colours[DC_TRACE];
    s.spectrum_panel = PANEL_SPECTRUM;
    return s;
}

PlotState g_plot = initial_state();

// Display units per volt: millivolts, or millipascals at the microphone.
double unit_factor() {
    if (display_units() == DISPLAY_PASCALS && g_plot.mic != 0.0) return 1000.0 / g_plot.mic;
    return 1000.0;
}

int panel_width(const Panel& p) { return std::max(1, p.right - p.left - 1); }
int panel_height(const Panel& p) { return std::max(1, p.bottom - p.top); }
int centre_y(const Panel& p) { return (p.top + p.bottom) / 2; }

int clip(long v, int lo, int hi) { return int(std::min<long>(std::max<long>(v, lo), hi)); }

// A computed coordinate as a pixel between lo and hi; clamped before rounding so that a huge
// value cannot overflow the conversion, and NaN goes to `otherwise`.
int to_pixel(double v, int lo, int hi, int otherwise) {
    if (std::isnan(v)) return otherwise;
    return int(std::lround(std::min(std::max(v, double(lo)), double(hi))));
}

// Column of point i of a trace drawn with x_per_point pixels per point.
int point_x(const Panel& p, long i, double x_per_point) {
    return to_pixel(p.left + 1 + i * x_per_point, p.left + 1, p.right - 1, p.left + 1);
}

void fill_interior(const Panel& p) {
    if (p.right - p.left < 2 || p.bottom - p.top < 2) return;
    fill_box(p.left + 1, p.top + 1, p.right - 1, p.bottom - 1, p.bg);
}

// Text in the given colours without disturbing the caller's current text colours.
void text_at(int x, int y, int fg, int bg, const char* text) {
    int ofg, obg;
    get_colours(&ofg, &obg);
    set_colours(fg, bg);
    draw_text(x, y, text);
    set_colours(ofg, obg);
}

struct Moments {
    double min, max;             // counts
    double mean;                 // counts
    double variance;             // counts squared, about the mean
};

// Minimum, maximum, mean and variance in double precision. The sums are taken of the distance
// from the first value: mathematically the same variance, but a constant trace gives exactly 0
// instead of the rounding noise of two large nearly equal sums.
template <class T>
Moments moments(const T* x, int n) {
    Moments m;
    const double x0 = double(x[0]);
    double lo = x0, hi = x0, sum = 0.0, squares = 0.0;
    for (int i = 0; i < n; i++) {
        const double v = double(x[i]);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        const double d = v - x0;
        sum += d;
        squares += d * d;
    }
    m.min = lo;
    m.max = hi;
    m.mean = x0 + sum / n;
    m.variance = (squares - sum * sum / n) / n;
    return m;
}

// Statistics of a trace at scale s (units per count); a negative scale swaps the extremes.
TraceStats scaled_stats(const Moments& m, double s) {
    TraceStats t;
    t.rms = m.variance > 0.0 ? std::fabs(s) * std::sqrt(m.variance) : 0.0;
    t.mean = s * m.mean;
    t.mean_x1000 = t.mean * 1000.0;
    t.maximum = s * m.max;
    t.minimum = s * m.min;
    if (s < 0.0) std::swap(t.maximum, t.minimum);
    t.peak_to_peak = t.maximum - t.minimum;
    return t;
}

// Distance between drawn points: every point, or as many as Points Displayed allows.
double point_step(int n) {
    int choice = g_settings.points_displayed.index;
    if (choice < 0 || choice >= int(std::size(kPointsShown))) choice = 0;
    const int shown = kPointsShown[choice];
    if (shown == 0) return 1.0;
    return std::max(1.0, double(n) / shown);
}

// Short ticks on the left and right edges every `spacing` pixels above and below the centre.
void edge_ticks(const Panel& p, double spacing, int colour) {
    if (!(spacing > 1.0)) return;
    const int c = centre_y(p);
    for (int k = 1;; k++) {
        const int dy = int(std::lround(k * spacing));
        if (c - dy <= p.top && c + dy >= p.bottom) break;
        for (int y : {c - dy, c + dy}) {
            if (y <= p.top || y >= p.bottom) continue;
            draw_line(p.left + 1, y, p.left + kTickShort, y, colour);
            draw_line(p.right - kTickShort, y, p.right - 1, y, colour);
        }
    }
}

// Long ticks at both ends of the centre line.
void centre_ticks(const Panel& p, int colour) {
    const int c = centre_y(p);
    draw_line(p.left + 1, c, p.left + kTickLong, c, colour);
    draw_line(p.right - kTickLong, c, p.right - 1, c, colour);
}

// Ticks hanging from the top edge and standing on the bottom edge, every `spacing` pixels from
// the left; every `long_every`-th is long_len pixels, the others short.
void edge_columns(const Panel& p, double spacing, int long_every, int long_len, int colour) {
    if (!(spacing >= 1.0)) return;
    for (int k = 0;; k++) {
        const int x = p.left + 1 + int(std::lround(k * spacing));
        if (x > p.right - 1) break;
        const int len = (k % long_every == 0) ? long_len : kTickShort;
        draw_line(x, p.top + 1, x, p.top + len, colour);
        draw_line(x, p.bottom - len, x, p.bottom - 1, colour);
    }
}

// Time ticks of a clearing trace plot at the current sampling rate.
void time_ticks(const Panel& p, int n, double points_per_pixel) {
    const int32_t rate = g_plot.geometry.rate_hz;
    if (rate <= 0 || points_per_pixel <= 0.0) return;
    const double px_per_ms = rate / points_per_pixel / 1000.0;
    const double span_ms = n * 1000.0 / rate;
    if (span_ms > 10.0)
        edge_columns(p, (px_per_ms < 2.0 ? 2.0 : 1.0) * px_per_ms, 5, kTimeTickLong, p.fg);
    else
        edge_columns(p, 0.1 * px_per_ms, 10, kTimeTickLong, p.fg);
}

// Vertical ticks of a clearing plot and the value of one tick beside the first one above the
// centre. tick and range are in display units; factor turns them into the scale label's unit.
void value_ticks(const Panel& p, double tick, double range, double factor, bool write_value) {
    if (!(tick > 0.0) || !(range > 0.0)) return;
    const double spacing = tick / range * panel_height(p);
    if (!(spacing > 1.0)) return;
    edge_ticks(p, spacing, p.fg);
    const double value = tick * factor;
    if (!write_value || !(value < 1000.0)) return;
    const int decimals = value > 1.0 ? 0 : value > 0.1 ? 1 : 2;
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    // Reference line a little below the tick so the digits sit beside it.
    const int y = centre_y(p) - int(std::lround(spacing)) + 4;
    if (y - screen_metrics.text_offset > p.top) text_at(p.left + 6, y, p.fg, p.bg, text);
}

// The amplitude scale of a panel whose range is fixed by the display (the review's and the test's
// waveforms): a bar of a round value (1, 2 or 5 times a power of ten, about a quarter of the
// panel's span) at the top right, with that value and its unit to its left. range is the span of
// the panel's height in display units (millivolts or millipascals).
void amplitude_bar(const Panel& p, double range) {
    const int height = panel_height(p);
    if (!(range > 0.0) || !std::isfinite(range) || height < 40) return;
    const double target = range / 4.0;
    const double e = std::pow(10.0, std::floor(std::log10(target)));
    const double r = target / e;
    const double value = (r >= 5.0 ? 5.0 : r >= 2.0 ? 2.0 : 1.0) * e;
    const int bar = int(std::lround(value / range * height));
    if (bar < 4) return;
    const bool pascals = display_units() == DISPLAY_PASCALS;
    const ScaleUnit* u = &kScaleUnits[std::size(kScaleUnits) - 1];
    for (const ScaleUnit& su : kScaleUnits)
        if (value < su.below * (1.0 - 1e-9)) { u = &su; break; }
    char unit[4];
    std::snprintf(unit, sizeof unit, "%s", pascals ? u->pascals : u->volts);
    if (unit[0] == ' ') std::memmove(unit, unit + 1, 3);
    if (unit[2] == ' ') unit[2] = '\0';
    char text[32];
    std::snprintf(text, sizeof text, "%g %s", value * u->factor, unit);
    const int x = p.right - 6;
    const int y1 = p.top + 4;
    const int y2 = y1 + bar;
    draw_line(x, y1, x, y2, p.fg);
    draw_line(x - 2, y1, x + 2, y1, p.fg);
    draw_line(x - 2, y2, x + 2, y2, p.fg);
    flush_lines();
    const int len = int(std::strlen(text));
    text_at(x - 6 - len * screen_metrics.char_width, y1 + screen_metrics.text_offset - 2, p.fg, p.bg, text);
}

// Joins the drawn points of a trace. value(i) is the i-th value, y = base - (value - centre) / L.
template <class T>
void draw_points(const Panel& p, const T* x, int n, double step, double x_per_point, double base,
                 double centre, double per_pixel, int colour) {
    int px = 0, py = 0;
    bool first = true;
    for (double k = 0.0;; k += step) {
        const long i = std::lround(k);
        if (i >= n) break;
        const int xx = point_x(p, i, x_per_point);
        const int yy = to_pixel(base - (double(x[i]) - centre) / per_pixel, p.top + 1,
                                p.bottom - 1, centre_y(p));
        if (first) {
            draw_line(xx, yy, xx, yy, colour);
            first = false;
        } else {
            draw_line(px, py, xx, yy, colour);
        }
        px = xx;
        py = yy;
    }
}

// Latency marks: a vertical stroke through the trace and the mark's label above (or, near the
// top, below) it, kept inside the panel.
void draw_marks(const Panel& p, const float* x, int n, const PlotMarks& m, double x_per_point,
                double base, double centre, double per_pixel, int colour) {
    if (!m.position || !m.label) return;
    const int cw = screen_metrics.char_width;
    const int rh = screen_metrics.text_offset;
    for (int k = 0; k < MARK_COUNT; k++) {
        if (m.position[k] == 0) continue;              // not set
        const long i = long(m.position[k]) - m.first;
        if (i < 0 || i >= n) continue;
        const int xx = p.left + 1 + int(std::lround(i * x_per_point));
        if (xx <= p.left || xx >= p.right) continue;
        const int yy = to_pixel(base - (double(x[i]) - centre) / per_pixel, p.top + 1,
                                p.bottom - 1, centre_y(p));
        const int y1 = clip(yy - kMarkReach, p.top + 1, p.bottom - 1);
        const int y2 = clip(yy + kMarkReach, p.top + 1, p.bottom - 1);
        draw_line(xx, y1, xx, y2, colour);
        const char* label = m.label[k] ? m.label[k] : "";
        const int len = int(std::strlen(label));
        int tx = xx - 4 * len;
        tx = std::max(p.left + 1, std::min(tx, p.right - 1 - len * cw));
        // Reference line far enough above the stroke that the opaque text cell (which reaches
        // a few pixels below the reference line) does not cover its top; when the text would
        // leave the panel's top, a row below the stroke instead.
        int ty = yy - kMarkReach - 4;
        if (ty - rh < p.top) ty = std::min(yy + kMarkReach + rh, p.bottom - 2);
        flush_lines();
        text_at(tx, ty, colour, p.bg, label);
    }
}

}  // namespace

// ---- plot state ----------------------------------------------------------------------------------

void plot_set_trace_scale(double input_scale, double mic_v_per_pa, double amp_gain) {
    g_plot.input_scale = input_scale;
    g_plot.mic = mic_v_per_pa;
    g_plot.gain = amp_gain;
}

void plot_set_colour(int colour) { g_plot.colour = colour & 15; }
void plot_set_geometry(const SweepGeometry& g) { g_plot.geometry = g; }
const SweepGeometry& plot_geometry() { return g_plot.geometry; }
int plot_colour() { return g_plot.colour; }

void plot_set_spectrum_label(int label) {
    if (label >= 0 && label < SPECTRUM_LABEL_COUNT) g_plot.spectrum_label = label;
}

void plot_set_range(double volts) { g_plot.reuse_range = volts; }
double plot_range() { return g_plot.reuse_range; }

const TraceStats& trace_stats() { return g_plot.stats; }
const TraceStats& kept_trace_stats() { return g_plot.kept; }
double plot_vertical_scale() { return g_plot.vscale; }
double plot_points_per_pixel() { return g_plot.points_per_pixel; }
double plot_value_per_pixel() { return g_plot.value_per_pixel; }
double plot_spectrum_top() { return g_plot.spec_top; }

void select_spectrum_panel(PanelId id) {
    g_plot.spectrum_panel = id == PANEL_SIDE_SPECTRUM ? PANEL_SIDE_SPECTRUM : PANEL_SPECTRUM;
}

const char* last_scale_label() { return g_plot.scale_text; }

// ---- scales --------------------------------------------------------------------------------------

double nice_range(double scale, double* counts) {
    const double c = std::fabs(scale) * unit_factor();
    const double b = counts ? *counts : 0.0;
    double d = b * c;
    if (!(d >= 1e-40)) d = 1e-40;                      // also NaN
    if (d > 1e300) d = 1e300;                          // an overflowed trace: keep log10 finite
    int exponent = int(std::log10(d));                 // integer part, toward zero
    if (d < 1.0) exponent -= 1;
    const double e = std::pow(10.0, exponent);
    // Up to one decimal; the small allowance keeps 3.3 from becoming 3.4 by rounding noise.
    const double r = std::ceil(d / e * 10.0 * (1.0 - 1e-12)) / 10.0;
    const double tick = r > 5.0 ? e : r > 2.0 ? 0.5 * e : 0.2 * e;
    if (counts && c > 0.0) {
        const double h = std::ceil(r * e / c * (1.0 - 1e-12));
        *counts = std::max(h, std::ceil(b));
    }
    return tick;
}

double scale_label(double value) {
    const double m = std::fabs(value);
    const bool pascals = display_units() == DISPLAY_PASCALS;
    const ScaleUnit* u = &kScaleUnits[std::size(kScaleUnits) - 1];
    for (const ScaleUnit& s : kScaleUnits)
        if (m < s.below) { u = &s; break; }
    const double shown = u->factor * m;
    // Four characters for every value from 1 to 999: "5.00", "50.0", " 500".
    const int decimals = shown < 10.0 ? 2 : shown < 100.0 ? 1 : 0;
    std::snprintf(g_plot.scale_text, sizeof g_plot.scale_text, "%4.*f%s", decimals, shown,
                  pascals ? u->pascals : u->volts);
    const Panel& p = *current_panel();
    flush_lines();
    text_at(p.right - 8 * screen_metrics.char_width, p.top + screen_metrics.text_offset, p.fg, p.bg,
            g_plot.scale_text);
    return u->factor;
}

// ---- traces --------------------------------------------------------------------------------------

int plot_trace(float* x, int n, int clear, const PlotMarks* marks, int flags, int divisor,
               double position) {
    if (!x || n <= 0 || divisor <= 0) return 0;
    const Panel& p = *current_panel();
    const bool waveform = &p == screen_panel(PANEL_WAVEFORM);
    if (waveform && g_plot.clear_pending) clear = 1;

    const double u = unit_factor();
    const double input = g_plot.input_scale != 0.0 ? g_plot.input_scale : 1.0;
    double s = 1.0 / (input * divisor);
    if ((flags & PLOT_ELECTRODE) && g_plot.gain != 0.0) s /= g_plot.gain;

    // Statistics. They are taken for every plot: the mean places the trace, and the latency
    // readout asks for the mean of the trace drawn last.
    const Moments m = moments(x, n);
    g_plot.stats = scaled_stats(m, s);
    if (!(flags & PLOT_REUSE_RANGE)) g_plot.reuse_range = g_plot.stats.peak_to_peak;
    double centre = m.mean;
    if (flags & PLOT_REMOVE_MEAN) {
        const float mean = float(m.mean);
        for (int i = 0; i < n; i++) x[i] -= mean;
        centre = 0.0;
    }

    g_plot.points_per_pixel = double(n) / panel_width(p);
    const double x_per_point = 1.0 / g_plot.points_per_pixel;
    const int height = panel_height(p);

    if (clear) {
        fill_interior(p);
        double range = 0.0;                            // counts over the panel height
        double tick = 0.0;                             // display units
        double factor = 1.0;
        if (flags & PLOT_REUSE_RANGE) range = g_plot.reuse_range / std::fabs(s);
        // Without a usable previous range (none yet, or a flat trace) the trace's own is taken.
        if (!(flags & PLOT_REUSE_RANGE) || !(range > 0.0) || !std::isfinite(range)) {
            // A flat trace still needs a scale: at least one count.
            range = std::max(1.0, 2.0 * std::max(std::fabs(m.min), std::fabs(m.max)));
            tick = nice_range(s, &range);
            factor = scale_label(range * std::fabs(s) * u);
        }
        value_ticks(p, tick, range * std::fabs(s) * u, factor, true);
        // A range the display fixed has no value written with its ticks: the bar gives its scale.
        if (!(tick > 0.0)) amplitude_bar(p, range * std::fabs(s) * u);
        g_plot.full_range = range;
        g_plot.vscale = range / height / divisor;
        centre_ticks(p, p.fg);
        time_ticks(p, n, g_plot.points_per_pixel);
        if (waveform) g_plot.clear_pending = 0;
    }

    double per_pixel = g_plot.vscale * divisor;
    if (flags & PLOT_INVERT) per_pixel = -per_pixel;
    const double base = (1.0 - position) * centre_y(p);
    draw_points(p, x, n, point_step(n), x_per_point, base, centre, per_pixel, g_plot.colour);
    if (marks) draw_marks(p, x, n, *marks, x_per_point, base, centre, per_pixel, g_plot.colour);
    flush_lines();
    return 1;
}

namespace {

// plot_samples while plot_spectrum runs: dB values, top level 6 dB above the largest.
void plot_db_values(const int16_t* v, int n, int clear, int range, int khz) {
    const Panel& p = *current_panel();
    const int height = panel_height(p);
    if (range <= 0) range = 1;
    if (clear || g_plot.value_per_pixel <= 0.0) {
        int top = v[0];
        for (int i = 1; i < n; i++) top = std::max(top, int(v[i]));
        top += 6;
        g_plot.spec_top = top;
        g_plot.spec_centre = top - range / 2.0;
    }
    g_plot.value_per_pixel = double(range) / height;
    if (clear) {
        fill_interior(p);
        char text[32];
        std::snprintf(text, sizeof text, kSpectrumLabel[g_plot.spectrum_label],
                      int(g_plot.spec_top));
        flush_lines();
        // Right-aligned inside the border, however many digits the level has ("-211dBSPL").
        const int len = int(std::strlen(text));
        text_at(std::max(p.left + 2, p.right - 3 - len * screen_metrics.char_width),
                p.top + screen_metrics.text_offset, p.fg, p.bg, text);
        // 10 dB ticks down from the top level, long ticks at the centre, the 0-level line.
        const double spacing = height * 10.0 / range;
        if (spacing > 1.0) {
            for (int k = 1;; k++) {
                const int y = p.top + int(std::lround(k * spacing));
                if (y >= p.bottom) break;
                draw_line(p.left + 1, y, p.left + kTickShort, y, p.fg);
                draw_line(p.right - kTickShort, y, p.right - 1, y, p.fg);
            }
        }
        centre_ticks(p, p.fg);
        draw_line(p.left + 1, p.bottom - 1, p.right - 1, p.bottom - 1, p.fg);
        if (khz > 0) edge_columns(p, double(panel_width(p)) / khz, 10, kTickLong, p.fg);
    }
    const double x_per_point = panel_width(p) * g_plot.spec_span / n;
    draw_points(p, v, n, 1.0, x_per_point, centre_y(p), g_plot.spec_centre,
                g_plot.value_per_pixel, g_plot.colour);
}

}  // namespace

int plot_samples(const int16_t* v, int n, int clear, int range, int khz) {
    if (!v || n <= 0) return 0;
    if (g_plot.spectrum_mode) {
        plot_db_values(v, n, clear, range, khz);
        flush_lines();
        return 1;
    }
    const Panel& p = *current_panel();
    const bool waveform = &p == screen_panel(PANEL_WAVEFORM);
    if (waveform && g_plot.clear_pending) clear = 1;

    // Samples are plotted in their own counts: scale 1.
    const Moments m = moments(v, n);
    g_plot.stats = scaled_stats(m, 1.0);
    g_plot.points_per_pixel = double(n) / panel_width(p);
    const double x_per_point = 1.0 / g_plot.points_per_pixel;
    const int height = panel_height(p);
    if (clear || g_plot.value_per_pixel <= 0.0) {
        double counts = std::max(1.0, 2.0 * std::max(std::fabs(m.min), std::fabs(m.max)));
        // nice_range works in display units; a scale of 1/u makes those the counts themselves.
        const double tick = nice_range(1.0 / unit_factor(), &counts);
        g_plot.value_per_pixel = counts / height;
        if (clear) {
            fill_interior(p);
            value_ticks(p, tick, counts, 1.0, false);
            centre_ticks(p, p.fg);
            time_ticks(p, n, g_plot.points_per_pixel);
            if (waveform) g_plot.clear_pending = 0;
        }
    }
    draw_points(p, v, n, point_step(n), x_per_point, centre_y(p), m.mean, g_plot.value_per_pixel,
                g_plot.colour);
    flush_lines();
    return 1;
}

int plot_spectrum(int khz, int db, int colour, int clear) {
    const int n = spec_db(khz);
    const int16_t* values = spec_db_values();
    if (n <= 0 || !values) return 0;
    // spec_db stops at the Nyquist frequency; when that is below khz the points cover only part
    // of the axis, which is still labelled up to khz.
    const int top_khz = std::min(int(spec_rate() / 2000), khz);
    g_plot.spec_span = (khz > 0 && top_khz > 0) ? double(top_khz) / khz : 1.0;

    Panel* previous = current_panel();
    const int previous_colour = g_plot.colour;
    set_current_panel(screen_panel(g_plot.spectrum_panel));
    g_plot.colour = colour & 15;
    g_plot.spectrum_mode = 1;
    plot_samples(values, n, clear, db, khz);
    g_plot.spectrum_mode = 0;
    if (clear) axis_labels(1, "kHz", 0.0, khz);
    g_plot.colour = previous_colour;
    g_plot.spec_span = 1.0;
    set_current_panel(previous);
    return 1;
}

int plot_with_spectrum(int keep, const void* data, int type, float* kept_copy, int kept_capacity) {
    const SweepGeometry& g = g_plot.geometry;
    const int32_t points = g.points, sweeps = g.sweeps;
    const double counts_per_pa = double(g_settings.MP_sensitivity) * g_settings.AD_sensitivity;
    if (type != PLOT_DATA_AVERAGE && type != PLOT_DATA_SAMPLES) return points / 8;
    if (!data || points <= 0) return 0;

    Panel* previous = current_panel();
    const PanelId previous_spectrum = g_plot.spectrum_panel;
    set_current_panel(screen_panel(PANEL_STIMULUS));
    g_plot.spectrum_panel = PANEL_SIDE_SPECTRUM;
    int drew = 0;
    if (type == PLOT_DATA_AVERAGE) {
        // The probe microphone's response is always shown as pressure.
        const DisplayUnits units = display_units();
        set_display_units(DISPLAY_PASCALS);
        // Without PLOT_REMOVE_MEAN plot_trace does not write to x.
        float* x = const_cast<float*>(static_cast<const float*>(data));
        drew = plot_trace(x, points, 1, nullptr, 0, sweeps, 0.0);
        if (keep && drew) {
            g_plot.kept = g_plot.stats;
            if (kept_copy && points <= kept_capacity && kept_copy != x)
                std::memmove(kept_copy, x, sizeof(float) * size_t(points));
        }
        if (drew && spec_average_power(x, 1.0f, nullptr, g, counts_per_pa) > 0)
            plot_spectrum(g_settings.FFTkHz, g_settings.FFTdB, g_plot.colour, 1);
        set_display_units(units);
    } else {
        const int16_t* v = static_cast<const int16_t*>(data);
        drew = plot_samples(v, points, 1, 0, 0);
        if (keep && drew) g_plot.kept = g_plot.stats;
        if (drew && spec_of_samples(v, g, counts_per_pa) > 0)
            plot_spectrum(g_settings.FFTkHz, g_settings.FFTdB, g_plot.colour, 1);
    }
    g_plot.spectrum_panel = previous_spectrum;
    set_current_panel(previous);
    return drew;
}

// ---- panel housekeeping --------------------------------------------------------------------------

void clear_panel() {
    flush_lines();
    fill_interior(*screen_panel(PANEL_WAVEFORM));
    g_plot.clear_pending = 1;
    g_plot.refresh_deadline = monotonic_ms() + int64_t(std::lround(g_settings.Refresh * 1000.0));
}

int plot_refresh_due() {
    return g_settings.Refresh > 0.0f && monotonic_ms() >= g_plot.refresh_deadline;
}

int plot_clear_pending() { return g_plot.clear_pending; }

void axis_labels(int from_start, const char* unit, double first, double range) {
    const Panel& p = *current_panel();
    if (!(range > 0.0)) return;
    const int cw = screen_metrics.char_width;
    const int width = panel_width(p);
    const double m = width / range;                    // pixels per unit
    const double step = m < 2 ? 20 : m < 4 ? 10 : m < 8 ? 5 : m < 20 ? 2 : m < 80 ? 1 : 0.5;
    const int y = axis_label_y(&p);
    flush_lines();
    if (y > p.bottom) {
        // The row under the panel is no part of it: a clearing plot does not empty it, so the
        // labels of the previous plot (another range, another screen) go here first.
        int x1, y1, x2, y2;
        text_box(p.left, y, 1, &x1, &y1, &x2, &y2);
        fill_box(p.left, std::max(y1, p.bottom + 1), p.right, y2, p.bg);
    }

    const char* u = unit ? unit : "";
    const int unit_x = p.right - 1 - int(std::strlen(u)) * cw;
    text_at(unit_x, y, p.fg, p.bg, u);

    // Numbers at their positions, centred, inside the panel, never over each other or the unit.
    double v = from_start ? first : std::ceil(first / step - 1e-9) * step;
    int last_end = p.left;
    for (int k = 0; k < 10000; k++, v += step) {
        const double at = p.left + 1 + (v - first) * m;
        if (at > p.right - 1 + 0.5) break;
        char text[32];
        // Halves need a decimal; "%.0f" would print 0.5 as 0.
        std::snprintf(text, sizeof text, step < 1.0 ? "%.1f" : "%.0f", std::fabs(v) < 1e-9 ? 0.0 : v);
        const int len = int(std::strlen(text));
        int tx = int(std::lround(at)) - len * cw / 2;
        tx = std::max(p.left + 1, std::min(tx, p.right - 1 - len * cw));
        if (tx <= last_end || tx + len * cw > unit_x - cw / 2) continue;
        text_at(tx, y, p.fg, p.bg, text);
        last_end = tx + len * cw;
    }
}

void plot_reset_for_test() { g_plot = initial_state(); }

int plot_point_x(const Panel& p, int i, int n) {
    if (n <= 0) return p.left + 1;
    return point_x(p, i, double(panel_width(p)) / n);
}
