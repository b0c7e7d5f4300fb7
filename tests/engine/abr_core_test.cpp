// The ABR test's set-by-set computation: the context from the settings, the artifact check in the
// test, first-set hold and pair accumulation, the weights, the working pair limit and the keys,
// the reset, the end-of-test division, saturating counters and determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "config/settings.h"
#include "engine/abr_core.h"
#include "engine/abr_fixture.h"
#include "engine/artifact_check.h"
#include "engine/quality.h"

using abr_test::Bench;
using abr_test::SetData;
using abr_test::small_context;

namespace {

// A set whose every sweep is `per_sweep` (channel A, then B), s sweeps, trace at sp.
SetData constant_set(const AbrContext& ctx, const std::vector<int>& a, const std::vector<int>& b) {
    std::vector<std::vector<std::vector<int>>> sw(static_cast<size_t>(ctx.geometry.sweeps), {a, b});
    return abr_test::set_from_sweeps(sw, ctx.geometry.points, ctx.single_point);
}

// A set given directly by its summed values (sweep structure not needed), no trace.
SetData summed_set(const std::vector<float>& a, const std::vector<float>& b) {
    SetData d;
    d.values = a;
    d.values.insert(d.values.end(), b.begin(), b.end());
    d.extremes = {0, 0, 0, 0};
    d.trace.assign(2 * ABR_TRACE_LENGTH, 0);
    return d;
}

class AbrContextFromSettings : public ::testing::Test {
protected:
    void SetUp() override { settings_defaults(); }
    void TearDown() override { settings_defaults(); }
};

TEST_F(AbrContextFromSettings, WindowSinglePointAndThreshold) {
    struct Case { float t1, t2; int n; int a, e, sp; };
    const Case cases[] = {
        {4.0f, 14.0f, 1024, 128, 448, 288},       // the defaults at 32000 Hz
        {100.0f, 100.0f, 1024, 1024, 1024, 1023}, // both past the sweep: sp stays inside it
        {5.0f, 5.0f, 1024, 160, 160, 160},        // an empty window
        {-3.0f, 2.0f, 1024, 0, 64, 32},
        {10.0f, 4.0f, 1024, 320, 320, 320},       // a reversed window is empty, not negative
    };
    for (const Case& c : cases) {
        g_settings.Time1 = c.t1;
        g_settings.Time2 = c.t2;
        const AbrContext ctx = abr_context_from_settings(g_settings, SweepGeometry{c.n, 32000, 20, 2});
        EXPECT_EQ(ctx.window_start, c.a) << c.t1 << " " << c.t2;
        EXPECT_EQ(ctx.window_end, c.e) << c.t1 << " " << c.t2;
        EXPECT_EQ(ctx.single_point, c.sp) << c.t1 << " " << c.t2;
    }
    const AbrContext ctx = abr_context_from_settings(g_settings, SweepGeometry{1024, 32000, 20, 2});
    EXPECT_EQ(ctx.threshold, 14100);            // trunc(1500 * 0.001 * 9400)
    EXPECT_FLOAT_EQ(ctx.amp_gain, 150.0f);      // EPA_AGN "150"
    EXPECT_EQ(ctx.max_pairs, 100);
    EXPECT_EQ(ctx.geometry.sweeps, 20);
}

TEST_F(AbrContextFromSettings, ThresholdsOfTheMeasures) {
    // Repr: repr1 and repr2 times 100 (60 % and 90 % by default); the others VR1 and VR2.
    g_settings.PQM.index = QM_REPR;
    g_settings.AQM.index = QM_FSP;
    Bench b(abr_context_from_settings(g_settings, SweepGeometry{1024, 32000, 20, 2}));
    EXPECT_FLOAT_EQ(b.st.qm.t1p, 60.0f);
    EXPECT_FLOAT_EQ(b.st.qm.t2p, 90.0f);
    EXPECT_FLOAT_EQ(b.st.qm.t1a, 2.0f);
    EXPECT_FLOAT_EQ(b.st.qm.t2a, 3.0f);
    EXPECT_EQ(b.st.qm.history_length, 1024 * 3 / 8);   // Make_Template is on by default
}

TEST_F(AbrContextFromSettings, SignedSweepFileSensitivityIsUsedAsAMagnitude) {
    g_settings.AD_sensitivity = -8302.3f;       // a play-back file's signed A/D scale
    AbrContext ctx = abr_context_from_settings(g_settings, SweepGeometry{1024, 32000, 20, 2});
    EXPECT_FLOAT_EQ(ctx.ad_sensitivity, 8302.3f);
    EXPECT_EQ(ctx.threshold, 12453);            // trunc(1500 * 0.001 * 8302.3), not negative
    Bench b(ctx);
    const float limit = abr_limit_move(&b.ctx, b.st, ARTIFACT_MOVE_UP, ctx.threshold);
    EXPECT_NEAR(limit, (12453 + ARTIFACT_T_STEP) * 1000.0 / 8302.3, 1e-2);

    // A context filled from a sweep file by hand is brought into range the same way.
    AbrContext hand = small_context();
    hand.ad_sensitivity = -8302.3f;
    hand.single_point = 8;                       // (a + e) / 2 limited to N only
    ASSERT_EQ(abr_context_check(&hand), 0);
    EXPECT_FLOAT_EQ(hand.ad_sensitivity, 8302.3f);
    EXPECT_EQ(hand.single_point, 7);
    // No test without points, sweeps or pairs.
    for (int field = 0; field < 3; field++) {
        AbrContext none = small_context();
        (field == 0 ? none.geometry.points : field == 1 ? none.geometry.sweeps : none.max_pairs) = 0;
        EXPECT_EQ(abr_context_check(&none), -1) << field;
    }
}

TEST(AbrSets, OneSetPairStopsWithMaxSweeps) {
    AbrContext ctx = small_context();
    ctx.max_pairs = 1;                          // `sets` = 1
    Bench b(ctx);
    const SetData s = constant_set(ctx, {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0, 0, 0});
    AbrSetResult r = abr_take_set(b.ctx, b.st, s.view(), 100);
    EXPECT_EQ(r.outcome, ABR_SET_HELD);
    EXPECT_EQ(r.stop_reason, QM_GO_ON);
    r = abr_take_set(b.ctx, b.st, s.view(), 200);
    EXPECT_EQ(r.outcome, ABR_PAIR_ADDED);
    EXPECT_TRUE(r.first_pair);
    EXPECT_EQ(r.stop_reason, QM_STOP_MAX_SWEEPS);
    EXPECT_STREQ(stop_reason_text(r.stop_reason), "because max. sweeps reached");
    EXPECT_EQ(b.st.Z, 1);
    EXPECT_EQ(b.st.U, 0);
    EXPECT_EQ(b.st.qm.events[QM_EV_MAX_SWEEPS].time_ms, 200);
}

// Feeds pairs of the same set until the test stops or `limit` pairs went in; returns Z.
int32_t run_pairs(Bench& b, const SetData& s, int32_t limit) {
    for (int32_t k = 0; k < 2 * limit; k++)
        if (abr_take_set(b.ctx, b.st, s.view(), k).stop_reason != QM_GO_ON) break;
    return b.st.Z;
}

TEST_F(AbrContextFromSettings, MaxSweepsFollowsTheWorkingLimitNotTheSetting) {
    g_settings.sets = 100;
    g_settings.size = 8;
    AbrContext ctx = abr_context_from_settings(g_settings, SweepGeometry{8, 32000, 2, 2});
    ctx.max_pairs = 3;                          // a list entry of 3 pairs
    Bench b(ctx);
    const SetData s = constant_set(ctx, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(run_pairs(b, s, 50), 3);
    EXPECT_EQ(stop_reason(b.ctx, b.st), QM_STOP_MAX_SWEEPS);

    // "X" with `sets` 1: the test runs on past the setting.
    g_settings.sets = 1;
    ctx = abr_context_from_settings(g_settings, SweepGeometry{8, 32000, 2, 2});
    Bench x(ctx);
    abr_take_set(x.ctx, x.st, s.view(), 0);
    abr_run_on(&x.ctx, x.st);
    EXPECT_EQ(x.ctx.max_pairs, 32000);
    EXPECT_EQ(x.st.U, 32000);
    EXPECT_EQ(run_pairs(x, s, 5), 5);
    EXPECT_EQ(stop_reason(x.ctx, x.st), QM_GO_ON);
    EXPECT_EQ(x.st.U, 32000 - 5);
    // Run-on after some pairs keeps the count of pairs left consistent with Z.
    abr_run_on(&x.ctx, x.st);
    EXPECT_EQ(x.st.U, 32000 - 5);
}

TEST(AbrSets, NoWeightingGivesPlainSums) {
    AbrContext ctx = small_context();
    Bench b(ctx);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(-300, 300);
    std::vector<float> want1[2] = {std::vector<float>(8, 0.0f), std::vector<float>(8, 0.0f)};
    std::vector<float> want2[2] = {std::vector<float>(8, 0.0f), std::vector<float>(8, 0.0f)};
    for (int k = 0; k < 6; k++) {
        std::vector<float> a(8), bb(8);
        for (int i = 0; i < 8; i++) { a[i] = static_cast<float>(d(rng)); bb[i] = static_cast<float>(d(rng)); }
        const SetData s = summed_set(a, bb);
        abr_take_set(b.ctx, b.st, s.view(), k);
        for (int i = 0; i < 8; i++) {
            (k % 2 ? want2 : want1)[0][i] += a[i];
            (k % 2 ? want2 : want1)[1][i] += bb[i];
        }
    }
    EXPECT_EQ(b.st.Z, 3);
    for (int c = 0; c < 2; c++) {
        EXPECT_EQ(b.sum1[c], want1[c]);
        EXPECT_EQ(b.sum2[c], want2[c]);
        EXPECT_FLOAT_EQ(b.st.W[c], 6.0f);       // Z * s
    }
    EXPECT_EQ(abr_finish_sums(b.ctx, b.st), 3);
    for (int c = 0; c < 2; c++) EXPECT_EQ(b.sum1[c], want1[c]);   // left as plain sums
}

TEST(AbrWeights, HandComputedForEveryMode) {
    // Channel A: first - second = +2, -2, ... over the window (variance 4). At sp = 2 the sets
    // hold 8 (sweeps 1 and 7) and 6 (sweeps 2 and 4): S1 = 14, S2 = 1 + 49 + 4 + 16 = 70,
    // v_sp = (70 - 196 / 4) / 4 = 5.25.
    const std::vector<int> first_a = {3, 0, 1, 0, 3, 0, 3, 0};
    const std::vector<int> first_a2 = {3, 0, 7, 0, 3, 0, 3, 0};
    const std::vector<int> second_a = {2, 1, 2, 1, 2, 1, 2, 1};
    const std::vector<int> second_a2 = {2, 1, 4, 1, 2, 1, 2, 1};
    struct Case { int mode; float want; };
    const Case cases[] = {
        {ABR_WT_NO, 1.0f},
        {ABR_WT_RMS, 0.5f},
        {ABR_WT_VAR, 0.25f},
        {ABR_WT_SPVAR, static_cast<float>(1.0 / 5.25)},
        {ABR_WT_SPRMS, static_cast<float>(1.0 / std::sqrt(5.25))},
    };
    const std::vector<int> zero(8, 0);
    for (const Case& c : cases) {
        AbrContext ctx = small_context();
        ctx.weighting = c.mode;
        ctx.channel_mask = 1;
        Bench b(ctx);
        const SetData f = abr_test::set_from_sweeps({{first_a, zero}, {first_a2, zero}}, 8, 2);
        const SetData s = abr_test::set_from_sweeps({{second_a, zero}, {second_a2, zero}}, 8, 2);
        abr_take_set(b.ctx, b.st, f.view(), 0);
        abr_take_set(b.ctx, b.st, s.view(), 0);
        EXPECT_FLOAT_EQ(b.st.w[ABR_CH_A], c.want) << "mode " << c.mode;
        EXPECT_FLOAT_EQ(b.st.w[ABR_CH_B], 1.0f) << "channel not in use, mode " << c.mode;
        EXPECT_FLOAT_EQ(b.st.W[ABR_CH_A], c.want * 2.0f);
        EXPECT_FLOAT_EQ(b.sum1[ABR_CH_A][2], 8.0f * c.want);
        EXPECT_FLOAT_EQ(b.sum2[ABR_CH_A][2], 6.0f * c.want);
    }
}

TEST(AbrWeights, EmptyWindowGivesWeightOneAndMeasuresZero) {
    for (int mode : {ABR_WT_RMS, ABR_WT_VAR}) {
        AbrContext ctx = small_context();
        ctx.weighting = mode;
        ctx.window_start = ctx.window_end = 5;   // Time1 = Time2
        ctx.pqm = QM_REPR;
        ctx.aqm = QM_SCOR;
        Bench b(ctx);
        // Sweeps that differ at sp, so the single-point noise is positive.
        const SetData s1 = abr_test::set_from_sweeps(
            {{{1, 9, 2, 8, 3, 7, 4, 6}, {5, 5, 1, 1, 5, 5, 1, 1}},
             {{0, 3, 9, 3, 0, 3, 0, 3}, {2, 1, 7, 1, 2, 1, 2, 1}}}, 8, 2);
        const SetData s2 = abr_test::set_from_sweeps(
            {{{2, 1, 5, 1, 2, 1, 2, 1}, {0, 3, 0, 3, 0, 3, 0, 3}},
             {{4, 4, 0, 4, 4, 4, 4, 4}, {1, 2, 8, 2, 1, 2, 1, 2}}}, 8, 2);
        for (int k = 0; k < 3; k++) {
            abr_take_set(b.ctx, b.st, s1.view(), 0);
            abr_take_set(b.ctx, b.st, s2.view(), 0);
        }
        for (int c = 0; c < 2; c++) {
            EXPECT_FLOAT_EQ(b.st.w[c], 1.0f);
            for (int m = 0; m < QM_COUNT; m++) EXPECT_EQ(b.st.qm.qm[c][m], 0.0f) << c << " " << m;
            EXPECT_TRUE(std::isfinite(b.st.qm.nsp[c]));
            EXPECT_TRUE(std::isfinite(b.st.qm.nmn[c]));
            for (float v : b.sum1[c]) EXPECT_TRUE(std::isfinite(v));
        }
        EXPECT_EQ(stop_reason(b.ctx, b.st), QM_GO_ON);
    }
}

TEST(AbrArtifacts, MeanAcceptsExactlyTTimesSAndChecksOnlyTheWindow) {
    AbrContext ctx = small_context();
    ctx.reject_mode = REJECT_MEAN;
    ctx.threshold = 100;                          // L = T * s = 200
    ctx.window_start = 0;
    ctx.window_end = 4;
    struct Case { float a2, a6, b1; int channels; int want; };
    const Case cases[] = {
        {200.0f, 0.0f, 0.0f, 3, ABR_SET_HELD},    // equal to T * s: accepted
        {-200.0f, 0.0f, 0.0f, 3, ABR_SET_HELD},
        {201.0f, 0.0f, 0.0f, 3, ABR_SET_REJECTED},
        {0.0f, 30000.0f, 0.0f, 3, ABR_SET_HELD},  // outside the window
        {0.0f, 0.0f, -201.0f, 3, ABR_SET_REJECTED},
        {0.0f, 0.0f, -201.0f, 1, ABR_SET_HELD},   // channel B not in use
    };
    for (const Case& c : cases) {
        AbrContext k = ctx;
        k.channel_mask = c.channels;
        Bench b(k);
        std::vector<float> a(8, 0.0f), bb(8, 0.0f);
        a[2] = c.a2;
        a[6] = c.a6;
        bb[1] = c.b1;
        const SetData s = summed_set(a, bb);
        const AbrSetResult r = abr_take_set(b.ctx, b.st, s.view(), 0);
        EXPECT_EQ(r.outcome, c.want) << c.a2 << " " << c.a6 << " " << c.b1;
        EXPECT_EQ(b.st.n_acq, 1);
    }
}

TEST(AbrArtifacts, RawCountsChannelBAsItIsAndPauseRejectsUncounted) {
    AbrContext ctx = small_context();
    ctx.reject_mode = REJECT_RAW;
    ctx.threshold = 1000;
    Bench b(ctx);
    SetData s = summed_set(std::vector<float>(8, 1.0f), std::vector<float>(8, 1.0f));
    s.extremes = {500, -500, 900, -900};          // 256 x 900 would be far over T
    AbrSetResult r = abr_take_set(b.ctx, b.st, s.view(), 0);
    EXPECT_EQ(r.outcome, ABR_SET_HELD);
    EXPECT_FLOAT_EQ(r.peak, 900.0f);
    s.extremes = {500, -500, 900, -1001};
    r = abr_take_set(b.ctx, b.st, s.view(), 0);
    EXPECT_EQ(r.outcome, ABR_SET_REJECTED);
    EXPECT_EQ(b.st.n_acq, 2);

    b.st.paused = true;
    s.extremes = {0, 0, 0, 0};
    r = abr_take_set(b.ctx, b.st, s.view(), 0);
    EXPECT_EQ(r.outcome, ABR_SET_REJECTED);
    EXPECT_EQ(b.st.n_acq, 2);                     // not counted while paused
    EXPECT_TRUE(b.st.half);                       // the held set waits for the next one
}

TEST(AbrState, ResetClearsEveryItem) {
    AbrContext ctx = small_context();
    Bench b(ctx);
    const SetData s = constant_set(ctx, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1});
    for (int k = 0; k < 5; k++) abr_take_set(b.ctx, b.st, s.view(), k);   // ends with a held set
    abr_operator_accept(b.st, 10);
    b.st.paused = true;
    b.st.restarts = 2;
    b.st.peak = 1234.0f;
    ASSERT_TRUE(b.st.half);

    abr_state_reset(b.ctx, b.st);
    const AbrState& st = b.st;
    EXPECT_EQ(st.Z, 0);
    EXPECT_EQ(st.U, ctx.max_pairs);
    EXPECT_EQ(st.n_acq, 0);
    EXPECT_FALSE(st.half);
    EXPECT_EQ(st.peak, 0.0f);
    EXPECT_FALSE(st.paused);
    EXPECT_EQ(st.restarts, 0);
    EXPECT_FALSE(st.accepted_by_operator);
    EXPECT_EQ(st.qm.event_mask, 0);
    for (int c = 0; c < 2; c++) {
        EXPECT_EQ(st.W[c], 0.0f);
        EXPECT_EQ(st.w[c], 0.0f);
        EXPECT_EQ(st.qm.gsum[c], 0.0);
        EXPECT_EQ(st.qm.alt[c], 0.0f);
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(st.spv[k][c], 0.0f);
            EXPECT_EQ(st.sq[k][c], 0.0f);
        }
        for (int i = 0; i < 8; i++) {
            EXPECT_EQ(b.sum1[c][i], 0.0f);
            EXPECT_EQ(b.sum2[c][i], 0.0f);
            EXPECT_EQ(b.first[c][i], 0.0f);
        }
    }
    for (int16_t h : b.history) ASSERT_EQ(h, 0);
    // The next set starts a pair; it is not paired with the stale held one.
    EXPECT_EQ(abr_take_set(b.ctx, b.st, s.view(), 0).outcome, ABR_SET_HELD);
}

