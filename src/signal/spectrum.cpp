// signal/spectrum.cpp -- the shared spectrum buffer and the spectra built in it.
#include "signal/spectrum.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "signal/fft.h"

namespace {

// Below this a power is treated as silence before taking a logarithm (-200 dB).
constexpr double kPowerFloor = 1e-20;
// Below this a power has no meaningful square root; its magnitude becomes kMagnitudeFloor.
// (Far below the smallest float: in practice zero and negative powers.)
constexpr double kMagnitudeFloorPower = 1e-80;
constexpr float kMagnitudeFloor = 1e-40f;
// Largest transform the buffer is sized for; sweeps are at most 8192 points, this is headroom.
constexpr int32_t kMaxSize = 1 << 30;

struct SpectrumState {
    float* buf;          // M + 2 floats (calloc), or null
    int32_t size;        // M, points of the transform; 0 while buf is null
    int32_t rate_hz;     // fs of the spectrum in buf, Hz
};

SpectrumState g_spec = {nullptr, 0, 0};

// Fresh zeroed buffer with at least two points, or 0 when there can be no bins.
int fresh_buffer(const SweepGeometry& g) {
    int m = spec_alloc(true, g);
    return m >= 2 ? m : 0;
}

}  // namespace

int spec_alloc(bool keep, const SweepGeometry& g) {
    // The old buffer goes first so a large sweep never needs two buffers at once.
    std::free(g_spec.buf);
    g_spec.buf = nullptr;
    g_spec.size = 0;
    g_spec.rate_hz = 0;
    if (!keep) return 0;
    int32_t m = 1;
    while (m < g.points && m < kMaxSize) m <<= 1;
    g_spec.buf = static_cast<float*>(std::calloc(size_t(m) + 2, sizeof(float)));
    if (!g_spec.buf) return 0;
    g_spec.size = m;
    g_spec.rate_hz = g.rate_hz;
    return m;
}

int spec_of_samples(const int16_t* samples, const SweepGeometry& g, double counts_per_pa) {
    int m = fresh_buffer(g);
    if (m == 0) return 0;
    for (int32_t i = 0; i < g.points && i < m; ++i) g_spec.buf[i] = float(samples[i]);
    fast(g_spec.buf, m);
    return spec_power(counts_per_pa);
}

int spec_of_average(const float* sum, float k, const SweepGeometry& g) {
    // A zero divisor would fill the display with infinities; there is nothing to show.
    if (g.sweeps == 0 || k == 0.0f) return 0;
    int m = fresh_buffer(g);
    if (m == 0) return 0;
    const float sweeps = float(g.sweeps);
    for (int32_t i = 0; i < g.points && i < m; ++i) g_spec.buf[i] = sum[i] / sweeps / k;
    fast(g_spec.buf, m);
    return m / 2;
}

int spec_of_pair(const float* x, const float* y, float k, bool plus, bool power,
                 const SweepGeometry& g, double counts_per_pa) {
    if (g.sweeps == 0 || k == 0.0f) return 0;
    int m = fresh_buffer(g);
    if (m == 0) return 0;
    const float sweeps = float(g.sweeps);
    for (int32_t i = 0; i < g.points && i < m; ++i) {
        float v = plus ? x[i] + y[i] : x[i] - y[i];
        g_spec.buf[i] = v / k / sweeps;
    }
    fast(g_spec.buf, m);
    return power ? spec_power(counts_per_pa) : m / 2;
}

int spec_power(double counts_per_pa) {
    const int32_t m = g_spec.size;
    if (!g_spec.buf || m < 2) return 0;
    // Full-scale amplitude A of bin k gives |X| = A M / 2, so dividing by (M/2)^2 * 2 turns
    // |X|^2 into the mean square in counts; the sensitivities turn counts into pascals.
    const double scale = counts_per_pa * kRefPressurePa * m;
    const double denom = 0.5 * scale * scale;
    if (!(denom > 0.0)) return 0;  // zero sensitivity: no level can be derived
    float* p = g_spec.buf;
    for (int32_t k = 0; k < m / 2; ++k) {
        double re = p[2 * k];
        double im = p[2 * k + 1];
        p[k] = float((re * re + im * im) / denom);
    }
    return m / 2;
}

