// engine/abr_types.h -- the records the parts of the averaging computation share: the test's
// working parameters (AbrContext), the caller's stores, the state of a test (AbrState) with its
// quality state (QmState), and the constants that size them. engine/abr_core.h works on them set
// by set and engine/quality.h computes the measures; neither includes the other. The caller owns
// every record and every store the pointers name.
#pragma once
#include <cstddef>
#include <cstdint>

#include "signal/geometry.h"

constexpr int ABR_CH_A = 0;
constexpr int ABR_CH_B = 1;
constexpr int ABR_TRACE_LENGTH = 128;     // single-point values per channel in a set's trace block
constexpr int32_t ABR_RUN_ON_PAIRS = 32000;

// Weighting modes (the Wt_Av choice).
enum AbrWeighting : int { ABR_WT_NO = 0, ABR_WT_RMS = 1, ABR_WT_VAR = 2, ABR_WT_SPVAR = 3,
                          ABR_WT_SPRMS = 4 };

// The test's working parameters, copied when it starts; a test never reads the settings store
// again, so a change in the options takes effect at the next test.
struct AbrContext {
    SweepGeometry geometry;      // N, fs, s and the inputs, as the test runs them
    int32_t window_start;        // a, first sample of the analysis window
    int32_t window_end;          // e, one past the last (a <= e; an empty window is allowed)
    int32_t single_point;        // sp, 0..N-1
    int32_t threshold;           // T, artifact threshold, A/D counts
    int weighting;               // AbrWeighting
    int pqm;                     // primary measure, QmMeasure
    int aqm;                     // alternate measure, QmMeasure
    int reject_mode;             // RejectMode (engine/artifact_check.h)
    int channel_mask;            // the channels in use: bit 0 channel A, bit 1 channel B
    int32_t max_pairs;           // P, the working limit of set pairs (32000 after run-on)
    int32_t min_sets;            // pairs before the quality events count
    float vr1, vr2;              // thresholds of every measure but Repr
    float repr1, repr2;          // thresholds of Repr, fractions
    int32_t nmp;                 // points of the multi-point noise estimate, 1..31
    bool make_template;          // three history parts and no stop-point averages
    bool correlate_replication;  // Scor correlates the sub-averages (else TEMPLATE: none exists)
    bool ok_stop;                // the operator's accept stops the test
    int pqm_stop;                // 0 No, 1 VR1 on A, 2 VR2 on A, 3 VR1 on B, 4 VR2 on B
    int first_track;             // 0 PQM, 1 AQM, 2 Nsp, 3 Nav (third quality line)
    float amp_gain;              // g, the amplifier gain (EPA_AGN value, 30..300)
    float ad_sensitivity;        // |AD|, counts per volt (a magnitude, also in play-back)
    float mp_sensitivity;        // probe microphone, V/Pa
};

// Measures, by index (the PQM and AQM choice lists).
enum QmMeasure : int { QM_FSP = 0, QM_SCOR = 1, QM_REPR = 2, QM_SNR = 3, QM_FMP = 4, QM_COUNT = 5 };

constexpr int QM_MAX_MP_POINTS = 32;      // points of the multi-point noise estimate, at most
constexpr int QM_EVENT_SLOTS = 12;        // stop events 0..11 (the file has room for 12)
constexpr int QM_HISTORIES = 8;           // altA, NspA, altB, NspB, primA, NmnA, primB, NmnB

// Stop events (bit k of QmState::event_mask).
enum QmEvent : int {
    QM_EV_OPERATOR_OK = 0, QM_EV_MAX_SWEEPS = 1,
    QM_EV_ALT1_A = 2, QM_EV_ALT1_B = 3, QM_EV_ALT2_A = 4, QM_EV_ALT2_B = 5,
    QM_EV_OPERATOR_QUIT = 6,
    QM_EV_PRIM1_A = 7, QM_EV_PRIM1_B = 8, QM_EV_PRIM2_A = 9, QM_EV_PRIM2_B = 10,
    QM_EV_END_OF_FILES = 11,             // the last sweep file of a play-back list ended
    QM_EV_DEVICE_LOST = 12,              // the sound device went away (a mask bit only: the
                                         // file keeps the times of events 0..11)
};