TEST(AbrState, RestartKeyStartsOverAndCounts) {
    AbrContext ctx = small_context();
    ctx.max_pairs = 4;
    Bench b(ctx);
    const SetData s = constant_set(ctx, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1});
    for (int k = 0; k < 5; k++) abr_take_set(b.ctx, b.st, s.view(), k);
    b.st.paused = true;
    abr_restart(b.ctx, b.st);
    EXPECT_EQ(b.st.restarts, 1);
    EXPECT_TRUE(b.st.paused);                     // the operator's pause stays as it was
    EXPECT_EQ(b.st.Z, 0);
    EXPECT_EQ(b.st.U, 4);
    EXPECT_EQ(b.st.n_acq, 0);
    EXPECT_FALSE(b.st.half);
    EXPECT_EQ(b.sum1[0], std::vector<float>(8, 0.0f));
    b.st.paused = false;
    abr_restart(b.ctx, b.st);
    EXPECT_EQ(b.st.restarts, 2);
    EXPECT_EQ(run_pairs(b, s, 10), 4);            // the full P again after the restart
}

TEST(AbrSets, SkippedSegmentIsDividedOut) {
    // With the skip flag the adapter sums s + 1 segments; the set is brought back to s sweeps.
    AbrContext ctx = small_context();
    ctx.geometry.sweeps = 4;
    ctx.weighting = ABR_WT_SPVAR;
    Bench b(ctx);
    std::vector<std::vector<std::vector<int>>> sw(5, {{10, 10, 10, 10, 10, 10, 10, 10},
                                                      {-6, -6, -6, -6, -6, -6, -6, -6}});
    SetData s = abr_test::set_from_sweeps(sw, 8, 2);
    ASSERT_EQ(s.summed, 5);
    EXPECT_EQ(abr_take_set(b.ctx, b.st, s.view(), 0).outcome, ABR_SET_HELD);
    EXPECT_FLOAT_EQ(b.first[0][3], 40.0f);        // 4 sweeps of 10, not 5
    EXPECT_FLOAT_EQ(b.first[1][0], -24.0f);
    EXPECT_FLOAT_EQ(b.st.spv[0][0], 40.0f);
    EXPECT_FLOAT_EQ(b.st.sq[0][0], 400.0f);       // 4 x 10^2
    abr_take_set(b.ctx, b.st, s.view(), 0);
    EXPECT_FLOAT_EQ(b.sum2[0][3] / b.st.w[0], 40.0f);
    EXPECT_FLOAT_EQ(b.st.W[0] / b.st.w[0], 4.0f);
}

