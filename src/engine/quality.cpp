// engine/quality.cpp -- the quality measures, histories, stop events and rules, the stop-point
// averages and the texts of the quality lines and the termination summary.
#include "engine/quality.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "signal/levels.h"


namespace {

bool in_use(const AbrContext& ctx, int c) { return (ctx.channel_mask >> c) & 1; }
// A measure is one the test uses when it is the primary or the alternative one.
bool measure_used(const AbrContext& ctx, int m) { return ctx.pqm == m || ctx.aqm == m; }

// NaN is no value in the range: it becomes lo, so nothing after this sees it.
double clampd(double v, double lo, double hi) { return !(v >= lo) ? lo : v > hi ? hi : v; }

// Window statistics of one or two series, in double precision.
struct Moments {
    // n is the sample count; then the sums of x and y, of their squares, and of their products.
    double n, sx, sy, sxx, syy, sxy;
};

Moments window_moments(const float* x, const float* y, int32_t a, int32_t e) {
    Moments m{};
    m.n = e - a;
    for (int32_t i = a; i < e; i++) {
        const double u = x[i], v = y[i];
        m.sx += u;
        m.sy += v;
        m.sxx += u * u;
        m.syy += v * v;
        m.sxy += u * v;
    }
    return m;
}

// Pearson correlation of the two series; ok is false when either variance is not positive.
double correlation(const Moments& m, bool* ok) {
    // Each sum of squares minus the squared sum over n is n times that variance; the factor n
    // cancels in the ratio below.
    const double vx = m.sxx - m.sx * m.sx / m.n;
    const double vy = m.syy - m.sy * m.sy / m.n;
    *ok = m.n > 0 && vx > 0.0 && vy > 0.0;
    if (!*ok) return 0.0;
    return (m.sxy - m.sx * m.sy / m.n) / std::sqrt(vx * vy);
}

// A measure that is not a number (sums of a damaged sweep file) is stored as 0, not converted.
int16_t measure16(double v) { return v == v ? static_cast<int16_t>(std::trunc(100.0 * clampd(v, -32.0, 32.0))) : 0; }
// Noise in dB is stored in tenths, clamped to ±320 so the value fits int16: -57.34 becomes -573.
// Measures are stored in hundredths within ±32.
int16_t noise16(double v) { return v == v ? static_cast<int16_t>(std::trunc(10.0 * clampd(v, -320.0, 320.0))) : 0; }

void store_histories(AbrState& st) {
    QmState& q = st.qm;
    if (!q.history || q.history_length <= 0 || st.Z < 1) return;
    const int32_t L = q.history_length;
    // Pair Z goes to slot Z-1. Once Z passes L, every later pair overwrites the last slot: with L
    // 128, pair 200 writes slot 127.
    const int32_t i = st.Z - 1 < L - 1 ? st.Z - 1 : L - 1;
    const int16_t v[QM_HISTORIES] = {
        measure16(q.alt[ABR_CH_A]), noise16(q.nsp[ABR_CH_A]),
        measure16(q.alt[ABR_CH_B]), noise16(q.nsp[ABR_CH_B]),
        measure16(q.prim[ABR_CH_A]), noise16(q.nmn[ABR_CH_A]),
        measure16(q.prim[ABR_CH_B]), noise16(q.nmn[ABR_CH_B]),
    };
    // History k occupies words k*L to k*L+L-1, in the order of v.
    for (int k = 0; k < QM_HISTORIES; k++) q.history[static_cast<size_t>(k) * L + i] = v[k];
}

void record_events(const AbrContext& ctx, AbrState& st, int32_t elapsed_ms) {
    const QmState& q = st.qm;
    // The working limit P: a list entry's pairs, or 32000 after the run-on key.
    if (st.Z >= ctx.max_pairs) stop_event(st, QM_EV_MAX_SWEEPS, elapsed_ms);
    // Below min_sets pairs no quality rule records an event.
    if (st.Z < ctx.min_sets) return;
    struct Rule { int event; int channel; bool primary; bool second; };
    static const Rule rules[] = {
        {QM_EV_ALT1_A, ABR_CH_A, false, false}, {QM_EV_ALT2_A, ABR_CH_A, false, true},
        {QM_EV_ALT1_B, ABR_CH_B, false, false}, {QM_EV_ALT2_B, ABR_CH_B, false, true},
        {QM_EV_PRIM1_A, ABR_CH_A, true, false}, {QM_EV_PRIM2_A, ABR_CH_A, true, true},
        {QM_EV_PRIM1_B, ABR_CH_B, true, false}, {QM_EV_PRIM2_B, ABR_CH_B, true, true},
    };
    for (const Rule& r : rules) {
        if (!in_use(ctx, r.channel)) continue;
        const float v = r.primary ? q.prim[r.channel] : q.alt[r.channel];
        const float t = r.primary ? (r.second ? q.t2p : q.t1p) : (r.second ? q.t2a : q.t1a);
        // A measure at or above its threshold records the event; stop_event keeps only the first
        // time each event fires.
        if (v >= t) stop_event(st, r.event, elapsed_ms);
    }
}

void thresholds(const AbrContext& ctx, int measure, float* t1, float* t2) {
    // Repr is computed in percent, so its thresholds are scaled from fractions: repr1 0.7 becomes
    // 70. Every other measure uses vr1 and vr2 as given.
    if (measure == QM_REPR) {
        *t1 = ctx.repr1 * 100.0f;
        *t2 = ctx.repr2 * 100.0f;
    } else {
        *t1 = ctx.vr1;
        *t2 = ctx.vr2;
    }
}

}  // namespace

