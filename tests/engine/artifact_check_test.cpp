// The artifact check of a set in its three modes, and the threshold keys.
#include <gtest/gtest.h>

#include <vector>

#include "engine/artifact_check.h"
#include "scope/artifact_keys.h"
#include "screen/events.h"

namespace {

// A set of N = 8 per channel, s = 10, T = 100, window [2, 6): channel A holds a at sample 3,
// channel B holds b at sample 4, and outside the window both hold 5000.
struct MeanCase {
    // Label streamed with each failed expectation so the failing row can be told apart.
    const char* what;
    int channels;
    float a, b;
    // Expected verdict and peak; the peak is the largest window magnitude divided by s, so 1000
    // over s = 10 reads 100 against T = 100 and is still accepted.
    bool reject;
    float peak;
};

ArtifactVerdict mean_check(const MeanCase& c, bool calibrating = false, bool paused = false) {
    std::vector<float> v(16, 5000.0f);
    // Zeroes the window [2, 6) of both channels and leaves 5000 outside it; 5000 / 10 = 500 would
    // exceed T, so every accepted row shows that samples outside the window are ignored.
    for (int i = 2; i < 6; i++) v[size_t(i)] = v[size_t(8 + i)] = 0.0f;
    v[3] = c.a;
    v[8 + 4] = c.b;
    // Channel mask 1 is A, 2 is B and 3 both; the values hold A's 8 samples and then B's, and mean
    // mode takes no extremes.
    ArtifactSet s{REJECT_MEAN, c.channels, 100, 10, v.data(), 8, 2, 6, nullptr, calibrating, paused};
    return artifact_check(s);
}

}  // namespace

TEST(ArtifactCheck, MeanComparesTheWindowOfTheChannelsInUse) {
    const MeanCase cases[] = {
        {"equal to T * s is accepted", 3, 1000.0f, 0.0f, false, 100.0f},
        {"above T * s rejects", 3, 1000.5f, 0.0f, true, 100.05f},
        {"negative values count by magnitude", 3, 0.0f, -2000.0f, true, 200.0f},
        {"channel B is not checked when only A is in use", 1, 10.0f, -90000.0f, false, 1.0f},
        {"channel A is not checked when only B is in use", 2, 90000.0f, 500.0f, false, 50.0f},
    };
    for (const MeanCase& c : cases) {
        const ArtifactVerdict v = mean_check(c);
        EXPECT_EQ(v.reject, c.reject) << c.what;
        EXPECT_TRUE(v.measured) << c.what;
        EXPECT_FLOAT_EQ(v.peak, c.peak) << c.what;
    }
}

TEST(ArtifactCheck, RawUsesTheExtremesOfTheChannelsInUseOnOneScale) {
    // Extremes run max A, min A, max B, min B; the peak is the largest magnitude among the
    // channels in use, taken without dividing by s, so -99 gives 99.
    struct Case { const char* what; int channels; int16_t ext[4]; bool reject; float peak; } cases[] = {
        {"A below T", 1, {90, -99, 30000, -30000}, false, 99.0f},
        {"A's minimum above T", 1, {90, -101, 0, 0}, true, 101.0f},
        {"B counts as it is, not 256 times", 2, {0, 0, 60, -70}, false, 70.0f},
        {"B above T", 3, {10, -10, 150, -20}, true, 150.0f},
        {"the most negative sample", 1, {0, -32768, 0, 0}, true, 32768.0f},
    };
    for (const auto& c : cases) {
        // Raw mode reads only the extremes, so no values are passed.
        ArtifactSet s{REJECT_RAW, c.channels, 100, 10, nullptr, 8, 0, 8, c.ext, false, false};
        const ArtifactVerdict v = artifact_check(s);
        EXPECT_EQ(v.reject, c.reject) << c.what;
        EXPECT_FLOAT_EQ(v.peak, c.peak) << c.what;
    }
}

TEST(ArtifactCheck, NoneCalibrationAndPause) {
    // 1e6 over s = 10 gives a peak of 1e5, far above T = 100.
    const MeanCase loud = {"loud", 3, 1e6f, 0.0f, true, 1e5f};
    EXPECT_TRUE(mean_check(loud).reject);
    const ArtifactVerdict cal = mean_check(loud, true);
    EXPECT_FALSE(cal.reject);                         // shown, never rejected
    EXPECT_FLOAT_EQ(cal.peak, 1e5f);
    const MeanCase quiet = {"quiet", 3, 1.0f, 0.0f, false, 0.1f};
    EXPECT_TRUE(mean_check(quiet, false, true).reject);   // a paused test rejects every set
    // Values of 1e9 would reject in either measuring mode, so an accepted set here shows that the
    // none mode skips the check.
    std::vector<float> v(16, 1e9f);
    ArtifactSet none{REJECT_NONE, 3, 100, 10, v.data(), 8, 0, 8, nullptr, false, false};
    const ArtifactVerdict n = artifact_check(none);
    EXPECT_FALSE(n.reject);
    EXPECT_FALSE(n.measured);                         // the meter keeps its last peak
}

TEST(ArtifactCheck, LimitKeysOfTheTestAndOfTheCalibration) {
    // Comma and '.' and the arrow keys step the threshold by 1638 counts, the control arrows jump
    // to 0 or 30480, and every result is clamped to [0, 32767].
    struct Case { int key; int32_t before; int32_t after; } cases[] = {
        {',', 14100, 12462}, {KEY_LEFT, 14100, 12462},
        {'.', 14100, 15738}, {KEY_RIGHT, 14100, 15738},
        {KEY_CTRL_LEFT, 14100, 0}, {KEY_CTRL_RIGHT, 14100, 30480},
        {'.', 32000, 32767},                          // capped at full scale
        {',', 1000, 0},
        {'/', 14100, 2345}, {KEY_END, 14100, 2345},   // the last peak, 2345.9
        {KEY_HOME, 3, 9000},                          // the threshold the run started with
    };
    for (const auto& c : cases) {
        int32_t t = c.before;
        // Each handled key returns 1; when '/' or End copies the last peak, 2345.9 is truncated,
        // not rounded.
        EXPECT_EQ(artifact_limit_key(c.key, &t, 2345.9f, 9000), 1) << c.key;
        EXPECT_EQ(t, c.after) << c.key;
    }
    int32_t t = 500;
    EXPECT_EQ(artifact_limit_key('x', &t, 1.0f, 9000), 0);
    EXPECT_EQ(t, 500);
    // Counts are millivolts times the sensitivity over 1000: 1500 * 9400 / 1000 = 14100, and
    // artifact_limit_mv turns the counts back.
    EXPECT_EQ(artifact_threshold_counts(1500.0f, 9400.0f), 14100);
    EXPECT_EQ(artifact_threshold_counts(1500.0f, -9400.0f), 14100);   // inverted input: magnitude
    EXPECT_FLOAT_EQ(artifact_limit_mv(14100, -9400.0f), 1500.0f);
}