TEST(AbrSets, MoreThan128SweepsScaleTheSinglePointSquares) {
    // 256 sweeps alternating +3 / -3 at sp: the trace holds the first 128, whose mean square (9)
    // stands for all 256. S1 = 0, S2 = 2 * 256 * 9, v_sp = S2 / 512 = 9.
    AbrContext ctx = small_context();
    ctx.geometry.sweeps = 256;
    ctx.weighting = ABR_WT_SPVAR;
    ctx.channel_mask = 1;
    Bench b(ctx);
    std::vector<std::vector<std::vector<int>>> sw;
    for (int k = 0; k < 256; k++) {
        const int v = k % 2 ? -3 : 3;
        sw.push_back({std::vector<int>(8, v), std::vector<int>(8, 0)});
    }
    const SetData s = abr_test::set_from_sweeps(sw, 8, 2);
    abr_take_set(b.ctx, b.st, s.view(), 0);
    EXPECT_FLOAT_EQ(b.st.sq[0][0], 256.0f * 9.0f);
    abr_take_set(b.ctx, b.st, s.view(), 0);
    EXPECT_FLOAT_EQ(b.st.w[0], 1.0f / 9.0f);
}

TEST(AbrSets, FinishDividesByTheWeights) {
    AbrContext ctx = small_context();
    ctx.weighting = ABR_WT_VAR;
    Bench b(ctx);
    EXPECT_EQ(abr_finish_sums(b.ctx, b.st), 0);    // nothing accepted: nothing to store
    // Pair 1: difference +-1 (var 1, w 1); pair 2: difference +-2 (var 4, w 1/4).
    const SetData p1a = summed_set({11, 9, 11, 9, 11, 9, 11, 9}, std::vector<float>(8, 3.0f));
    const SetData p1b = summed_set({10, 10, 10, 10, 10, 10, 10, 10}, {4, 2, 4, 2, 4, 2, 4, 2});
    const SetData p2a = summed_set({22, 18, 22, 18, 22, 18, 22, 18}, std::vector<float>(8, 3.0f));
    const SetData p2b = summed_set({20, 20, 20, 20, 20, 20, 20, 20}, {4, 2, 4, 2, 4, 2, 4, 2});
    for (const SetData* s : {&p1a, &p1b, &p2a, &p2b}) abr_take_set(b.ctx, b.st, s->view(), 0);
    ASSERT_EQ(b.st.Z, 2);
    EXPECT_EQ(abr_finish_sums(b.ctx, b.st), 2);
    // sum1 = k (11 * 1 + 22 / 4) / (1 + 1/4) = 2 * 16.5 / 1.25
    EXPECT_NEAR(b.sum1[0][0], 2.0 * 16.5 / 1.25, 1e-4);
    EXPECT_NEAR(b.sum2[0][0], 2.0 * 15.0 / 1.25, 1e-4);
    EXPECT_FLOAT_EQ(b.st.W[0], 4.0f);             // s k
    EXPECT_FLOAT_EQ(b.st.W[1], 4.0f);
}

