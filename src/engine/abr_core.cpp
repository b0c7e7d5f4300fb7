// engine/abr_core.cpp -- one set and one set pair of an ABR test: artifact check, first-set hold,
// weights, accumulation, the keys' effects on the state and the division by the weights.
#include "engine/abr_core.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "config/amp_gain.h"
#include "config/settings.h"
#include "engine/artifact_check.h"
#include "engine/quality.h"

namespace {

int32_t clamp32(int64_t v, int32_t lo, int32_t hi) {
    return static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v);
}

// Nearest sample, halves away from zero; far out-of-range times are limited before the cast.
int64_t nearest_sample(double ms, int32_t rate_hz) {
    const double x = std::round(ms * 0.001 * rate_hz);
    if (!(x > -1e9)) return -1000000000LL;
    if (x > 1e9) return 1000000000LL;
    return static_cast<int64_t>(x);
}

bool in_use(const AbrContext& ctx, int c) { return (ctx.channel_mask >> c) & 1; }

// Variance over the window [a, e) of x[i] - y[i] * ys (y may be null): mean of squares minus the
// squared mean. Returns 0 for an empty window, so the caller's "not positive" rule applies.
double window_var_diff(const float* x, const float* y, float ys, int32_t a, int32_t e) {
    const int32_t n = e - a;
    if (n <= 0) return 0.0;
    double s1 = 0.0, s2 = 0.0;
    for (int32_t i = a; i < e; i++) {
        const double v = static_cast<double>(x[i]) - (y ? static_cast<double>(y[i] * ys) : 0.0);
        s1 += v;
        s2 += v * v;
    }
    const double m = s1 / n;
    return s2 / n - m * m;
}

// Sum of squares of the single-point values of channel c in the trace block, made to stand for
// s sweeps: the block holds one value per summed segment, at most 128 of them. With more segments
// than that, the squares of the 128 there are are scaled up to s (the noise is stationary over a
// set, so their mean square is that of the whole set); with the skip flag's extra segment, they
// are scaled down to s, as the set's values are.
float single_point_squares(const int16_t* trace, int c, int32_t summed, int32_t s) {
    if (!trace || summed <= 0) return 0.0f;
    const int32_t m = summed < ABR_TRACE_LENGTH ? summed : ABR_TRACE_LENGTH;
    double q = 0.0;
    for (int32_t j = 0; j < m; j++) {
        const double t = trace[c * ABR_TRACE_LENGTH + j];
        q += t * t;
    }
    return static_cast<float>(q * s / m);
}

}  // namespace

int abr_context_check(AbrContext* ctx) {
    if (ctx->geometry.points < 1 || ctx->geometry.sweeps < 1 || ctx->max_pairs < 1) return -1;
    const int32_t N = ctx->geometry.points;
    ctx->window_start = clamp32(ctx->window_start, 0, N);
    ctx->window_end = clamp32(ctx->window_end, ctx->window_start, N);
    // sp indexes the set: one past the end would read beyond it.
    ctx->single_point = clamp32(ctx->single_point, 0, N - 1);
    ctx->nmp = clamp32(ctx->nmp, 1, QM_MAX_MP_POINTS - 1);
    ctx->ad_sensitivity = std::fabs(ctx->ad_sensitivity);
    ctx->threshold = clamp32(ctx->threshold, 0, ARTIFACT_T_MAX);
    return 0;
}

