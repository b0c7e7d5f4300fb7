// tone/tone_calc.cpp -- the Tone test's arithmetic: buffer length, duration rounding, the split
// of a pass into sets, unit prefixes, the level panel's lines and the key rules.
#include "tone/tone_calc.h"

#include <cmath>
#include <cstdio>

#include "screen/events.h"
#include "signal/levels.h"

namespace {

// The unit prefixes by the magnitude of the value (volts, or pascals at the microphone).
struct UnitStep {
    double below;                            // the step serves values below this magnitude
    double scale;
    const char* volts;
    const char* pascals;
};
constexpr UnitStep kUnitSteps[] = {
    {1e-9, 1e-12, "pV ", "pPa"},
    {1e-6, 1e-9, "nV ", "nPa"},
    {1e-3, 1e-6, "uV ", "uPa"},
    {1.0, 1e-3, "mV ", "mPa"},
    {HUGE_VAL, 1.0, " V ", " Pa"},
};
constexpr int kUnitStepCount = 5;
static_assert(sizeof kUnitSteps / sizeof kUnitSteps[0] == kUnitStepCount, "one row per prefix");

int decimals_for(double r) {
    if (r < 10) return 3;
    if (r < 100) return 2;
    if (r < 1000) return 1;
    return 0;
}

const char* quantity(bool pascals) { return pascals ? "pressure" : "voltage"; }

void put_unit_line(char* line, const UnitValue& u) {
    std::snprintf(line, TONE_LINE_CHARS, "  %-6.*f %s", u.decimals, u.value, u.unit);
}

}  // namespace

int tone_buffer_points(int size) {
    if (size > TONE_LONGEST_BUFFER) size = TONE_LONGEST_BUFFER;
    int n = 1;
    while (n * 2 <= size) n *= 2;
    return n;
}

float tone_round_duration(float duration_s, const SweepGeometry& g) {
    if (g.points <= 0 || g.rate_hz <= 0) return duration_s;
    const double b = (double)g.points / g.rate_hz;
    if (!(duration_s >= b)) return (float)b;               // below one buffer (or not a number)
    return (float)(std::floor(duration_s / b + 0.5) * b);
}

ToneSets tone_split_sets(float duration_s, const SweepGeometry& g) {
    ToneSets s = {1, 1};
    if (g.points <= 0 || g.rate_hz <= 0 || !(duration_s > 0)) return s;
    const float buffers = duration_s / (float)g.points * (float)g.rate_hz;
    float per_set = buffers;
    if (buffers >= (float)TONE_SET_LIMIT) {
        // The fewest equal sets of at most TONE_SET_LIMIT buffers, k = 2, 3, ...
        double k = std::ceil((double)buffers / TONE_SET_LIMIT);
        if (k < 2) k = 2;
        if ((double)buffers / k > TONE_SET_LIMIT) k += 1;  // float rounding at the boundary
        if (k > 1e9) k = 1e9;                               // a pass far beyond any session
        s.sets = (int)k;
        per_set = (float)((double)buffers / k);
    }
    // A pass holds at least one buffer: an empty set would never complete.
    const int sweeps = (int)(per_set + 0.5f);
    s.sweeps = sweeps < 1 ? 1 : sweeps;
    return s;
}

UnitValue unit_format(double x, bool pascals, double mic_v_per_pa) {
    if (pascals && mic_v_per_pa != 0) x /= mic_v_per_pa;
    const double m = std::fabs(x);
    int i = 0;
    while (i < kUnitStepCount - 1 && !(m < kUnitSteps[i].below)) i++;
    const UnitStep& step = kUnitSteps[i];
    UnitValue u;
    u.value = x / step.scale;
    u.decimals = decimals_for(m / step.scale);
    u.unit = pascals ? step.pascals : step.volts;
    return u;
}

void tone_level_lines(const ToneReadings& r, bool pascals, double mic_v_per_pa, ToneLevelText* out) {
    char(*l)[TONE_LINE_CHARS] = out->line;
    std::snprintf(l[0], TONE_LINE_CHARS, "Spectral Level");
    std::snprintf(l[1], TONE_LINE_CHARS, " %-5.1f dBSPL ", r.spectral_db);
    std::snprintf(l[2], TONE_LINE_CHARS, "P-P Level:");
    std::snprintf(l[3], TONE_LINE_CHARS, " %-5.1f ppdBSPL", db_spl(r.peak_to_peak_v, mic_v_per_pa));
    put_unit_line(l[4], unit_format(r.peak_to_peak_v, pascals, mic_v_per_pa));
    std::snprintf(l[5], TONE_LINE_CHARS, "RMS %s:", quantity(pascals));
    if (pascals)
        std::snprintf(l[6], TONE_LINE_CHARS, " %-5.1f dBSPL", db_spl(r.rms_v, mic_v_per_pa));
    else
        put_unit_line(l[6], unit_format(r.rms_v, pascals, mic_v_per_pa));
    std::snprintf(l[7], TONE_LINE_CHARS, "DC %s:", quantity(pascals));
    put_unit_line(l[8], unit_format(r.dc_v, pascals, mic_v_per_pa));
}

ToneKeyAction tone_key_action(int code, int mouse_x, int mouse_y, const Panel& waveform) {
    switch (code) {
    case KEY_QUIT:
    case 27:
        return TONE_KEY_STOP;
    case ' ':
        return TONE_KEY_CLEAR;
    case MOUSE_LEFT: {
        const bool inside = mouse_x >= waveform.left && mouse_x <= waveform.right &&
                            mouse_y >= waveform.top && mouse_y <= waveform.bottom;
        return inside ? TONE_KEY_NONE : TONE_KEY_STOP;
    }
    default:
        return TONE_KEY_NONE;
    }
}
