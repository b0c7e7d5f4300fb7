// engine/artifact_check.cpp -- classification of a set by the rejection mode, and the threshold moves.
#include "engine/artifact_check.h"

#include <cmath>

namespace {

// Works in 64 bits, so a move past either end, or a large truncated peak, lands on 0 or
// ARTIFACT_T_MAX instead of wrapping. For example 31000 + 1638 stays 32638, while 32000 + 16380
// becomes 32767.
int32_t clamp_threshold(int64_t t) {
    return static_cast<int32_t>(t < 0 ? 0 : t > ARTIFACT_T_MAX ? ARTIFACT_T_MAX : t);
}

}  // namespace

ArtifactVerdict artifact_check(const ArtifactSet& set) {
    ArtifactVerdict v{false, false, 0.0f};
    // A MEAN set without values or points measures nothing, so measured stays false and peak 0.
    if (set.mode == REJECT_MEAN && set.values && set.points > 0) {
        // The values are sums of s sweeps, so the limit is scaled up instead of each value being
        // scaled down: T 1000 with s 200 gives 200000.
        const double limit = static_cast<double>(set.threshold) * set.sweeps;
        // The window is clipped to 0..N. A window that ends at or before its start checks no
        // sample, and the set passes with peak 0.
        int32_t a = set.window_start < 0 ? 0 : set.window_start;
        int32_t e = set.window_end > set.points ? set.points : set.window_end;
        double largest = 0.0;
        bool over = false;
        for (int c = 0; c < 2; c++) {
            if (!(set.channels & (1 << c))) continue;
            // Channel B's values start N floats after channel A's.
            const float* x = set.values + static_cast<int64_t>(c) * set.points;
            for (int32_t i = a; i < e; i++) {
                const double m = std::fabs(static_cast<double>(x[i]));
                if (m > largest) largest = m;
                if (m > limit) over = true;          // equal to T * s is accepted
            }
        }
        v.measured = true;
        // The peak is reported per sweep, the same unit as T; s 0 gives peak 0.
        v.peak = set.sweeps > 0 ? static_cast<float>(largest / set.sweeps) : 0.0f;
        v.reject = over;
    } else if (set.mode == REJECT_RAW && set.extremes) {
        int32_t x = 0;
        for (int c = 0; c < 2; c++) {
            if (!(set.channels & (1 << c))) continue;
            const int32_t hi = set.extremes[2 * c];
            // Negating in 32 bits turns an int16 minimum of -32768 into 32768 without overflow.
            // The peak is the larger magnitude of either extreme of either channel in use.
            const int32_t lo = -static_cast<int32_t>(set.extremes[2 * c + 1]);
            if (hi > x) x = hi;
            if (lo > x) x = lo;
        }
        v.measured = true;
        v.peak = static_cast<float>(x);
        // Only a peak strictly above T rejects, so an extreme equal to T passes.
        v.reject = x > set.threshold;
    }
    // Calibration wins over pause: a paused test rejects every set, even in NONE mode, except
    // while calibrating.
    if (set.calibrating) v.reject = false;
    if (set.paused && !set.calibrating) v.reject = true;
    return v;
}

int artifact_limit_move(int move, int32_t* threshold, float last_peak, int32_t start_threshold) {
    int64_t t = *threshold;
    switch (move) {
    case ARTIFACT_MOVE_DOWN: t -= ARTIFACT_T_STEP; break;
    case ARTIFACT_MOVE_UP: t += ARTIFACT_T_STEP; break;
    case ARTIFACT_MOVE_DOWN_10: t -= 10 * ARTIFACT_T_STEP; break;
    case ARTIFACT_MOVE_UP_10: t += 10 * ARTIFACT_T_STEP; break;
    // The peak is truncated toward zero and then clamped, so 1234.9 gives 1234.
    case ARTIFACT_MOVE_TO_PEAK: t = static_cast<int64_t>(std::trunc(last_peak)); break;
    case ARTIFACT_MOVE_TO_START: t = start_threshold; break;
    default: return 0;
    }
    *threshold = clamp_threshold(t);
    return 1;
}

int32_t artifact_threshold_counts(float limit_mv, float ad_sensitivity) {
    // For example, a limit of 50 with AD 20000 gives trunc(50 * 0.001 * 20000) = 1000 counts. The
    // sign of AD is dropped, and a NaN product becomes 0.
    const double t = std::trunc(static_cast<double>(limit_mv) * 0.001 * std::fabs(ad_sensitivity));
    return clamp_threshold(std::isnan(t) ? 0 : static_cast<int64_t>(t));
}

float artifact_limit_mv(int32_t threshold, float ad_sensitivity) {
    const double ad = std::fabs(static_cast<double>(ad_sensitivity));
    // Zero AD gives 0 instead of dividing by zero. T 1000 at AD 20000 gives 50, the inverse of the
    // counts conversion apart from its truncation.
    return ad > 0.0 ? static_cast<float>(threshold * 1000.0 / ad) : 0.0f;
}
