// The amplifier gain behind the EPA_AGN choice, and the one fallback for an index that names none.
#include <gtest/gtest.h>

#include "config/amp_gain.h"
#include "config/settings.h"

namespace {

TEST(AmpGain, EachChoiceReadsAsItsNumberAndAnUnknownOneAsUnity) {
    settings_defaults();
    Settings s = g_settings;
    struct Case { int index; float gain; } cases[] = {
        {0, 30.0f}, {1, 50.0f}, {2, 75.0f}, {3, 100.0f}, {4, 150.0f}, {5, 200.0f}, {6, 250.0f},
        {7, 300.0f},
        {8, 1.0f}, {99, 1.0f}, {-5, 1.0f},        // no such choice
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(settings_amp_gain(s, c.index), c.gain) << c.index;
    s.EPA_AGN.index = 6;
    EXPECT_FLOAT_EQ(settings_amp_gain(s), 250.0f);              // the choice in force
    s.EPA_AGN.index = 42;
    EXPECT_FLOAT_EQ(settings_amp_gain(s), 1.0f);
    s.EPA_AGN.index = 2;
    s.EPA_AGN.choices[3] = nullptr;                            // a shorter list
    EXPECT_FLOAT_EQ(settings_amp_gain(s, 3), 1.0f);
    EXPECT_FLOAT_EQ(settings_amp_gain(s, 2), 75.0f);
}

}  // namespace
