// End-to-end: batch mode. Recordings named on the command line are shown one after another, a
// bad name gets its message box, "Finished" ends the batch and the temporary list is gone when
// the program ends; with -p each recording is printed into a file of its own and bad names go to
// kedro.log instead of a dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

bool has_temporary_list(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".TMP") return true;
    return false;
}

void two_recordings(const fs::path& dir) {
    review_test::AbrSpec a;
    review_test::write_abr((dir / "a.abr").string(), a);
    a.last_name = "Roe";
    a.first_name = "Rick";
    review_test::write_abr((dir / "b.abr").string(), a);
    std::ofstream(dir / "bad.abr") << "not a recording\n";
}

TEST(BatchEndToEnd, NamedRecordingsAreShownInTurn) {
    const fs::path dir = e2e_dir();
    two_recordings(dir);
    const KedroRun r = run_kedro(dir,
                                 "until Name:  Doe, Jane\nkey space\n"
                                 "until or even not exist\nkey Enter\n"
                                 "until Name:  Roe, Rick\nkey space\n"
                                 "until Finished\nkey space\nwait 200\nkey Ctrl+C\n",
                                 {"a.abr", "bad.abr", "b.abr"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(count_with(r, "Batching"), 1);
    EXPECT_EQ(count_with(r, "Not a valid ABR file"), 1);
    EXPECT_GE(count_with(r, "Name:  Doe, Jane"), 1);
    EXPECT_GE(count_with(r, "Name:  Roe, Rick"), 1);
    EXPECT_GE(count_with(r, "Terminated because max. sweeps reached."), 2);
    EXPECT_EQ(count_with(r, "Finished"), 1);
    EXPECT_FALSE(has_temporary_list(dir));
    EXPECT_FALSE(fs::exists(dir / "kedro.log"));
}

TEST(BatchEndToEnd, EscEndsTheBatch) {
    const fs::path dir = e2e_dir();
    two_recordings(dir);
    std::ofstream(dir / "list.txt") << "b.abr\r\n\r\na.abr\r\n";   // made on Windows
    const KedroRun r = run_kedro(dir, "until Name:  Roe, Rick\nkey Esc\nuntil Finished\nkey space\nkey Ctrl+C\n",
                                 {"-f", "list.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_with(r, "Name:  Doe, Jane"), 0);
    EXPECT_EQ(count_with(r, "Not a valid ABR file"), 0);
}

TEST(BatchEndToEnd, PrintingBatchNumbersItsFilesAndLogsBadNames) {
    const fs::path dir = e2e_dir();
    two_recordings(dir);
    std::ofstream(dir / "kedro.ini") << "[PRINTER]\nPort = shots/abr.eps\n";
    fs::create_directories(dir / "shots");
    std::ofstream(dir / "list.txt") << "missing.abr\n";
    const KedroRun r = run_kedro(dir, "until Finished\nkey space\nkey Ctrl+C\n",
                                 {"-i", "kedro.ini", "-p", "-f", "list.txt", "a.abr", "bad.abr", "b.abr"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_with(r, "Not a valid ABR file"), 0);
    EXPECT_TRUE(fs::exists(dir / "shots/abr-001.eps"));
    EXPECT_TRUE(fs::exists(dir / "shots/abr-002.eps"));
    EXPECT_FALSE(fs::exists(dir / "shots/abr.eps"));
    // One log for the pass: the -f list's bad name and the command line's both survive.
    std::ifstream log(dir / "kedro.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(log, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Open missing.abr error!  Not a valid ABR file, or does not exist");
    EXPECT_EQ(lines[1], "Open bad.abr error!  Not a valid ABR file, or does not exist");
}

}  // namespace
