// scope/plot.h -- trace and spectrum plotting into the screen panels, with the statistics of the
// last trace drawn. The plot state (trace scale, last vertical scale, statistics, refresh
// deadline) is this module's and is shared by all callers, so overlaid traces keep one scale.
// Callers own every array they pass; nothing here keeps a pointer to them.
#pragma once
#include <cstdint>

#include "scope/panels.h"
#include "signal/geometry.h"

// Statistics of the last trace drawn, in volts (pascals are never used here: display units only
// change the labels), or in counts for a 16-bit plot. Already multiplied by the trace's scale
// factor, so for a negative scale maximum and minimum are swapped to keep maximum >= minimum.
struct TraceStats {
    double peak_to_peak;     // maximum - minimum
    double mean;             // DC
    double mean_x1000;       // DC times 1000
    double rms;              // standard deviation about the mean
    double maximum;
    double minimum;
};

// plot_trace flag bits.
enum PlotFlags : int {
    PLOT_REMOVE_MEAN = 1,    // subtract the trace's mean from x first (in place)
    PLOT_ELECTRODE = 2,      // divide the scale by the amplifier gain (electrode-referred volts)
    PLOT_REUSE_RANGE = 4,    // a clearing plot takes the previous peak-to-peak as its range
    PLOT_INVERT = 8,         // draw upside down
};

// Spectrum label choices (the text written with the top level of a spectrum plot).
enum SpectrumLabel : int {
    SPECTRUM_DB_SPL = 0,     // "%3ddBSPL"
    SPECTRUM_DB_LPS,         // "%3ddBLps"
    SPECTRUM_DB_CGS,         // "%3ddBcgs"
    SPECTRUM_DB_PV,          // "%3ddBP/V"
    SPECTRUM_LABEL_COUNT
};

// plot_with_spectrum data types.
constexpr int PLOT_DATA_SAMPLES = 3;   // int16_t stimulus samples
constexpr int PLOT_DATA_AVERAGE = 5;   // float sum over the sweeps per set

constexpr int MARK_COUNT = 7;          // latency marks per channel row

// Latency marks drawn on a trace: absolute sample positions (0 = not set) and their labels.
struct PlotMarks {
    const int16_t* position;           // MARK_COUNT samples, absolute
    const char* const* label;          // MARK_COUNT texts
    int first;                         // absolute sample position of x[0]
};
extern const char* const kMarkLabelsA[MARK_COUNT];   // "0", "I" ... "V'"
extern const char* const kMarkLabelsB[MARK_COUNT];   // "S", "I" ... "V'"

// ---- plot state ----------------------------------------------------------------------------------

// How input counts become volts: input_scale counts per volt (signed: a negative value inverts),
// the microphone for pressure labels (V/Pa) and the amplifier gain for electrode-referred plots.
// Set by the test, the calibration and the review before plotting.
void plot_set_trace_scale(double input_scale, double mic_v_per_pa, double amp_gain);
// The geometry of the data the next plots show (the rate of the time axis; the points and sweeps
// per set of plot_with_spectrum). The test sets the geometry in force when it starts; 1024
// points, 32000 Hz, 20 sweeps until then.
void plot_set_geometry(const SweepGeometry& g);
const SweepGeometry& plot_geometry();
void plot_set_colour(int colour);                 // palette index of the next traces
int  plot_colour();
void plot_set_spectrum_label(int label);          // SpectrumLabel
// The peak-to-peak (volts) that PLOT_REUSE_RANGE plots take as their range: the review's vertical
// range. Every plot without PLOT_REUSE_RANGE also leaves its own peak-to-peak here.
void plot_set_range(double volts);
double plot_range();

const TraceStats& trace_stats();                  // of the last trace or 16-bit plot
const TraceStats& kept_trace_stats();             // kept by plot_with_spectrum for the ABR file
double plot_vertical_scale();                     // counts per pixel and sweep of the last clear
double plot_points_per_pixel();
double plot_value_per_pixel();                    // of the last 16-bit plot
double plot_spectrum_top();                       // dB, top of the last cleared spectrum plot

// Where plot_spectrum draws: the spectrum panel, or the side spectrum panel.
void select_spectrum_panel(PanelId id);

// ---- plotting ------------------------------------------------------------------------------------

// Draws n floats into the current panel (see PlotFlags); divisor = summed sweeps; position moves
// the trace up by that fraction of the panel centre's y. Returns 1 when it drew, 0 for n <= 0
// or divisor <= 0. A plot into the waveform panel after clear_panel clears even when asked not to.
int plot_trace(float* x, int n, int clear, const PlotMarks* marks, int flags, int divisor,
               double position);
// Draws n 16-bit values: samples (statistics in counts), or, while plot_spectrum runs, dB values
// over range dB and khz kHz. Returns 1 when it drew.
int plot_samples(const int16_t* v, int n, int clear, int range, int khz);
// The power spectrum in the spectrum buffer -> dB (spec_db) -> drawn up to khz kHz over db dB in
// the selected spectrum panel, in colour, with "kHz" labels. Returns 1 when it drew, 0 when there
// was no spectrum.
int plot_spectrum(int khz, int db, int colour, int clear);
// data in the stimulus panel and its spectrum in the side spectrum panel: PLOT_DATA_AVERAGE
// (float sum over the sweeps per set, drawn in pressure units) or PLOT_DATA_SAMPLES. keep stores
// the statistics and, for an average, copies data into kept_copy (the check-fit copy, room for
// kept_capacity floats; null: no copy). Points and sweeps are those of plot_geometry. Returns 1
// when it drew, 0 when it could not, N/8 for any other type.
int plot_with_spectrum(int keep, const void* data, int type, float* kept_copy = nullptr,
                       int kept_capacity = 0);

// The column where plot_trace draws point i of an n-point trace in panel p (the editors' cursor
// line stands exactly on the trace's point).
int plot_point_x(const Panel& p, int i, int n);

// Empties the waveform panel, makes its next plot a clearing one, and sets the next automatic
// refresh to now plus Refresh seconds.
void clear_panel();
// 1 when Refresh is positive and its deadline has passed (the caller then calls clear_panel).
int  plot_refresh_due();
// 1 while the waveform panel has been cleared and no plot has cleared it since.
int  plot_clear_pending();

// Numbers the bottom of the current panel from first over range units, unit text at the right.
// from_start nonzero: the numbers start at the left edge with first itself; zero: they fall on
// whole multiples of their step.
void axis_labels(int from_start, const char* unit, double first, double range);
// The full-scale value (millivolts or millipascals) with its unit at the current panel's top
// right; returns the factor that turns the value into the unit written.
double scale_label(double value);
// Rounds the range of `counts` counts at `scale` volts per count up to a readable value in
// display units (millivolts, millipascals); *counts becomes the whole number of counts of that
// range. Returns the tick step in display units.
double nice_range(double scale, double* counts);

// The text that scale_label wrote last (for tests and the print title).
const char* last_scale_label();

void plot_reset_for_test();
