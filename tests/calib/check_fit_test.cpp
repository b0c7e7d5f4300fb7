// The check fit: its key table, the levels the keys set, the result lines and the Cavity patient.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "calib/check_fit.h"
#include "config/settings.h"
#include "config/units.h"
#include "files/naming.h"
#include "scope/panels.h"
#include "scope/plot.h"
#include "screen/events.h"
#include "screen/ui_fixture.h"
#include "stimuli/synthesis.h"

// Enter, 'c' and 'C' continue only once something is measured; otherwise they are ignored. Ctrl-C,
// Esc and a left click leave either way. 'n' sets -90 dB, '-' sets -10, and a digit d sets 10 d
// dB. Uppercase 'L' is ignored, while 'l' opens the level dialog.
TEST(CheckFitKeys, TheTable) {
    struct Case { int event; bool measured; CheckKeyAction action; float level; } cases[] = {
        {13, false, CHECK_IGNORE, 0}, {'c', false, CHECK_IGNORE, 0}, {'C', false, CHECK_IGNORE, 0},
        {13, true, CHECK_CONTINUE, 0}, {'c', true, CHECK_CONTINUE, 0}, {'C', true, CHECK_CONTINUE, 0},
        {3, false, CHECK_LEAVE, 0}, {27, true, CHECK_LEAVE, 0}, {MOUSE_LEFT, false, CHECK_LEAVE, 0},
        {'l', true, CHECK_LEVEL_DIALOG, 0}, {' ', true, CHECK_CLEAR, 0},
        {'n', true, CHECK_SET_LEVEL, -90}, {'-', false, CHECK_SET_LEVEL, -10},
        {'0', true, CHECK_SET_LEVEL, 0}, {'5', true, CHECK_SET_LEVEL, 50}, {'9', true, CHECK_SET_LEVEL, 90},
        {'x', true, CHECK_IGNORE, 0}, {MOUSE_RIGHT, true, CHECK_IGNORE, 0}, {'L', true, CHECK_IGNORE, 0},
    };
    for (const auto& c : cases) {
        const CheckKey k = check_fit_key(c.event, c.measured);
        EXPECT_EQ(k.action, c.action) << c.event << " measured " << c.measured;
        // level_db is compared only for set-level actions.
        if (c.action == CHECK_SET_LEVEL) {
            EXPECT_EQ(k.level_db, c.level) << c.event;
        }
    }
}

class CheckFitLevels : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        settings_defaults();
        g_settings.Run_mode.index = 2;      // play-back: synthesis without the adapter
        stim_reset_for_test();
        // Lays out the screen panels before any test runs.
        layout_screen();
    }
    void TearDown() override {
        stim_reset_for_test();
        settings_defaults();
        UiTest::TearDown();
    }
    SweepGeometry geo{1024, 32000, 20, 2};
};

// The keys through stim_set_level, as the loop applies them, with MAX_level 70 and a click.
TEST_F(CheckFitLevels, KeysSetBothAttenuations) {
    g_settings.MAX_level = 70.0f;
    g_settings.signal_type.index = 1;       // click
    stim_setup();
    // Attenuation = MAX_level 70 - level, floored at 0. '5' gives 20 and '-' gives 80; '9' would
    // give -20, so it reads 0. 'n' gives 160, and the stimulus made then is all zeros.
    struct Case { int key; float atten; bool silent; } cases[] = {
        {'5', 20.0f, false}, {'n', 160.0f, true}, {'-', 80.0f, false}, {'9', 0.0f, false}, {'0', 70.0f, false},
    };
    for (const auto& c : cases) {
        const CheckKey k = check_fit_key(c.key, true);
        ASSERT_EQ(k.action, CHECK_SET_LEVEL);
        stim_set_level(k.level_db, geo);
        EXPECT_FLOAT_EQ(g_stim.test_atten_db[0], c.atten) << char(c.key);
        EXPECT_FLOAT_EQ(g_stim.test_atten_db[1], c.atten) << char(c.key);
        EXPECT_FLOAT_EQ(g_stim.p.attenuation[0], c.atten) << char(c.key);
        stim_make(0, geo);
        int peak = 0;
        // The largest absolute sample of the synthesised sweep; zero means silence.
        for (int i = 0; i < geo.points; i++) peak = std::max(peak, std::abs(int(stim_buffer()[i])));
        EXPECT_EQ(peak == 0, c.silent) << char(c.key) << " peak " << peak;
    }
}

