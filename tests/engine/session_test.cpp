// One test through the session: the filter rule decided once, the list entry's pair limit, the
// stop-point averages taken once and stored, and the finish that stores a complete file or
// nothing at all.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

#include "config/settings.h"
#include "engine/abr_fixture.h"
#include "engine/quality.h"
#include "engine/session.h"
#include "files/token_file.h"
#include "support/temp_dir.h"

namespace {

using abr_test::noisy_set;
using abr_test::SetData;

// Sixty-four points at 32000 Hz with 4 sweeps per set. The per-set text "4 swp/set" and the weight
// of 6 pairs (6 × 4 = 24) in the finish test follow from these numbers.
constexpr SweepGeometry kGeometry{64, 32000, 4, 2};

// A session of the default settings at kGeometry, started in stores of its own.
struct SessionRun {
    AbrSession ses{};
    // sums holds sum1 of A, sum1 of B, sum2 of A and sum2 of B, each n long, in that order (see
    // the pointers set below). first and raw hold two channels of n each.
    std::vector<float> sums, first, raw, stop;
    std::vector<int16_t> history;

    void start(const Settings& s) {
        // n comes from the geometry that abr_session_begin stored, so start must follow a
        // successful begin.
        const size_t n = size_t(ses.ctx.geometry.points);
        sums.assign(4 * n, 0.0f);
        first.assign(2 * n, 0.0f);
        raw.assign(2 * n, 0.0f);
        // Filled with -1 so that a test can see that no stop-point average has been written yet.
        stop.assign(4 * n, -1.0f);
        history.assign(49152, 0);
        AbrStores st{};
        for (int c = 0; c < 2; c++) {
            st.sum1[c] = sums.data() + size_t(c) * n;
            st.sum2[c] = sums.data() + size_t(2 + c) * n;
            st.first[c] = first.data() + size_t(c) * n;
        }
        st.history = history.data();
        st.history_words = history.size();
        // The four quarters of stop follow the same layout as sums, so stop[5] and sums[5] both
        // refer to sum 1 of A at point 5.
        float* const out[4] = {stop.data(), stop.data() + n, stop.data() + 2 * n, stop.data() + 3 * n};
        abr_session_start(&ses, s, st, raw.data(), out);
    }

    // Begins a test of `pairs` set pairs at kGeometry, starts it and opens its file "out.abr".
    void begin_with_file(const Settings& s, int32_t pairs) {
        ASSERT_EQ(abr_session_begin(&ses, s, kGeometry, pairs), ABR_PLAY_OK);
        start(s);
        // One value of 1.0 per point of the test's geometry, passed when the file is opened.
        const std::vector<float> probe(size_t(kGeometry.points), 1.0f);
        // The name is relative to the current directory. The file tests expect "out.abr" to appear
        // only once abr_session_store has run.
        ASSERT_EQ(abr_session_open_file(&ses, "out.abr", probe.data()), ABR_FILE_OK);
    }

