// stimuli/synthesis.cpp -- stimulus parameters, waveform synthesis and level rules.
// Every waveform is computed from scratch for each load: a sweep is at most 8192 samples, and
// recomputing is cheaper to reason about than keeping scaled copies in step with the settings.
#include "stimuli/synthesis.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "acquisition/dsp.h"
#include "signal/fft.h"
#include "config/settings.h"
#include "stimuli/stim_file.h"

StimulusState g_stim;

const char* const stim_type_labels[STIM_TYPE_COUNT] = {
    "Not Present", "File", "Click", "Tone Burst", "Ramp. Tone", "Cont. Tone", "",
};
static_assert(std::size(stim_type_labels) == STIM_TYPE_COUNT, "one label per waveform code");

// Signal Type: "File", "Click", "Tone Burst".
const int16_t signal_type_codes[STIM_CHOICE_COUNT] = {STIM_FILE, STIM_CLICK, STIM_TONE_BURST};
// Masker Type: "Not Present", "Cont. Tone", "Ramp. Tone".
const int16_t masker_type_codes[STIM_CHOICE_COUNT] = {STIM_NONE, STIM_CONT_TONE, STIM_RAMP_TONE};
static_assert(std::size(signal_type_codes) == STIM_CHOICE_COUNT, "one code per Signal Type");
static_assert(std::size(masker_type_codes) == STIM_CHOICE_COUNT, "one code per Masker Type");

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRefPressure = 2e-5;         // Pa, 0 dB SPL

struct SynthesisState {
    int16_t buffer[STIM_MAX_POINTS];          // counts, the stimulus being handed over
    int16_t reference[STIM_MAX_POINTS];       // counts, file samples or the full-scale chirp
    float chirp[STIM_MAX_POINTS];             // scratch for the chirp's inverse transform
    InEarTransfer in_ear[2];                  // calibration of output channels 1 and 2
    bool has_in_ear[2];
    StimulusObserver observer;                // what is shown while synthesis works
};
SynthesisState g_synth;

void state_defaults() {
    std::memset(&g_stim, 0, sizeof g_stim);
    g_stim.p.attenuation[0] = g_stim.p.attenuation[1] = STIM_START_ATTEN_DB;
    g_stim.test_atten_db[0] = g_stim.test_atten_db[1] = STIM_START_ATTEN_DB;
    // Until a test sets the stimulus up, the label names the program's customary stimulus file.
    stim_copy_text(g_stim.label, sizeof g_stim.label, "b4.ils");
}

struct StateInit {
    StateInit() { state_defaults(); }
} g_state_init;

// Samples of a sweep of geometry g that fit in the buffers.
int points(const SweepGeometry& g) {
    if (g.points < 0) return 0;
    return g.points > STIM_MAX_POINTS ? STIM_MAX_POINTS : g.points;
}

double ms_to_samples(double ms, double fs) { return ms * 0.001 * fs; }

void make_click(int16_t* out, int n, float duration_ms, double amplitude, double fs) {
    // Truncated toward zero: a click shorter than one sample is silence.
    const double width = std::trunc(ms_to_samples(duration_ms, fs));
    const int16_t top = stim_round(amplitude);
    for (int i = 0; i < n; i++) out[i] = i < width ? top : 0;
}

void make_tone_burst(int16_t* out, int n, int index, double amplitude, double w, double fs) {
    const StimulusParams& p = g_stim.p;
    const float start = p.start[index];
    const float end = start + p.duration[index];      // single precision, as the burst is timed
    const double h = ms_to_samples(start, fs);
    const double l = ms_to_samples(end, fs);
    // The stated phase holds at the burst's centre, so a burst sounds the same wherever it starts.
    const double phi = p.phase[index] * 2.0 * kPi / 360.0 - (l + h) * w * 0.5;
    const bool blackman = p.window[index] == 1;
    for (int i = 0; i < n; i++) {
        if (i < h || i > l) {
            out[i] = 0;
            continue;
        }
        double env = 1.0;
        if (blackman) {
            const double v = (i - h) * 2.0 * kPi / (l - h);
            env = 0.42 - 0.5 * std::cos(v) + 0.08 * std::cos(2.0 * v);
        }
        out[i] = stim_round(static_cast<float>(std::sin(i * w + phi) * env * amplitude));
    }
}

