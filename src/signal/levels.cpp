// signal/levels.cpp -- sample-format conversions and dB helpers.
#include "signal/levels.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "signal/spectrum.h"

namespace {

// Arguments below this are silence: the logarithm helpers return their floors instead.
constexpr double kLogFloorArg = 1e-40;
constexpr double kDb10Floor = -400.0;
constexpr double kDb20Floor = -800.0;

// Nearest integer, halves away from zero; NaN becomes 0 so no undefined conversion happens.
int16_t nearest_clamped(double v, int32_t limit) {
    if (std::isnan(v)) return 0;
    v = std::round(v);
    if (v > limit) v = limit;
    if (v < -limit) v = -limit;
    return int16_t(v);
}

}  // namespace

float* ints_to_floats(int32_t* x, int n) {
    // Element by element through memcpy: the storage changes type in place, and the compiler
    // must not assume an int and a float there are different objects.
    for (int i = 0; i < n; ++i) {
        int32_t v;
        std::memcpy(&v, &x[i], sizeof v);
        float f = float(v);
        std::memcpy(&x[i], &f, sizeof f);
    }
    return reinterpret_cast<float*>(x);
}

int32_t floats_to_int16(const float* x, int16_t* out, int n, int32_t limit) {
    if (limit > 32767) limit = 32767;
    if (limit < 0) limit = 0;
    float peak = 0.0f;
    for (int i = 0; i < n; ++i) {
        float a = std::fabs(x[i]);
        if (a > peak) peak = a;
    }
    if (peak > float(limit) && peak > 0.0f) {
        // limit * x / P in double keeps exact halves exact (-20000 of 40000 -> -16383.5).
        for (int i = 0; i < n; ++i) out[i] = nearest_clamped(double(limit) * x[i] / peak, limit);
    } else {
        for (int i = 0; i < n; ++i) out[i] = std::isnan(x[i]) ? int16_t(0) : int16_t(x[i]);
    }
    if (peak >= 2147483647.0f) return 2147483647;
    return int32_t(peak);
}

double db10(double x) { return x < kLogFloorArg ? kDb10Floor : 10.0 * std::log10(x); }

double db20(double x) { return x < kLogFloorArg ? kDb20Floor : 20.0 * std::log10(x); }

double db_spl(double v, double mic_v_per_pa) { return db20(v / mic_v_per_pa / kRefPressurePa); }
