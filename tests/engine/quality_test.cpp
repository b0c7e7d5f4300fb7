// The quality measures and stop rules: a hand-computed pair, an independent double-precision
// recomputation over a noisy run, the multi-point positions, Scor with and without a template,
// the guarded divisions, the events and rules, the stop-point averages, the histories and the
// texts of the quality lines and the termination summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/abr_core.h"
#include "engine/abr_fixture.h"
#include "engine/quality.h"

using abr_test::Bench;
using abr_test::SetData;
using abr_test::small_context;

namespace {

using Sweeps = std::vector<std::vector<std::vector<int>>>;

// One pair on channel A (B silent): first set f = 1..8, second set 2f; sp = 3 where the first
// set's sweeps hold 1 and 3 and the second's 3 and 5.
void hand_pair(Bench& b) {
    const std::vector<int> zero(8, 0);
    // Channel A's sweeps sum to f = 1..8 in the first set and to 2f in the second, while B stays
    // zero; each trace holds the value at sp = 3 for each sweep.
    const Sweeps first = {{{1, 1, 1, 1, 1, 1, 1, 1}, zero}, {{0, 1, 2, 3, 4, 5, 6, 7}, zero}};
    const Sweeps second = {{{1, 2, 3, 3, 5, 6, 7, 8}, zero}, {{1, 2, 3, 5, 5, 6, 7, 8}, zero}};
    const SetData f = abr_test::set_from_sweeps(first, 8, 3);
    const SetData s = abr_test::set_from_sweeps(second, 8, 3);
    // The pair count Z only reaches 1 once the second set arrives, and its time, 80 ms, is the one
    // the events record.
    abr_take_set(b.ctx, b.st, f.view(), 40);
    abr_take_set(b.ctx, b.st, s.view(), 80);
}

AbrContext hand_context() {
    AbrContext c = small_context();
    // sp = 3 matches the index the traces were built at; mask 1 uses only A, so B's measures stay
    // zero.
    c.single_point = 3;
    c.channel_mask = 1;
    c.pqm = QM_SCOR;
    c.aqm = QM_REPR;
    return c;
}

TEST(QualityMeasures, HandComputedPair) {
    // W = 2, 2W = 4, t = 4. Average 3f/4, half-difference -f/4; var(f) = 5.25.
    // C = 9/16 * 5.25, J = 5.25 / 16, SNR = 9. Gsum = 12, Gsq = 44, l = (44*4 - 144)/16 = 2,
    // Fsp = C / l * t. Fmp at sp: v = 12, b = 144 / 16 = 9, Fmp = C / 9. Repr 100, Scor = Fmp.
    Bench b(hand_context());
    hand_pair(b);
    ASSERT_EQ(b.st.Z, 1);
    const QmState& q = b.st.qm;
    const double C = 9.0 / 16.0 * 5.25;
    EXPECT_NEAR(q.qm[0][QM_FSP], C / 2.0 * 4.0, 1e-5);
    EXPECT_NEAR(q.qm[0][QM_SNR], 9.0, 1e-5);
    EXPECT_NEAR(q.qm[0][QM_REPR], 100.0, 1e-4);
    EXPECT_NEAR(q.qm[0][QM_FMP], C / 9.0, 1e-6);
    EXPECT_NEAR(q.qm[0][QM_SCOR], C / 9.0, 1e-6);
    // Gain term in dB from amplifier gain 100 and AD sensitivity 9400 scaled by 1e-6, that is 20
    // log10(0.94), subtracted from each noise level.
    const double G = 20.0 * std::log10(100.0 * 9400.0 * 1e-6);
    // The single-point level uses l / t = 2 / 4.
    EXPECT_NEAR(q.nsp[0], 10.0 * std::log10(2.0 / 4.0) - G, 1e-4);
    EXPECT_NEAR(q.nmn[0], 10.0 * std::log10(9.0) - G, 1e-4);   // from the multi-point estimate
    EXPECT_EQ(q.noise_source, QM_NOISE_MULTI_POINT);
    EXPECT_EQ(q.points_used, 8);
    // Stored values: Repr limited to 99.9; channel B not in use stays 0.
    EXPECT_FLOAT_EQ(q.alt[0], 99.9f);
    EXPECT_NEAR(q.prim[0], C / 9.0, 1e-6);
    EXPECT_EQ(q.alt[1], 0.0f);
    // Histories, L = 8 / 8 = 1: altA, NspA, altB, NspB, primA, NmnA, primB, NmnB.
    ASSERT_EQ(q.history_length, 1);
    // Repr 100 is stored as 3200; primary entries are the measure times 100 and noise entries the
    // level times 10, each truncated toward zero.
    const int16_t want[8] = {3200, static_cast<int16_t>(std::trunc(10.0 * q.nsp[0])), 0, 0,
                             static_cast<int16_t>(std::trunc(100.0 * C / 9.0)),
                             static_cast<int16_t>(std::trunc(10.0 * q.nmn[0])), 0, 0};
    for (int k = 0; k < 8; k++) EXPECT_EQ(b.history[static_cast<size_t>(k)], want[k]) << k;
    // Repr >= 60 and >= 90 on A at Min_Sets 1: events 2 and 4, with the pair's time.
    EXPECT_EQ(q.event_mask, (1u << QM_EV_ALT1_A) | (1u << QM_EV_ALT2_A));
    EXPECT_EQ(q.events[QM_EV_ALT1_A].time_ms, 80);
    // sets_averaged counts both sets of the one pair (2Z) and sets_acquired every set taken.
    EXPECT_EQ(q.events[QM_EV_ALT1_A].sets_averaged, 2);
    EXPECT_EQ(q.events[QM_EV_ALT1_A].sets_acquired, 2);
}

TEST(QualityMeasures, SignedAdSensitivityGivesTheSameNoiseLevels) {
    Bench plus(hand_context());
    hand_pair(plus);
    AbrContext neg = hand_context();
    neg.ad_sensitivity = -9400.0f;              // as a played-back file carries it
    Bench minus(neg);
    hand_pair(minus);
    EXPECT_FLOAT_EQ(minus.st.qm.nsp[0], plus.st.qm.nsp[0]);
    EXPECT_FLOAT_EQ(minus.st.qm.nmn[0], plus.st.qm.nmn[0]);
    // NaN compares false, so this also fails if the signed sensitivity turned the gain term into a
    // NaN.
    EXPECT_GT(minus.st.qm.nsp[0], -100.0f);
}

TEST(QualityMeasures, HistoryEntryStaysAtTheLastSlot) {
    AbrContext ctx = hand_context();
    ctx.make_template = true;                   // L = 8 * 3 / 8 = 3
    Bench b(ctx);
    // The Bench keeps its sums between calls, so five calls make pairs 1 to 5 of one run.
    for (int k = 0; k < 5; k++) hand_pair(b);
    ASSERT_EQ(b.st.qm.history_length, 3);
    // Pairs 1-3 fill entries 0-2, pairs 4 and 5 overwrite entry 2; the noise history of A
    // (array 1) moves as the single-point noise falls.
    EXPECT_NE(b.history[3 + 0], 0);
    // Array k starts at k * L, so NspA occupies entries 3 to 5 and entry 5 holds the latest level.
    EXPECT_EQ(b.history[3 + 2], static_cast<int16_t>(std::trunc(10.0 * b.st.qm.nsp[0])));
    EXPECT_EQ(b.history[0 * 3 + 2], 3200);     // altA, Repr limited to 32 before x 100
    EXPECT_EQ(b.history[7 * 3 + 2], 0);        // NmnB: channel B not in use
}

// Sums a damaged sweep file can deliver (a NaN, an infinity, the largest floats) make measures
// that are not numbers: the stored measures stay in their range and the histories hold 0 for a
// value that is not a number, never a conversion out of range.
TEST(QualityMeasures, DamagedSumsKeepTheStoredMeasuresAndHistoriesInRange) {
    // Just below the largest float, so its square is already beyond the float range.
    const float big = 3.4e38f;
    struct Case {
        const char* what;
        float value;              // put into the first set's channel A at every other point
    } cases[] = {
        {"NaN", NAN}, {"infinity", INFINITY}, {"minus infinity", -INFINITY}, {"largest float", big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AbrContext ctx = hand_context();
        // Both channels are in use, so channel B, whose sums are undamaged, is checked alongside
        // A.
        ctx.channel_mask = 3;
        ctx.pqm = QM_FMP;
        ctx.aqm = QM_FSP;
        Bench b(ctx);
        const std::vector<int> zero(8, 0);
        const Sweeps sweeps = {{{1, 2, 3, 4, 5, 6, 7, 8}, {1, 1, 2, 3, 5, 8, 13, 21}},
                               {{2, 2, 3, 3, 5, 5, 7, 7}, {3, 1, 4, 1, 5, 9, 2, 6}}};
        SetData f = abr_test::set_from_sweeps(sweeps, 8, 3);
        // The second set comes from the same sweeps and stays undamaged, so A's measures compare
        // damaged against intact sums.
        const SetData s = abr_test::set_from_sweeps(sweeps, 8, 3);
        // Overwrites channel A at points 0, 2, 4 and 6, all inside the whole-sweep window.
        for (size_t i = 0; i < 8; i += 2) f.values[i] = c.value;
        abr_take_set(b.ctx, b.st, f.view(), 40);
        abr_take_set(b.ctx, b.st, s.view(), 80);
        ASSERT_EQ(b.st.Z, 1);
        const QmState& q = b.st.qm;
        for (int ch = 0; ch < 2; ch++) {
            for (float m : {q.alt[ch], q.prim[ch]}) {
                EXPECT_GE(m, 0.0f) << ch;             // false for NaN too
                EXPECT_LE(m, 99.9f) << ch;
            }
        }
        ASSERT_EQ(q.history_length, 1);
        // The noise levels of channel A are stored at 1 (single point) and 5 (multi-point).
        const float noise[2] = {q.nsp[0], q.nmn[0]};
        // With L = 1 array k sits at index k: 1 is NspA and 5 is NmnA.
        const int slot[2] = {1, 5};
        for (int k = 0; k < 2; k++) {
            const int16_t h = b.history[size_t(slot[k])];
            if (std::isnan(noise[k])) EXPECT_EQ(h, 0) << slot[k];
            else EXPECT_EQ(h, int16_t(std::trunc(10.0 * std::clamp(double(noise[k]), -320.0, 320.0)))) << slot[k];
        }
        // Entries 0, 2, 4 and 6 are the alternate and primary values, never beyond 3200 in
        // magnitude.
        for (int k : {0, 2, 4, 6}) EXPECT_LE(std::abs(int(b.history[size_t(k)])), 3200) << k;
    }
}

// The formulas written out in double precision over the same sets, kept apart from the code.
struct Reference {
    // Sweep points, sweeps per set, window [a, e), single point and number of multi-point
    // positions, copied from the context.
    int N, s, a, e, sp, K;
    // Weighted running sums of the first and of the second sets of the pairs, per channel.
    std::vector<double> S1[2], S2[2];
    // W adds w * s once per pair, the weighted sweep count of one side, so 2W covers both; gsum
    // and gsq accumulate the single-point value and its per-sweep squares.
    double W[2] = {0, 0}, gsum[2] = {0, 0}, gsq[2] = {0, 0};
    // Per-position sums of the weighted multi-point values and of their squares.
    std::vector<double> R1[2], R2[2];
    int Z = 0;
    double fsp[2], snr[2], repr[2], fmp[2], nsp[2], nmn[2];

    Reference(const AbrContext& c) : N(c.geometry.points), s(c.geometry.sweeps), a(c.window_start), e(c.window_end),
                                     sp(c.single_point), K(c.nmp) {
        for (int k = 0; k < 2; k++) {
            S1[k].assign(N, 0.0);
            S2[k].assign(N, 0.0);
            R1[k].assign(K, 0.0);
            R2[k].assign(K, 0.0);
        }
    }
    // Population variance over [a, e): it divides by the count, not by the count minus one.
    static double var(const std::vector<double>& x, int a, int e) {
        double m = 0, q = 0;
        for (int i = a; i < e; i++) m += x[i];
        m /= (e - a);
        for (int i = a; i < e; i++) q += (x[i] - m) * (x[i] - m);
        return q / (e - a);
    }
    void pair(const SetData& f, const SetData& c, double G) {
        Z++;
        for (int ch = 0; ch < 2; ch++) {
            std::vector<double> fx(N), cx(N), diff(N);
            for (int i = 0; i < N; i++) {
                fx[i] = f.values[ch * N + i];
                cx[i] = c.values[ch * N + i];
                diff[i] = fx[i] - cx[i];
            }
            // The weight is the reciprocal of the variance of the pair's difference in the window,
            // so noisier pairs count less.
            const double w = 1.0 / var(diff, a, e);          // VAR weighting
            double sq = 0;
            // Squares of each sweep's sample at sp from both sets' traces, which keep 128 samples
            // per channel.
            for (int j = 0; j < s; j++) {
                sq += std::pow(f.trace[ch * 128 + j], 2) + std::pow(c.trace[ch * 128 + j], 2);
            }
            gsum[ch] += (fx[sp] + cx[sp]) * w;
            // The squares take w squared, as the square of a w-weighted value would.
            gsq[ch] += sq * w * w;
            for (int i = 0; i < N; i++) {
                S1[ch][i] += fx[i] * w;
                S2[ch][i] += cx[i] * w;
            }
            W[ch] += w * s;
            // t counts every sweep so far, 2 Z s; with Z = 3 and s = 8 that is 48.
            const double t = 2.0 * Z * s, W2 = 2 * W[ch];
            std::vector<double> avg(N), half(N);
            for (int i = 0; i < N; i++) {
                // The average of the two sides estimates the response; half their difference keeps
                // only noise.
                avg[i] = (S1[ch][i] + S2[ch][i]) / W2;
                half[i] = (S1[ch][i] - S2[ch][i]) / W2;
            }
            const double C = var(avg, a, e), J = var(half, a, e);
            // Spread of the single-point samples: t times the weighted sum of squares minus the
            // square of the weighted sum, over (2W) squared.
            const double l = (gsq[ch] * t - gsum[ch] * gsum[ch]) / (W2 * W2);
            fsp[ch] = C / l * t;
            snr[ch] = C / J;
            nsp[ch] = 10 * std::log10(l / t) - G;
            double m1 = 0, m2 = 0, c12 = 0, v1 = 0, v2 = 0;
            for (int i = a; i < e; i++) { m1 += S1[ch][i]; m2 += S2[ch][i]; }
            m1 /= (e - a);
            m2 /= (e - a);
            for (int i = a; i < e; i++) {
                c12 += (S1[ch][i] - m1) * (S2[ch][i] - m2);
                v1 += (S1[ch][i] - m1) * (S1[ch][i] - m1);
                v2 += (S2[ch][i] - m2) * (S2[ch][i] - m2);
            }
            // Repr is the Pearson correlation of the two sides' sums over the window, in percent.
            repr[ch] = 100.0 * c12 / std::sqrt(v1 * v2);
            // Positions are D/2 + D j with D = N / K; with N = 64 and K = 5, D = 12 and the
            // positions are 6, 18, 30, 42 and 54.
            const int D = N / K;
            double qsum = 0;
            for (int j = 0; j < K; j++) {
                const int i = D / 2 + D * j;
                const double v = (fx[i] + cx[i]) * w;
                R1[ch][j] += v;
                R2[ch][j] += v * v;
                // Mean-of-squares term per position; from the second pair on the squared mean is
                // subtracted, which leaves a variance.
                qsum += R2[ch][j] * Z / (W2 * W2) - (Z >= 2 ? std::pow(R1[ch][j] / W2, 2) : 0.0);
            }
            // A negative result from rounding is clamped to zero, and dividing by Z turns the
            // per-pair spread into the noise of the average.
            const double bnoise = std::max(0.0, qsum / K) / Z;
            fmp[ch] = C / bnoise;
            nmn[ch] = 10 * std::log10(bnoise) - G;
        }
    }
};

TEST(QualityMeasures, AgreeWithAnIndependentDoublePrecisionComputation) {
    AbrContext ctx = small_context();
    ctx.geometry.points = 64;
    ctx.geometry.sweeps = 8;
    ctx.window_start = 10;
    ctx.window_end = 50;
    ctx.single_point = 30;
    ctx.weighting = ABR_WT_VAR;
    ctx.pqm = QM_FMP;
    ctx.aqm = QM_REPR;
    ctx.nmp = 5;
    // Min_Sets far above the 10 pairs taken here, so no quality event or stop can act during the
    // comparison.
    ctx.min_sets = 1000;
    Bench b(ctx);
    Reference ref(ctx);
    std::vector<double> resp[2] = {std::vector<double>(64), std::vector<double>(64)};
    for (int i = 0; i < 64; i++) {
        // A carries a sine of amplitude 15; B a Gaussian peak of 40 centred on the single point
        // 30.
        resp[0][i] = 15.0 * std::sin(i * 0.25);
        resp[1][i] = 40.0 * std::exp(-std::pow((i - 30) / 6.0, 2));
    }
    // A fixed seed keeps the noise, and so the compared values, the same on every run.
    std::mt19937 rng(11);
    const double G = 20.0 * std::log10(100.0 * 9400.0 * 1e-6);
    for (int k = 0; k < 10; k++) {
        // Noise that changes from pair to pair, so the weights differ.
        const double sd = 20.0 + 15.0 * (k % 3);
        const SetData f = abr_test::noisy_set(rng, ctx, resp, sd);
        const SetData c = abr_test::noisy_set(rng, ctx, resp, sd);
        abr_take_set(b.ctx, b.st, f.view(), 0);
        abr_take_set(b.ctx, b.st, c.view(), 0);
        ref.pair(f, c, G);
        const QmState& q = b.st.qm;
        for (int ch = 0; ch < 2; ch++) {
            SCOPED_TRACE("pair " + std::to_string(k + 1) + " channel " + std::to_string(ch));
            // A relative tolerance of 1e-4 allows for float accumulation in the engine against
            // double precision here; 1e-6 covers values near zero.
            EXPECT_NEAR(q.qm[ch][QM_FSP], ref.fsp[ch], 1e-4 * std::fabs(ref.fsp[ch]) + 1e-6);
            EXPECT_NEAR(q.qm[ch][QM_SNR], ref.snr[ch], 1e-4 * std::fabs(ref.snr[ch]) + 1e-6);
            EXPECT_NEAR(q.qm[ch][QM_REPR], ref.repr[ch], 1e-3);
            EXPECT_NEAR(q.qm[ch][QM_FMP], ref.fmp[ch], 1e-4 * std::fabs(ref.fmp[ch]) + 1e-6);
            EXPECT_NEAR(q.nsp[ch], ref.nsp[ch], 1e-3);
            EXPECT_NEAR(q.nmn[ch], ref.nmn[ch], 1e-3);
        }
    }
    EXPECT_GT(b.st.qm.qm[1][QM_FMP], b.st.qm.qm[0][QM_FMP]);   // the peaked response stands out
}

TEST(QualityMeasures, MultiPointPositions) {
    // values[i] = i in both sets of A: each point adds 2i to R1.
    struct Case { int points, nmp, sp; std::vector<int> want_i; };
    const Case cases[] = {
        {8, 1, 5, {5}},                               // one point: the single-point index
        {1024, 31, 500, {16, 49, 82, 115}},           // D = 33, D/2 + D j (first four)
    };
    for (const Case& c : cases) {
        AbrContext ctx = small_context();
        ctx.geometry.points = c.points;
        ctx.window_end = c.points;
        ctx.single_point = c.sp;
        ctx.nmp = c.nmp;
        ctx.channel_mask = 1;
        Bench b(ctx);
        std::vector<float> a(static_cast<size_t>(c.points));
        for (int i = 0; i < c.points; i++) a[static_cast<size_t>(i)] = static_cast<float>(i);
        SetData s;
        s.values = a;
        s.values.resize(2 * a.size(), 0.0f);
        s.extremes = {0, 0, 0, 0};
        s.trace.assign(256, 0);
        // The same set taken twice forms one pair.
        abr_take_set(b.ctx, b.st, s.view(), 0);
        abr_take_set(b.ctx, b.st, s.view(), 0);
        for (size_t j = 0; j < c.want_i.size(); j++)
            EXPECT_EQ(b.st.qm.r1[0][j], 2.0 * c.want_i[j]) << c.nmp << " point " << j;
        if (c.nmp == 31) {
            // The last of the 31 positions: 16 + 33 * 30 = 1006.
            EXPECT_EQ(b.st.qm.r1[0][30], 2.0 * (16 + 33 * 30));
            // Slot 31 lies past nmp and stays zero.
            EXPECT_EQ(b.st.qm.r1[0][31], 0.0);
        } else {
            // Only slot 0 is used when nmp is 1.
            EXPECT_EQ(b.st.qm.r1[0][1], 0.0);
        }
    }
}

TEST(QualityMeasures, ScorWithTemplateIsNearZeroAndWithReplicationFollowsFmp) {
    for (bool replication : {false, true}) {
        AbrContext ctx = small_context();
        ctx.geometry.points = 64;
        ctx.geometry.sweeps = 8;
        ctx.window_start = 8;
        ctx.window_end = 56;
        ctx.single_point = 32;
        ctx.channel_mask = 1;
        ctx.pqm = QM_SCOR;
        ctx.nmp = 8;
        ctx.correlate_replication = replication;
        Bench b(ctx);
        std::vector<double> resp[2] = {std::vector<double>(64), std::vector<double>(64, 0.0)};
        for (int i = 0; i < 64; i++) resp[0][i] = 60.0 * std::sin(i * 0.3);
        std::mt19937 rng(5);
        // Sixteen sets make eight pairs of a sine of amplitude 60 in noise of deviation 10.
        for (int k = 0; k < 16; k++) abr_take_set(b.ctx, b.st, abr_test::noisy_set(rng, ctx, resp, 10.0).view(), 0);
        const float fmp = b.st.qm.qm[0][QM_FMP];
        const float scor = b.st.qm.qm[0][QM_SCOR];
        // Fmp must exceed 1, so the ratio checks below measure a response that stands out.
        ASSERT_GT(fmp, 1.0f);
        if (replication) {
            // Scor is Fmp scaled by a correlation of at most 1, here above 0.9.
            EXPECT_GT(scor, 0.9f * fmp);
            EXPECT_LE(scor, fmp);
        } else {
            // No template exists: the correlation is taken as 1e-9.
            EXPECT_LT(std::fabs(scor), 1e-3f);
            EXPECT_NEAR(scor, 1e-9 * fmp, 1e-12 * fmp);
        }
    }
}

TEST(QualityMeasures, FlatWindowGivesFmpZeroNotOneOverNoise) {
    // The window [0, 8) is flat; the second multi-point position (12) lies outside it and holds a
    // little noise, so b is small and 1 / b would be far over VR2.
    AbrContext ctx = small_context();
    ctx.geometry.points = 16;
    ctx.window_end = 8;
    ctx.single_point = 4;
    // With N = 16 and nmp = 2, D = 8, so the positions are 4, inside the flat window, and 12.
    ctx.nmp = 2;
    ctx.pqm = QM_FMP;
    ctx.pqm_stop = 2;                           // VR2 on A
    ctx.channel_mask = 1;
    Bench b(ctx);
    std::vector<float> a(16, 0.0f);
    // At Z = 1 with w = 1 and 2W = 4, position 12 gives v = 2 and 4 / 16 = 0.25 while position 4
    // gives 0, so b = 0.125 and 1 / b = 8, above VR2 = 3.
    a[12] = 1.0f;
    SetData s;
    s.values = a;
    s.values.resize(32, 0.0f);
    s.extremes = {0, 0, 0, 0};
    s.trace.assign(256, 0);
    abr_take_set(b.ctx, b.st, s.view(), 0);
    const AbrSetResult r = abr_take_set(b.ctx, b.st, s.view(), 0);
    // C is zero over the flat window, so Fmp must read 0.
    EXPECT_EQ(b.st.qm.qm[0][QM_FMP], 0.0f);
    EXPECT_EQ(b.st.qm.event_mask & (1u << QM_EV_PRIM2_A), 0u);
    EXPECT_EQ(r.stop_reason, QM_GO_ON);
}

TEST(QualityRules, VR2OnBStopsAtMinSetsAndFspBeforeItOnlyShows) {
    AbrContext ctx = small_context();
    ctx.geometry.points = 64;
    ctx.geometry.sweeps = 8;
    ctx.window_start = 10;
    ctx.window_end = 50;
    ctx.single_point = 30;
    ctx.pqm = QM_FSP;
    ctx.aqm = QM_SNR;
    ctx.pqm_stop = 4;                           // VR2 on B
    // The VR2 event on B may only fire from the third pair on.
    ctx.min_sets = 3;
    Bench b(ctx);
    std::vector<double> resp[2] = {std::vector<double>(64, 0.0), std::vector<double>(64)};
    for (int i = 0; i < 64; i++) resp[1][i] = 40.0 * std::sin(i * 0.2);
    std::mt19937 rng(3);
    int stopped_at = 0;
    for (int k = 0; k < 20 && !stopped_at; k++) {
        const AbrSetResult r = abr_take_set(b.ctx, b.st, abr_test::noisy_set(rng, ctx, resp, 20.0).view(),
                                            1000 * (k + 1));
        // Only sets that complete a pair update the measures.
        if (r.outcome != ABR_PAIR_ADDED) continue;
        if (b.st.Z < 3) {
            // Computed and shown, but no quality event before Min_Sets.
            EXPECT_GT(b.st.qm.prim[ABR_CH_B], ctx.vr2) << "pair " << b.st.Z;
            EXPECT_EQ(b.st.qm.event_mask, 0u);
            char lines[3][kSummaryLineMax];
            quality_lines(qm_quality_summary(b.ctx, b.st.qm), lines);
            char want[16];
            // Expected text of B's value in the first quality line, with no star because no event
            // is set yet.
            std::snprintf(want, sizeof want, "B=%4.1f  ", b.st.qm.prim[ABR_CH_B]);
            EXPECT_NE(std::string(lines[0]).find(want), std::string::npos) << lines[0];
            EXPECT_EQ(r.stop_reason, QM_GO_ON);
        }
        // Records the pair count at the first stop, which also ends the loop.
        if (r.stop_reason != QM_GO_ON) stopped_at = b.st.Z;
    }
    EXPECT_EQ(stopped_at, 3);
    EXPECT_EQ(stop_reason(b.ctx, b.st), QM_STOP_VR2_B);
    EXPECT_STREQ(stop_reason_text(QM_STOP_VR2_B), "with VR2 on B");
    EXPECT_TRUE(b.st.qm.event_mask & (1u << QM_EV_PRIM2_B));
    EXPECT_EQ(b.st.qm.events[QM_EV_PRIM2_B].time_ms, 6000);
    EXPECT_EQ(b.st.qm.events[QM_EV_PRIM2_B].sets_averaged, 6);

    // An event keeps its first time and values however the test goes on.
    const QmEventRecord first = b.st.qm.events[QM_EV_PRIM2_B];
    // Six further sets, three more pairs, all at 99000 ms.
    for (int k = 0; k < 6; k++)
        abr_take_set(b.ctx, b.st, abr_test::noisy_set(rng, ctx, resp, 20.0).view(), 99000);
    // A direct stop_event on an event that is already set leaves its record untouched.
    stop_event(b.st, QM_EV_PRIM2_B, 123456);
    EXPECT_EQ(b.st.qm.events[QM_EV_PRIM2_B].time_ms, first.time_ms);
    EXPECT_EQ(b.st.qm.events[QM_EV_PRIM2_B].prim[1], first.prim[1]);
    EXPECT_EQ(b.st.qm.events[QM_EV_PRIM2_B].sets_averaged, 6);
}

TEST(QualityRules, StopReasonTable) {
    struct Case { uint16_t mask; bool ok_stop; int pqm_stop; int want; };
    // Bits used: 0 operator O.K., 1 max sweeps, 6 quit, 7 and 8 VR1 on A and B, 9 and 10 VR2 on A
    // and B, 2 to 5 the alternates.
    auto bit = [](int k) { return static_cast<uint16_t>(1u << k); };
    // pqm_stop 1 to 4 picks the one primary event that stops the test; quit outranks max sweeps,
    // and max sweeps outranks the operator O.K.
    const Case cases[] = {
        {0, true, 4, QM_GO_ON},
        {static_cast<uint16_t>(bit(6) | bit(1)), false, 0, QM_STOP_QUIT},
        {static_cast<uint16_t>(bit(1) | bit(0)), true, 0, QM_STOP_MAX_SWEEPS},
        {bit(0), true, 0, QM_STOP_OPERATOR_OK},
        {bit(0), false, 0, QM_GO_ON},               // accept without OK_Stop only records
        {bit(7), false, 1, QM_STOP_VR1_A},
        {bit(7), false, 2, QM_GO_ON},
        {bit(9), false, 2, QM_STOP_VR2_A},
        {bit(8), false, 3, QM_STOP_VR1_B},
        {bit(10), false, 4, QM_STOP_VR2_B},
        {static_cast<uint16_t>(bit(2) | bit(3) | bit(4) | bit(5)), true, 4, QM_GO_ON},   // alternate: records only
    };
    for (const Case& c : cases) {
        AbrContext ctx = small_context();
        ctx.ok_stop = c.ok_stop;
        ctx.pqm_stop = c.pqm_stop;
        // Only the event mask is set, so the reason comes from the mask and the context alone.
        AbrState st{};
        st.qm.event_mask = c.mask;
        EXPECT_EQ(stop_reason(ctx, st), c.want) << "mask " << c.mask << " rule " << c.pqm_stop;
    }
}

TEST(QualityRules, StopPointAveragesOnceScaledAndSumsUntouched) {
    AbrContext ctx = hand_context();
    // VAR weighting gives each hand pair w = 1 / 5.25, so the scaling below is checked with a
    // weight other than 1.
    ctx.weighting = ABR_WT_VAR;
    ctx.channel_mask = 3;
    struct Case { bool accept; int event; bool make_template; int want; };
    const Case cases[] = {
        {false, -1, false, 0},
        {false, QM_EV_PRIM2_A, false, 1},
        {false, QM_EV_PRIM2_B, false, 2},
        {true, QM_EV_PRIM2_A, false, 3},
        {true, QM_EV_PRIM2_A, true, 0},             // Make_Template: never
    };
    for (const Case& c : cases) {
        AbrContext k = ctx;
        k.make_template = c.make_template;
        Bench b(k);
        hand_pair(b);
        // Two identical pairs give Z = 2.
        hand_pair(b);
        // Clears the events the pairs raised themselves, so only the case's own accept or event
        // counts.
        b.st.qm.event_mask = 0;
        if (c.accept) abr_operator_accept(b.st, 1);
        if (c.event >= 0) stop_event(b.st, c.event, 2);
        const std::vector<float> before = b.sum1[0];
        std::vector<float> out[4];
        float* outp[4];
        for (int j = 0; j < 4; j++) {
            // Filled with -1 so that an output left unwritten would show.
            out[j].assign(8, -1.0f);
            outp[j] = out[j].data();
        }
        EXPECT_EQ(qm_stop_point(b.ctx, b.st, outp), c.want);
        EXPECT_EQ(b.st.qm.stop_point_flag, c.want);
        EXPECT_EQ(b.sum1[0], before);
        if (!c.want) continue;
        EXPECT_EQ(b.st.qm.stop_point_pairs, 2);
        // W = 2 pairs * 2 sweeps / 5.25, so d = 1 / 5.25.
        const double d = b.st.W[0] / (2.0 * 2.0);   // W / (Z s)
        EXPECT_NEAR(out[0][5], b.sum1[0][5] / d, 1e-4);
        EXPECT_NEAR(out[1][5], b.sum2[0][5] / d, 1e-4);
        EXPECT_EQ(qm_stop_point(b.ctx, b.st, outp), 0);   // taken once
        EXPECT_EQ(b.st.qm.stop_point_flag, c.want);
    }
}

TEST(QualityText, QualityLines) {
    AbrContext ctx = small_context();
    ctx.pqm = QM_FSP;
    ctx.aqm = QM_REPR;
    AbrState st{};
    qm_start(ctx, st);
    QmState& q = st.qm;
    // The Repr thresholds are repr1 and repr2 times 100.
    EXPECT_FLOAT_EQ(q.t1a, 60.0f);
    EXPECT_FLOAT_EQ(q.t2a, 90.0f);
    q.prim[0] = 3.5f;
    q.prim[1] = 12.3f;
    q.alt[0] = 95.4f;
    q.alt[1] = 40.0f;
    // PRIM1 on A, PRIM2 on B and both alternate events on A, so every kind of star appears.
    q.event_mask = (1u << QM_EV_PRIM1_A) | (1u << QM_EV_PRIM2_B) | (1u << QM_EV_ALT1_A) |
                   (1u << QM_EV_ALT2_A);
    q.nsp[0] = -8.0f;
    q.nsp[1] = -9.6f;
    q.nmn[0] = -12.3f;
    // 400 lies beyond the displayed range and shows as 320.
    q.nmn[1] = 400.0f;
    q.noise_source = QM_NOISE_MULTI_POINT;
    char lines[3][kSummaryLineMax];
    quality_lines(qm_quality_summary(ctx, q), lines);
    // A star right after a value marks its VR1 event and one in the next column its VR2 event; C
    // lists VR1 and VR2.
    EXPECT_STREQ(lines[0], "Fsp:   A= 3.5*   B=12.3 *  C= 2.0, 3.0  ");
    EXPECT_STREQ(lines[1], "Repr:  A= 95%**  B= 40%    C= 60%, 90%  ");
    // Levels are rounded, so -12.3 shows as -12.
    EXPECT_STREQ(lines[2], "Nbb:  -12  320 dBuV");
    q.noise_source = QM_NOISE_HALF_DIFFERENCE;
    quality_lines(qm_quality_summary(ctx, q), lines);
    EXPECT_STREQ(lines[2], "Nav:  -12  320 dBuV");
    // first_track 2 switches the line to the single-point levels, with -9.6 rounding to -10.
    ctx.first_track = 2;
    quality_lines(qm_quality_summary(ctx, q), lines);
    EXPECT_STREQ(lines[2], "Nsp:   -8  -10 dBuV");
    q.noise_source = QM_NOISE_NONE;
    // With no noise source the unit reads dBV.
    quality_lines(qm_quality_summary(ctx, q), lines);
    EXPECT_STREQ(lines[2], "Nsp:   -8  -10 dBV ");
}

TEST(QualityText, TerminationSummary) {
    // Millisecond times appear in whole seconds, rounded: 12400 as 12 and 61600 as 62.
    const int32_t operator_ok_ms = 12400, max_sweeps_ms = 61600;
    struct Case { int reason; uint16_t mask; const char* l0; const char* l1; const char* l2; };
    // Mask bit 0 is the operator O.K. and bit 1 max sweeps; reasons outside the table, such as 42,
    // read as unknown.
    const Case cases[] = {
        {QM_STOP_VR2_B, 0, "Terminated with VR2 on B.", "- No oper. O.K.", "- Not max. sweeps"},
        {QM_STOP_MAX_SWEEPS, 3, "Terminated because max. sweeps reached.", "+ Oper. O.K. at 12 s",
         "+ Max. sweeps at 62 s"},
        {QM_GO_ON, 0, "Terminated for unknown reason.", "- No oper. O.K.", "- Not max. sweeps"},
        {42, 0, "Terminated for unknown reason.", "- No oper. O.K.", "- Not max. sweeps"},
    };
    for (const Case& c : cases) {
        char s[3][kSummaryLineMax];
        termination_lines(c.reason, c.mask, operator_ok_ms, max_sweeps_ms, s);
        EXPECT_STREQ(s[0], c.l0);
        EXPECT_STREQ(s[1], c.l1);
        EXPECT_STREQ(s[2], c.l2);
    }
}

TEST(QualityText, AverageLevelAndItsFloor) {
    AbrContext ctx = small_context();
    Bench b(ctx);
    // Alternating plus and minus 1 gives mean 0 and standard deviation 1.
    for (int i = 0; i < 8; i++) b.sum1[0][static_cast<size_t>(i)] = i % 2 ? -1.0f : 1.0f;
    // Standard deviation 1 over 2 x AD MP 2e-5 = 1.88 at x = 1.
    EXPECT_NEAR(average_level(b.ctx, b.st, 1.0), 20.0 * std::log10(1.0 / 1.88), 1e-9);
    // At x = 0 the result is the floor value.
    EXPECT_EQ(average_level(b.ctx, b.st, 0.0), QM_LEVEL_FLOOR_DB);
    for (float& v : b.sum1[0]) v = 5.0f;        // flat: no level
    EXPECT_EQ(average_level(b.ctx, b.st, 1.0), QM_LEVEL_FLOOR_DB);
}

}  // namespace
