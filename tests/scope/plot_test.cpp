#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "signal/levels.h"
#include "config/units.h"
#include "signal/spectrum.h"
#include "frame/app.h"
#include "config/settings.h"
#include "scope/cell_font.h"
#include "scope/panels.h"
#include "scope/plot.h"
#include "screen/canvas.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

struct Text {
    int x, y, fg, bg;
    std::string text;
};
std::vector<Text> g_texts;
void record_text(int x, int y, int fg, int bg, const char* text) {
    g_texts.push_back({x, y, fg, bg, text});
}

// 640 x 480 canvas in a known state, panels laid out, plot state fresh, colour 0 everywhere so
// a test can find exactly what was drawn.
class Plot : public ::testing::Test {
protected:
    CanvasFont font = cell_font();
    void SetUp() override {
        canvas_reset_for_test();
        canvas_set_font(&font);
        screen_defaults();
        canvas_open();
        clear_screen(0);
        layout_screen();
        settings_defaults();
        spectrum_reset_for_test();
        display_units_reset_for_test();
        plot_reset_for_test();
        g_texts.clear();
        set_text_observer(record_text);
        for (int id : {PANEL_WAVEFORM, PANEL_STIMULUS, PANEL_SIDE_SPECTRUM, PANEL_SPECTRUM})
            set_panel_colours(screen_panel(PanelId(id)), 7, 0);
    }
    void TearDown() override {
        set_text_observer(nullptr);
        canvas_reset_for_test();
        panels_reset_for_test();
        spectrum_reset_for_test();
        display_units_reset_for_test();
        plot_reset_for_test();
        settings_defaults();
    }

    // Rows (y) on which column x shows colour c inside panel p.
    static std::vector<int> rows_of(const Panel& p, int colour) {
        flush_lines();
        std::vector<int> rows;
        for (int y = p.top + 1; y < p.bottom; y++)
            for (int x = p.left + 1; x < p.right; x++)
                if (get_pixel(x, y) == colour) { rows.push_back(y); break; }
        return rows;
    }
    static int count_in(const Panel& p, int colour) {
        flush_lines();
        int n = 0;
        for (int y = p.top; y <= p.bottom; y++)
            for (int x = p.left; x <= p.right; x++) n += get_pixel(x, y) == colour;
        return n;
    }
    static bool drew_text(const std::string& t) {
        for (const Text& r : g_texts)
            if (r.text == t) return true;
        return false;
    }
    const Panel& wave() { return *screen_panel(PANEL_WAVEFORM); }
};

// ---- nice_range and scale_label -----------------------------------------------------------------

struct NiceCase {
    double scale;            // volts per count
    double counts;           // range in counts
    DisplayUnits units;
    double mic;              // V/Pa of the trace scale
    double range;            // expected range, display units
    double tick;             // expected tick, display units
};

TEST_F(Plot, NiceRangeRoundsUpToOneDecimalAndPicksTheTick) {
    const NiceCase cases[] = {
        {1e-6, 3210, DISPLAY_VOLTS, 1, 3.3, 0.5},       // 3.21 mV
        {1e-8, 4560, DISPLAY_VOLTS, 1, 0.046, 0.005},   // 0.0456 mV
        {1e-6, 8010, DISPLAY_VOLTS, 1, 8.1, 1.0},       // 8.01 mV
        {5e-6, 3210, DISPLAY_PASCALS, 5, 3.3, 0.5},     // 3.21 mPa at 5 V/Pa
        {1e-6, 1000, DISPLAY_VOLTS, 1, 1.0, 0.2},       // already round: kept
        {1e-6, 2000, DISPLAY_VOLTS, 1, 2.0, 0.2},       // 2 is not above 2
        {1e-6, 2010, DISPLAY_VOLTS, 1, 2.1, 0.5},
        {1e-3, 45600, DISPLAY_VOLTS, 1, 46000, 5000},   // 45.6 V
        {-1e-6, 3210, DISPLAY_VOLTS, 1, 3.3, 0.5},      // an inverted input scale
    };
    for (const NiceCase& c : cases) {
        SCOPED_TRACE(c.counts * std::fabs(c.scale));
        set_display_units(c.units);
        plot_set_trace_scale(1.0 / c.scale, c.mic, 1.0);
        double counts = c.counts;
        const double tick = nice_range(c.scale, &counts);
        const double u = c.units == DISPLAY_VOLTS ? 1000.0 : 1000.0 / c.mic;
        EXPECT_NEAR(tick, c.tick, c.tick * 1e-9);
        EXPECT_NEAR(counts * std::fabs(c.scale) * u, c.range, c.range * 1e-9);
        EXPECT_EQ(counts, std::floor(counts));         // a whole number of counts
        EXPECT_GE(counts, c.counts);
    }
}

