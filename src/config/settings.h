// config/settings.h -- the settings store: every configurable value, with its built-in default.
// One global record, g_settings, owned here. kedro.ini and the command line override the defaults
// at start-up; the option dialogs edit the same fields afterwards. Tests copy what they need when
// they start, so a change takes effect at the next test. Fields are named by their INI keys;
// settings that only a dialog edits are named by their dialog label (Signal Type -> signal_type).
#pragma once
#include <cstdint>
#include "config/choice.h"

// Characters of a stimulus file name that the stimulus label (shown and stored in recordings)
// holds; a longer Stimulus File name is refused rather than cut to another file's name.
constexpr int STIMULUS_LABEL_CHARS = 42;

// The subject of the recording, edited by the Info form and stored in recordings and BIN headers.
// Each text keeps room for its terminating zero.
struct PatientRecord {
    char comment[82];            // free text, at most 81 characters
    char last_name[13];          // at most 12 characters
    char first_name[12];         // at most 11 characters
    char ear;                    // 'L' or 'R', follows the Ear choice
    char id[12];                 // at most 11 characters
    char date_of_birth[12];      // at most 11 characters, free form
};

struct Settings {
    // [SYSTEM]
    float   MP_sensitivity;      // probe microphone, V/Pa
    float   AD_sensitivity;      // A/D converter, counts/V
    float   DA1_sensitivity;     // output channel 1, counts/V
    float   DA2_sensitivity;     // output channel 2, counts/V
    float   LS1_sensitivity;     // earphone 1, V/Pa
    float   LS2_sensitivity;     // earphone 2, V/Pa
    float   Refresh;             // s between automatic redraws, 0 = never
    char    DSP_code[80];        // sound device: number from 1, or a name; empty = default card
    int     DSP;                 // input polarity sign, +1 or -1
    int     MP_channel;          // input carrying the probe microphone: 0 = A, 1 = B
    int     EP_channel;          // recording channel mask: bit 0 = A, bit 1 = B
    float   EP_start;            // time zero of the response within the sweep, ms

    // [PRINTER]
    char       Port[256];        // print output file or port
    MenuChoice Type;             // "PostScript", "PCL", colour PostScript, "PNG"
    MenuChoice Orient;           // "Landscape", "Portrait"
    char       Label[80];        // label printed on each page

    // [ABR]
    int32_t rate;                // sampling rate, Hz
    int16_t sweeps;              // sweeps per set
    int16_t sets;                // maximum number of set pairs
    int16_t size;                // sweep length, samples (at most 8192)
    char    stimulus[80];        // stimulus file name
    float   limit;               // artifact rejection threshold
    float   Time1;               // analysis window start, ms
    float   Time2;               // analysis window end, ms
    float   Target;              // target level, dB
    int16_t FFTkHz;              // spectrum display range, kHz
    int16_t FFTdB;               // spectrum display range, dB
    float   Tolerance;           // stored, no effect
    int16_t chk_swps;            // sweeps per check-fit transfer
    float   chk_atten;           // check-fit starting attenuation, dB
    float   F1;                  // zero-phase filter high-pass corner, Hz
    float   F2;                  // zero-phase filter low-pass corner, Hz
    float   MAX_level;           // highest check level, dB
    float   Xrange;              // waveform display time span, ms
    float   Yrange;              // waveform display amplitude span
    MenuChoice Wt_Av;            // set weighting: NO RMS VAR SPVAR SPRMS
    MenuChoice Reject_Mode;      // artifact rejection: NONE MEAN RAW
    int32_t Min_Sets;            // set pairs before the quality stopping rules apply
    float   VR1;                 // first quality threshold
    float   VR2;                 // second quality threshold
    float   repr1;               // first reproducibility threshold, fraction
    float   repr2;               // second reproducibility threshold, fraction
    float   Tone_Freq;           // Tone test frequency, Hz (also [TONE] frequency)
    float   Tone_Level;          // Tone test level, dB SPL (also [TONE] level)
    MenuChoice Run_mode;         // REAL TIME DATA, RECORD TO DISK, PLAY BACK FROM DISK
    char    Record_File[80];     // sweep file for recording and play-back
    MenuChoice AQM;              // alternate quality measure: Fsp Scor Repr SNR Fmp
    MenuChoice PQM;              // primary quality measure, same list
    MenuChoice Filter;           // waveform filter: none, zero-phase
    int32_t Nmp;                 // points of the Fmp measure, 1..31
    float   NHL_level;           // level of 0 dB nHL, dB
    MenuChoice EPA_HPF;          // amplifier high-pass, Hz
    MenuChoice EPA_LPF;          // amplifier low-pass, Hz
    MenuChoice EPA_AGN;          // amplifier gain
    MenuChoice EPA_PGN;          // amplifier second gain
    MenuChoice EPA_ACC;          // amplifier coupling
    MenuChoice EPA_NTF;          // amplifier notch filter
    MenuChoice PQM_Stop;         // stop on the primary measure
    MenuChoice OK_Stop;          // stop when the operator accepts
    int     Make_Template;       // flag
    char    List[80];            // stimulus list file name
    float   cal_atten;           // calibration attenuation, dB
    MenuChoice polarity;         // waveform display polarity: Normal, Reversed
    int32_t cal_type;            // stored, no effect
    int16_t cal_swps;            // sweeps per calibration transfer
    int16_t chk_size;            // check-fit sweep length, samples
    int32_t check_signal;        // nonzero: show each synthesised stimulus
    int32_t EPA_FLAG;            // nonzero: configure the external amplifier at start-up

    // [TONE] (frequency and level are Tone_Freq and Tone_Level above)
    int32_t tone_rate;           // Tone test sampling rate, Hz
    int16_t tone_size;           // Tone test buffer length, samples
    float   tone_duration;       // Tone test duration, s

    // Dialog-only settings: no INI key reads them, the option forms edit them.
    MenuChoice first_track;          // first quality track: PQM AQM Nsp Nav
    MenuChoice points_displayed;     // ALL 128 256 512
    MenuChoice show_quality_measure; // No Yes
    MenuChoice stimulus_polarity;    // ORIGINAL REVERSED (also the Click Polarity row)
    MenuChoice correlate_with;       // TEMPLATE REPLICATION
    MenuChoice signal_type;          // File, Click, Tone Burst
    MenuChoice masker_type;          // Not Present, Cont. Tone, Ramp. Tone
    MenuChoice window_type;          // tone-burst window: Square, Blackman
    MenuChoice calibration_type;     // Cavity, In-the-Ear
    MenuChoice display_units;        // V, Pa
    MenuChoice ear;                  // Left, Right
    MenuChoice electrode_polarity;   // Reversed, Normal
    float   stimulus_level;          // stimulus-file level and initial check level, dB SPL
    float   click_duration;          // ms
    float   click_level;             // dB SPL
    float   signal_frequency;        // tone-burst frequency, Hz
    float   signal_level;            // tone-burst level, dB SPL
    int16_t signal_duration;         // tone-burst length, ms
    float   signal_start;            // tone-burst onset from the start of the sweep, ms
    float   masker_frequency;        // Hz
    float   masker_level;            // dB SPL
    int16_t masker_duration;         // ms
    int16_t masker_ramp;             // rise and fall of the ramped masker, ms

    PatientRecord patient;           // subject of the current recording
};

extern Settings g_settings;

// Puts every setting back to its built-in default.
void settings_defaults();