void make_ramp_tone(int16_t* out, int n, int index, double amplitude, double w, double fs) {
    const StimulusParams& p = g_stim.p;
    const float r = p.ramp[index];
    const float d = p.duration[index];
    const float total = r + d;                        // single precision, like the burst
    const double u = ms_to_samples(r, fs);
    const double e = ms_to_samples(d, fs);
    const double o = ms_to_samples(total, fs);
    const double phase = p.phase[index] * kPi / 180.0;
    for (int i = 0; i < n; i++) {
        double env;
        if (i >= o)
            env = 0.0;
        else if (i < u)
            env = (1.0 - std::cos(i * kPi / u)) / 2.0;
        else if (i > e)
            env = (1.0 - std::cos((o - i) * kPi / (o - e))) / 2.0;
        else
            env = 1.0;
        out[i] = stim_round(std::sin(i * w + phase) * env * amplitude);
    }
}

void make_cont_tone(int16_t* out, int n, int index, double amplitude, double w) {
    const double phase = g_stim.p.phase[index] * kPi / 180.0;
    for (int i = 0; i < n; i++) out[i] = stim_round(std::sin(i * w + phase) * amplitude);
}

// The chirp is defined by its spectrum: unit magnitude everywhere and a quadratic phase, so its
// group delay rises linearly from 0 at DC to the whole sweep at fs/2. The inverse transform gives
// the waveform; N must be a power of two (the transform ends the program otherwise).
void make_chirp(int16_t* out, int n, double g) {
    if (n < 2) {                                      // no sweep to speak of: nothing to play
        for (int i = 0; i < n; i++) out[i] = 0;
        return;
    }
    float* x = g_synth.chirp;
    x[0] = 1.0f;
    x[1] = 1.0f;
    for (int k = 1; k < n / 2; k++) {
        // k^2 mod N keeps the angle small and exact for large k; the phase is periodic in it.
        const int64_t k2 = static_cast<int64_t>(k) * k % n;
        const double phi = -2.0 * kPi * static_cast<double>(k2) / n;
        x[2 * k] = static_cast<float>(std::cos(phi));
        x[2 * k + 1] = static_cast<float>(std::sin(phi));
    }
    fsst(x, n);
    double peak = 0.0;
    for (int i = 0; i < n; i++) peak = std::fmax(peak, std::fabs(x[i]));
    const double unit = peak > 0.0 ? STIM_FULL_SCALE / peak : 0.0;
    for (int i = 0; i < n; i++) {
        g_synth.reference[i] = stim_round(x[i] * unit);
        out[i] = stim_round(x[i] * unit * g);
    }
    // The reference buffer no longer holds the stimulus file: the next file stimulus must read
    // the file again instead of trusting that it is still loaded.
    stim_file_forget();
}

}  // namespace

int16_t* stim_buffer() { return g_synth.buffer; }
int16_t* stim_reference() { return g_synth.reference; }

int16_t stim_round(double x) {
    // Saturate instead of wrapping: a sample beyond full scale must clip, never flip its sign.
    if (!(x < 32767.0)) return x != x ? 0 : 32767;
    if (!(x > -32767.0)) return -32767;
    return static_cast<int16_t>(std::lround(x));
}

double stim_gain(float attenuation_db) {
    return std::pow(10.0, -attenuation_db / 20.0) / dsp_scale();
}

