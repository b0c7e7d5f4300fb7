#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "signal/fft.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Independent reference: the textbook DFT in double precision, packed the same way
// (b[0] DC, b[1] Nyquist, then real and imaginary parts of bins 1 .. n/2-1).
std::vector<double> packed_dft(const std::vector<float>& x) {
    const size_t n = x.size();
    std::vector<double> out(n, 0.0);
    for (size_t k = 0; k <= n / 2; ++k) {
        double re = 0, im = 0;
        for (size_t j = 0; j < n; ++j) {
            // Reduce jk modulo n before the angle so large products stay exact.
            double a = kTwoPi * double((j * k) % n) / double(n);
            re += double(x[j]) * std::cos(a);
            im -= double(x[j]) * std::sin(a);
        }
        if (k == 0) {
            out[0] = re;
        } else if (k == n / 2) {
            out[1] = re;
        } else {
            out[2 * k] = re;
            out[2 * k + 1] = im;
        }
    }
    if (n == 2) out[1] = double(x[0]) - double(x[1]);
    return out;
}

std::vector<float> random_signal(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = dist(rng);
    return x;
}

// Largest coefficient error relative to the signal's energy scale: a correct single-precision
// FFT stays within a few ulps times log2 n of sqrt(n) * rms.
double max_error(const std::vector<float>& got, const std::vector<double>& want) {
    double e = 0;
    for (size_t i = 0; i < got.size(); ++i) e = std::max(e, std::fabs(double(got[i]) - want[i]));
    return e;
}

class FftSizes : public ::testing::TestWithParam<int> {};

// Both parities of log2 n (the radix-2 pass runs only for odd ones) and every reorder depth.
INSTANTIATE_TEST_SUITE_P(Pow2, FftSizes,
                         ::testing::Values(2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 8192));

TEST_P(FftSizes, ForwardMatchesDoubleDft) {
    const int n = GetParam();
    std::vector<float> x = random_signal(n, 17u + n);
    std::vector<double> want = packed_dft(x);
    std::vector<float> b = x;
    fast(b.data(), n);
    // Random data of unit amplitude: coefficients are about sqrt(n/3); single precision keeps
    // them to about 1e-6 relative per stage.
    double tol = 1e-5 * std::sqrt(double(n)) * std::log2(double(n) * 2);
    EXPECT_LT(max_error(b, want), tol) << "n = " << n;
}

