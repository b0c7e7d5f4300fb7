// tone/tone_calc.h -- the arithmetic of the Tone test, apart from its screen and its key loop: the
// buffer length it runs at, duration rounding, the split of a pass into sets, the unit prefixes of
// the displayed values, the nine lines of the level panel and what a key does to a playing tone.
// Pure functions on values; the caller owns every output record.
#pragma once

#include "screen/canvas.h"
#include "signal/geometry.h"

constexpr int TONE_LONGEST_BUFFER = 8192;    // points: the longest sweep of the adapter
constexpr int TONE_SET_LIMIT = 32000;        // buffers: most in one set (the adapter's sweep word)
constexpr int TONE_LEVEL_LINES = 9;          // lines of the level panel
constexpr int TONE_LINE_CHARS = 40;          // room for one line, terminating zero included

// The buffer length the Tone test runs at for the `size` [TONE] setting: at most 8192 points, and
// a power of two (the spectrum is a power-of-two transform; any other length would put the tone
// between bins), the largest one not above the setting. At least 1.
int tone_buffer_points(int size);

// Duration rounding: one buffer is b = N / fs seconds; a duration below b becomes b, any other
// the nearest whole number of buffers (halves up). Unchanged when N or fs is not positive.
float tone_round_duration(float duration_s, const SweepGeometry& g);

// How one analysis pass of duration_s seconds is made: B = duration / N x fs buffers in one set
// below TONE_SET_LIMIT, else in the fewest k >= 2 equal sets of at most TONE_SET_LIMIT.
struct ToneSets {
    int sets;                                // sets per pass, count
    int sweeps;                              // buffers per set, at least 1
};
ToneSets tone_split_sets(float duration_s, const SweepGeometry& g);

// A value scaled for display: value / scale, the decimals to show it with and the unit text.
struct UnitValue {
    double value;                            // in the unit of `unit`
    int decimals;                            // 3 below 10, 2 below 100, 1 below 1000, else 0
    const char* unit;                        // "pV " .. " V ", or "pPa" .. " Pa"; static text
};
// x volts at the input; with pascals set, it is shown at the microphone (x / mic_v_per_pa, Pa).
UnitValue unit_format(double x, bool pascals, double mic_v_per_pa);

// What the level panel shows: the level of the tone's own spectral line and the statistics of
// the averaged trace, in volts at the input.
struct ToneReadings {
    double spectral_db;                      // dB SPL of the tone's bin
    double peak_to_peak_v;                   // V
    double rms_v;                            // V, about the mean
    double dc_v;                             // V, the mean
};
struct ToneLevelText {
    char line[TONE_LEVEL_LINES][TONE_LINE_CHARS];
};
// The nine lines of the level panel, top to bottom, in the display units given.
void tone_level_lines(const ToneReadings& r, bool pascals, double mic_v_per_pa, ToneLevelText* out);

// What an input event does while the tone plays.
enum ToneKeyAction : int {
    TONE_KEY_NONE = 0,                       // ignored (a click inside the waveform panel too)
    TONE_KEY_STOP,                           // ^C, Esc, a click outside the waveform panel
    TONE_KEY_CLEAR,                          // space: empty the waveform panel
};
// `code` is the event code; (mouse_x, mouse_y) where the mouse is, for a left click.
ToneKeyAction tone_key_action(int code, int mouse_x, int mouse_y, const Panel& waveform);
