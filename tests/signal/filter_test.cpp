#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "signal/fft.h"
#include "signal/filter.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The documented example: F2 3000 Hz, F1 100 Hz, fs 32000, n 1024 -> low-pass corner B = 96 bins,
// high-pass H = 3.2 bins, bins from K = 4 B = 384 up removed.
constexpr int kN = 1024;
constexpr double kLo = 100.0 / 32000.0;
constexpr double kHi = 3000.0 / 32000.0;

double expected_weight(int j) {
    if (j >= 384) return 0.0;
    return 1.0 / (std::pow(j / 96.0, 16) + 3.2 / j + 1.0);
}

// A sine of bin j has x[0] = 0 with neighbours that cancel, so the first-point replacement does
// not disturb it and the filter must return exactly weight(j) times the input, in phase.
TEST(Zpf, SinesComeBackScaledByTheirWeight) {
    for (int j : {1, 10, 50, 96, 150, 200, 383, 384, 450, 511}) {
        std::vector<float> x(kN), orig(kN);
        for (int i = 0; i < kN; ++i) orig[i] = x[i] = float(1000.0 * std::sin(kTwoPi * j * i / kN));
        zpf(x.data(), kN, kLo, kHi);
        const double w = expected_weight(j);
        for (int i = 0; i < kN; ++i)
            ASSERT_NEAR(x[i], w * orig[i], 2e-3) << "bin " << j << " point " << i;
    }
    EXPECT_NEAR(expected_weight(96), 0.4918, 1e-4);
}

// Checked in the frequency domain too: the weight at bin 96 about 0.49, bins 384..511 empty.
TEST(Zpf, SpectrumOfFilteredNoise) {
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 100.0f);
    std::vector<float> x(kN);
    for (float& v : x) v = g(rng);
    std::vector<float> in = x;
    in[0] = (in[kN - 1] + in[1]) * 0.5f;  // what the filter does to the first point
    zpf(x.data(), kN, kLo, kHi);
    fast(in.data(), kN);
    fast(x.data(), kN);
    EXPECT_NEAR(x[0], 0.0f, 0.05f);  // DC removed
    EXPECT_NEAR(x[1], 0.0f, 0.05f);  // Nyquist removed
    EXPECT_NEAR(x[2 * 96] / in[2 * 96], 0.4918, 1e-3);
    EXPECT_NEAR(x[2 * 96 + 1] / in[2 * 96 + 1], 0.4918, 1e-3);
    EXPECT_NEAR(x[2 * 20] / in[2 * 20], expected_weight(20), 1e-3);
    for (int i = 2 * 384; i < kN; ++i) ASSERT_NEAR(x[i], 0.0f, 0.05f) << i;
}

// No phase shift: a pulse symmetric about point 300 stays symmetric about 300 with its peak there.
TEST(Zpf, SymmetricPulseKeepsItsPosition) {
    std::vector<float> x(kN, 0.0f);
    for (int i = 0; i < kN; ++i) x[i] = float(1000.0 * std::exp(-0.5 * std::pow((i - 300) / 4.0, 2)));
    zpf(x.data(), kN, kLo, kHi);
    int peak = 0;
    for (int i = 1; i < kN; ++i)
        if (x[i] > x[peak]) peak = i;
    EXPECT_EQ(peak, 300);
    for (int d = 1; d < 200; ++d) ASSERT_NEAR(x[300 + d], x[300 - d], 0.01) << d;
    EXPECT_GT(x[300], 500.0f);  // a 4-point pulse is mostly below the 3 kHz corner
}

// With both corners off the filter still replaces the first point and removes DC and Nyquist.
TEST(Zpf, BothCornersOffRemovesOnlyDcAndNyquist) {
    const int n = 64;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = u(rng) + 5.0f;
    std::vector<double> want(x.begin(), x.end());
    want[0] = (double(x[n - 1]) + x[1]) * 0.5;
    double mean = 0, alt = 0;
    for (int i = 0; i < n; ++i) {
        mean += want[i] / n;
        alt += (i % 2 ? -want[i] : want[i]) / n;
    }
    zpf(x.data(), n, 0.0, 0.0);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(x[i], want[i] - mean - (i % 2 ? -alt : alt), 1e-5) << i;
}

// Only the high-pass: low bins are attenuated as H / f, nothing is cut at the top.
TEST(Zpf, HighPassOnly) {
    const int n = 512;
    for (int j : {2, 8, 255}) {
        std::vector<float> x(n), orig(n);
        for (int i = 0; i < n; ++i) orig[i] = x[i] = float(std::sin(kTwoPi * j * i / n));
        zpf(x.data(), n, 8.0 / n, 0.0);  // H = 8 bins
        const double w = 1.0 / (8.0 / j + 1.0);
        for (int i = 0; i < n; ++i) ASSERT_NEAR(x[i], w * orig[i], 1e-5) << "bin " << j;
    }
}

