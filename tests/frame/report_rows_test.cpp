// The File menu's reports as the program wires them: the data name and the File rows follow a
// save, and a loaded recording's log row follows its own name.
#include <gtest/gtest.h>

#include <cstring>

#include "../review/review_fixture.h"
#include "app/menu_tree.h"
#include "files/naming.h"
#include "frame/batch.h"

using namespace review_test;

namespace {

class ReportRows : public ReviewScreenTest {
protected:
    void SetUp() override {
        ReviewScreenTest::SetUp();
        menu_tree_reset_for_test();
        naming_reset_for_test();
        naming_set_today_for_test(2011, 0, 5);
    }
    void TearDown() override {
        naming_reset_for_test();
        menu_tree_reset_for_test();
        ReviewScreenTest::TearDown();
    }
};

}  // namespace

// The log row asks whether the recording now shown has a name, not the one shown before it.
TEST_F(ReportRows, OpeningANamedFileAfterAnUnsavedTestAllowsItsLog) {
    write_abr("11A05A03.ABR", AbrSpec{});
    std::strcpy(current_data_name(), "Not Saved");
    file_rows_results_shown();
    ASSERT_FALSE(file_row_enabled(FILE_ROW_WRITE_LOG));
    menu_open_abr("11A05A03.ABR");
    EXPECT_STREQ(current_data_name(), "11A05A03.ABR");
    EXPECT_TRUE(file_row_enabled(FILE_ROW_WRITE_LOG));
}

TEST_F(ReportRows, SavingAnUnsavedTestNamesItAndAllowsItsLog) {
    write_abr("out.abr", AbrSpec{});
    std::strcpy(current_data_name(), "Not Saved");
    file_rows_results_shown();
    std::strcpy(g_settings.patient.last_name, "Poe");
    EXPECT_EQ(menu_save_file(), 1);
    EXPECT_STREQ(current_data_name(), "11A05A00.ABR");
    EXPECT_STREQ(review_recording().name, "11A05A00.ABR");
    EXPECT_STREQ(review_recording().patient.last_name, "Poe");
    EXPECT_TRUE(file_row_enabled(FILE_ROW_WRITE_LOG));
    menu_write_log();
    EXPECT_EQ(read_file("11A05A00.log").rfind(";LastName:  Poe\n", 0), 0u);
}

TEST_F(ReportRows, SaveOnAFileThatIsGoneKeepsTheNameAndReturnsZero) {
    std::strcpy(current_data_name(), "Not Saved");
    EXPECT_EQ(menu_save_file(), 0);
    EXPECT_STREQ(current_data_name(), "Not Saved");
    EXPECT_TRUE(notices().empty());
}

// Write Dat File on a recording that is not a BIN file has no list to write.
TEST_F(ReportRows, DatOfAnAbrRecordingHasNoParameters) {
    write_abr("11A05A03.ABR", AbrSpec{});
    std::strcpy(current_data_name(), "11A05A03.ABR");
    menu_write_dat();
    EXPECT_EQ(notices(), std::vector<std::string>(
                             {"No parameters available for writing|Press any key to continue|"}));
}