TEST(AbrCounters, SaturateInsteadOfWrapping) {
    struct Case { int64_t in; int16_t want; };
    const Case cases[] = {{0, 0}, {32767, 32767}, {32768, 32767}, {40000, 32767},
                          {-40000, -32768}, {-5, -5}};
    for (const Case& c : cases) EXPECT_EQ(abr_sat16(c.in), c.want) << c.in;
    EXPECT_EQ(abr_sets_averaged16(16383), 32766);
    EXPECT_EQ(abr_sets_averaged16(20000), 32767);
    EXPECT_EQ(abr_seconds16(1499), 1);
    EXPECT_EQ(abr_seconds16(1500), 2);
    EXPECT_EQ(abr_seconds16(40000000), 32767);

    AbrContext ctx = small_context();
    Bench b(ctx);
    const SetData s = constant_set(ctx, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8});
    b.st.n_acq = 39998;                           // a long run-on test
    abr_take_set(b.ctx, b.st, s.view(), 0);
    abr_take_set(b.ctx, b.st, s.view(), 0);
    abr_operator_accept(b.st, 5);
    EXPECT_EQ(b.st.qm.events[QM_EV_OPERATOR_OK].sets_acquired, 32767);
    EXPECT_EQ(b.st.qm.events[QM_EV_OPERATOR_OK].sets_averaged, 2);
}