TEST_F(Plot, NiceRangeNeverShrinksAndSurvivesZero) {
    double counts = 0.0;
    const double tick = nice_range(1e-6, &counts);
    EXPECT_TRUE(std::isfinite(tick));
    EXPECT_GT(tick, 0.0);
    EXPECT_GE(counts, 0.0);
    counts = HUGE_VAL;                                 // an overflowed trace
    EXPECT_TRUE(std::isfinite(nice_range(1e-6, &counts)));
    counts = 7.0;                                      // 7 uV at 1 uV per count
    nice_range(1e-6, &counts);
    EXPECT_GE(counts, 7.0);
}

struct LabelCase {
    double value;            // display units
    DisplayUnits units;
    const char* text;
    double factor;
};

TEST_F(Plot, ScaleLabelPicksUnitAndDecimals) {
    const LabelCase cases[] = {
        {0.25, DISPLAY_VOLTS, " 250uV ", 1000},
        {0.005, DISPLAY_VOLTS, "5.00uV ", 1000},
        {0.05, DISPLAY_VOLTS, "50.0uV ", 1000},
        {0.25, DISPLAY_PASCALS, " 250uPa", 1000},
        {0.0005, DISPLAY_VOLTS, " 500nV ", 1e6},
        {3.3, DISPLAY_VOLTS, "3.30mV ", 1},
        {-3.3, DISPLAY_VOLTS, "3.30mV ", 1},
        {2000, DISPLAY_PASCALS, "2.00 Pa", 0.001},
    };
    set_current_panel(screen_panel(PANEL_SPECTRUM));
    const Panel& p = *current_panel();
    for (const LabelCase& c : cases) {
        g_texts.clear();
        set_display_units(c.units);
        EXPECT_EQ(scale_label(c.value), c.factor) << c.text;
        ASSERT_EQ(g_texts.size(), 1u);
        EXPECT_EQ(g_texts[0].text, c.text);
        EXPECT_EQ(g_texts[0].x, p.right - 8 * 8);
        EXPECT_EQ(g_texts[0].y, p.top + screen_metrics.text_offset);
        EXPECT_EQ(g_texts[0].fg, p.fg);
    }
}

// ---- statistics ---------------------------------------------------------------------------------

struct StatsCase {
    const char* what;
    std::vector<float> x;
    double input_scale;      // counts per volt
    double gain;
    int flags;
    int divisor;
    double pp, mean, rms, max, min;   // expected, volts
};