int spec_average_power(const float* sum, float k, float* magnitudes, const SweepGeometry& g,
                       double counts_per_pa) {
    int bins = spec_of_average(sum, k, g);
    if (bins == 0) return 0;
    bins = spec_power(counts_per_pa);
    if (bins != 0 && magnitudes) spec_magnitude(magnitudes, bins);
    return bins;
}

int spec_magnitude(float* out, int count) {
    if (!g_spec.buf) return 0;
    if (count > g_spec.size / 2) count = g_spec.size / 2;
    for (int k = 0; k < count; ++k) {
        float p = g_spec.buf[k];
        out[k] = double(p) <= kMagnitudeFloorPower ? kMagnitudeFloor : std::sqrt(p);
    }
    return count < 0 ? 0 : count;
}

int spec_db(int range_khz) {
    const int32_t m = g_spec.size;
    const int32_t fs = g_spec.rate_hz;
    if (!g_spec.buf || m < 2 || fs <= 0) return 0;
    float c = float(m) / float(fs);
    const bool merged = range_khz > 1;
    if (merged) c = c / 2.0f;
    const double offset = 10.0 * std::log10(double(c));
    const int32_t count = merged ? m / 2 : m;
    float* p = g_spec.buf;
    unsigned char* out = reinterpret_cast<unsigned char*>(g_spec.buf);
    // Value i lands in bytes 2i..2i+1, inside float i/2, which has already been read: the
    // conversion can run in place front to back.
    for (int32_t i = 0; i < count; ++i) {
        double v = merged ? double(p[2 * i]) + double(p[2 * i + 1]) : double(p[i]);
        // The DC bin is never shown, and NaN must not reach the integer conversion.
        if (i == 0 || !(v >= kPowerFloor)) v = kPowerFloor;
        double level = 10.0 * std::log10(v) + offset + 0.5;
        if (level > 32767.0) level = 32767.0;
        if (level < -32768.0) level = -32768.0;
        int16_t value = int16_t(level);  // toward zero
        std::memcpy(out + 2 * size_t(i), &value, sizeof value);
    }
    int32_t top_khz = fs / 2000;
    if (range_khz < top_khz) top_khz = range_khz;
    int shown = int(float(top_khz) * c * 1000.0f + 0.5f);
    return shown > 0 ? shown : 0;
}

double spec_level(double f_hz, int c) {
    const int32_t m = g_spec.size;
    const double floor_db = 10.0 * std::log10(kPowerFloor);
    if (!g_spec.buf || m < 2 || g_spec.rate_hz <= 0) return floor_db;
    const int32_t bins = m / 2;
    int32_t k = int32_t(double(m) * f_hz / double(g_spec.rate_hz) + 0.5);
    // A frequency outside the power bins has no level; near either end the average shrinks to
    // the bin itself rather than reading past the spectrum.
    if (k < 0 || k >= bins) return floor_db;
    if (c < 0 || k - c < 0 || k + c >= bins) c = 0;
    const float* p = g_spec.buf;
    double sum = p[k];
    for (int i = 1; i <= c; ++i) sum += double(p[k - i]) + double(p[k + i]);
    double mean = sum / double(2 * c + 1);
    return 10.0 * std::log10(mean > kPowerFloor ? mean : kPowerFloor);
}

int spec_size() { return g_spec.size; }

int32_t spec_rate() { return g_spec.rate_hz; }

float* spec_data() { return g_spec.buf; }

const int16_t* spec_db_values() { return reinterpret_cast<const int16_t*>(g_spec.buf); }

void spectrum_reset_for_test() {
    std::free(g_spec.buf);
    g_spec = SpectrumState{nullptr, 0, 0};
}