void stim_setup() {
    const Settings& s = g_settings;
    StimulusParams& p = g_stim.p;
    p.size = s.size;

    int choice = s.signal_type.index;
    if (choice < 0 || choice >= STIM_CHOICE_COUNT) choice = 1;     // a bad index plays a click
    p.signal_choice = static_cast<int16_t>(choice);
    switch (choice) {
    case 0:
        p.level[0] = s.stimulus_level;
        stim_copy_text(g_stim.label, sizeof g_stim.label, s.stimulus);
        break;
    case 1:
        p.level[0] = s.click_level;
        p.duration[0] = s.click_duration;
        std::snprintf(g_stim.label, sizeof g_stim.label, "Click:%.1fms", s.click_duration);
        break;
    default:
        p.level[0] = s.signal_level;
        p.duration[0] = s.signal_duration;
        std::snprintf(g_stim.label, sizeof g_stim.label, "Tone:%.1fms",
                      static_cast<double>(s.signal_duration));
        break;
    }
    g_stim.check_level_db = s.stimulus_level;

    int masker = s.masker_type.index;
    if (masker < 0 || masker >= STIM_CHOICE_COUNT) masker = 0;
    p.type[0] = signal_type_codes[choice];
    p.type[1] = masker_type_codes[masker];
    p.window[0] = static_cast<int16_t>(s.window_type.index == 1 ? 1 : 0);
    p.window[1] = 0;
    p.frequency[0] = s.signal_frequency;
    p.frequency[1] = s.masker_frequency;
    p.start[0] = s.signal_start;
    p.start[1] = 0.0f;
    p.phase[0] = p.phase[1] = 0.0f;
    p.ramp[0] = 0.0f;
    p.ramp[1] = s.masker_ramp;
    p.attenuation[0] = g_stim.test_atten_db[0];
    p.attenuation[1] = g_stim.test_atten_db[1];

    // The operator set the masker's level and duration in the Masker form; a single test honours
    // them (a list entry sets both itself). The masker keeps its own level in dB SPL.
    p.level[1] = s.masker_level;
    p.duration[1] = s.masker_duration;
    if (p.type[1] != STIM_NONE) {
        stim_level_atten(1);
        g_stim.test_atten_db[1] = p.attenuation[1];
    }
}

void stim_make(int index, const SweepGeometry& geometry) {
    if (index < 0 || index > 1) return;
    const StimulusParams& p = g_stim.p;
    int16_t* out = g_synth.buffer;
    const int n = points(geometry);
    const double fs = geometry.rate_hz;
    const double g = stim_gain(p.attenuation[index]);
    const double amplitude = STIM_FULL_SCALE * g;
    const double w = fs > 0 ? 2.0 * kPi * p.frequency[index] / fs : 0.0;
    const bool silent_tone = g == 0.0 || p.frequency[index] <= 0.0f;

    switch (p.type[index]) {
    case STIM_FILE:
        // The file is read again only when its name or the sweep length changed; a file that
        // needs the operator's consent or cannot be read keeps whatever the reference buffer held
        // (stim_prepare asks the questions before a test or preview synthesises).
        stim_file_try(g_stim.label, n, geometry.rate_hz, 0, g_synth.reference);
        for (int i = 0; i < n; i++) out[i] = stim_round(g_synth.reference[i] * g);
        break;
    case STIM_CLICK:
        make_click(out, n, p.duration[index], amplitude, fs);
        break;
    case STIM_TONE_BURST:
        if (silent_tone || p.duration[index] <= 0.0f)
            std::memset(out, 0, sizeof(int16_t) * n);
        else
            make_tone_burst(out, n, index, amplitude, w, fs);
        break;
    case STIM_RAMP_TONE:
        if (silent_tone || p.duration[index] <= 0.0f)
            std::memset(out, 0, sizeof(int16_t) * n);
        else
            make_ramp_tone(out, n, index, amplitude, w, fs);
        break;
    case STIM_CONT_TONE:
        if (silent_tone)
            std::memset(out, 0, sizeof(int16_t) * n);
        else
            make_cont_tone(out, n, index, amplitude, w);
        break;
    case STIM_CHIRP:
        make_chirp(out, n, g);
        break;
    default:                                          // none, and codes no list should hold
        std::memset(out, 0, sizeof(int16_t) * n);
        break;
    }
    if (g_settings.check_signal && g_synth.observer.made) g_synth.observer.made(index, geometry);
}