TEST_F(Plot, StatisticsAreScaledAndSwappedForANegativeScale) {
    const double k = 1.0 / 2000.0;    // 1000 counts/V, 2 sweeps
    const StatsCase cases[] = {
        {"symmetric", {1, -1, 3, -3}, 1000, 1, 0, 2, 6 * k, 0, std::sqrt(5.0) * k, 3 * k, -3 * k},
        {"offset", {0, 4, 1, 1}, 1000, 1, 0, 2, 4 * k, 1.5 * k, std::sqrt(2.25) * k, 4 * k, 0},
        {"negative scale", {0, 4, 1, 1}, -1000, 1, 0, 2, 4 * k, -1.5 * k, std::sqrt(2.25) * k, 0,
         -4 * k},
        {"electrode", {0, 4, 1, 1}, 1000, 10, PLOT_ELECTRODE, 2, 0.4 * k, 0.15 * k,
         std::sqrt(2.25) * k / 10, 0.4 * k, 0},
        {"gain ignored without bit 1", {0, 4, 1, 1}, 1000, 10, 0, 2, 4 * k, 1.5 * k,
         std::sqrt(2.25) * k, 4 * k, 0},
        {"mean removed", {0, 4, 1, 1}, 1000, 1, PLOT_REMOVE_MEAN, 2, 4 * k, 1.5 * k,
         std::sqrt(2.25) * k, 4 * k, 0},
        {"constant", std::vector<float>(1024, 0.3f), 1000, 1, 0, 2, 0, double(0.3f) * k, 0,
         double(0.3f) * k, double(0.3f) * k},
        {"large constant", std::vector<float>(8192, 12345.678f), 1000, 1, PLOT_REMOVE_MEAN, 2, 0,
         double(12345.678f) * k, 0, double(12345.678f) * k, double(12345.678f) * k},
    };
    for (const StatsCase& c : cases) {
        SCOPED_TRACE(c.what);
        plot_set_trace_scale(c.input_scale, 5.0, c.gain);
        std::vector<float> x = c.x;
        ASSERT_EQ(plot_trace(x.data(), int(x.size()), 1, nullptr, c.flags, c.divisor, 0.0), 1);
        const TraceStats& s = trace_stats();
        const double tol = 1e-12;
        EXPECT_NEAR(s.peak_to_peak, c.pp, tol);
        EXPECT_NEAR(s.mean, c.mean, tol);
        EXPECT_NEAR(s.mean_x1000, c.mean * 1000, tol * 1000);
        EXPECT_NEAR(s.rms, c.rms, tol);
        EXPECT_NEAR(s.maximum, c.max, tol);
        EXPECT_NEAR(s.minimum, c.min, tol);
        EXPECT_GE(s.maximum, s.minimum);
        if (std::string(c.what) == "constant" || std::string(c.what) == "large constant") {
            EXPECT_EQ(s.rms, 0.0);
            EXPECT_EQ(s.peak_to_peak, 0.0);
        }
        if (c.flags & PLOT_REMOVE_MEAN) {
            double sum = 0;
            for (float v : x) sum += v;
            EXPECT_NEAR(sum / x.size(), 0.0, 1e-3);   // removed in place
        } else {
            EXPECT_EQ(x, c.x);                         // untouched
        }
    }
}

TEST_F(Plot, ConstantTraceIsAFlatLineOnTheCentre) {
    plot_set_trace_scale(9400, 5, 1);
    plot_set_colour(14);
    std::vector<float> x(1024, 250.0f);
    ASSERT_EQ(plot_trace(x.data(), 1024, 1, nullptr, 0, 20, 0.0), 1);
    const std::vector<int> rows = rows_of(wave(), 14);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (wave().top + wave().bottom) / 2);
    EXPECT_TRUE(std::isfinite(plot_vertical_scale()));
    EXPECT_GT(plot_vertical_scale(), 0.0);
    // A silent (all-zero) trace draws too, without a division by zero.
    std::vector<float> zero(256, 0.0f);
    EXPECT_EQ(plot_trace(zero.data(), 256, 1, nullptr, 0, 20, 0.0), 1);
    EXPECT_EQ(trace_stats().rms, 0.0);
    EXPECT_GT(plot_vertical_scale(), 0.0);
}

TEST_F(Plot, TracesWithNonFiniteValuesStayInsideThePanel) {
    plot_set_trace_scale(1000, 5, 1);
    plot_set_colour(14);
    std::vector<float> x = {0.0f, 5.0f, HUGE_VALF, -HUGE_VALF, NAN, 3.0f, -2.0f, 1.0f};
    ASSERT_EQ(plot_trace(x.data(), int(x.size()), 1, nullptr, 0, 1, 0.0), 1);
    flush_lines();
    // Nothing of the trace colour outside the panel's interior.
    int w, h;
    canvas_size(&w, &h);
    for (int y = 0; y < h; y++)
        for (int xx = 0; xx < w; xx++)
            if (get_pixel(xx, y) == 14) {
                ASSERT_GT(xx, wave().left);
                ASSERT_LT(xx, wave().right);
                ASSERT_GT(y, wave().top);
                ASSERT_LT(y, wave().bottom);
            }
}

TEST_F(Plot, RefusesEmptyTracesAndZeroDivisors) {
    std::vector<float> x(16, 1.0f);
    plot_set_colour(14);
    EXPECT_EQ(plot_trace(x.data(), 0, 1, nullptr, 0, 1, 0.0), 0);
    EXPECT_EQ(plot_trace(x.data(), -3, 1, nullptr, 0, 1, 0.0), 0);
    EXPECT_EQ(plot_trace(x.data(), 16, 1, nullptr, 0, 0, 0.0), 0);
    EXPECT_EQ(plot_trace(x.data(), 16, 1, nullptr, 0, -2, 0.0), 0);
    EXPECT_EQ(count_in(wave(), 14), 0);
}

// ---- scale sharing ------------------------------------------------------------------------------