TEST_P(FftSizes, InverseUndoesForward) {
    const int n = GetParam();
    std::vector<float> x = random_signal(n, 99u + n);
    std::vector<float> b = x;
    fast(b.data(), n);
    fsst(b.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(b[i], x[i], 2e-6 * std::log2(double(n) * 2)) << i;
}

// The inverse on its own: a packed spectrum built from the reference DFT must come back as the
// signal, so fsst is not just a mirror of a wrong fast.
TEST_P(FftSizes, InverseOfReferenceSpectrum) {
    const int n = GetParam();
    std::vector<float> x = random_signal(n, 5u + n);
    std::vector<double> spectrum = packed_dft(x);
    std::vector<float> b(spectrum.begin(), spectrum.end());
    fsst(b.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(b[i], x[i], 2e-6 * std::log2(double(n) * 2)) << i;
}

// Beyond the longest sweep the rotations are computed per group instead of taken from the
// precomputed ones: spot-check bins of a long transform against the DFT sum of each bin.
TEST(Fft, LongTransformSpotBins) {
    const int n = 32768;
    std::vector<float> x = random_signal(n, 7u);
    std::vector<float> b = x;
    fast(b.data(), n);
    for (int k : {1, 2, 3, 1000, 4097, 8191, 8192, 12345, 16383}) {
        double re = 0, im = 0;
        for (int j = 0; j < n; ++j) {
            double a = kTwoPi * double((int64_t(j) * k) % n) / n;
            re += x[j] * std::cos(a);
            im -= x[j] * std::sin(a);
        }
        EXPECT_NEAR(b[2 * k], re, 0.02) << "bin " << k;
        EXPECT_NEAR(b[2 * k + 1], im, 0.02) << "bin " << k;
    }
    fsst(b.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_NEAR(b[i], x[i], 4e-5) << i;
}

TEST(Fft, TwoPointsAreSumAndDifference) {
    float b[2] = {3.5f, -1.25f};
    fast(b, 2);
    EXPECT_FLOAT_EQ(b[0], 2.25f);
    EXPECT_FLOAT_EQ(b[1], 4.75f);
    fsst(b, 2);
    EXPECT_FLOAT_EQ(b[0], 3.5f);
    EXPECT_FLOAT_EQ(b[1], -1.25f);
}

TEST(Fft, UnitImpulseIsFlat) {
    for (int n : {8, 16, 1024}) {
        std::vector<float> b(n, 0.0f);
        b[0] = 1.0f;
        fast(b.data(), n);
        EXPECT_FLOAT_EQ(b[0], 1.0f);
        EXPECT_FLOAT_EQ(b[1], 1.0f);
        for (int k = 1; k < n / 2; ++k) {
            EXPECT_NEAR(b[2 * k], 1.0f, 1e-6) << "n " << n << " bin " << k;
            EXPECT_NEAR(b[2 * k + 1], 0.0f, 1e-6) << "n " << n << " bin " << k;
        }
    }
}

// The sign of the odd slots is the easiest thing to get wrong: cos lands in the real slot with
// +n/2, sin in the imaginary slot with -n/2 (e^{-i...} kernel).
TEST(Fft, CosineAndSineAtBinThree) {
    for (int n : {16, 32, 1024}) {
        std::vector<float> c(n), s(n);
        for (int j = 0; j < n; ++j) {
            c[j] = float(std::cos(kTwoPi * 3 * j / n));
            s[j] = float(std::sin(kTwoPi * 3 * j / n));
        }
        fast(c.data(), n);
        fast(s.data(), n);
        const double tol = 1e-4 * n / 16;
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(c[i], i == 6 ? n / 2.0 : 0.0, tol) << "cos n " << n << " slot " << i;
            EXPECT_NEAR(s[i], i == 7 ? -n / 2.0 : 0.0, tol) << "sin n " << n << " slot " << i;
        }
    }
}

// The Nyquist slot: an alternating sequence puts everything in b[1].
TEST(Fft, AlternatingSequenceIsNyquist) {
    const int n = 64;
    std::vector<float> b(n);
    for (int j = 0; j < n; ++j) b[j] = (j % 2) ? -1.0f : 1.0f;
    fast(b.data(), n);
    EXPECT_NEAR(b[1], n, 1e-4);
    for (int i = 2; i < n; ++i) EXPECT_NEAR(b[i], 0.0f, 1e-4) << i;
    EXPECT_NEAR(b[0], 0.0f, 1e-4);
}

// Anything but 2^m is a programming error that ends the process with status 1.
TEST(FftDeathTest, NotAPowerOfTwoEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<float> b(1024, 0.0f);
    EXPECT_EXIT(fast(b.data(), 1000), ::testing::ExitedWithCode(1), "fast: n is not a power of two");
    EXPECT_EXIT(fast(b.data(), 1), ::testing::ExitedWithCode(1), "fast: n is not a power of two");
    EXPECT_EXIT(fast(b.data(), 0), ::testing::ExitedWithCode(1), "fast: n is not a power of two");
    EXPECT_EXIT(fsst(b.data(), 1000), ::testing::ExitedWithCode(1), "fsst: n is not a power of two");
    EXPECT_EXIT(fsst(b.data(), 1), ::testing::ExitedWithCode(1), "fsst: n is not a power of two");
    EXPECT_EXIT(fsst(b.data(), -4), ::testing::ExitedWithCode(1), "fsst: n is not a power of two");
}

}  // namespace