    // Takes sets of a small response in noise until the stop rule ends the test; returns the
    // stop reason.
    int run_to_the_end(const Settings& s, int max_sets = 1000) {
        // A fixed seed keeps the noise the same on every run, so the stop reason and the pair
        // count are the same each time.
        std::mt19937 rng(7);
        std::vector<double> response[2];
        for (auto& r : response) r.assign(size_t(ses.ctx.geometry.points), 0.0);
        // Points 10 to 19 of channel B carry 40.0 under noise of 30.0. Channel A has no response.
        for (int i = 10; i < 20; i++) response[ABR_CH_B][size_t(i)] = 40.0;
        int reason = QM_GO_ON;
        // The loop stops at the first check that gives anything other than QM_GO_ON, or after
        // max_sets sets.
        for (int k = 0; k < max_sets && reason == QM_GO_ON; k++) {
            SetData d = noisy_set(rng, ses.ctx, response, 30.0);
            abr_session_take(&ses, s, d.values.data(), d.extremes.data(), d.trace.data(), d.summed,
                             false, 100 * k);
            EXPECT_EQ(abr_session_check(&ses, &reason), 0);
        }
        return reason;
    }
};

// A copy of g_settings after settings_defaults, so a test that changes its Settings leaves the
// global values as they were.
Settings defaults() {
    settings_defaults();
    Settings s = g_settings;
    s.Reject_Mode.index = 0;
    s.Make_Template = 0;
    return s;
}

// The filter is on only when Filter has index 1 and at least one corner is nonzero. It is refused
// when either measure is Fsp and the filter would apply. With Filter none, Fsp is accepted.
TEST(SessionFilter, TheFilterRuleIsDecidedOnceWhenTheSessionStarts) {
    struct Case {
        int filter_index;
        float f1, f2;
        int pqm, aqm;
        bool filter, refused;
    } cases[] = {
        {1, 100.0f, 1500.0f, QM_FMP, QM_SNR, true, false},
        {1, 0.0f, 1500.0f, QM_SCOR, QM_REPR, true, false},     // a low-pass alone filters
        {1, 0.0f, 0.0f, QM_FMP, QM_SNR, false, false},         // no corner: nothing to refuse
        {0, 100.0f, 1500.0f, QM_FMP, QM_SNR, false, false},    // Filter none
        {1, 100.0f, 1500.0f, QM_FSP, QM_SNR, false, true},     // Fsp as primary measure
        {1, 100.0f, 1500.0f, QM_FMP, QM_FSP, false, true},     // Fsp as alternate measure
        {0, 100.0f, 1500.0f, QM_FSP, QM_FSP, false, false},
    };
    for (const Case& c : cases) {
        Settings s = defaults();
        s.Filter.index = c.filter_index;
        s.F1 = c.f1;
        s.F2 = c.f2;
        s.PQM.index = c.pqm;
        s.AQM.index = c.aqm;
        SessionRun r;
        ASSERT_EQ(abr_session_begin(&r.ses, s, kGeometry, 0), ABR_PLAY_OK);
        r.start(s);
        EXPECT_EQ(r.ses.filter, c.filter) << c.filter_index << " " << c.f1 << " " << c.pqm << " " << c.aqm;
        EXPECT_EQ(r.ses.filter_refused, c.refused) << c.filter_index << " " << c.f1 << " " << c.pqm << " " << c.aqm;
        EXPECT_EQ(s.Filter.index, c.filter_index);             // the settings are only read
    }
}

// A pair count of 0 takes s.sets (50), while 3 replaces it. Begin can be called again on the same
// session. Zero points, or zero sets with no pair count, gives ABR_PLAY_NO_TEST.
TEST(SessionBegin, AListEntrysPairsReplaceTheSetsSettingAndAnEmptyTestDoesNotBegin) {
    Settings s = defaults();
    s.sets = 50;
    SessionRun r;
    ASSERT_EQ(abr_session_begin(&r.ses, s, kGeometry, 0), ABR_PLAY_OK);
    EXPECT_EQ(r.ses.ctx.max_pairs, 50);
    ASSERT_EQ(abr_session_begin(&r.ses, s, kGeometry, 3), ABR_PLAY_OK);
    EXPECT_EQ(r.ses.ctx.max_pairs, 3);
    EXPECT_EQ(r.ses.ctx.geometry.points, kGeometry.points);
    EXPECT_EQ(r.ses.ctx.geometry.rate_hz, kGeometry.rate_hz);
    EXPECT_EQ(r.ses.ctx.geometry.sweeps, kGeometry.sweeps);
    // This call keeps the earlier pair count of 3; the zero point count alone refuses the test.
    EXPECT_EQ(abr_session_begin(&r.ses, s, SweepGeometry{0, 32000, 4, 2}, 3), ABR_PLAY_NO_TEST);
    s.sets = 0;
    EXPECT_EQ(abr_session_begin(&r.ses, s, kGeometry, 0), ABR_PLAY_NO_TEST);
}

// Playback takes its points, sweeps, rate, channel mask and single-point index from the header.
// The pair count comes from the argument, and the A/D sensitivity is stored as 9400 from -9400.
TEST(SessionBegin, APlayBackTakesTheRecordingsGeometryOrTellsWhyNot) {
    Settings s = defaults();
    SwpHeader h{};
    h.version = 1;
    h.points = 128;
    h.sweeps = 10;
    h.rate_hz = 25000;
    h.channels = 2;
    h.single_point = 5;
    h.gain_index = 2;
    h.ad_sensitivity = -9400.0f;
    SessionRun r;
    ASSERT_EQ(abr_session_begin_playback(&r.ses, s, h, 7), ABR_PLAY_OK);
    EXPECT_EQ(r.ses.ctx.geometry.points, 128);
    EXPECT_EQ(r.ses.ctx.geometry.sweeps, 10);
    EXPECT_EQ(r.ses.ctx.geometry.rate_hz, 25000);
    EXPECT_EQ(r.ses.ctx.channel_mask, 2);
    EXPECT_EQ(r.ses.ctx.single_point, 5);
    EXPECT_EQ(r.ses.ctx.max_pairs, 7);
    EXPECT_FLOAT_EQ(r.ses.ctx.ad_sensitivity, 9400.0f);
    h.points = 100;
    // With a point count of 100 the header is refused as not valid.
    EXPECT_EQ(abr_session_begin_playback(&r.ses, s, h, 0), ABR_PLAY_NOT_VALID);
    h.points = 128;
    h.version = 0;                                            // no single-point values kept
    s.Wt_Av.index = ABR_WT_SPVAR;
    EXPECT_EQ(abr_session_begin_playback(&r.ses, s, h, 0), ABR_PLAY_NO_FSP);
}

// End returns the number of pairs averaged: 0 here, and 6 in the finish test. With 0 it closes the
// file, leaves the directory empty, and the store that follows writes nothing.
TEST(SessionFile, ATestThatAveragedNothingLeavesNoFile) {
    TempDir dir;
    Settings s = defaults();
    SessionRun r;
    r.begin_with_file(s, 5);
    EXPECT_EQ(abr_session_end(&r.ses), 0);
    EXPECT_EQ(r.ses.tf, nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));      // nor its temporary file
    EXPECT_EQ(abr_session_store(&r.ses, 1000, abr_session_texts(r.ses), "out.abr"), 0);
    EXPECT_FALSE(std::filesystem::exists("out.abr"));
}