TEST(AbrLimitMoves, MoveTheThresholdWithinItsRange) {
    AbrContext ctx = small_context();
    ctx.threshold = 32000;
    Bench b(ctx);
    b.st.peak = 777.9f;
    EXPECT_NEAR(abr_limit_move(&b.ctx, b.st, ARTIFACT_MOVE_UP, 32000), 32767 * 1000.0 / 9400.0, 1e-2);
    EXPECT_EQ(b.ctx.threshold, 32767);            // capped, not wrapped in the file field
    abr_limit_move(&b.ctx, b.st, ARTIFACT_MOVE_TO_PEAK, 32000);
    EXPECT_EQ(b.ctx.threshold, 777);
    b.ctx.threshold = 1000;
    abr_limit_move(&b.ctx, b.st, ARTIFACT_MOVE_DOWN, 32000);
    EXPECT_EQ(b.ctx.threshold, 0);
    EXPECT_LT(abr_limit_move(&b.ctx, b.st, ARTIFACT_MOVE_NONE, 32000), 0.0f);
    EXPECT_EQ(b.ctx.threshold, 0);
}

// Everything a state holds after a run, as raw bytes of the sums and the scalar results.
std::vector<uint8_t> snapshot(const Bench& b) {
    std::vector<uint8_t> out;
    auto add = [&out](const void* p, size_t n) {
        const uint8_t* q = static_cast<const uint8_t*>(p);
        out.insert(out.end(), q, q + n);
    };
    for (int c = 0; c < 2; c++) {
        add(b.sum1[c].data(), b.sum1[c].size() * sizeof(float));
        add(b.sum2[c].data(), b.sum2[c].size() * sizeof(float));
    }
    add(b.st.W, sizeof b.st.W);
    add(b.st.qm.qm, sizeof b.st.qm.qm);
    add(b.st.qm.nmn, sizeof b.st.qm.nmn);
    add(b.st.qm.nsp, sizeof b.st.qm.nsp);
    add(b.history.data(), b.history.size() * sizeof(int16_t));
    return out;
}

