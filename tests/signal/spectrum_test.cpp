#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "signal/levels.h"
#include "signal/spectrum.h"
#include "config/settings.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

class Spectrum : public ::testing::Test {
protected:
    void SetUp() override {
        settings_defaults();
        spectrum_reset_for_test();
    }
    void TearDown() override { spectrum_reset_for_test(); }

    // The geometry the spectra of a case are computed for, and the input's sensitivity.
    SweepGeometry geo{1024, 32000, 20, 2};
    void spec_setup(int32_t points, int32_t rate_hz, int32_t sweeps) {
        geo = SweepGeometry{points, rate_hz, sweeps, 2};
    }
    static double cpp() { return double(g_settings.MP_sensitivity) * g_settings.AD_sensitivity; }

    // Fresh zeroed buffer of n points that a test fills with a power spectrum by hand.
    float* power_buffer(int n, int fs) {
        spec_setup(n, fs, 20);
        EXPECT_EQ(spec_alloc(true, geo), n);
        return spec_data();
    }
};

struct SizeCase {
    int32_t points;  // N
    int32_t size;    // expected M
};

TEST_F(Spectrum, BufferIsNextPowerOfTwoZeroFilled) {
    const SizeCase cases[] = {{1000, 1024}, {1024, 1024}, {1, 1}, {1025, 2048}, {0, 1}, {8192, 8192},
                              {3, 4}};
    for (const SizeCase& c : cases) {
        spec_setup(c.points, 32000, 20);
        ASSERT_EQ(spec_alloc(true, geo), c.size) << "N = " << c.points;
        EXPECT_EQ(spec_size(), c.size);
        const float* b = spec_data();
        ASSERT_NE(b, nullptr);
        for (int i = 0; i < c.size + 2; ++i) ASSERT_EQ(b[i], 0.0f) << "N = " << c.points << " i " << i;
    }
    EXPECT_EQ(spec_alloc(false, geo), 0);
    EXPECT_EQ(spec_data(), nullptr);
    EXPECT_EQ(spec_size(), 0);
}

// Every request sizes the buffer for the current N: a shorter sweep after a long one must not
// keep transforming the long length (zero-padding would change every bin's frequency).
TEST_F(Spectrum, EachRequestFollowsTheCurrentLength) {
    std::vector<int16_t> s(8192, 100);
    spec_setup(8192, 32000, 20);
    EXPECT_EQ(spec_of_samples(s.data(), geo, cpp()), 4096);
    EXPECT_EQ(spec_size(), 8192);
    spec_setup(1000, 32000, 20);
    EXPECT_EQ(spec_of_samples(s.data(), geo, cpp()), 512);
    EXPECT_EQ(spec_size(), 1024);
}

// A one-point sweep has no bins: the spectra report "nothing to draw" instead of handing the
// transform a length it refuses (which would end the program).
TEST_F(Spectrum, OnePointSweepHasNoBins) {
    spec_setup(1, 32000, 20);
    int16_t s = 1000;
    float f = 1000.0f;
    EXPECT_EQ(spec_of_samples(&s, geo, cpp()), 0);
    EXPECT_EQ(spec_of_average(&f, 1.0f, geo), 0);
    EXPECT_EQ(spec_of_pair(&f, &f, 1.0f, true, true, geo, cpp()), 0);
    EXPECT_EQ(spec_db(2), 0);
}

// A sine of exactly bin k and amplitude A counts must read its RMS level in dB SPL:
// p[k] = (A / (AD * MP * 2e-5))^2 / 2. With the defaults 4700 counts are 0.1 Pa peak, 70.97 dB.
TEST_F(Spectrum, FullScaleSineReadsItsRmsLevel) {
    struct Case {
        int n;
        int bin;
        double amplitude;  // counts
    } cases[] = {{1024, 32, 4700.0}, {1024, 3, 4700.0}, {2048, 511, 20000.0}, {256, 100, 30000.0}};
    for (const Case& c : cases) {
        spec_setup(c.n, 32000, 20);
        std::vector<int16_t> s(c.n);
        for (int j = 0; j < c.n; ++j)
            s[j] = int16_t(std::lround(c.amplitude * std::sin(kTwoPi * c.bin * j / c.n)));
        ASSERT_EQ(spec_of_samples(s.data(), geo, cpp()), c.n / 2);
        const double pascals = c.amplitude / (9400.0 * 5.0);
        const double want_db = 20.0 * std::log10(pascals / std::sqrt(2.0) / 2e-5);
        const double f = double(c.bin) * 32000.0 / c.n;
        EXPECT_NEAR(spec_level(f, 0), want_db, 0.01) << "bin " << c.bin;
        EXPECT_NEAR(db_spl(c.amplitude / 9400.0 / std::sqrt(2.0), g_settings.MP_sensitivity), want_db, 1e-9);
        // Neighbouring bins carry only the rounding noise of the 16-bit samples.
        EXPECT_LT(10 * std::log10(spec_data()[c.bin + 1]), want_db - 60) << "bin " << c.bin;
    }
    EXPECT_NEAR(spec_level(0.0, 0) - 0.0, -200.0, 1e-9);  // DC of a sine is zero: the floor
}