std::vector<float> sine(int n, double amplitude, double cycles) {
    std::vector<float> x(n);
    for (int i = 0; i < n; i++) x[i] = float(amplitude * std::sin(kTwoPi * cycles * i / n));
    return x;
}

int extent(const std::vector<int>& rows) {
    return rows.empty() ? 0 : rows.back() - rows.front();
}

TEST_F(Plot, OverlayKeepsTheFirstTracesScale) {
    plot_set_trace_scale(9400, 5, 1);
    std::vector<float> big = sine(512, 1000, 3), small = sine(512, 100, 5);
    plot_set_colour(3);
    ASSERT_EQ(plot_trace(big.data(), 512, 1, nullptr, 0, 1, 0.0), 1);
    const double scale = plot_vertical_scale();
    plot_set_colour(2);
    ASSERT_EQ(plot_trace(small.data(), 512, 0, nullptr, 0, 1, 0.0), 1);
    EXPECT_EQ(plot_vertical_scale(), scale);
    const int big_px = extent(rows_of(wave(), 3)), small_px = extent(rows_of(wave(), 2));
    ASSERT_GT(big_px, 100);
    EXPECT_NEAR(double(small_px) / big_px, 0.1, 0.02);
    // An overlay with twice the divisor is drawn at half the height on the same scale.
    plot_set_colour(5);
    ASSERT_EQ(plot_trace(big.data(), 512, 0, nullptr, 0, 2, 0.0), 1);
    EXPECT_NEAR(double(extent(rows_of(wave(), 5))) / big_px, 0.5, 0.02);
    // Clearing again makes a new scale for the small trace.
    plot_set_colour(2);
    ASSERT_EQ(plot_trace(small.data(), 512, 1, nullptr, 0, 1, 0.0), 1);
    EXPECT_LT(plot_vertical_scale(), scale / 5);
    EXPECT_EQ(count_in(wave(), 3), 0);
}

TEST_F(Plot, ReusedRangeAndInversion) {
    // The review's vertical range: 2 uV over the panel at the electrodes.
    plot_set_trace_scale(9400, 5, 100000);
    plot_set_range(2e-6);
    std::vector<float> x = sine(400, 500, 2);
    ASSERT_EQ(plot_trace(x.data(), 400, 1, nullptr, PLOT_ELECTRODE | PLOT_REUSE_RANGE, 40, 0.0),
              1);
    const double counts = 2e-6 * 9400 * 40 * 100000;       // range in summed counts
    const int height = wave().bottom - wave().top;
    EXPECT_NEAR(plot_vertical_scale(), counts / height / 40, 1e-9);
    EXPECT_EQ(plot_range(), 2e-6);                          // not replaced by the trace's own
    EXPECT_TRUE(last_scale_label()[0] == '\0');             // no scale label in this mode

    // Inverted: a positive peak goes below the centre.
    clear_screen(0);
    std::vector<float> pulse(100, 0.0f);
    pulse[50] = 1000.0f;
    plot_set_trace_scale(1000, 5, 1);
    plot_set_colour(12);
    plot_trace(pulse.data(), 100, 1, nullptr, 0, 1, 0.0);
    const int up = rows_of(wave(), 12).front();
    clear_screen(0);
    plot_trace(pulse.data(), 100, 1, nullptr, PLOT_INVERT, 1, 0.0);
    const int down = rows_of(wave(), 12).back();
    const int c = (wave().top + wave().bottom) / 2;
    EXPECT_LT(up, c - 50);
    EXPECT_GT(down, c + 50);
}