AbrContext abr_context_from_settings(const Settings& s, const SweepGeometry& g) {
    AbrContext c{};
    c.geometry = g;
    const int64_t a = nearest_sample(s.Time1, g.rate_hz);
    const int64_t e = nearest_sample(s.Time2, g.rate_hz);
    c.window_start = clamp32(a, 0, g.points > 0 ? g.points : 0);
    c.window_end = clamp32(e, 0, g.points > 0 ? g.points : 0);
    if (c.window_end < c.window_start) c.window_end = c.window_start;
    const int32_t mid = (c.window_start + c.window_end) / 2;
    c.single_point = mid < 0 ? 0 : mid;
    c.threshold = artifact_threshold_counts(s.limit, s.AD_sensitivity);
    c.weighting = s.Wt_Av.index;
    c.pqm = s.PQM.index;
    c.aqm = s.AQM.index;
    c.reject_mode = s.Reject_Mode.index;
    c.channel_mask = s.EP_channel & 3;
    c.max_pairs = s.sets;
    c.min_sets = s.Min_Sets;
    c.vr1 = s.VR1;
    c.vr2 = s.VR2;
    c.repr1 = s.repr1;
    c.repr2 = s.repr2;
    c.nmp = s.Nmp;
    c.make_template = s.Make_Template != 0;
    c.correlate_replication = s.correlate_with.index == 1;
    c.ok_stop = s.OK_Stop.index == 1;
    c.pqm_stop = s.PQM_Stop.index;
    c.first_track = s.first_track.index;
    c.amp_gain = settings_amp_gain(s);
    c.ad_sensitivity = std::fabs(s.AD_sensitivity);
    c.mp_sensitivity = s.MP_sensitivity;
    abr_context_check(&c);
    return c;
}

void abr_state_reset(const AbrContext& ctx, AbrState& st) {
    const AbrStores keep = st.store;
    st = AbrState{};
    st.store = keep;
    const size_t n = ctx.geometry.points > 0 ? static_cast<size_t>(ctx.geometry.points) : 0;
    for (int c = 0; c < 2; c++) {
        if (st.store.sum1[c]) std::memset(st.store.sum1[c], 0, n * sizeof(float));
        if (st.store.sum2[c]) std::memset(st.store.sum2[c], 0, n * sizeof(float));
        if (st.store.first[c]) std::memset(st.store.first[c], 0, n * sizeof(float));
    }
    st.U = ctx.max_pairs;
    qm_start(ctx, st);
}

float abr_pair_weight(const AbrContext& ctx, const AbrState& st, int c, const float* cur,
                      float cur_scale) {
    if (!in_use(ctx, c)) return 1.0f;
    double v = 1.0;
    switch (ctx.weighting) {
    case ABR_WT_RMS:
    case ABR_WT_VAR:
        v = window_var_diff(st.store.first[c], cur, cur_scale, ctx.window_start, ctx.window_end);
        break;
    case ABR_WT_SPVAR:
    case ABR_WT_SPRMS: {
        const double two_s = 2.0 * ctx.geometry.sweeps;
        const double s1 = static_cast<double>(st.spv[0][c]) + st.spv[1][c];
        const double s2 = static_cast<double>(st.sq[0][c]) + st.sq[1][c];
        v = (s2 - s1 * s1 / two_s) / two_s;
        break;
    }
    default:
        return 1.0f;
    }
    if (!(v > 0.0)) v = 1.0;
    if (ctx.weighting == ABR_WT_RMS || ctx.weighting == ABR_WT_SPRMS) v = std::sqrt(v);
    return static_cast<float>(1.0 / v);
}

