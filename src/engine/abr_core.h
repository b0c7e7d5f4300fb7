// engine/abr_core.h -- the computation of an ABR test, set by set: the working parameters copied when
// the test starts (AbrContext), the test state (AbrState), the artifact check, the weights and the
// accumulation of one set pair into the sub-averages, the quality update and stop events after
// it, the effects of the run-on and restart keys, and the division by the weights at the end.
// The live test, the play-back of sweep files and the offline tool all feed sets through
// abr_take_set, so the sums are bit-identical whichever road the sets come by: the state is the
// caller's (no globals), the sums and first-set copies live in the caller's stores, and time is
// passed in. Nothing here draws, asks or waits; the caller shows what abr_take_set returns.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/quality.h"
#include "signal/geometry.h"

struct Settings;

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
    int32_t points;              // N, samples per sweep
    int32_t sweeps;              // s, sweeps per set
    int32_t rate_hz;             // fs in force
    int32_t window_start;        // a, first sample of the analysis window
    int32_t window_end;          // e, one past the last (a <= e; an empty window is allowed)
    int32_t single_point;        // sp, 0..N-1
    int32_t threshold;           // T, artifact threshold, A/D counts
    int weighting;               // AbrWeighting
    int pqm;                     // primary measure, QmMeasure
    int aqm;                     // alternate measure, QmMeasure
    int reject_mode;             // RejectMode (engine/artifact_check.h)
    int channels;                // bit 0 channel A, bit 1 channel B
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

// The window, single point and threshold for N points at rate_hz from the settings: a and e the
// nearest samples of Time1 and Time2 limited to 0..N (e not below a), sp = (a + e) / 2 limited
// to 0..N-1, T from limit and |AD_sensitivity|. The caller runs no test when abr_context_check of
// the result fails (N or `sets` below 1).
AbrContext abr_context_from_settings(const Settings& s, const SweepGeometry& g);
// Brings a context whose fields were set by hand or from a sweep file into range: window limited
// to 0..N with e >= a, sp to 0..N-1, Nmp to 1..31, |AD|, T to 0..32767. Returns 0, or -1 (the
// context left as it was) when N, s or P is below 1: there is no test to run.
int abr_context_check(AbrContext* ctx);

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

// Resets every item of the state for a new test: zeroes the sums and first-set copies (N floats
// each), W, w, spv, sq, Z, n_acq, half, peak, paused, restarts, the operator's accept, and starts
// the quality measures (qm_start); U := P. The stores must be set.
void abr_state_reset(const AbrContext& ctx, AbrState& st);

// One set, as the adapter or a sweep file delivers it.
struct AbrSet {
    const float* values;         // channel A's N values, then channel B's N: summed over segments
    const int16_t* extremes;     // largest and smallest sample of A, then of B (may be null)
    const int16_t* trace;        // 2 * 128 per-segment values at sp: A's, then B's (may be null)
    int32_t summed;              // segments summed into values (s, or s + skip); <= 0 means s
    const float* raw;            // the set before the display filter (null: values): the single-
                                 // point values are taken from it
    bool damaged;                // lost in part to a sound-card dropout (xrun): rejected, counted
};

enum AbrSetOutcome : int { ABR_SET_REJECTED = 0, ABR_SET_HELD = 1, ABR_PAIR_ADDED = 2 };

struct AbrSetResult {
    int outcome;                 // AbrSetOutcome
    bool first_pair;             // the pair added was the test's first (redraw everything)
    bool peak_measured;          // peak holds a new value
    float peak;                  // artifact peak of this set, counts (per sweep in MEAN mode)
    int stop_reason;             // QmStopReason after this set
};

// Takes one set: single-point values, artifact check (a paused test rejects every set), n_acq,
// first-set hold or pair accumulation with the weights, Z and U, the quality update and the
// events (elapsed_ms is the time since the test started). Returns what happened so the caller
// can draw it. A set with more segments summed than s (the skip flag) is scaled by s / summed so
// that every set stands for s sweeps; with more than 128 segments the single-point squares are
// summed over the 128 values there are and scaled up to s.
AbrSetResult abr_take_set(const AbrContext& ctx, AbrState& st, const AbrSet& set,
                          int32_t elapsed_ms);

// The weight of channel c for the pair held in first[] and the set cur (scaled by cur_scale).
float abr_pair_weight(const AbrContext& ctx, const AbrState& st, int c, const float* cur,
                      float cur_scale);

// The F8 answer yes: stop event 0 and the operator's accept. The confirmed termination: event 6.
void abr_operator_accept(AbrState& st, int32_t elapsed_ms);
void abr_operator_quit(AbrState& st, int32_t elapsed_ms);
// The "X" key: run on without a sweep limit (P := 32000, U := 32000 - Z).
void abr_run_on(AbrContext* ctx, AbrState& st);
// The "Z" key: restart: the state as after set-up (P kept, paused kept), restarts + 1.
void abr_restart(const AbrContext& ctx, AbrState& st);
// The operator's move of the artifact limit (ArtifactMove, engine/artifact_check.h): moves T in
// the context. Returns the new limit setting in mV (T * 1000 / |AD|) when there was a move, else
// a negative value. start_threshold is T as the test started (ARTIFACT_MOVE_TO_START).
float abr_limit_move(AbrContext* ctx, const AbrState& st, int move, int32_t start_threshold);

// The end of the test: k = Z pairs; when weighting is on and W[A], W[B] > 0 the sums of each
// channel are divided by W[c] / (s k), and W[c] := s k. Returns k (0: nothing to store; the sums
// are left as they are).
int32_t abr_finish_sums(const AbrContext& ctx, AbrState& st);

// Counters that go into 16-bit file fields saturate instead of wrapping.
int16_t abr_sat16(int64_t v);
int16_t abr_sets_averaged16(int32_t Z);              // 2Z
int16_t abr_seconds16(int64_t elapsed_ms);          // nearest second