// The same level through the response path: a sum over 20 sweeps, averaged by the divisions.
TEST_F(Spectrum, AveragePowerDividesBySweepsAndK) {
    const int n = 1024, bin = 40;
    spec_setup(n, 32000, 20);
    std::vector<float> sum(n);
    for (int j = 0; j < n; ++j) sum[j] = float(20 * 2 * 4700.0 * std::cos(kTwoPi * bin * j / n));
    std::vector<float> mags(n / 2, -1.0f);
    ASSERT_EQ(spec_average_power(sum.data(), 2.0f, mags.data(), geo, cpp()), n / 2);
    const double want = 20.0 * std::log10(0.1 / std::sqrt(2.0) / 2e-5);
    EXPECT_NEAR(spec_level(bin * 32000.0 / n, 0), want, 1e-3);
    // Magnitudes are the square roots of the powers; silent bins get the 1e-40 floor.
    EXPECT_NEAR(mags[bin], std::sqrt(spec_data()[bin]), 1e-3);
    EXPECT_NEAR(20.0 * std::log10(mags[bin]), want, 1e-3);
    for (int k = 0; k < n / 2; ++k) {
        if (spec_data()[k] > 0.0f) continue;
        EXPECT_EQ(mags[k], 1e-40f) << k;
    }
    // Zero divisors give no spectrum and leave the last one alone.
    const float before = spec_data()[bin];
    EXPECT_EQ(spec_average_power(sum.data(), 0.0f, nullptr, geo, cpp()), 0);
    spec_setup(n, 32000, 0);
    EXPECT_EQ(spec_of_average(sum.data(), 1.0f, geo), 0);
    EXPECT_EQ(spec_of_pair(sum.data(), sum.data(), 1.0f, true, false, geo, cpp()), 0);
    EXPECT_EQ(spec_data()[bin], before);
}

TEST_F(Spectrum, SilenceGivesMagnitudeFloor) {
    const int n = 64;
    spec_setup(n, 32000, 20);
    std::vector<float> zero(n, 0.0f), mags(n / 2, -1.0f);
    ASSERT_EQ(spec_average_power(zero.data(), 1.0f, mags.data(), geo, cpp()), n / 2);
    for (float m : mags) EXPECT_EQ(m, 1e-40f);
    EXPECT_DOUBLE_EQ(spec_level(1000.0, 1), -200.0);
}

// spec_of_pair forms sum or difference of two sub-averages before the same scaling.
TEST_F(Spectrum, PairIsSumOrDifference) {
    const int n = 256;
    spec_setup(n, 32000, 10);
    std::vector<float> x(n), y(n);
    for (int j = 0; j < n; ++j) {
        x[j] = float(1000.0 * std::sin(kTwoPi * 5 * j / n) + 300.0 * std::sin(kTwoPi * 9 * j / n));
        y[j] = float(1000.0 * std::sin(kTwoPi * 5 * j / n) - 300.0 * std::sin(kTwoPi * 9 * j / n));
    }
    ASSERT_EQ(spec_of_pair(x.data(), y.data(), 4.0f, true, false, geo, cpp()), n / 2);
    // Packed coefficients: sine at bin k lands at -A n / 2 in slot 2k+1.
    EXPECT_NEAR(spec_data()[11], -2000.0 / 4 / 10 * n / 2, 0.05);
    EXPECT_NEAR(spec_data()[19], 0.0, 0.05);
    ASSERT_EQ(spec_of_pair(x.data(), y.data(), 4.0f, false, true, geo, cpp()), n / 2);
    EXPECT_LT(spec_data()[5], 1e-6f * spec_data()[9]);
    EXPECT_GT(spec_data()[9], 0.0f);
}