void qm_start(const AbrContext& ctx, AbrState& st) {
    QmState& q = st.qm;
    // Zeroes every field before taking the buffer from the store. With no buffer the word count is
    // 0, so L becomes 0 and no history is kept.
    q = QmState{};
    q.history = st.store.history;
    q.history_words = st.store.history ? st.store.history_words : 0;
    thresholds(ctx, ctx.pqm, &q.t1p, &q.t2p);
    thresholds(ctx, ctx.aqm, &q.t1a, &q.t2a);
    const int64_t h = ctx.make_template ? 3 : 1;
    // For example, N 1024 gives L 128, or 384 with Make_Template. A buffer of 2000 words holds 250
    // per history and caps L there.
    int64_t L = ctx.geometry.points > 0 ? static_cast<int64_t>(ctx.geometry.points) * h / 8 : 0;
    const int64_t room = static_cast<int64_t>(q.history_words / QM_HISTORIES);
    if (L > room) L = room;
    q.history_length = static_cast<int32_t>(L);
    if (q.history && L > 0)
        std::memset(q.history, 0, static_cast<size_t>(L) * QM_HISTORIES * sizeof(int16_t));
}

void qm_update(const AbrContext& ctx, AbrState& st, const float* const cur[2], float cur_scale,
               int32_t elapsed_ms) {
    QmState& q = st.qm;
    const int32_t Z = st.Z;
    const int32_t a = ctx.window_start, e = ctx.window_end;
    const int32_t n = e - a;
    // t is the number of sweeps in both sub-averages together: Z pairs of two sets of s sweeps
    // each.
    const double t = 2.0 * Z * ctx.geometry.sweeps;
    // |AD|: a played-back file carries its A/D scale signed; the gain in dB wants its size.
    const double G = db20(static_cast<double>(ctx.amp_gain) * std::fabs(ctx.ad_sensitivity) * 1e-6);
    for (int c = 0; c < 2; c++) {
        if (!in_use(ctx, c)) continue;
        const float* S1 = st.store.sum1[c];
        const float* S2 = st.store.sum2[c];
        const double w = st.w[c];
        const double W2 = 2.0 * st.W[c];
        // The per-set sums and squares are accumulated before the window check, so a pair with an
        // empty window still counts toward later pairs.
        q.gsum[c] += (static_cast<double>(st.spv[0][c]) + st.spv[1][c]) * w;
        q.gsq[c] += (static_cast<double>(st.sq[0][c]) + st.sq[1][c]) * w * w;
        // An empty window (Time1 = Time2, or both past the sweep) leaves nothing to measure.
        if (n <= 0 || !(W2 > 0.0) || !(t > 0.0)) {
            // All measures of the channel read 0 for this pair, while its noise values keep the
            // previous pair's.
            for (float& v : q.qm[c]) v = 0.0f;
            continue;
        }
        q.points_used = n;

        // 1. Fsp, SNR and the noise values.
        const double l = (q.gsq[c] * t - q.gsum[c] * q.gsum[c]) / (W2 * W2);
        const Moments m = window_moments(S1, S2, a, e);
        // Average m_i = (S1+S2)/2W and half-difference d_i = (S1-S2)/2W: their variances from the
        // moments of S1 and S2.
        const double sm = (m.sx + m.sy), sd = (m.sx - m.sy);
        const double qm2 = m.sxx + m.syy + 2.0 * m.sxy, qd2 = m.sxx + m.syy - 2.0 * m.sxy;
        // C is the window variance of the average (S1+S2)/2W, and J the same for the
        // half-difference.
        const double C = (qm2 / n - (sm / n) * (sm / n)) / (W2 * W2);
        const double J = (qd2 / n - (sd / n) * (sd / n)) / (W2 * W2);
        q.qm[c][QM_FSP] = l > 0.0 ? static_cast<float>(C / l * t) : 0.0f;
        q.nsp[c] = static_cast<float>(db10(l / t) - G);
        q.nmn[c] = static_cast<float>(db10(J) - G);
        // SNR is the average's variance over the half-difference variance; J 0 gives 0 rather than
        // a division by zero.
        q.qm[c][QM_SNR] = J > 0.0 ? static_cast<float>(C / J) : 0.0f;
        q.noise_source = QM_NOISE_HALF_DIFFERENCE;

        // 2. Repr: the correlation of the sub-averages, percent.
        bool corr_ok = false;
        const double r = correlation(m, &corr_ok);
        if (measure_used(ctx, QM_REPR)) q.qm[c][QM_REPR] = static_cast<float>(100.0 * r);

        // 3. Fmp and Scor.
        if (measure_used(ctx, QM_SCOR) || measure_used(ctx, QM_FMP)) {
            const double c_var = C;          // var of (S1 + S2) / (2W)^2 = var of the average
            // K is clamped to 1..QM_MAX_MP_POINTS, which keeps j within the r1 and r2 arrays.
            const int32_t K = ctx.nmp < 1 ? 1 : ctx.nmp > QM_MAX_MP_POINTS ? QM_MAX_MP_POINTS : ctx.nmp;
            const int32_t D = K == 1 ? 0 : ctx.geometry.points / K;
            // The points lie N / K apart, centred in their intervals: N 1024 and K 8 give 64, 192,
            // ..., 960. One point uses single_point instead.
            const int32_t first_i = K == 1 ? ctx.single_point : D / 2;
            double qsum = 0.0;
            for (int32_t j = 0; j < K; j++) {
                int32_t i = first_i + D * j;
                // A point beyond the sweep is pulled back to the last sample.
                if (i >= ctx.geometry.points) i = ctx.geometry.points - 1;
                // The value at point i is first's sample plus the current set's sample scaled by
                // cur_scale, all times w. It accumulates across pairs in r1 and r2.
                const double v = (static_cast<double>(st.store.first[c][i]) +
                                  static_cast<double>(cur[c][i] * cur_scale)) * w;
                q.r1[c][j] += v;
                q.r2[c][j] += v * v;
                // From the second pair on, Z times the sum of squares minus the squared sum is Z^2
                // times the point's variance across pairs, here over (2W)^2. On the first pair the
                // raw second moment stands.
                double qj = q.r2[c][j] * Z / (W2 * W2);
                if (Z >= 2) qj -= (q.r1[c][j] / W2) * (q.r1[c][j] / W2);
                qsum += qj;
            }
            const double mean_q = qsum / K;
            // b is the mean over the K points, floored at 0 and divided by Z. Fmp is C over b, and
            // 0 when either is not positive.
            const double b = (mean_q > 0.0 ? mean_q : 0.0) / Z;
            // A flat window has no response to measure: Fmp 0, not 1 / b.
            const double fmp = c_var > 0.0 && b > 0.0 ? c_var / b : 0.0;
            q.qm[c][QM_FMP] = static_cast<float>(fmp);
            if (measure_used(ctx, QM_SCOR)) {
                // Without correlate_replication, or when the correlation had no variance to work
                // with, rho 1e-9 leaves Scor next to 0.
                const double rho = ctx.correlate_replication && corr_ok ? r : 1e-9;
                q.qm[c][QM_SCOR] = static_cast<float>(rho * fmp);
            }
            // When Fmp or Scor is in use, this noise replaces the half-difference value, and
            // noise_source records which one stands.
            q.nmn[c] = static_cast<float>(db10(b) - G);
            q.noise_source = QM_NOISE_MULTI_POINT;
        }
    }

    // 4. The stored measures, channels in use only.
    for (int c = 0; c < 2; c++) {
        if (!in_use(ctx, c)) continue;
        // The configured measures are picked from the channel's array and held within 0..99.9; a
        // NaN becomes 0.
        q.alt[c] = static_cast<float>(clampd(q.qm[c][ctx.aqm], 0.0, 99.9));
        q.prim[c] = static_cast<float>(clampd(q.qm[c][ctx.pqm], 0.0, 99.9));
    }
    // Histories and events read alt and prim, so they must run after these are set.
    store_histories(st);
    record_events(ctx, st, elapsed_ms);
}