// The low-pass keeps at least n/16 bins even with a very low corner.
TEST(Zpf, KeptBinsNeverBelowOneSixteenth) {
    const int n = 256;  // n/16 = 16 bins kept; corner at 1 bin would keep 4
    std::vector<float> x(n), orig(n);
    for (int i = 0; i < n; ++i) orig[i] = x[i] = float(std::sin(kTwoPi * 10 * i / n));
    zpf(x.data(), n, 0.0, 1.0 / n);
    const double w = 1.0 / (std::pow(10.0, 16) + 1.0);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(x[i], w * orig[i], 1e-6);
    for (int i = 0; i < n; ++i) orig[i] = x[i] = float(std::sin(kTwoPi * 16 * i / n));
    zpf(x.data(), n, 0.0, 1.0 / n);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(x[i], 0.0f, 1e-6);
}

TEST(ZpfDeathTest, LengthNotAPowerOfTwoEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<float> x(1000, 1.0f);
    EXPECT_EXIT(zpf(x.data(), 1000, 0.0, 0.1), ::testing::ExitedWithCode(1),
                "fast: n is not a power of two");
}

TEST(RemoveMean, SubtractsTheMean) {
    std::vector<float> x = {1.0f, 2.0f, 3.0f, 6.0f};
    remove_mean(x.data(), 4);
    EXPECT_FLOAT_EQ(x[0], -2.0f);
    EXPECT_FLOAT_EQ(x[1], -1.0f);
    EXPECT_FLOAT_EQ(x[2], 0.0f);
    EXPECT_FLOAT_EQ(x[3], 3.0f);
    // A small signal on a large offset over a long sweep: the mean must not drift.
    std::vector<float> y(16384);
    for (size_t i = 0; i < y.size(); ++i) y[i] = 100000.0f + ((i % 2) ? 1.0f : -1.0f);
    remove_mean(y.data(), int(y.size()));
    EXPECT_FLOAT_EQ(y[0], -1.0f);
    EXPECT_FLOAT_EQ(y[1], 1.0f);
}

}  // namespace

namespace {

// Amplitude of a sine of bin j (n points) after zpf with the high-pass only, relative to before.
double highpass_gain(int j, double lo) {
    std::vector<float> x(kN);
    for (int i = 0; i < kN; ++i) x[i] = float(1000.0 * std::sin(kTwoPi * j * i / kN));
    auto peak = [&x] {
        double p = 0.0;
        for (float v : x) p = std::max(p, double(std::fabs(v)));
        return p;
    };
    const double before = peak();
    zpf(x.data(), kN, lo, 0.0);
    return peak() / before;
}

// Wave V as the simulated subject draws it: a positive peak (0.28 ms wide) and the slow
// negativity after it (0.95 ms later, 0.45 ms wide, three quarters deep), peak at 8 ms.
std::vector<float> wave_v(double fs) {
    std::vector<float> x(kN);
    for (int i = 0; i < kN; ++i) {
        const double t = i * 1000.0 / fs - 8.0;
        const double a = t / 0.28, b = (t - 0.95) / 0.45;
        x[i] = float(1000.0 * (std::exp(-0.5 * a * a) - 0.75 * std::exp(-0.5 * b * b)));
    }
    return x;
}

double peak_to_trough(const std::vector<float>& x) {
    size_t top = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i] > x[top]) top = i;
    float low = x[top];
    for (size_t i = top; i < x.size(); ++i) low = std::min(low, x[i]);
    return double(x[top]) - low;
}

}  // namespace

// The high-pass weight f / (f + F1) is a first-order corner that is not the 3 dB point: half the
// amplitude (6 dB down) at F1 itself, 3 dB down at (1 + sqrt 2) F1, about 2.4 F1.
TEST(Zpf, HighPassIsSixDbDownAtF1AndThreeDbDownNearTwoPointFourF1) {
    const double lo = 10.0 / kN;                      // F1 at bin 10
    EXPECT_NEAR(20.0 * std::log10(highpass_gain(10, lo)), -6.02, 0.01);
    EXPECT_NEAR(20.0 * std::log10(highpass_gain(24, lo)), -3.03, 0.01);   // 2.4 F1
    const double corner3 = 24.0 / (1.0 + std::sqrt(2.0)) / kN;           // bin 24 = 2.414 F1
    EXPECT_NEAR(20.0 * std::log10(highpass_gain(24, corner3)), -3.01, 0.01);
    EXPECT_NEAR(highpass_gain(100, lo), 100.0 / 110.0, 1e-4);            // 10 F1: still 0.8 dB
}

// At F1 = 100 Hz (32 kHz, 1024 points) the high-pass takes about a fifth off wave V's
// peak-to-trough height, with the 3000 Hz low-pass as well or without it.
TEST(Zpf, HundredHertzHighPassTakesAboutAFifthOffWaveV) {
    const double fs = 32000.0;
    for (double hi : {0.0, 3000.0 / fs}) {
        SCOPED_TRACE(hi);
        std::vector<float> x = wave_v(fs);
        const double before = peak_to_trough(x);
        zpf(x.data(), kN, 100.0 / fs, hi);
        const double kept = peak_to_trough(x) / before;
        RecordProperty(hi > 0 ? "kept_with_lowpass" : "kept", std::to_string(kept));
        EXPECT_GT(kept, 0.75);
        EXPECT_LT(kept, 0.85);
    }
}