// Element 0 of the power spectrum is DC^2 + Nyquist^2 over the calibration denominator.
TEST_F(Spectrum, PowerPacksDcAndNyquistIntoBinZero) {
    float* b = power_buffer(8, 32000);
    b[0] = 3.0f;
    b[1] = 4.0f;
    b[2] = 6.0f;
    b[3] = -8.0f;
    ASSERT_EQ(spec_power(cpp()), 4);
    const double scale = 5.0 * 2e-5 * 9400.0 * 8;
    const double denom = 0.5 * scale * scale;
    EXPECT_NEAR(b[0], 25.0 / denom, 1e-6 * 25.0 / denom);
    EXPECT_NEAR(b[1], 100.0 / denom, 1e-6 * 100.0 / denom);
}

// A frequency whose bin is 0 (c = 2 would reach below bin 0) uses only bin 0; elsewhere the mean
// of 2c + 1 bins; frequencies outside the spectrum read the floor.
TEST_F(Spectrum, LevelAveragesAroundTheBin) {
    float* p = power_buffer(1024, 32000);  // bin width 31.25 Hz
    for (int k = 0; k < 512; ++k) p[k] = 1.0f;
    p[0] = 1e-3f;
    p[10] = 4.0f;
    p[511] = 100.0f;
    EXPECT_NEAR(spec_level(0.0, 2), -30.0, 1e-5);
    EXPECT_NEAR(spec_level(10.0, 2), -30.0, 1e-5);         // 0.32 bins rounds to bin 0
    EXPECT_NEAR(spec_level(312.5, 2), 10 * std::log10(8.0 / 5), 1e-5);
    EXPECT_NEAR(spec_level(312.5, 0), 10 * std::log10(4.0), 1e-5);
    EXPECT_NEAR(spec_level(304.0, 0), 10 * std::log10(4.0), 1e-5);  // 9.73 rounds to 10
    EXPECT_NEAR(spec_level(511 * 31.25, 2), 20.0, 1e-5);    // top bin: no bins above to average
    EXPECT_DOUBLE_EQ(spec_level(16000.0, 0), -200.0);       // bin 512 is not in the spectrum
}

// dB conversion: values are integer parts of 10 log10(v) + 10 log10(c) + 0.5 with c = M / fs
// (halved when bins are merged in pairs above 1 kHz of range); bin 0 always reads the floor.
TEST_F(Spectrum, DbValuesAndPlotCount) {
    float* p = power_buffer(1024, 32000);
    for (int k = 0; k < 512; ++k) p[k] = 1e5f;
    p[3] = 1e-30f;  // below the floor
    ASSERT_EQ(spec_db(1), 32);  // 1 kHz of 16: 1 * 0.032 * 1000 + 0.5
    const int16_t* v = spec_db_values();
    const double c = 1024.0 / 32000.0;
    EXPECT_EQ(v[0], int16_t(-200.0 + 10 * std::log10(c) + 0.5));  // -214
    EXPECT_EQ(v[0], -214);
    EXPECT_EQ(v[1], 35);        // 50 - 14.95 + 0.5
    EXPECT_EQ(v[3], -214);
    EXPECT_EQ(v[31], 35);

    p = power_buffer(1024, 32000);
    for (int k = 0; k < 512; ++k) p[k] = 1e5f;
    p[5] = 3e5f;  // merged pair (4, 5) holds 4e5
    ASSERT_EQ(spec_db(2), 32);  // 2 * 0.016 * 1000 + 0.5
    v = spec_db_values();
    EXPECT_EQ(v[0], int16_t(-200.0 + 10 * std::log10(c / 2) + 0.5));
    EXPECT_EQ(v[1], int16_t(10 * std::log10(2e5) + 10 * std::log10(c / 2) + 0.5));  // 35
    EXPECT_EQ(v[2], int16_t(10 * std::log10(4e5) + 10 * std::log10(c / 2) + 0.5));  // 38
    EXPECT_EQ(v[2], 38);

    power_buffer(1024, 32000);
    EXPECT_EQ(spec_db(10), 160);
    power_buffer(1024, 32000);
    EXPECT_EQ(spec_db(40), 256);  // limited to fs / 2000 = 16 kHz: all merged bins
    power_buffer(8192, 44100);
    EXPECT_EQ(spec_db(1), int(1.0f * (8192.0f / 44100.0f) * 1000.0f + 0.5f));  // 186
}

TEST_F(Spectrum, NoBufferMeansNoSpectrum) {
    spec_alloc(false, geo);
    float out[4] = {7, 7, 7, 7};
    EXPECT_EQ(spec_power(cpp()), 0);
    EXPECT_EQ(spec_magnitude(out, 4), 0);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(spec_db(2), 0);
    EXPECT_DOUBLE_EQ(spec_level(1000.0, 0), -200.0);
}

}  // namespace
