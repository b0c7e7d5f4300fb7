/*
 * Resets g_settings to its defaults and, for each dialog-only MenuChoice, checks how many texts
 * its list holds and that the default index names the expected text. It then spot-checks two third
 * entries, the patient's default ear and the combined size of the patient fields.
 */
#include <gtest/gtest.h>
#include <cstring>
#include "config/settings.h"

// The dialog-only choices: each default must name the right text of its own list, and the lists
// must be complete (the dialogs show exactly these texts and the tests index them).
TEST(SettingsDialogOnly, ChoiceDefaultsAndLists) {
    settings_defaults();
    const Settings& s = g_settings;
    struct Row { const char* what; const MenuChoice* c; int count; const char* current; };
    const Row rows[] = {
        {"First Track", &s.first_track, 4, "PQM"},
        {"Points Displayed", &s.points_displayed, 4, "ALL"},
        {"Show Quality Measure", &s.show_quality_measure, 2, "No"},
        {"Stimulus Polarity", &s.stimulus_polarity, 2, "ORIGINAL"},
        {"Correlate with", &s.correlate_with, 2, "TEMPLATE"},
        {"Signal Type", &s.signal_type, 3, "Click"},
        {"Masker Type", &s.masker_type, 3, "Not Present"},
        {"Window Type", &s.window_type, 2, "Blackman"},
        {"Calibration Type", &s.calibration_type, 2, "In-the-Ear"},
        {"display units", &s.display_units, 2, "Pa"},
        {"Ear", &s.ear, 2, "Left"},
        {"Electrode Polarity", &s.electrode_polarity, 2, "Normal"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Counts texts up to the first null entry, looking at no more than 9, so Signal Type's
        // list must give n = 3.
        int n = 0;
        while (n < 9 && r.c->choices[n]) n++;
        EXPECT_EQ(n, r.count);
        // ASSERT ends this row before choices[index] could read past the counted texts.
        ASSERT_LT(r.c->index, n);
        EXPECT_STREQ(r.c->choices[r.c->index], r.current);
    }
    EXPECT_STREQ(s.masker_type.choices[2], "Ramp. Tone");
    EXPECT_STREQ(s.signal_type.choices[2], "Tone Burst");
    EXPECT_EQ(s.patient.ear, 'L');
    // The sizes of the six patient fields must add up to exactly 132 bytes.
    EXPECT_EQ(sizeof s.patient.comment + sizeof s.patient.last_name + sizeof s.patient.first_name +
                  sizeof s.patient.ear + sizeof s.patient.id + sizeof s.patient.date_of_birth,
              132u);
}