void stop_event(AbrState& st, int k, int32_t elapsed_ms) {
    // The mask has 16 bits, so only k from 0 to QM_EV_DEVICE_LOST can record.
    if (k < 0 || k > QM_EV_DEVICE_LOST) return;
    QmState& q = st.qm;
    const uint16_t bit = static_cast<uint16_t>(1u << k);
    // Only the first call per event records; later calls return here, keeping the first time and
    // values.
    if (q.event_mask & bit) return;
    q.event_mask |= bit;
    // Events past the slots count in the mask only.
    if (k >= QM_EVENT_SLOTS) return;
    QmEventRecord& ev = q.events[k];
    ev.time_ms = elapsed_ms;
    ev.sets_averaged = abr_sets_averaged16(st.Z);
    ev.sets_acquired = abr_sat16(st.n_acq);
    ev.alt[0] = q.alt[0];
    ev.alt[1] = q.alt[1];
    ev.prim[0] = q.prim[0];
    ev.prim[1] = q.prim[1];
}

int stop_reason(const AbrContext& ctx, const AbrState& st) {
    return stop_reason_for(st.qm.event_mask, ctx.pqm_stop, ctx.ok_stop);
}

int qm_stop_point(const AbrContext& ctx, AbrState& st, float* const out[4]) {
    QmState& q = st.qm;
    // Taken at most once per test: a set flag makes every later call return 0.
    if (ctx.make_template || q.stop_point_flag != 0) return 0;
    int flag = 0;
    // Operator acceptance outranks the rules, and channel A's second primary threshold outranks
    // channel B's.
    if (st.accepted_by_operator) flag = 3;
    else if (q.event_mask & (1u << QM_EV_PRIM2_A)) flag = 1;
    else if (q.event_mask & (1u << QM_EV_PRIM2_B)) flag = 2;
    if (!flag) return 0;
    q.stop_point_flag = flag;
    q.stop_point_pairs = st.Z;
    float d[2] = {1.0f, 1.0f};
    const float zs = static_cast<float>(st.Z) * static_cast<float>(ctx.geometry.sweeps);
    // Only when both channels carry a positive weight do the divisors change. For example, Z 10, s
    // 100 and W 800 give d 0.8, so each sample is divided by 0.8.
    if (ctx.weighting != ABR_WT_NO && st.Z > 0 && st.W[ABR_CH_A] > 0.0f && st.W[ABR_CH_B] > 0.0f) {
        d[ABR_CH_A] = st.W[ABR_CH_A] / zs;
        d[ABR_CH_B] = st.W[ABR_CH_B] / zs;
    }
    const float* src[4] = {st.store.sum1[ABR_CH_A], st.store.sum2[ABR_CH_A],
                           st.store.sum1[ABR_CH_B], st.store.sum2[ABR_CH_B]};
    for (int k = 0; k < 4; k++) {
        // A null out array, out slot or sum skips that copy. The flag is still recorded and
        // returned.
        if (!out || !out[k] || !src[k]) continue;
        const float dk = d[k / 2];
        for (int32_t i = 0; i < ctx.geometry.points; i++) out[k][i] = src[k][i] / dk;
    }
    return flag;
}

