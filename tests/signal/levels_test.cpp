/*
 * Checks the sample-level helpers and the display-unit settings: float-to-int16 conversion with
 * its scaling limit, in-place int-to-float conversion, logarithmic levels with their floors, and
 * microphone-based SPL and unit display. The Units fixture resets the global settings and display
 * flag before and after each test, because tests change g_settings and the display flag and later
 * tests read them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "signal/levels.h"
#include "config/units.h"
#include "config/settings.h"

namespace {

struct Int16Case {
    std::vector<float> in;
    std::vector<int16_t> out;
    int32_t peak;  // returned
};

// Above the limit: scaled so the peak is the limit, nearest with halves away from zero.
// At or below it: truncated toward zero.
TEST(FloatsToInt16, ScalesOrTruncates) {
    // In the first row the scale is 32767/40000, so -20000 becomes -16383.5 and rounds away from
    // zero to -16384. The 32767.5 row expects truncation with peak 32767, so it counts as not
    // above the limit.
    const Int16Case cases[] = {
        {{40000.0f, -20000.0f}, {32767, -16384}, 40000},
        {{100.7f, -3.9f}, {100, -3}, 100},
        {{65534.0f, 3.0f, -3.0f, 5.0f, -5.0f}, {32767, 2, -2, 3, -3}, 65534},  // halves: +-1.5, +-2.5
        {{-50000.0f, 25000.0f}, {-32767, 16384}, 50000},
        {{32767.0f, -32767.0f, 0.99f}, {32767, -32767, 0}, 32767},
        {{32767.5f, 1.0f}, {32767, 1}, 32767},
        {{0.0f, 0.0f}, {0, 0}, 0},
    };
    for (const Int16Case& c : cases) {
        // Prefilling with 1234 makes any element the conversion skips show up as a mismatch.
        std::vector<int16_t> out(c.in.size(), 1234);
        EXPECT_EQ(floats_to_int16(c.in.data(), out.data(), int(c.in.size()), 32767), c.peak);
        EXPECT_EQ(out, c.out) << "first input " << c.in[0];
    }
}

TEST(FloatsToInt16, SmallerLimit) {
    const float in[] = {2000.0f, -500.0f, 1.0f};
    int16_t out[3];
    // The peak 2000 exceeds the limit 1000, so every value is halved.
    EXPECT_EQ(floats_to_int16(in, out, 3, 1000), 2000);
    EXPECT_EQ(out[0], 1000);
    EXPECT_EQ(out[1], -250);
    EXPECT_EQ(out[2], 1);  // 0.5 rounds away from zero
}

TEST(IntsToFloats, ConvertsInPlace) {
    int32_t x[] = {0, -5, 123456, std::numeric_limits<int32_t>::min(), 16777217, 2147483647};
    float* f = ints_to_floats(x, 6);
    EXPECT_EQ(static_cast<void*>(f), static_cast<void*>(x));
    EXPECT_EQ(f[0], 0.0f);
    EXPECT_EQ(f[1], -5.0f);
    EXPECT_EQ(f[2], 123456.0f);
    EXPECT_EQ(f[3], -2147483648.0f);
    // 16777217 is 2^24 + 1, which a float cannot hold, so it lands on 16777216; 2147483647
    // likewise rounds up to 2^31.
    EXPECT_EQ(f[4], 16777216.0f);  // nearest float
    EXPECT_EQ(f[5], 2147483648.0f);
}

struct DbCase {
    double x;
    double db10;
    double db20;
};

TEST(Db, LogarithmsWithFloors) {
    // Inputs at or below 1e-40, including zero and negatives, read the floor of -400 dB for db10
    // and -800 dB for db20.
    const DbCase cases[] = {
        {100.0, 20.0, 40.0},   {1.0, 0.0, 0.0},         {0.001, -30.0, -60.0},
        {1e-40, -400.0, -800.0}, {9.9e-41, -400.0, -800.0}, {0.0, -400.0, -800.0},
        {-5.0, -400.0, -800.0},
    };
    for (const DbCase& c : cases) {
        EXPECT_NEAR(db10(c.x), c.db10, 1e-9) << c.x;
        EXPECT_NEAR(db20(c.x), c.db20, 1e-9) << c.x;
    }
}

class Units : public ::testing::Test {
protected:
    void SetUp() override {
        settings_defaults();
        display_units_reset_for_test();
    }
    void TearDown() override {
        settings_defaults();
        display_units_reset_for_test();
    }
};

// 5 V/Pa: 1e-4 V is the reference pressure (0 dB SPL); 0.1 V is 60 dB more.
TEST_F(Units, DbSplUsesMicrophoneSensitivity) {
    EXPECT_NEAR(db_spl(1e-4, g_settings.MP_sensitivity), 0.0, 1e-9);
    EXPECT_NEAR(db_spl(0.1, g_settings.MP_sensitivity), 60.0, 1e-9);
    g_settings.MP_sensitivity = 0.05f;
    // At 0.05 V/Pa, 1e-4 V is 2e-3 Pa, a hundred times the 2e-5 Pa reference, hence 40 dB.
    EXPECT_NEAR(db_spl(1e-4, g_settings.MP_sensitivity), 40.0, 1e-5);
    EXPECT_DOUBLE_EQ(db_spl(0.0, g_settings.MP_sensitivity), -800.0);
}

TEST_F(Units, DisplayValueFollowsTheFlag) {
    EXPECT_EQ(display_units(), DISPLAY_PASCALS);  // default "Pa"
    EXPECT_STREQ(display_unit_text(), "Pa");
    EXPECT_NEAR(display_value(0.005), 1.0, 1e-12);  // 5 mV at 5 V/Pa = 1 mPa
    set_display_units(DISPLAY_VOLTS);
    EXPECT_STREQ(display_unit_text(), "V");
    EXPECT_NEAR(display_value(0.005), 5.0, 1e-12);
    // The dialog edits the same flag through its choice row.
    MenuChoice* row = display_units_choice();
    EXPECT_EQ(row->index, DISPLAY_VOLTS);
    EXPECT_STREQ(row->choices[0], "V");
    EXPECT_STREQ(row->choices[1], "Pa");
    EXPECT_EQ(row->choices[2], nullptr);
    row->index = DISPLAY_PASCALS;
    EXPECT_EQ(display_units(), DISPLAY_PASCALS);
    EXPECT_NEAR(display_value(0.005), 1.0, 1e-12);
}

}  // namespace
