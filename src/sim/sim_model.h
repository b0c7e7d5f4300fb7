// sim/sim_model.h -- the simulated subject: an ear, a probe microphone, a brainstem and an EEG,
// computed sample by sample from what the program plays. Pure and deterministic (same config and
// seed, same samples); it reads no global settings. A SimModel owns its buffers (sim_model_init
// allocates, sim_model_free releases); the caller owns every sample array it passes in.
//
// Scale chain (how the numbers of the program map onto physics here). The acquisition adapter
// plays a 16-bit stimulus count s as the 32-bit device sample  d_out = trunc(s * gain * 65537)
// (its output factor (2^32-1)/(2^16-1)), and turns a 32-bit device input sample d_in into the
// count  c = trunc(d_in / 256)  (its input factor 1/256: a 24-bit card left-justified in 32 bits).
// The program's level arithmetic uses the sensitivities on those 16-bit and 24-bit counts:
//   earphone:   p [Pa]  = s / (DAc_sensitivity [counts/V] * LSc_sensitivity [V/Pa])
//   microphone: c       = p * MP_sensitivity [V/Pa] * AD_sensitivity [counts/V]
//   electrodes: c       = e [V] * amp_gain * AD_sensitivity
// so the model reads the pressure of output channel c as  d_out / (65537 * DAc * LSc)  and
// writes  d_in = 256 * c  (rounded, limited to the 32-bit range). A tone of L dB SPL made as the
// Tone test makes it (peak 10^(L/20) * sqrt(2) * 2e-5 * DA * LS counts) thus reads L dB SPL on
// the microphone input, and a check fit reads the peak level it played.
//
// Timing: both output channels reach the ear after acoustic_delay_ms; the ear canal (or the
// 2-cc coupler) colours the pressure mildly before the microphone. Response waves are timed
// from the pressure at the ear, so a recorded wave V lies acoustic_delay_ms after its latency
// counted from the played stimulus. Waves that fall beyond the end of a segment are kept and
// appear in the following segments.
#pragma once
#include <cstdint>
#include <vector>

// Which simulated device: a subject (microphone in the ear canal, EEG on the electrodes) or a
// coupler (microphone in a 2-cc cavity, only amplifier noise on the electrode input).
enum SimKind { SIM_SUBJECT = 0, SIM_COUPLER = 1, SIM_KIND_COUNT = 2 };

// Input wiring of the microphone and the electrodes: input A, input B or nowhere.
enum SimWire { SIM_WIRE_A = 0, SIM_WIRE_B = 1, SIM_WIRE_NONE = 2 };

enum { SIM_XRUN_LIST_MAX = 16 };

// Everything the simulation needs, fixed when a simulated device opens. The sensitivities, the
// amplifier gain and NHL_level are the program's settings in force (the adapter copies them in);
// the rest is the [SIMULATOR] section of the INI file (sim_config_set).
struct SimConfig {
    double DA1_sensitivity;       // output channel 1, counts/V
    double DA2_sensitivity;       // output channel 2, counts/V
    double LS1_sensitivity;       // earphone 1, V/Pa
    double LS2_sensitivity;       // earphone 2, V/Pa
    double MP_sensitivity;        // probe microphone, V/Pa
    double AD_sensitivity;        // A/D converter, counts/V
    double amp_gain;              // EEG amplifier gain, V/V (the EPA_AGN value x 1000)
    double NHL_level;             // peak dB SPL of 0 dB nHL, dB

    int      mic_input;           // SimWire of the microphone
    int      eeg_input;           // SimWire of the electrodes
    uint64_t seed;                // random seed; equal seeds give equal samples
    double threshold_nhl;         // response threshold, dB nHL
    double wave_v_scale;          // factor on every wave amplitude (1 = the table)
    double eeg_uv;                // EEG background at the electrodes, uV RMS
    double nonstat_fraction;      // share of time in noisy episodes, 0..1
    double nonstat_factor;        // EEG factor during noisy episodes
    double artifact_rate;         // large artifacts per minute
    double mains_hz;              // mains frequency, Hz
    double mains_uv;              // mains hum at the electrodes, uV RMS (0 = none)
    int    fast;                  // nonzero: segments complete as soon as they are polled
    int    xrun_every;            // inject an xrun every this many segments (0 = never)
    int    xrun_count;            // entries used in xrun_at
    int32_t xrun_at[SIM_XRUN_LIST_MAX]; // segment numbers at which an xrun is injected
    double hp_hz;                 // recording band high-pass corner, Hz (0 = none)
    double lp_hz;                 // recording band low-pass corner, Hz (0 = none)
    double acoustic_delay_ms;     // earphone-to-ear delay, ms
    double mic_noise_db;          // microphone noise floor, dB SPL (broadband RMS)
    double amp_noise_uv;          // amplifier input noise, uV RMS within the band
};

// Fills c with a plausible adult and the program's default sensitivities.
void sim_config_defaults(SimConfig* c);

