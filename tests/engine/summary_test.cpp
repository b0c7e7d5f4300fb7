// Stop reasons, termination lines and quality lines as texts.
#include <gtest/gtest.h>

#include <string>

#include "engine/summary.h"

namespace {

int bits(std::initializer_list<int> events) {
    int m = 0;
    for (int e : events) m |= 1 << e;
    return m;
}

TEST(ReviewSummary, StopReasonFirstMatchWins) {
    struct Case { int mask; int pqm_stop; bool ok_stop; int reason; };
    const Case cases[] = {
        {0, 0, false, 0},
        {bits({6, 1, 0}), 2, true, 1},          // operator quit before everything
        {bits({1, 0, 9}), 2, true, 2},          // then max. sweeps
        {bits({0, 9}), 2, true, 5},             // operator OK counts only with OK_Stop
        {bits({0, 9}), 2, false, 7},
        {bits({7}), 1, false, 6},
        {bits({7}), 2, false, 0},               // VR1 on A does not stop a "VR2 on A" rule
        {bits({8}), 3, false, 8},
        {bits({10}), 4, false, 9},
        {bits({2, 3, 4, 5}), 1, true, 0},       // the alternate measure never stops a test
        {bits({11, 0}), 0, true, 10},           // the played-back list ran out
        {bits({12}), 0, false, 11},             // the sound device went away
        {bits({12, 1, 0, 9}), 2, true, 11},     // ... whatever else had happened before
    };
    for (const Case& c : cases)
        EXPECT_EQ(stop_reason_for(c.mask, c.pqm_stop, c.ok_stop), c.reason) << c.mask;
    EXPECT_STREQ(stop_reason_text(9), "with VR2 on B");
    EXPECT_STREQ(stop_reason_text(10), "at the end of the sweep files");
    EXPECT_STREQ(stop_reason_text(11), "because the sound device stopped");
    EXPECT_STREQ(stop_reason_text(42), "for unknown reason");
}

TEST(ReviewSummary, TerminationLines) {
    char out[3][kSummaryLineMax];
    termination_lines(2, bits({0, 1}), 12400, 60600, out);
    EXPECT_STREQ(out[0], "Terminated because max. sweeps reached.");
    EXPECT_STREQ(out[1], "+ Oper. O.K. at 12 s");
    EXPECT_STREQ(out[2], "+ Max. sweeps at 61 s");
    termination_lines(0, 0, 12400, 60600, out);
    EXPECT_STREQ(out[1], "- No oper. O.K.");
    EXPECT_STREQ(out[2], "- Not max. sweeps");
}

TEST(ReviewSummary, QualityLinesFormatEachMeasure) {
    QualitySummary q{};
    q.pqm = 0;                                  // Fsp
    q.aqm = 2;                                  // Repr
    q.prim[0] = 3.25f;
    q.prim[1] = 12.5f;
    q.alt[0] = 61.0f;
    q.alt[1] = 95.4f;
    q.repr1 = 0.6f;
    q.repr2 = 0.9f;
    q.vr1 = 3.1f;
    q.vr2 = 8.0f;
    q.event_mask = bits({7, 8, 10, 3, 5});
    q.noise_code = 2;
    q.nmn[0] = -12.4f;
    q.nmn[1] = 999.0f;
    char out[3][kSummaryLineMax];
    quality_lines(q, out);
    EXPECT_STREQ(out[0], "Fsp:   A= 3.2*   B=12.5**  C= 3.1, 8.0  ");
    EXPECT_STREQ(out[1], "Repr:  A= 61%    B= 95%**  C= 60%, 90%  ");
    EXPECT_STREQ(out[2], "Nav:  -12  320 dBuV");
    q.first_track = 2;                          // Nsp
    q.nsp[0] = -20.0f;
    q.noise_code = 0;
    quality_lines(q, out);
    EXPECT_STREQ(out[2], "Nsp:  -20    0 dBV ");
    q.first_track = 0;
    q.noise_code = 3;
    quality_lines(q, out);
    EXPECT_EQ(std::string(out[2]).substr(0, 4), "Nbb:");
}

}  // namespace