QualitySummary qm_quality_summary(const AbrContext& ctx, const QmState& q) {
    QualitySummary out{};
    out.pqm = ctx.pqm;
    out.aqm = ctx.aqm;
    for (int c = 0; c < 2; c++) {
        out.prim[c] = q.prim[c];
        out.alt[c] = q.alt[c];
        out.nsp[c] = q.nsp[c];
        out.nmn[c] = q.nmn[c];
    }
    out.repr1 = ctx.repr1;
    out.repr2 = ctx.repr2;
    out.vr1 = ctx.vr1;
    out.vr2 = ctx.vr2;
    out.event_mask = q.event_mask;
    out.first_track = ctx.first_track;
    out.noise_code = q.noise_source;
    return out;
}

double average_level(const AbrContext& ctx, const AbrState& st, double x) {
    const float* s1 = st.store.sum1[ABR_CH_A];
    const float* s2 = st.store.sum2[ABR_CH_A];
    // The sign of AD is dropped; a zero sensitivity gives a zero scale.
    const double scale = 2.0 * x * std::fabs(ctx.ad_sensitivity) * ctx.mp_sensitivity * 2e-5;
    // x not above 0 (NaN included), a non-positive scale, missing sums or no points all give the
    // floor.
    if (!(x > 0.0) || !(scale > 0.0) || !s1 || !s2 || ctx.geometry.points <= 0) return QM_LEVEL_FLOOR_DB;
    double sv = 0.0, svv = 0.0;
    for (int32_t i = 0; i < ctx.geometry.points; i++) {
        const double v = static_cast<double>(s1[i]) + s2[i];
        sv += v;
        svv += v * v;
    }
    const double mean = sv / ctx.geometry.points;
    // This is the population variance of sum1 + sum2 over all N points; a negative value from
    // rounding counts as 0.
    const double var = svv / ctx.geometry.points - mean * mean;
    const double R = (var > 0.0 ? std::sqrt(var) : 0.0) / scale;
    const double level = db20(R);
    // Any level below the floor is raised to it.
    return level > QM_LEVEL_FLOOR_DB ? level : QM_LEVEL_FLOOR_DB;
}