void stim_set_in_ear(int channel, const InEarTransfer* transfer) {
    if (channel < 1 || channel > 2) return;
    g_synth.has_in_ear[channel - 1] = transfer && transfer->magnitude && transfer->points > 0 &&
                                      transfer->rate_hz > 0;
    if (g_synth.has_in_ear[channel - 1]) g_synth.in_ear[channel - 1] = *transfer;
}

void stim_level_atten(int index) {
    if (index < 0 || index > 1) return;
    StimulusParams& p = g_stim.p;
    const Settings& s = g_settings;
    const int16_t type = p.type[index];
    const bool tone = type == STIM_TONE_BURST || type == STIM_RAMP_TONE || type == STIM_CONT_TONE;
    double atten;
    if (s.calibration_type.index == 1 && tone && g_synth.has_in_ear[index]) {
        // The ear's own transfer at the tone's frequency: the output peak that gives the wanted
        // RMS level at the probe microphone.
        const InEarTransfer& t = g_synth.in_ear[index];
        const long k = std::lround(static_cast<double>(t.points) * p.frequency[index] / t.rate_hz);
        if (k < 0 || k >= t.points / 2 || !(t.magnitude[k] > 0.0f)) {
            // No measurement at this frequency: play as softly as the range allows rather than
            // guess a level the ear might not tolerate.
            atten = STIM_MAX_ATTEN_DB;
        } else {
            const double peak = std::pow(10.0, p.level[index] / 20.0) * std::sqrt(2.0) *
                                kRefPressure * s.AD_sensitivity * s.MP_sensitivity /
                                t.magnitude[k];
            atten = peak > 0.0 ? 20.0 * std::log10(STIM_FULL_SCALE / peak) : STIM_MAX_ATTEN_DB;
        }
    } else {
        atten = s.MAX_level - p.level[index];
    }
    // A level that is not a number (a damaged list entry) must play nothing, never full scale.
    if (std::isnan(atten)) atten = STIM_MAX_ATTEN_DB;
    if (atten < 0.0) atten = 0.0;
    if (atten > STIM_MAX_ATTEN_DB) atten = STIM_MAX_ATTEN_DB;
    p.attenuation[index] = static_cast<float>(atten);
}

void stim_set_level(float level_db, const SweepGeometry& g) {
    const float max_level = g_settings.MAX_level;
    if (level_db > max_level) level_db = max_level;
    const float atten = max_level - level_db;
    StimulusParams& p = g_stim.p;
    p.attenuation[0] = p.attenuation[1] = atten;
    // A masker keeps the level the operator gave it in the Masker form, except when the keys ask
    // for silence (beyond the range any level reaches): then it falls silent with the signal.
    if (p.type[1] != STIM_NONE && atten < STIM_MAX_ATTEN_DB) stim_level_atten(1);
    g_stim.test_atten_db[0] = p.attenuation[0];
    g_stim.test_atten_db[1] = p.attenuation[1];
    g_stim.check_level_db = level_db;
    stim_load(g);
}

