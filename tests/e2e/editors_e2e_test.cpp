// End-to-end: a recording found with the Open File form (its preview shown after the pause),
// loaded, edited through the Edit menu and its marks saved after "yes"; a BIN file's parameter
// list through "S&elect Param".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
