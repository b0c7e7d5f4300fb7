// The list run's reading and preparation: the missing list that falls back to a single test with
// the stimulus codes in force, the wildcard name chosen through the chooser hook, and the end of a
// click list that must not save a calibration file an earlier run left.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "abr/abr_list.h"
#include "calib/calib_support.h"
#include "screen/ui_fixture.h"

using namespace calib_support;

namespace {

// Fixture that resets settings, stimulus, naming, BIN, calibration-file and list state both before
// and after each test. It fixes today at 5 January 2011 (the month is given from 0) so dated names
// are predictable, and it sends notices to the recorder so a test can check what the operator was
// told.
class AbrList : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_TRUE(dir.ok());
        settings_defaults();
        stim_reset_for_test();
        naming_reset_for_test();
        naming_set_today_for_test(2011, 0, 5);
        bin_reset_for_test();
        cal_file_reset_for_test();
        abr_list_reset_for_test();
        // The recorded notices are cleared before the sink is set, so nothing from an earlier test
        // is counted here.
        notices().clear();
        notify_set_sink(record);
    }
    void TearDown() override {
        notify_set_sink(nullptr);
        abr_list_reset_for_test();
        bin_reset_for_test();
        cal_file_reset_for_test();
        naming_reset_for_test();
        stim_reset_for_test();
        settings_defaults();
        UiTest::TearDown();
    }
    static void set_list(const char* name) { std::snprintf(g_settings.List, sizeof g_settings.List, "%s", name); }
    TempDir dir;
};

// A list file that does not exist is reported, with its name, and reads nothing. Both stimulus
// type slots keep the codes set before the read. An empty list name also reads nothing and changes
// no slot.
TEST_F(AbrList, MissingListFallsBackWithTheStimulusInForce) {
    g_stim.p.type[0] = STIM_CLICK;
    g_stim.p.type[1] = STIM_RAMP_TONE;
    set_list("nothing.lst");
    EXPECT_FALSE(list_read());
    EXPECT_TRUE(told("Stimlulus list file not found!"));
    EXPECT_TRUE(told("nothing.lst"));
    EXPECT_EQ(g_stim.p.type[0], STIM_CLICK);
    EXPECT_EQ(g_stim.p.type[1], STIM_RAMP_TONE);
    set_list("");
    EXPECT_FALSE(list_read());
    EXPECT_EQ(g_stim.p.type[0], STIM_CLICK);
}

std::string g_pattern;
const char* g_answer = nullptr;
// Test chooser: it keeps the pattern it was asked about and either answers g_answer or returns
// false (a cancel) when g_answer is null.
bool fake_chooser(const char* pattern, char* name, size_t cap) {
    g_pattern = pattern;
    if (!g_answer) return false;
    std::snprintf(name, cap, "%s", g_answer);
    return true;
}

// A wildcard name goes to the chooser. A cancel reads nothing, keeps the stimulus and posts no
// notice. A chosen name replaces the list setting; its "; Stimulus_Type = 2" line gives the list
// type and its single data line gives one item.
TEST_F(AbrList, WildcardNameIsChosenInTheChooser) {
    dir.write("b.lst", "; Stimulus_Type = 2\n2000 70 4 1.5 1000 50 8 500\n");
    abr_list_set_chooser(fake_chooser);
    set_list("*.lst");
    g_answer = nullptr;
    g_stim.p.type[0] = STIM_TONE_BURST;
    EXPECT_FALSE(list_read());
    EXPECT_EQ(g_pattern, "*.lst");
    EXPECT_EQ(g_stim.p.type[0], STIM_TONE_BURST);
    EXPECT_TRUE(notices().empty());

    g_answer = "b.lst";
    ASSERT_TRUE(list_read());
    EXPECT_STREQ(g_settings.List, "b.lst");
    EXPECT_EQ(abr_list().type, 2);
    EXPECT_EQ(abr_list().items, 1);
    // Without the hook a wildcard name reads nothing.
    abr_list_set_chooser(nullptr);
    set_list("*.lst");
    EXPECT_FALSE(list_read());
}

TEST_F(AbrList, ClickListUnderInTheEarNeedsNoCalibrationAndSavesNoOldCalFile) {
    // An earlier tonal run's calibration, not saved then.
    std::vector<float> acc(1024, 100.0f);
    const CalWriteInfo info{32000, 1024, 40, "*chirp*"};
    ASSERT_EQ(cal_write_inear(acc.data(), acc.data(), info), 0);
    ASSERT_TRUE(exists("out.cal"));
    dir.write("c.lst", "80 0.1 1000\n");
    set_list("c.lst");
    g_settings.calibration_type.index = 1;
    ASSERT_TRUE(list_read());
    ASSERT_TRUE(list_prepare());
    EXPECT_EQ(g_stim.p.type[0], STIM_CLICK);
    EXPECT_EQ(g_stim.p.type[1], STIM_NONE);
    char name[kDatedNameMax] = {};
    EXPECT_EQ(save_results_answer(1, 0, name, sizeof name), 0);
    EXPECT_TRUE(exists("out.cal"));
    for (const std::string& f : listing()) EXPECT_EQ(f.find(".CAL"), std::string::npos) << f;
}

// A type line of 4 still reads as a one-item list, but list_prepare refuses to run it.
TEST_F(AbrList, ListTypeOutsideTheThreeIsNotRun) {
    dir.write("d.lst", "80 0.1 1000\n; Stimulus_Type = 4\n");
    set_list("d.lst");
    ASSERT_TRUE(list_read());
    EXPECT_EQ(abr_list().items, 1);
    EXPECT_FALSE(list_prepare());
}

}  // namespace
