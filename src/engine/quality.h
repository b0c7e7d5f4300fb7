// engine/quality.h -- the quality measures of an ABR test (Fsp, Scor, Repr, SNR, Fmp), their
// residual-noise estimates, the eight per-pair histories, the stop events and the stop rule, the
// stop-point averages, and the texts that show them. Pure computation over the test state of
// engine/abr_types.h: the caller owns the state, the history buffer and every output buffer, and
// passes the elapsed time in; nothing here reads a clock, draws or keeps a global.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/abr_types.h"
#include "engine/summary.h"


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

// What the three quality lines of the message panel show now (engine/summary.h turns it into the
// texts, for the test's screen and for a loaded recording alike).
QualitySummary qm_quality_summary(const AbrContext& ctx, const QmState& q);

// The level of the average at the end of a test, dB (re 20 uPa at the probe microphone): over all
// N samples of channel A, the standard deviation of sum1 + sum2 divided by 2 x AD MP 2e-5, x = s*k
// sweeps averaged per sub-average. A flat or empty average and x <= 0 give the floor.
constexpr double QM_LEVEL_FLOOR_DB = -400.0;
double average_level(const AbrContext& ctx, const AbrState& st, double x);

