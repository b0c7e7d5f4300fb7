// End-to-end: a recording found with the Open File form (its preview shown after the pause),
// loaded, edited through the Edit menu and its marks saved after "yes"; a BIN file's parameter
// list through "S&elect Param".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "calib/bin_file.h"
#include "kedro_run.h"
#include "review/review_fixture.h"

namespace {

namespace fs = std::filesystem;

int count_with(const KedroRun& r, const std::string& part) {
    int n = 0;
    for (const LoggedText& t : r.texts)
        if (t.text.find(part) != std::string::npos) n++;
    return n;
}

TEST(EditorsEndToEnd, OpenThenEditAndSaveTheMarks) {
    const fs::path dir = e2e_dir();
    review_test::AbrSpec a;
    a.last_name = "Picked";
    review_test::write_abr((dir / "rec.abr").string(), a);
    // File, Open..., Open File: the list; the preview after the pause; Enter loads the file.
    // Edit: t0 at point 12, Esc, yes.
    std::string script =
        "key F\nkey O\nuntil File Name :=\nkey O\n"
        "until Last Name : Picked\nkey Enter\n"
        "until Name:  Picked, Jane\nkey E\nuntil Edit\n";
    for (int i = 0; i < 12; i++) script += "key Right\n";
    script += "key 0\nkey Esc\nuntil Do you want to save changes to the file?\nkey y\n"
              "wait 300\nkey Ctrl+C\n";
    const KedroRun r = run_kedro(dir, script);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(count_with(r, "rec.abr"), 1);
    TokenFile* tf = tf_open_abr((dir / "rec.abr").c_str(), false);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(tf->header.summary.marks[0], 12);
    tf_close(tf);
}

// Leaving the editor keeps the name of the recording: Write Log File then writes its log.
TEST(EditorsEndToEnd, WriteLogWorksAfterTheEditor) {
    const fs::path dir = e2e_dir();
    review_test::AbrSpec a;
    a.last_name = "Logged";
    review_test::write_abr((dir / "rec.abr").string(), a);
    const KedroRun r = run_kedro(dir, "key F\nkey O\nuntil File Name :=\nkey O\n"
                                      "until Last Name : Logged\nkey Enter\n"
                                      "until Name:  Logged, Jane\nkey E\nuntil Edit\nkey Esc\n"
                                      "wait 300\nkey F\nkey W\nwait 300\nkey Esc\nwait 200\nkey Ctrl+C\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_with(r, "Can't open the file"), 0);
    EXPECT_TRUE(fs::exists(dir / "rec.log"));
}

TEST(EditorsEndToEnd, ABinFileAndItsParameterList) {
    const fs::path dir = e2e_dir();
    {
        // Two entries, written where the test runs, then moved into the program's folder.
        TempDir tmp;
        bin_reset_for_test();
        BinHeader h = bin_header_for_run(32000, 64, 1, 2, "bursts.lst");
        ASSERT_EQ(bin_open(h), 0);
        for (int k = 1; k <= 2; k++) {
            BinEntry e{};
            e.frequency[0] = 500.0f * k;
            e.level[0] = 40.0f + k;
            e.param_number = int16_t(k);
            e.sweeps_averaged = 100.0f;
            std::vector<float> w(64, float(k));
            ASSERT_EQ(bin_append(e, w.data(), w.data(), w.data(), w.data()), 0);
        }
        ASSERT_EQ(bin_close(h), 0);
        fs::copy_file("out.bin", dir / "list.bin");
    }
    // File, Open..., the type BIN, Open File, Enter; then File, Select Param, Down, Enter.
    const KedroRun r = run_kedro(dir,
                                 "key F\nkey O\nuntil File Name :=\nkey T\nkey O\n"
                                 "until Last Name :\nkey Enter\nuntil Parameter #1\n"
                                 "key F\nkey E\nuntil   Parm#  Fsig\nkey Down\nkey Enter\n"
                                 "until Parameter #2\nwait 200\nkey Ctrl+C\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(count_with(r, "    2   1000.00  42.00"), 1);
    EXPECT_GE(count_with(r, "LevSig= 42 dB"), 1);
}

}  // namespace