// Stop reasons; their texts (stop_reason_text, engine/summary.h) follow "Terminated " on the
// screen and in the log.
enum QmStopReason : int {
    QM_GO_ON = 0, QM_STOP_QUIT = 1, QM_STOP_MAX_SWEEPS = 2, QM_STOP_VR2_A_OK = 3,
    QM_STOP_VR2_B_OK = 4, QM_STOP_OPERATOR_OK = 5, QM_STOP_VR1_A = 6, QM_STOP_VR2_A = 7,
    QM_STOP_VR1_B = 8, QM_STOP_VR2_B = 9, QM_STOP_END_OF_FILES = 10, QM_STOP_DEVICE_LOST = 11,
    QM_STOP_REASONS = 12,
};

// Noise-source code of the residual noise value: where NmnA and NmnB came from.
enum QmNoiseSource : int { QM_NOISE_NONE = 0, QM_NOISE_HALF_DIFFERENCE = 2, QM_NOISE_MULTI_POINT = 3 };

// One recorded stop event: the moment it first occurred.
struct QmEventRecord {
    int32_t time_ms;                       // elapsed since the test started, ms
    int16_t sets_averaged;                 // 2Z, saturated at 32767
    int16_t sets_acquired;                 // n_acq, saturated at 32767
    float alt[2];                          // alternate measure on A and B at that moment
    float prim[2];                         // primary measure on A and B at that moment
};

// Everything the quality computation keeps over one test (part of AbrState).
struct QmState {
    float qm[2][QM_COUNT];                 // the measures of channel A and B after the last pair
    float alt[2];                          // altA, altB as stored (0..99.9), channels in use only
    float prim[2];                         // primA, primB as stored
    float t1p, t2p, t1a, t2a;              // thresholds of the primary and alternate measure
    float nsp[2];                          // single-point noise of the average, dB re 1 uV
    float nmn[2];                          // residual noise of the average, dB re 1 uV
    int noise_source;                      // QmNoiseSource
    int32_t points_used;                   // points of the analysis window in the last update
    double gsum[2];                        // weighted sum of single-point values
    double gsq[2];                         // weighted sum of squared per-sweep single-point values
    double r1[2][QM_MAX_MP_POINTS];        // multi-point: sum of the weighted pair sums
    double r2[2][QM_MAX_MP_POINTS];        // multi-point: sum of their squares
    int16_t* history;                      // caller's buffer of QM_HISTORIES * history_length words
    size_t history_words;                  // capacity of that buffer, words
    int32_t history_length;                // L, entries per history
    uint16_t event_mask;                   // bit k: stop event k occurred
    QmEventRecord events[QM_EVENT_SLOTS];
    int stop_point_flag;                   // 0 none yet, 1 VR2 on A, 2 VR2 on B, 3 operator OK
    int32_t stop_point_pairs;              // Z when the stop-point averages were taken, 0 if none
};

// The caller's stores the state works in: N floats each.
struct AbrStores {
    float* sum1[2];              // sub-average 1 of A and B (running weighted sums)
    float* sum2[2];              // sub-average 2
    float* first[2];             // the first set of the pair being collected
    int16_t* history;            // quality histories (g_buffers.quality: QUALITY_WORDS words)
    size_t history_words;
};

struct AbrState {
    AbrStores store;
    float W[2];                  // sums of weight x s over the accepted pairs
    float w[2];                  // weights of the last pair
    float spv[2][2];             // [set of the pair][channel]: value at sp
    float sq[2][2];              // [set][channel]: sum of squared per-sweep values at sp
    int32_t Z;                   // set pairs accepted
    int32_t U;                   // set pairs still allowed
    int32_t n_acq;               // sets acquired while not paused
    bool half;                   // the first set of a pair is held
    float peak;                  // largest artifact value of the last checked set, counts
    bool paused;
    int32_t restarts;
    bool accepted_by_operator;
    QmState qm;
};

// Counters that go into 16-bit file fields saturate instead of wrapping.
constexpr int16_t abr_sat16(int64_t v) {
    return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v);
}
constexpr int16_t abr_sets_averaged16(int32_t Z) { return abr_sat16(2 * static_cast<int64_t>(Z)); }  // 2Z
constexpr int16_t abr_seconds16(int64_t elapsed_ms) {                                       // nearest second
    return abr_sat16(elapsed_ms >= 0 ? (elapsed_ms + 500) / 1000 : -((-elapsed_ms + 500) / 1000));
}