namespace {

// "Atten= %.0f dB  " with A's attenuation in the status panel, where the check fit shows it.
// The attenuation now in force, for whoever shows it.
void show_attenuation() {
    if (g_synth.observer.loaded) g_synth.observer.loaded();
}

// The word at `offset` of the adapter's parameter block (an address, read back as unsigned).
int32_t param_word(int offset) {
    int16_t w = 0;
    dsp_read(dsp_map().param_addr + offset, 1, &w);
    return static_cast<uint16_t>(w);
}

// Synthesises A and B into stimulus set `set` of the adapter. B's phase is the caller's.
void load_set(int set, bool periodic, const SweepGeometry& g) {
    SweepGeometry actual = g;
    const int rate = dsp_setup(g, 2, periodic ? 1 : 0, set);
    // Synthesise at the rate that will actually play.
    if (rate > 0) actual.rate_hz = rate;
    const int n = points(actual);
    g_stim.p.phase[0] = 0.0f;
    stim_make(0, actual);
    dsp_write(param_word(DSP_P_STIM1_ADDR), n, g_synth.buffer);
    dsp_gain(0, dsp_scale());
    stim_make(1, actual);
    dsp_write(param_word(DSP_P_STIM2_ADDR), n, g_synth.buffer);
    dsp_gain(1, dsp_scale());
}

}  // namespace

void stim_load(const SweepGeometry& g) {
    StimulusParams& p = g_stim.p;
    // Play-back feeds recorded sets through the averager: nothing may reach the sound card.
    if (g_settings.Run_mode.index != 2) {
        const bool periodic = p.type[0] == STIM_CONT_TONE || p.type[0] == STIM_CHIRP ||
                              p.type[1] == STIM_CONT_TONE || p.type[1] == STIM_CHIRP;
        dsp_run(1);
        p.phase[1] = 0.0f;
        load_set(0, periodic, g);
        dsp_run(0);
        if (p.type[1] != STIM_NONE) {
            // Set 1 carries the masker in opposite phase; the test alternates the sets from one
            // accepted pair to the next, so the masker cancels in the average and A does not.
            dsp_run(1);
            p.phase[1] = 180.0f;
            load_set(1, periodic, g);
            dsp_run(0);
        }
    }
    show_attenuation();
}

double tone_make(int channel, float frequency_hz, const SweepGeometry& g) {
    const Settings& s = g_settings;
    const double da = channel == 1 ? s.DA2_sensitivity : s.DA1_sensitivity;
    const double ls = channel == 1 ? s.LS2_sensitivity : s.LS1_sensitivity;
    double amplitude = std::pow(10.0, s.Tone_Level / 20.0) * std::sqrt(2.0) * kRefPressure * da *
                       ls / dsp_scale();
    if (!(amplitude > 0.0)) amplitude = 0.0;
    if (amplitude > STIM_FULL_SCALE) amplitude = STIM_FULL_SCALE;
    const int n = points(g);
    const double w = g.rate_hz > 0 ? frequency_hz * 2.0 * kPi / g.rate_hz : 0.0;
    for (int i = 0; i < n; i++) g_synth.buffer[i] = stim_round(std::sin(w * i) * amplitude);
    return amplitude;
}

double bin_frequency(double f_hz, const SweepGeometry& g) {
    const double n = g.points;
    const double fs = g.rate_hz;
    if (n <= 0 || fs <= 0) return f_hz;
    return std::floor(n * f_hz / fs + 0.5) * fs / n;
}

void stim_invert_polarity() {
    // The samples of the file loaded; without one there is no waveform to follow the polarity
    // (the chirp is made afresh with every synthesis).
    const int n = stim_file_loaded_points();
    int16_t* reference = g_synth.reference;
    for (int i = 0; i < n && i < STIM_MAX_POINTS; i++) {
        const int16_t s = reference[i] < -32767 ? -32767 : reference[i];
        reference[i] = static_cast<int16_t>(-s);
    }
}

int polarity_changed(void*& value) {
    (void)value;
    stim_invert_polarity();
    return 0;
}

void stim_set_observer(const StimulusObserver* observer) {
    g_synth.observer = observer ? *observer : StimulusObserver{};
}

void stim_reset_for_test() {
    const StimulusObserver observer = g_synth.observer;
    std::memset(&g_synth, 0, sizeof g_synth);
    g_synth.observer = observer;
    state_defaults();
    stim_file_reset_for_test();
}