TEST(AbrDeterminism, SameSetsGiveBitIdenticalSums) {
    AbrContext ctx = small_context();
    ctx.geometry.points = 256;
    ctx.geometry.sweeps = 20;
    ctx.window_start = 40;
    ctx.window_end = 200;
    ctx.single_point = 120;
    ctx.weighting = ABR_WT_VAR;
    ctx.pqm = QM_SCOR;
    ctx.aqm = QM_REPR;
    ctx.nmp = 31;
    ctx.reject_mode = REJECT_MEAN;
    ctx.threshold = 60;
    std::vector<double> resp[2] = {std::vector<double>(256), std::vector<double>(256)};
    for (int i = 0; i < 256; i++) resp[1][i] = 20.0 * std::sin(i * 0.1);
    std::mt19937 rng(2026);
    std::vector<SetData> sets;
    for (int k = 0; k < 30; k++) sets.push_back(abr_test::noisy_set(rng, ctx, resp, 40.0));

    // Live road: the sets as they come.
    Bench live(ctx);
    for (const SetData& s : sets) abr_take_set(live.ctx, live.st, s.view(), 0);
    // Play-back road: copies in other memory, another test's sets computed in between, other times.
    Bench playback(ctx);
    Bench other(ctx);
    std::mt19937 rng2(99);
    for (size_t k = 0; k < sets.size(); k++) {
        SetData copy = sets[k];
        abr_take_set(other.ctx, other.st, abr_test::noisy_set(rng2, ctx, resp, 10.0).view(), 0);
        abr_take_set(playback.ctx, playback.st, copy.view(), static_cast<int32_t>(1000 * k));
    }
    ASSERT_GT(live.st.Z, 5);
    EXPECT_EQ(live.st.Z, playback.st.Z);
    EXPECT_TRUE(snapshot(live) == snapshot(playback));
}

}  // namespace
