// stimuli/synthesis.h -- every acoustic stimulus the program plays: the stimulus parameters of the
// current test, the synthesis of one sweep of 16-bit samples, the hand-over to the acquisition
// adapter, and the levels-to-attenuation rules. This module owns the stimulus buffer and the
// reference buffer (STIM_MAX_POINTS samples each, for the whole run) and the record g_stim, which
// the tests, the check fit and stimulus lists read and fill. Callers never free anything here.
#pragma once
#include <cstdint>

#include "signal/geometry.h"
#include "stimuli/stim_limits.h"

// Waveform codes of a stimulus. Stimulus lists store these codes, so the numbers are fixed.
enum StimulusType : int16_t {
    STIM_NONE = 0,                      // silence
    STIM_FILE = 1,                      // samples of a stimulus file (the reference buffer)
    STIM_CLICK = 2,                     // rectangular pulse from sample 0
    STIM_TONE_BURST = 3,                // windowed tone burst
    STIM_RAMP_TONE = 4,                 // tone with raised-cosine rise and fall
    STIM_CONT_TONE = 5,                 // tone through the whole sweep
    STIM_CHIRP = 6,                     // flat-spectrum chirp, for the in-the-ear calibration
    STIM_TYPE_COUNT
};

// The label the option dialog shows for each code ("" for the chirp, which it never shows).
extern const char* const stim_type_labels[STIM_TYPE_COUNT];

// The Signal Type and Masker Type choices, turned into waveform codes.
constexpr int STIM_CHOICE_COUNT = 3;
extern const int16_t signal_type_codes[STIM_CHOICE_COUNT];   // File, Click, Tone Burst
extern const int16_t masker_type_codes[STIM_CHOICE_COUNT];   // Not Present, Cont. Tone, Ramp. Tone

constexpr double STIM_FULL_SCALE = 32767.0;    // peak of a stimulus at 0 dB attenuation, counts
constexpr float STIM_START_ATTEN_DB = 80.0f;   // test attenuations before a check fit sets them
constexpr float STIM_MAX_ATTEN_DB = 120.0f;    // upper limit of a level-derived attenuation
constexpr const char* STIM_CHIRP_NAME = "*chirp*";   // stimulus name that selects the chirp

// Parameters of both stimuli of the current test; element 0 is stimulus A (the signal, output 1),
// element 1 stimulus B (the masker, output 2).
struct StimulusParams {
    int16_t size;                       // points per sweep, the `size` setting
    int16_t signal_choice;              // Signal Type index: 0 File, 1 Click, 2 Tone Burst
    int16_t type[2];                    // StimulusType code
    int16_t window[2];                  // tone-burst window: 0 Square, 1 Blackman (B always 0)
    float frequency[2];                 // Hz
    float level[2];                     // wanted level, dB SPL
    float start[2];                     // tone-burst onset from the sweep start, ms (B always 0)
    float duration[2];                  // click width, burst length, ramped tone's plateau end, ms
    float phase[2];                     // starting phase, degrees
    float ramp[2];                      // ramped tone's rise and fall, ms (A always 0)
    float attenuation[2];               // below full scale, dB
};

// The stimulus state a test shares with this module. The geometry (N, fs) is the test's and comes
// with each call that synthesises.
struct StimulusState {
    StimulusParams p;                   // parameters of both stimuli
    char label[STIM_LABEL_CHARS + 1];   // names stimulus A on screen and in files
    // Owned by the check fit, kept here until that module exists: the level chosen with the
    // check-fit keys and the attenuations the next test uses and its result lines show.
    float check_level_db;               // dB
    float test_atten_db[2];             // dB
};
extern StimulusState g_stim;

// The stimulus buffer (written by stim_make and tone_make) and the reference buffer (the loaded
// stimulus file before attenuation, or the full-scale chirp). STIM_MAX_POINTS samples each.
int16_t* stim_buffer();
int16_t* stim_reference();

// ---- operations ----------------------------------------------------------------------------------

// Fills g_stim's parameters from the settings at the start of a test.
void stim_setup();

// What synthesis reports while it works, so that a screen can show it: the program installs the
// stimulus display (stimuli/stim_display.h); without an observer nothing is shown. Synthesis never
// draws or waits itself.
struct StimulusObserver {
    void (*made)(int index, const SweepGeometry& g);   // with check_signal: a stimulus was made
    void (*loaded)();                                  // stim_load handed both stimuli over
};
void stim_set_observer(const StimulusObserver* observer);   // null: nothing is shown

// Synthesises stimulus `index` (0 = A, 1 = B) for N = g.points samples at fs = g.rate_hz into the
// stimulus buffer; with check_signal set the observer is told (the display shows it).
void stim_make(int index, const SweepGeometry& g);

// Hands the geometry to the adapter (dsp_setup) and synthesises both stimuli at the rate it runs
// at into its stimulus set 0 and, with a masker, set 1 (masker phase 180); then shows
// "Atten= %.0f dB  " in the status panel (through the observer). In the play-back run mode only
// the status line is written.
void stim_load(const SweepGeometry& g);

// attenuation[index] from level[index]: the in-the-ear calibration for tones when the Calibration
// Type is In-the-Ear and a calibration is present, else MAX_level - level; limited to 0..120 dB.
void stim_level_atten(int index);

// The check-fit keys: level limited to at most MAX_level, the attenuations (stimulus and test) set
// to MAX_level - level without an upper limit, the check level recorded, then stim_load.
void stim_set_level(float level_db, const SweepGeometry& g);



// The Tone test's calibrated tone at `Tone_Level` for output channel 0 or 1 into the stimulus
// buffer (N = g.points samples at fs = g.rate_hz). Returns the peak amplitude used, counts.
double tone_make(int channel, float frequency_hz, const SweepGeometry& g);

// The frequency nearest to f with a whole number of cycles in N = g.points points at
// fs = g.rate_hz (f itself when N or fs is not positive).
double bin_frequency(double f_hz, const SweepGeometry& g);

// ---- the in-the-ear calibration ------------------------------------------------------------------

// The measured transfer of one output channel to the probe microphone, in input counts per output
// count at bin k of a points-long transform at rate_hz. The calibration owns the table; it must
// stay valid until replaced or cleared.
struct InEarTransfer {
    int32_t points;                     // transform length the bins belong to
    int32_t rate_hz;                    // Hz
    const float* magnitude;             // points / 2 values, counts per count
};
// Installs the calibration of output channel 1 or 2 (null clears it). stim_level_atten is the only
// reader.
void stim_set_in_ear(int channel, const InEarTransfer* transfer);

// ---- helpers shared with the stimulus-file loader and tests --------------------------------------

// Nearest integer, halves away from zero, saturated to the 16-bit stimulus range.
int16_t stim_round(double x);
// 10^(-attenuation/20) divided by the adapter's full-scale factor.
double stim_gain(float attenuation_db);

// Negates the samples of the loaded file in the reference buffer, so the loaded waveform follows
// a new Stimulus Polarity without being read again. The Stimulus and Click Polarity rows call this.
void stim_invert_polarity();
// The same as a dialog-row action (value unused); returns 0, the form stays open.
int polarity_changed(void*& value);

void stim_reset_for_test();             // buffers zero, g_stim as at start-up, no calibration
                                        // (the observer stays)