AbrSetResult abr_take_set(const AbrContext& ctx, AbrState& st, const AbrSet& set,
                          int32_t elapsed_ms) {
    AbrSetResult r{};
    const int32_t N = ctx.geometry.points;
    const int32_t s = ctx.geometry.sweeps;
    const int32_t summed = set.summed > 0 ? set.summed : s;
    // The adapter adds the skip flag's leading segment into the sums too: a set of s + 1
    // segments is brought back to s sweeps here, so the average divides by what was summed and
    // a continuous tone or chirp reads its true level. 1 exactly in the usual case.
    const float scale = summed == s ? 1.0f : static_cast<float>(static_cast<double>(s) / summed);

    ArtifactSet check{};
    check.mode = ctx.reject_mode;
    check.channels = ctx.channel_mask;
    check.threshold = ctx.threshold;
    check.sweeps = summed;
    check.values = set.values;
    check.points = N;
    check.window_start = ctx.window_start;
    check.window_end = ctx.window_end;
    check.extremes = set.extremes;
    check.calibrating = false;
    check.paused = st.paused;
    const ArtifactVerdict verdict = artifact_check(check);
    if (verdict.measured) st.peak = verdict.peak;
    r.peak_measured = verdict.measured;
    r.peak = st.peak;
    if (!st.paused) st.n_acq++;
    if (verdict.reject || !set.values || set.damaged) {
        r.outcome = ABR_SET_REJECTED;
        r.stop_reason = stop_reason(ctx, st);
        return r;
    }

    const float* cur[2] = {set.values, set.values + N};
    const float* raw = set.raw ? set.raw : set.values;
    const int h = st.half ? 1 : 0;
    for (int c = 0; c < 2; c++) {
        st.spv[h][c] = raw[c * N + ctx.single_point] * scale;
        st.sq[h][c] = single_point_squares(set.trace, c, summed, s);
    }
    if (!st.half) {
        for (int c = 0; c < 2; c++)
            for (int32_t i = 0; i < N; i++) st.store.first[c][i] = cur[c][i] * scale;
        st.half = true;
        r.outcome = ABR_SET_HELD;
        r.stop_reason = stop_reason(ctx, st);
        return r;
    }

    for (int c = 0; c < 2; c++) st.w[c] = abr_pair_weight(ctx, st, c, cur[c], scale);
    for (int c = 0; c < 2; c++) {
        const float w = st.w[c];
        float* s1 = st.store.sum1[c];
        float* s2 = st.store.sum2[c];
        const float* f = st.store.first[c];
        for (int32_t i = 0; i < N; i++) {
            s1[i] += f[i] * w;
            s2[i] += (cur[c][i] * scale) * w;
        }
        st.W[c] += w * static_cast<float>(s);
    }
    st.Z = ctx.max_pairs - st.U + 1;
    qm_update(ctx, st, cur, scale, elapsed_ms);
    r.first_pair = st.Z == 1;
    st.U--;
    st.half = false;
    r.outcome = ABR_PAIR_ADDED;
    r.stop_reason = stop_reason(ctx, st);
    return r;
}

void abr_operator_accept(AbrState& st, int32_t elapsed_ms) {
    stop_event(st, QM_EV_OPERATOR_OK, elapsed_ms);
    st.accepted_by_operator = true;
}

void abr_operator_quit(AbrState& st, int32_t elapsed_ms) {
    stop_event(st, QM_EV_OPERATOR_QUIT, elapsed_ms);
}

void abr_run_on(AbrContext* ctx, AbrState& st) {
    ctx->max_pairs = ABR_RUN_ON_PAIRS;
    st.U = ABR_RUN_ON_PAIRS - st.Z;
}

void abr_restart(const AbrContext& ctx, AbrState& st) {
    const bool paused = st.paused;
    const int32_t restarts = st.restarts;
    abr_state_reset(ctx, st);
    st.paused = paused;
    st.restarts = restarts + 1;
}

float abr_limit_move(AbrContext* ctx, const AbrState& st, int move, int32_t start_threshold) {
    if (!artifact_limit_move(move, &ctx->threshold, st.peak, start_threshold)) return -1.0f;
    return artifact_limit_mv(ctx->threshold, ctx->ad_sensitivity);
}

int32_t abr_finish_sums(const AbrContext& ctx, AbrState& st) {
    const int32_t k = st.Z;
    if (k <= 0) return 0;
    const float sk = static_cast<float>(ctx.geometry.sweeps) * static_cast<float>(k);
    if (ctx.weighting != ABR_WT_NO && st.W[ABR_CH_A] > 0.0f && st.W[ABR_CH_B] > 0.0f) {
        for (int c = 0; c < 2; c++) {
            const float d = st.W[c] / sk;
            for (int32_t i = 0; i < ctx.geometry.points; i++) {
                st.store.sum1[c][i] /= d;
                st.store.sum2[c][i] /= d;
            }
        }
    }
    st.W[ABR_CH_A] = st.W[ABR_CH_B] = sk;
    return k;
}