// A range the display fixes (the review's and the test's waveforms) has its amplitude bar: a
// round value about a quarter of the span, drawn to scale at the top right, with its unit.
TEST_F(Plot, AFixedRangeHasAnAmplitudeBarToScale) {
    struct Case {
        double range_v;          // the display's span, volts at the input (or electrodes)
        DisplayUnits units;
        int flags;
        const char* label;
        double value_v;          // the bar's value in volts at the same place
    };
    const Case cases[] = {
        {2e-6, DISPLAY_VOLTS, PLOT_ELECTRODE, "500 nV", 0.5e-6},
        {1e-5, DISPLAY_VOLTS, PLOT_ELECTRODE, "2 uV", 2e-6},
        {4e-3, DISPLAY_VOLTS, 0, "1 mV", 1e-3},
        {1e-3, DISPLAY_PASCALS, 0, "5 mPa", 5e-3 * 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        clear_screen(0);
        g_texts.clear();
        set_display_units(c.units);
        plot_set_trace_scale(9400, 0.05, 100000);
        plot_set_range(c.range_v);
        std::vector<float> x = sine(400, 500, 2);
        ASSERT_EQ(plot_trace(x.data(), 400, 1, nullptr, c.flags | PLOT_REUSE_RANGE, 40, 0.0), 1);
        EXPECT_TRUE(drew_text(c.label));
        const int height = wave().bottom - wave().top;
        flush_lines();
        int bar = 0;
        for (int y = wave().top + 1; y < (wave().top + wave().bottom) / 2 - 1; y++)
            bar += get_pixel(wave().right - 6, y) == 7;
        EXPECT_NEAR(bar, c.value_v / c.range_v * height, 2.0);
    }
    // A scale of its own (the trace's range) writes its value instead: no bar.
    clear_screen(0);
    g_texts.clear();
    set_display_units(DISPLAY_VOLTS);
    std::vector<float> x = sine(400, 500, 2);
    ASSERT_EQ(plot_trace(x.data(), 400, 1, nullptr, 0, 1, 0.0), 1);
    EXPECT_FALSE(g_texts.empty());
    for (const Text& t : g_texts)
        for (const char* unit : {" nV", " uV", " mV"}) EXPECT_EQ(t.text.find(unit), std::string::npos) << t.text;
}

TEST_F(Plot, PositionMovesTheTraceUpByAFractionOfTheCentre) {
    plot_set_trace_scale(1000, 5, 1);
    plot_set_colour(10);
    std::vector<float> flat(300, 7.0f);
    plot_trace(flat.data(), 300, 1, nullptr, 0, 1, 0.2);
    const int c = (wave().top + wave().bottom) / 2;
    const std::vector<int> rows = rows_of(wave(), 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], int(std::lround(0.8 * c)));
}

// ---- Points Displayed ---------------------------------------------------------------------------

// Every 8th point alternates between two levels; all other points are a high spike. Drawing
// every 8th point gives a zigzag between the two levels only; every 16th a flat line; every
// 4th or every point reaches the spikes.
std::vector<float> comb() {
    std::vector<float> x(1024);
    for (int i = 0; i < 1024; i++) x[i] = i % 16 == 0 ? 0.0f : i % 16 == 8 ? 100.0f : 1000.0f;
    return x;
}

TEST_F(Plot, PointsDisplayed128DrawsEvery8thOf1024) {
    plot_set_trace_scale(1000, 5, 1);
    plot_set_colour(14);
    std::vector<float> x = comb();
    g_settings.points_displayed.index = 1;               // 128
    ASSERT_EQ(plot_trace(x.data(), 1024, 1, nullptr, 0, 1, 0.0), 1);
    const double mean = (64 * 0.0 + 64 * 100.0 + 896 * 1000.0) / 1024;
    const double per_px = plot_vertical_scale();
    const int c = (wave().top + wave().bottom) / 2;
    const int y0 = int(std::lround(c + mean / per_px));          // level 0
    const int y100 = int(std::lround(c - (100 - mean) / per_px)); // level 100
    const std::vector<int> rows = rows_of(wave(), 14);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), y100);
    EXPECT_EQ(rows.back(), y0);
    // 128 points: 127 segments of about 4 pixels across, each a zigzag, ending at point 1016.
    int last_x = 0;
    for (int xx = wave().left + 1; xx < wave().right; xx++)
        for (int y = wave().top + 1; y < wave().bottom; y++)
            if (get_pixel(xx, y) == 14) last_x = xx;
    EXPECT_EQ(last_x, wave().left + 1 + int(std::lround(1016 / plot_points_per_pixel())));

    struct Choice {
        int index;
        bool spikes;             // drawn points reach the 1000 level
    };
    for (const Choice& ch : {Choice{0, true}, Choice{2, true}, Choice{3, true}, Choice{1, false}}) {
        clear_screen(0);
        g_settings.points_displayed.index = ch.index;
        std::vector<float> y = comb();
        plot_trace(y.data(), 1024, 1, nullptr, 0, 1, 0.0);
        const int top = rows_of(wave(), 14).front();
        const int y1000 = int(std::lround(c - (1000 - mean) / plot_vertical_scale()));
        EXPECT_EQ(top == y1000, ch.spikes) << "choice " << ch.index;
    }
}

// ---- marks --------------------------------------------------------------------------------------