// 1 Pa peak at the microphone (5 V/Pa, 9400 counts/V), summed over chk_swps 20 sweeps.
TEST_F(CheckFitLevels, OnePascalPeakReadsNinetyFourDbPeSpl) {
    set_display_units(DISPLAY_PASCALS);
    plot_set_trace_scale(9400.0, 5.0, 150000.0);
    std::vector<float> rec(256, 0.0f);
    // 1 Pa * 5 V/Pa * 9400 counts/V * 20 sweeps = 940000 counts; the next sample is half that,
    // negative.
    rec[10] = 940000.0f;
    rec[11] = -470000.0f;
    set_current_panel(screen_panel(PANEL_WAVEFORM));
    // The trace is plotted as a sum of 20 sweeps, matching the factor in rec[10].
    ASSERT_EQ(plot_trace(rec.data(), 256, 1, nullptr, 0, 20, 0.0), 1);
    CalResultLines lines;
    cal_result_lines(trace_stats(), "Click:0.1ms", 31.5f, 5.0, 35.0f, &lines);
    // 20 log10(1 / 20e-6) = 93.98, which shows as 94.0 dBpSPL. Taking away the 35 dB passed to
    // cal_result_lines gives 59.0 dBnHL. The extremes keep the 2 : -1 ratio of the two samples.
    EXPECT_STREQ(lines.peak, "pk = 59.0 dBnHL = 94.0 dBpSPL = 1000.0Pa ");
    EXPECT_STREQ(lines.stimulus, "Stimulus: Click:0.1ms   Attenu: 31.5 dB");
    EXPECT_STREQ(lines.extremes, "min = -500.0Pa  max = 1000.0Pa  ");
    // Only the prefix of the rms line is checked.
    EXPECT_EQ(std::strncmp(lines.rms, "rms = ", 6), 0);
    display_units_reset_for_test();
}

TEST_F(CheckFitLevels, ResultLinesInTheMessagePanelBothModes) {
    set_display_units(DISPLAY_PASCALS);
    std::snprintf(g_settings.patient.last_name, sizeof g_settings.patient.last_name, "Doe");
    std::snprintf(g_settings.patient.first_name, sizeof g_settings.patient.first_name, "Jane");
    // Mode 0 is the display of a stored result; mode 1 is the microphone fit check.
    show_cal_result(0);
    EXPECT_NE(last_text_with("Name:  Doe, Jane"), nullptr);
    EXPECT_NE(last_text_with("Display calibration result."), nullptr);
    screen_metrics.field_chars = 4;                   // a narrow panel drawn last cuts nothing here
    show_cal_result(1);
    EXPECT_NE(last_text_with("Checking Microphone Fit .............."), nullptr);
    EXPECT_NE(last_text_with("pk ="), nullptr);
    EXPECT_NE(last_text_with("dBpSPL ="), nullptr);
    const DrawnText* t = last_text_with("Stimulus: ");
    ASSERT_NE(t, nullptr);
    // The stimulus line must start inside the message panel.
    EXPECT_GE(t->x, screen_panel(PANEL_MESSAGE)->left);
    display_units_reset_for_test();
}

TEST(CavityPatient, NameDateAndIdFromTheEnvironment) {
    naming_set_today_for_test(2011, 0, 5);
    struct Case { const char* id; const char* want; } cases[] = {
        {"AB-1234", "AB-1234"}, {"0123456789ABCDEF", "0123456789A"}, {nullptr, ""},
    };
    for (const auto& c : cases) {
        PatientRecord p{};
        std::snprintf(p.comment, sizeof p.comment, "kept");
        p.ear = 'L';
        // The name is fixed and the birth date is today's date as dd-Mon-yy. The id is the
        // argument cut to 11 characters, or empty for null. The comment and ear are left as they
        // were.
        cavity_patient(&p, c.id);
        EXPECT_STREQ(p.last_name, "Calibration");
        EXPECT_STREQ(p.first_name, "Daily");
        EXPECT_STREQ(p.date_of_birth, "05-Jan-11");
        EXPECT_STREQ(p.id, c.want);
        EXPECT_STREQ(p.comment, "kept");
        EXPECT_EQ(p.ear, 'L');
    }
    // A plain test with no fixture, so the fixed date is undone here.
    naming_reset_for_test();
}
