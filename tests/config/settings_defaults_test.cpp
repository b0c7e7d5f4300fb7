#include <gtest/gtest.h>
#include <cstring>
#include "config/settings.h"

// The defaults must stand before anything reads the store, and settings_defaults must undo edits.
TEST(SettingsDefaults, RestoredAfterEdits) {
    settings_defaults();
    g_settings.sweeps = 3;
    g_settings.Wt_Av.index = 0;
    std::strcpy(g_settings.Port, "x");
    settings_defaults();
    EXPECT_EQ(g_settings.sweeps, 20);
    EXPECT_EQ(g_settings.Wt_Av.index, 2);
    EXPECT_STREQ(g_settings.Wt_Av.choices[g_settings.Wt_Av.index], "VAR");
    EXPECT_STREQ(g_settings.PQM.choices[g_settings.PQM.index], "Fmp");
    EXPECT_STREQ(g_settings.Port, "screen.ps");
    EXPECT_FLOAT_EQ(g_settings.AD_sensitivity, 9400.0f);
    EXPECT_EQ(g_settings.EP_channel, 3);
}