// Applies one [SIMULATOR] line: key (case-insensitive), its value token and the number x read
// from it. Returns 1 when the key is one of the simulator's (a value outside the key's range
// then changes nothing), 0 for any other key.
int sim_config_set(SimConfig* c, const char* key, const char* token, double x);

// 1 when a and b hold the same constants (field by field), else 0.
int sim_config_same(const SimConfig* a, const SimConfig* b);

// Nonzero when the schedule of c asks for an xrun at running segment number k.
int sim_config_xrun_due(const SimConfig* c, int64_t k);

// One first-order or biquad section, direct form I, used for the ear and the EEG shaping.
struct SimBiquad {
    double b0, b1, b2, a1, a2;    // coefficients, a0 = 1
    double x1, x2, y1, y2;        // state
};

// A presentation being collected from the played signal channel.
struct SimEvent {
    int     active;               // 1 while the sound lasts
    int64_t start;                // sample time of the first sample above the detection level
    int64_t last_loud;            // sample time of the last sample above the detection level
    int     overflow;             // 1 when it outlasted the buffer: a continuous sound
    int     len;                  // samples kept in SimModel::event_buf
};

// Running state of one simulated device. Plain record; use the functions below.
struct SimModel {
    SimConfig cfg;                // constants in force
    int     kind;                 // SimKind
    double  rate;                 // sampling rate, Hz
    int64_t now;                  // sample time of the next sample to produce

    double  out_to_pa[2];         // Pa per output device sample, per output channel
    double  pa_to_in;             // input device samples per Pa at the microphone
    double  v_to_in;              // input device samples per volt at the electrodes
    double  detect_pa;            // detection level of a presentation, Pa peak
    int     gap;                  // quiet samples that end a presentation

    std::vector<double> delay;    // acoustic delay line, Pa, two channels interleaved
    int     delay_len;            // samples of delay
    int     delay_pos;            // write position in the delay line
    SimBiquad ear;                // ear canal or coupler response
    int     ear_on;               // 0 when the response lies above Nyquist (bypassed)

    std::vector<double> scratch;  // signal-channel pressure of the current chunk, Pa
    std::vector<double> mix;      // both channels' pressure of the current chunk, Pa
    std::vector<double> event_buf;// samples of the presentation being collected, Pa
    SimEvent ev;                  // the presentation being collected

    std::vector<double> pending;  // ring of future electrode volts (waves, artifacts)
    int     pending_len;          // ring length, samples

    SimBiquad eeg_shape[10];      // 1/f^2.5 shaping sections
    int     eeg_shape_count;      // sections in use
    SimBiquad band[2];            // recording band: high-pass, low-pass
    SimBiquad amp_band[2];        // the same band, for amplifier noise
    double  eeg_scale;            // volts per unit of shaped noise (gives eeg_uv RMS)
    double  amp_scale;            // volts per unit of band-limited white noise
    double  mic_noise_pa;         // microphone noise, Pa RMS
    int     noisy;                // 1 during a noisy (non-stationary) episode
    int64_t next_artifact;        // sample time of the next artifact

    uint64_t rng_eeg[4];          // random streams, each xoshiro256** state
    uint64_t rng_mic[4];
    uint64_t rng_amp[4];
    uint64_t rng_event[4];        // artifacts and non-stationary episodes
    double  gauss_spare[3];       // the second Box-Muller value of each Gaussian stream
    int     gauss_has[3];         // 1 when gauss_spare holds a value

    int64_t presentations;        // presentations found so far (for tests and the display)
    int64_t responses;            // presentations that evoked waves
};

// Prepares m for a device of the given kind at the given rate. Returns 0, or 1 for a rate or
// configuration that cannot be simulated.
int sim_model_init(SimModel* m, const SimConfig* c, int kind, double rate);

// Releases what sim_model_init allocated; m can be initialised again afterwards.
void sim_model_free(SimModel* m);

// One segment of n samples: reads the two played output channels (32-bit device samples; a null
// pointer is silence) and writes the two input channels (32-bit device samples; a null pointer
// is not written). Time advances by n samples.
void sim_model_process(SimModel* m, const int32_t* out1, const int32_t* out2, int32_t* in1,
                       int32_t* in2, int n);

// What a presentation evokes: wave V latency (from the pressure onset, or a chirp's end) and
// peak-to-trough amplitude at the electrodes; amplitude 0 means no response.
struct SimWaveV {
    double latency_ms;            // ms after the reference instant
    double amplitude_v;           // V, wave V peak to the following trough
};

// Stimulus classes the detector tells apart.
enum SimStimClass { SIM_CLICK = 0, SIM_TONE_BURST = 1, SIM_CHIRP = 2, SIM_CLASS_COUNT = 3 };

// The wave V of one presentation of class cls at nhl dB nHL (freq_hz for tone bursts).
SimWaveV sim_wave_v(const SimConfig* c, int cls, double nhl, double freq_hz);
