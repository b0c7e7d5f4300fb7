// abr/quality.h -- the quality measures of an ABR test (Fsp, Scor, Repr, SNR, Fmp), their
// residual-noise estimates, the eight per-pair histories, the stop events and the stop rule, the
// stop-point averages, and the texts that show them. Pure computation over the test state of
// abr/abr_core.h: the caller owns the state, the history buffer and every output buffer, and
// passes the elapsed time in; nothing here reads a clock, draws or keeps a global.
#pragma once
#include <cstddef>
#include <cstdint>

#include "review/summary.h"

struct AbrContext;
struct AbrState;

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

// Stop reasons; their texts (stop_reason_text, review/summary.h) follow "Terminated " on the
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

// Clears the histories (8 * L words of the caller's buffer), the accumulators, the noise values,
// the measures, the events and the stop-point state; derives the thresholds and L = N * h / 8
// (h = 3 with Make_Template, else 1; limited to what the buffer holds).
void qm_start(const AbrContext& ctx, AbrState& st);

// After an accepted pair (the pair is already in the sums, Z counts it): computes the measures,
// stores them and the histories, records events 1-5 and 7-10 with the elapsed time given.
// cur_scale is the factor that makes the second set stand for s sweeps (1 unless more segments
// than s were summed into it).
void qm_update(const AbrContext& ctx, AbrState& st, const float* const cur[2], float cur_scale,
               int32_t elapsed_ms);

// Records stop event k once: a second call leaves the first time and values in place. Events past
// the slots (QM_EV_DEVICE_LOST) only set their bit.
void stop_event(AbrState& st, int k, int32_t elapsed_ms);

// The stop reason (QmStopReason) the events give now; QM_GO_ON: the test goes on.
int stop_reason(const AbrContext& ctx, const AbrState& st);

// The stop-point averages: the first time a rule makes them due (the operator accepted: flag 3;
// else primary VR2 on A: 1; else VR2 on B: 2), and never with Make_Template on, records the flag
// and Z in the state and writes the averages of the sums so far into out[0..3] (sum1 A, sum2 A,
// sum1 B, sum2 B; N floats each; a null out skips the copy), scaled as the final sums are when
// weighting is on: by Z * s / W[c]. The running sums stay untouched. Returns the flag when the
// averages were taken now, else 0.
int qm_stop_point(const AbrContext& ctx, AbrState& st, float* const out[4]);

// What the three quality lines of the message panel show now (review/summary.h turns it into the
// texts, for the test's screen and for a loaded recording alike).
QualitySummary qm_quality_summary(const AbrContext& ctx, const QmState& q);

// The level of the average at the end of a test, dB (re 20 uPa at the probe microphone): over all
// N samples of channel A, the standard deviation of sum1 + sum2 divided by 2 x AD MP 2e-5, x = s*k
// sweeps averaged per sub-average. A flat or empty average and x <= 0 give the floor.
constexpr double QM_LEVEL_FLOOR_DB = -400.0;
double average_level(const AbrContext& ctx, const AbrState& st, double x);

