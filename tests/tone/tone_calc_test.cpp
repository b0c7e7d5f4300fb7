// The Tone test's arithmetic on its own: bin-exact frequencies, duration rounding, the split of a
// pass into sets, the buffer length, the unit prefixes, the level panel's lines and the keys.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "screen/events.h"
#include "stimuli/synthesis.h"
#include "tone/tone_calc.h"

namespace {

const SweepGeometry k1024At32k = {1024, 32000, 1, 2};

TEST(ToneCalc, FrequencyMovesToAWholeNumberOfCyclesPerBuffer) {
    struct Case { double asked, want; };
    const Case cases[] = {
        {1003, 1000},        // 32 cycles per buffer
        {1020, 1031.25},     // 33 cycles
        {250, 250},
        {4000, 4000},
        {15.0, 0},           // below half a cycle: no whole cycle fits
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(bin_frequency(c.asked, k1024At32k), c.want) << c.asked << " Hz";
}

TEST(ToneCalc, DurationBecomesAWholeNumberOfBuffers) {
    struct Case { float asked, want; };
    const Case cases[] = {
        {1.0f, 0.992f},      // 31.25 buffers: 31
        {0.01f, 0.032f},     // below one buffer: one buffer
        {0.0f, 0.032f},
        {0.05f, 0.064f},     // 1.56 buffers: the nearest is 2
        {0.032f, 0.032f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(tone_round_duration(c.asked, k1024At32k), c.want, 1e-6) << c.asked << " s";
}

TEST(ToneCalc, APassIsSplitIntoSetsOfAtMost32000Buffers) {
    struct Case { float duration_s; int sets, sweeps; };
    const Case cases[] = {
        {1200.0f, 2, 18750},     // 37500 buffers
        {0.992f, 1, 31},
        {1.0f, 1, 31},           // 31.25 buffers, rounded to the nearest
        {0.032f, 1, 1},
        {0.001f, 1, 1},          // less than a buffer still plays one: an empty set never ends
        {1023.968f, 1, 31999},
        {1024.0f, 2, 16000},     // exactly 32000 buffers already makes two sets
        {2048.032f, 3, 21334},   // 64001 buffers: 2 sets would exceed the limit
    };
    for (const Case& c : cases) {
        const ToneSets s = tone_split_sets(c.duration_s, k1024At32k);
        EXPECT_EQ(s.sets, c.sets) << c.duration_s << " s";
        EXPECT_EQ(s.sweeps, c.sweeps) << c.duration_s << " s";
        EXPECT_LE(s.sweeps, TONE_SET_LIMIT);
    }
}

TEST(ToneCalc, BufferIsAPowerOfTwoOfAtMost8192Points) {
    struct Case { int size, points; };
    const Case cases[] = {{1024, 1024}, {9000, 8192}, {8192, 8192}, {1000, 512}, {3000, 2048},
                          {1, 1}, {0, 1}};
    for (const Case& c : cases) EXPECT_EQ(tone_buffer_points(c.size), c.points) << c.size;
}

TEST(ToneCalc, UnitFormatChoosesPrefixAndDecimals) {
    struct Case { double x; bool pascals; double value; int decimals; const char* unit; };
    const Case cases[] = {
        {0.00042, false, 420, 1, "uV "},
        {0.0042, false, 4.2, 3, "mV "},
        {-0.0042, false, -4.2, 3, "mV "},
        {5e-13, false, 0.5, 3, "pV "},
        {2e-9, false, 2, 3, "nV "},
        {12.5, false, 12.5, 2, " V "},
        {2500, false, 2500, 0, " V "},
        {0.5, true, 100, 1, "mPa"},          // 0.5 V at 5 V/Pa is 0.1 Pa
        {0.0, false, 0, 3, "pV "},
    };
    for (const Case& c : cases) {
        const UnitValue u = unit_format(c.x, c.pascals, 5.0);
        EXPECT_NEAR(u.value, c.value, 1e-9 * std::fabs(c.value) + 1e-12) << c.x;
        EXPECT_EQ(u.decimals, c.decimals) << c.x;
        EXPECT_STREQ(u.unit, c.unit) << c.x;
    }
}

TEST(ToneCalc, LevelLinesInBothDisplayUnits) {
    // 0.2 V peak-to-peak at 5 V/Pa: 0.04 Pa = 66.0 ppdB SPL; RMS 0.0707 V = 0.01414 Pa = 57.0 dB.
    const ToneReadings r = {64.96, 0.2, 0.0707107, -0.00042};
    ToneLevelText pa, v;
    tone_level_lines(r, true, 5.0, &pa);
    tone_level_lines(r, false, 5.0, &v);
    const char* want_pa[TONE_LEVEL_LINES] = {
        "Spectral Level", " 65.0  dBSPL ", "P-P Level:", " 66.0  ppdBSPL", "  40.00  mPa",
        "RMS pressure:", " 57.0  dBSPL", "DC pressure:", "  -84.00 uPa"};
    const char* want_v[TONE_LEVEL_LINES] = {
        "Spectral Level", " 65.0  dBSPL ", "P-P Level:", " 66.0  ppdBSPL", "  200.0  mV ",
        "RMS voltage:", "  70.71  mV ", "DC voltage:", "  -420.0 uV "};
    for (int k = 0; k < TONE_LEVEL_LINES; k++) {
        EXPECT_STREQ(pa.line[k], want_pa[k]) << "line " << k + 1;
        EXPECT_STREQ(v.line[k], want_v[k]) << "line " << k + 1;
    }
}

TEST(ToneCalc, KeysThatStopClearOrAreIgnored) {
    const Panel wave = {0, 100, 519, 479, 0, 0};
    struct Case { int code, x, y; ToneKeyAction want; };
    const Case cases[] = {
        {27, 0, 0, TONE_KEY_STOP},
        {KEY_QUIT, 0, 0, TONE_KEY_STOP},
        {' ', 0, 0, TONE_KEY_CLEAR},
        {MOUSE_LEFT, 600, 50, TONE_KEY_STOP},        // outside the waveform panel
        {MOUSE_LEFT, 200, 300, TONE_KEY_NONE},       // inside: nothing
        {MOUSE_RIGHT, 600, 50, TONE_KEY_NONE},
        {'a', 0, 0, TONE_KEY_NONE},
        {13, 0, 0, TONE_KEY_NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tone_key_action(c.code, c.x, c.y, wave), c.want) << c.code;
}

}  // namespace