// Six pairs are 12 sets of 4 sweeps. They end with QM_STOP_MAX_SWEEPS, give a weight of 24 on B,
// and produce the summary "12/12 100%".
TEST(SessionFile, TheFinishStoresTheWholeTestUnderItsName) {
    TempDir dir;
    Settings s = defaults();
    SessionRun r;
    r.begin_with_file(s, 6);
    EXPECT_EQ(r.run_to_the_end(s), QM_STOP_MAX_SWEEPS);
    EXPECT_FALSE(std::filesystem::exists("out.abr"));         // complete or not at all
    EXPECT_EQ(abr_session_end(&r.ses), 6);
    EXPECT_FLOAT_EQ(r.ses.st.W[ABR_CH_B], 6.0f * kGeometry.sweeps);
    const AbrSessionTexts t = abr_session_texts(r.ses);
    EXPECT_STREQ(t.per_set, "4 swp/set");
    EXPECT_STREQ(t.summary, "12/12 100%");
    EXPECT_EQ(abr_session_store(&r.ses, 2400, t, "out.abr"), 0);
    EXPECT_EQ(r.ses.tf, nullptr);
    // The stored file is reopened to confirm that the end pair count and the max-sweeps event bit
    // were written.
    TokenFile* tf = tf_open_abr("out.abr", false);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(tf->header.end_pairs, 6);
    EXPECT_EQ(tf->header.summary.event_mask & (1 << QM_EV_MAX_SWEEPS), 1 << QM_EV_MAX_SWEEPS);
    tf_close(tf);
    int entries = 0;
    // Counts every directory entry, so a file left over next to out.abr would make the count 2.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
    EXPECT_EQ(entries, 1);                                    // no temporary file left behind
}

// Four sets make two pairs with no response. Before the accept, the check sets no stop-point flag
// and writes nothing to stop.
TEST(SessionStopPoint, TheOperatorsAcceptTakesTheStopPointAveragesOnceAndStoresThem) {
    TempDir dir;
    Settings s = defaults();
    SessionRun r;
    r.begin_with_file(s, 4);
    std::mt19937 rng(3);
    std::vector<double> response[2];
    for (auto& v : response) v.assign(64, 0.0);
    int reason = QM_GO_ON;
    for (int k = 0; k < 4; k++) {                             // two pairs
        SetData d = noisy_set(rng, r.ses.ctx, response, 30.0);
        abr_session_take(&r.ses, s, d.values.data(), d.extremes.data(), d.trace.data(), d.summed,
                         false, 10 * k);
    }
    ASSERT_EQ(abr_session_check(&r.ses, &reason), 0);
    EXPECT_EQ(r.ses.st.qm.stop_point_flag, 0);
    EXPECT_FLOAT_EQ(r.stop[0], -1.0f);                        // nothing taken yet
    // After the accept, the next check sets the flag to 3, records 2 pairs, and writes the scaled
    // averages into stop.
    abr_operator_accept(r.ses.st, 50);
    ASSERT_EQ(abr_session_check(&r.ses, &reason), 0);
    EXPECT_EQ(r.ses.st.qm.stop_point_flag, 3);
    EXPECT_EQ(r.ses.st.qm.stop_point_pairs, 2);
    // Sum 1 of A as the finish would scale it: by Z s / W.
    EXPECT_NEAR(r.stop[5], r.sums[5] * 2.0 * kGeometry.sweeps / r.ses.st.W[ABR_CH_A],
                1e-4 * std::fabs(r.sums[5] * 2.0 * kGeometry.sweeps / r.ses.st.W[ABR_CH_A]) + 1e-6);
    // A further pair must change neither stop nor stop_point_pairs. The file header records 2
    // stop-point pairs.
    for (int k = 0; k < 2; k++) {                             // a further pair: the averages stay
        SetData d = noisy_set(rng, r.ses.ctx, response, 30.0);
        abr_session_take(&r.ses, s, d.values.data(), d.extremes.data(), d.trace.data(), d.summed,
                         false, 60 + k);
    }
    const std::vector<float> before = r.stop;
    ASSERT_EQ(abr_session_check(&r.ses, &reason), 0);
    EXPECT_EQ(r.ses.st.qm.stop_point_pairs, 2);
    EXPECT_EQ(r.stop, before);
    EXPECT_EQ(r.ses.tf->header.stop_pairs, 2);
    // The test ends without abr_session_store, so the open file is discarded here and tf is
    // cleared.
    abr_file_discard(r.ses.tf);
    r.ses.tf = nullptr;
}

}  // namespace