TEST_F(Plot, MarksInsideTheWindowAreDrawnWithTheirLabels) {
    plot_set_trace_scale(1000, 5, 1);
    plot_set_colour(12);
    std::vector<float> x(500, 0.0f);
    const int16_t at[MARK_COUNT] = {0, 150, 0, 300, 0, 549, 900};   // first shown point is 50
    const PlotMarks marks = {at, kMarkLabelsA, 50};
    ASSERT_EQ(plot_trace(x.data(), 500, 1, &marks, 0, 1, 0.0), 1);
    EXPECT_TRUE(drew_text("I"));
    EXPECT_TRUE(drew_text("III"));
    EXPECT_TRUE(drew_text("V"));       // at the last point shown, moved inside the panel
    EXPECT_FALSE(drew_text("0"));      // unset
    EXPECT_FALSE(drew_text("V'"));     // beyond the window
    const double ppp = plot_points_per_pixel();
    const int c = (wave().top + wave().bottom) / 2;
    const int mx = wave().left + 1 + int(std::lround(100 / ppp));
    for (int dy = -12; dy <= 12; dy++) EXPECT_EQ(get_pixel(mx, c + dy), 12) << dy;
    EXPECT_NE(get_pixel(mx, c - 14), 12);
    for (const Text& t : g_texts) {
        if (t.text != "I" && t.text != "III" && t.text != "V") continue;
        EXPECT_GT(t.x, wave().left);
        EXPECT_LE(t.x + 8 * int(t.text.size()), wave().right);
        EXPECT_LT(t.y, c - 12);        // above the stroke
        EXPECT_EQ(t.fg, 12);
    }
    // Label of "I" centred on its stroke: 4 pixels per character to the left.
    for (const Text& t : g_texts)
        if (t.text == "I") { EXPECT_EQ(t.x, mx - 4); }
}

TEST_F(Plot, MarkNearTheTopPutsItsLabelBelow) {
    plot_set_trace_scale(1000, 5, 1);
    plot_set_colour(12);
    std::vector<float> x(200, 0.0f);
    x[100] = 1000.0f;                   // the peak touches the top of the panel
    const int16_t at[MARK_COUNT] = {0, 0, 0, 0, 0, 100, 0};
    const PlotMarks marks = {at, kMarkLabelsB, 0};
    plot_trace(x.data(), 200, 1, &marks, 0, 1, 0.0);
    ASSERT_TRUE(drew_text("V"));
    for (const Text& t : g_texts)
        if (t.text == "V") {
            EXPECT_GT(t.y - screen_metrics.text_offset, wave().top);
            EXPECT_LT(t.y, wave().bottom);
        }
}

// ---- clear_panel and refresh --------------------------------------------------------------------

TEST_F(Plot, ClearPanelEmptiesTheWaveformAndMakesTheNextPlotClear) {
    plot_set_trace_scale(1000, 5, 1);
    plot_set_colour(14);
    std::vector<float> big = sine(256, 1000, 2), small = sine(256, 10, 2);
    plot_trace(big.data(), 256, 1, nullptr, 0, 1, 0.0);
    const double scale = plot_vertical_scale();
    ASSERT_GT(count_in(wave(), 14), 0);
    clear_panel();
    EXPECT_EQ(plot_clear_pending(), 1);
    EXPECT_EQ(count_in(wave(), 14), 0);
    EXPECT_EQ(get_pixel(wave().left + 5, wave().top + 5), wave().bg);
    plot_trace(small.data(), 256, 0, nullptr, 0, 1, 0.0);    // asked not to clear
    EXPECT_LT(plot_vertical_scale(), scale / 10);            // ... but a new scale was chosen
    EXPECT_EQ(plot_clear_pending(), 0);
    // A plot into another panel does not consume the waveform panel's pending clear.
    clear_panel();
    set_current_panel(screen_panel(PANEL_STIMULUS));
    plot_trace(big.data(), 256, 0, nullptr, 0, 1, 0.0);
    EXPECT_EQ(plot_clear_pending(), 1);
}

