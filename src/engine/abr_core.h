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

#include "engine/abr_types.h"

struct Settings;

// The window, single point and threshold for N points at rate_hz from the settings: a and e the
// nearest samples of Time1 and Time2 limited to 0..N (e not below a), sp = (a + e) / 2 limited
// to 0..N-1, T from limit and |AD_sensitivity|. The caller runs no test when abr_context_check of
// the result fails (N or `sets` below 1).
AbrContext abr_context_from_settings(const Settings& s, const SweepGeometry& g);
// Brings a context whose fields were set by hand or from a sweep file into range: window limited
// to 0..N with e >= a, sp to 0..N-1, Nmp to 1..31, |AD|, T to 0..32767. Returns 0, or -1 (the
// context left as it was) when N, s or P is below 1: there is no test to run.
int abr_context_check(AbrContext* ctx);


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