TEST_F(Plot, RefreshDeadlineFollowsTheSetting) {
    g_settings.Refresh = 0.0f;
    clear_panel();
    EXPECT_EQ(plot_refresh_due(), 0);                 // never with 0
    g_settings.Refresh = 600.0f;
    clear_panel();
    EXPECT_EQ(plot_refresh_due(), 0);
    g_settings.Refresh = 0.02f;
    clear_panel();
    EXPECT_EQ(plot_refresh_due(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(plot_refresh_due(), 1);
    clear_panel();                                    // the next deadline starts now
    EXPECT_EQ(plot_refresh_due(), 0);
}

// ---- axis labels --------------------------------------------------------------------------------

TEST_F(Plot, AxisLabelsNumberTheBottomAndStayInside) {
    const Panel& p = wave();                          // 518 pixels wide
    axis_labels(0, "ms", 0.0, 32.0);                  // 16 px per ms: every 2 ms
    ASSERT_TRUE(drew_text("ms"));
    for (const char* t : {"0", "2", "4", "10", "28"}) EXPECT_TRUE(drew_text(t)) << t;
    EXPECT_FALSE(drew_text("1"));
    EXPECT_FALSE(drew_text("3"));
    for (const Text& t : g_texts) {
        EXPECT_GT(t.x, p.left);
        EXPECT_LE(t.x + 8 * int(t.text.size()), p.right);
        EXPECT_EQ(t.y, p.bottom - 3);
        if (t.text == "10") { EXPECT_EQ(t.x, int(std::lround(p.left + 1 + 10 * 518 / 32.0)) - 8); }
    }
    // Not starting at 0: whole steps from the first value on, or from the first value itself.
    struct StepCase {
        double range;
        const char* present;
        const char* absent;
    };
    const StepCase steps[] = {{300, "20", "10"}, {150, "10", "5"}, {100, "5", "4"},
                              {60, "2", "5"},    {20, "1", "0.5"},  {5, "0.5", "1"}};
    for (const StepCase& s : steps) {
        g_texts.clear();
        axis_labels(0, "ms", 0.0, s.range);
        EXPECT_TRUE(drew_text(s.present)) << s.range;
        EXPECT_FALSE(drew_text(s.absent)) << s.range;
    }
    g_texts.clear();
    axis_labels(0, "ms", 2.3, 16.0);                  // 32 px per ms: every ms from 3
    EXPECT_TRUE(drew_text("3"));
    EXPECT_FALSE(drew_text("2"));
    g_texts.clear();
    axis_labels(1, "ms", 2.0, 16.0);                  // from the left edge with 2 itself
    EXPECT_TRUE(drew_text("2"));
    for (const Text& t : g_texts)
        if (t.text == "2") { EXPECT_EQ(t.x, p.left + 1); }
}

// ---- 16-bit plots and spectra -------------------------------------------------------------------

TEST_F(Plot, SamplesPlotInCountsWithStatistics) {
    set_current_panel(screen_panel(PANEL_STIMULUS));
    plot_set_colour(15);
    std::vector<int16_t> click(256, 0);
    for (int i = 0; i < 3; i++) click[i] = 32767;
    ASSERT_EQ(plot_samples(click.data(), 256, 1, 0, 0), 1);
    const TraceStats& s = trace_stats();
    EXPECT_EQ(s.maximum, 32767);
    EXPECT_EQ(s.minimum, 0);
    EXPECT_EQ(s.peak_to_peak, 32767);
    EXPECT_NEAR(s.mean, 3 * 32767 / 256.0, 1e-9);
    const Panel& p = *screen_panel(PANEL_STIMULUS);
    // Range 2 x 32767 rounded up to 66000 counts over the panel height.
    EXPECT_NEAR(plot_value_per_pixel(), 66000.0 / (p.bottom - p.top), 1e-9);
    EXPECT_GT(count_in(p, 15), 0);
    EXPECT_EQ(count_in(wave(), 15), 0);
    EXPECT_EQ(plot_samples(click.data(), 0, 1, 0, 0), 0);
}

TEST_F(Plot, SpectrumOfAToneHasItsPeakAtTheToneFrequency) {
    plot_set_geometry(SweepGeometry{1024, 32000, 1, 2});
    std::vector<int16_t> tone(1024);
    for (int i = 0; i < 1024; i++) tone[i] = int16_t(std::lround(20000 * std::sin(kTwoPi * 64 * i / 1024)));
    ASSERT_GT(spec_of_samples(tone.data(), plot_geometry(), double(g_settings.MP_sensitivity) * g_settings.AD_sensitivity), 0);       // 2 kHz
    plot_set_colour(10);
    ASSERT_EQ(plot_spectrum(10, 80, 13, 1), 1);
    EXPECT_EQ(plot_colour(), 10);                     // the trace colour is left as it was
    EXPECT_EQ(current_panel(), screen_panel(PANEL_WAVEFORM));
    const Panel& p = *screen_panel(PANEL_SPECTRUM);
    const std::vector<int> rows = rows_of(p, 13);
    ASSERT_FALSE(rows.empty());
    int peak_x = -1;
    for (int x = p.left + 1; x < p.right && peak_x < 0; x++)
        if (get_pixel(x, rows.front()) == 13) peak_x = x;
    const int expect_x = p.left + 1 + int(std::lround(0.2 * (p.right - p.left - 1)));
    EXPECT_NEAR(peak_x, expect_x, 2);
    // Top level 6 dB above the largest value, written with the dB SPL label.
    char label[32];
    std::snprintf(label, sizeof label, "%3ddBSPL", int(plot_spectrum_top()));
    EXPECT_TRUE(drew_text(label)) << label;
    EXPECT_TRUE(drew_text("kHz"));
    for (const Text& t : g_texts)
        if (t.text == "kHz") { EXPECT_GT(t.y, p.bottom); }  // in the free row below the panel
    EXPECT_EQ(count_in(wave(), 13), 0);
    // The other label choice.
    ASSERT_GT(spec_of_samples(tone.data(), plot_geometry(), double(g_settings.MP_sensitivity) * g_settings.AD_sensitivity), 0);
    plot_set_spectrum_label(SPECTRUM_DB_PV);
    g_texts.clear();
    plot_spectrum(10, 80, 13, 1);
    std::snprintf(label, sizeof label, "%3ddBP/V", int(plot_spectrum_top()));
    EXPECT_TRUE(drew_text(label)) << label;
    // Without a spectrum there is nothing to draw.
    spec_alloc(false, plot_geometry());
    EXPECT_EQ(plot_spectrum(10, 80, 13, 1), 0);
}

TEST_F(Plot, PlotWithSpectrumUsesTheStimulusPanelsAndKeepsTheCheckFitCopy) {
    alloc_buffers();
    plot_set_geometry(SweepGeometry{512, 32000, 20, 2});
    plot_set_trace_scale(9400, 5, 1);
    plot_set_colour(15);
    set_display_units(DISPLAY_VOLTS);
    std::vector<float> sum = sine(512, 20 * 4700, 16);     // 20 sweeps of a 0.1 Pa tone
    ASSERT_EQ(plot_with_spectrum(1, sum.data(), PLOT_DATA_AVERAGE, g_buffers.checkfit, CHECKFIT_FLOATS), 1);
    EXPECT_EQ(display_units(), DISPLAY_VOLTS);              // drawn in pascals, then restored
    EXPECT_EQ(current_panel(), screen_panel(PANEL_WAVEFORM));
    EXPECT_GT(count_in(*screen_panel(PANEL_STIMULUS), 15), 0);
    EXPECT_GT(count_in(*screen_panel(PANEL_SIDE_SPECTRUM), 15), 0);
    EXPECT_EQ(count_in(wave(), 15), 0);
    EXPECT_EQ(count_in(*screen_panel(PANEL_SPECTRUM), 15), 0);
    // 4700 counts at 9400 counts/V: 0.5 V peak, 1 V peak-to-peak at the microphone.
    EXPECT_NEAR(kept_trace_stats().peak_to_peak, 1.0, 1e-3);
    EXPECT_EQ(kept_trace_stats().peak_to_peak, trace_stats().peak_to_peak);
    EXPECT_TRUE(std::string(last_scale_label()).find("Pa") != std::string::npos);
    const float* copy = g_buffers.checkfit;
    for (int i = 0; i < 512; i++) ASSERT_EQ(copy[i], sum[i]) << i;

    // Without keep the copy and the kept statistics stay.
    std::vector<float> other = sine(512, 1000, 3);
    plot_with_spectrum(0, other.data(), PLOT_DATA_AVERAGE, g_buffers.checkfit, CHECKFIT_FLOATS);
    EXPECT_EQ(copy[5], sum[5]);
    EXPECT_NEAR(kept_trace_stats().peak_to_peak, 1.0, 1e-3);

    std::vector<int16_t> stim(512, 0);
    stim[0] = 1000;
    EXPECT_EQ(plot_with_spectrum(1, stim.data(), PLOT_DATA_SAMPLES), 1);
    EXPECT_EQ(kept_trace_stats().maximum, 1000);
    EXPECT_EQ(plot_with_spectrum(1, stim.data(), 4), 512 / 8);
}

}  // namespace
