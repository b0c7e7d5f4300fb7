// End-to-end: sweep files. A test recorded to a sweep file and played back with the same settings
// gives the same sums bit for bit; a list of sweep files plays as one stream and its end ends the
// test; a single file played to its end pauses the test; an existing file is replaced only when
// the operator says so; a file that is no sweep file is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "abr_run.h"

namespace {

namespace fs = std::filesystem;
using namespace abr_e2e;

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The data blocks of record r of a 1024-point, 10-record ABR file.
std::string record_data(const std::string& file, int r) {
    return file.substr(size_t(4 * (r - 1) + 1) * 512, 2048);
}

// Records a 20-pair test (channel B only) into rec.swp and saves it; returns the ABR file's name.
std::string record(const fs::path& dir) {
    write_ini(dir, {{"sets", "20"}, {"Run_mode", "1"}, {"Record_File", "rec.swp"}});
    const KedroRun r = run_kedro(dir, std::string(kToTheTest) +
                                          "until Save the file\nkey y\nwait 300\nkey Ctrl+C\n",
                                 {"-i", "kedro.ini"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> files = dated_abr(dir);
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? "" : files[0];
}

TEST(SweepE2E, PlayingBackARecordingGivesTheSameSums) {
    const fs::path dir = e2e_dir();
    const std::string recorded = record(dir);
    ASSERT_FALSE(recorded.empty());
    // Header 30 + 4N, then per accepted set 4N + 16 + 2s bytes (one channel): 40 sets.
    EXPECT_EQ(fs::file_size(dir / "rec.swp"), 30u + 4 * 1024 + 40u * (4 * 1024 + 16 + 2 * 20));
    std::ofstream(dir / "list.txt") << "rec.swp\n";
    const KedroRun p = run_kedro(dir, "until Limit\nkey T\nkey A\nuntil Save the file\nkey y\nwait 300\nkey Ctrl+C\n",
                                 {"-i", "kedro.ini", "-l", "list.txt"});
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_GE(count_with(p, "Terminated because max. sweeps reached."), 1);
    std::vector<std::string> files = dated_abr(dir);
    ASSERT_EQ(files.size(), 2u);
    const std::string played = files[0] == recorded ? files[1] : files[0];
    const std::string a = bytes_of(dir / recorded), b = bytes_of(dir / played);
    // Channel B's sub-averages (records 4, 5) and the quality histories (6-8) are the same bits.
    for (int r : {4, 5, 6, 7, 8}) EXPECT_EQ(record_data(a, r), record_data(b, r)) << "record " << r;
    const Loaded l = load(dir / played);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.header.played_back, 1);
    EXPECT_EQ(l.r.pairs, 20);
}

TEST(SweepE2E, TheEndOfTheLastListedFileEndsTheTestWithWhatWasAveraged) {
    const fs::path dir = e2e_dir();
    ASSERT_FALSE(record(dir).empty());
    fs::remove(dir / dated_abr(dir)[0]);
    std::ofstream(dir / "list.txt") << "rec.swp\nrec.swp\n";     // two files, one stream
    write_ini(dir, {{"sets", "32000"}, {"Record_File", "rec.swp"}});
    const KedroRun p = run_kedro(dir, "until Limit\nkey T\nkey A\nuntil Save the file\nkey y\nwait 300\nkey Ctrl+C\n",
                                 {"-i", "kedro.ini", "-l", "list.txt"});
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_GE(count_with(p, "END OF FILE"), 1);
    EXPECT_GE(count_with(p, "Terminated at the end of the sweep files."), 1);
    const std::vector<std::string> files = dated_abr(dir);
    ASSERT_EQ(files.size(), 1u);
    const Loaded l = load(dir / files[0]);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.r.pairs, 40);                    // both files, nothing averaged after their end
    EXPECT_TRUE(l.r.event_mask & (1 << 11));
}

TEST(SweepE2E, ASingleFilePlayedToItsEndPausesTheTest) {
    const fs::path dir = e2e_dir();
    ASSERT_FALSE(record(dir).empty());
    fs::remove(dir / dated_abr(dir)[0]);
    write_ini(dir, {{"sets", "32000"}, {"Record_File", "rec.swp"}});
    // "`" plays the sets without the real-time interval.
    const KedroRun p = run_kedro(dir, std::string("until Limit\nkey T\nkey A\nuntil Sets accepted:\nkey `\n"
                                                  "until END OF FILE\nuntil PAUSE COLLECT\nwait 300\n") +
                                          kTerminate + "until Save the file\nkey y\nwait 300\nkey Ctrl+C\n",
                                 {"-i", "kedro.ini", "-P", "rec.swp"});
    ASSERT_EQ(p.status, 0) << p.err;
    const std::vector<std::string> files = dated_abr(dir);
    ASSERT_EQ(files.size(), 1u);
    const Loaded l = load(dir / files[0]);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.r.pairs, 20);
    EXPECT_TRUE(l.r.event_mask & (1 << 6));
}

TEST(SweepE2E, DashRNamesTheSweepFileAfterTheRecording) {
    const fs::path dir = e2e_dir();
    write_ini(dir, {{"sets", "5"}});
    const KedroRun r = run_kedro(dir, std::string(kToTheTest) +
                                          "until Save the file\nkey y\nwait 300\nkey Ctrl+C\n",
                                 {"-i", "kedro.ini", "-r"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> files = dated_abr(dir);
    ASSERT_EQ(files.size(), 1u);
    const std::string swp = files[0].substr(0, 9) + "swp";
    EXPECT_TRUE(fs::exists(dir / swp)) << swp;
    EXPECT_EQ(fs::file_size(dir / swp), 30u + 4 * 1024 + 10u * (4 * 1024 + 16 + 2 * 20));
}

TEST(SweepE2E, AnExistingRecordingIsReplacedOnlyWhenTheOperatorSaysSo) {
    const fs::path dir = e2e_dir();
    std::ofstream(dir / "rec.swp") << "an earlier recording";
    write_ini(dir, {{"sets", "20"}, {"Run_mode", "1"}, {"Record_File", "rec.swp"}});
    const KedroRun r = run_kedro(dir, std::string(kToTheTest) +
                                          "until Do you want to overwrite existing file?\nkey n\nwait 300\nkey Ctrl+C\n",
                                 {"-i", "kedro.ini"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytes_of(dir / "rec.swp"), "an earlier recording");
    EXPECT_TRUE(dated_abr(dir).empty());
    EXPECT_FALSE(fs::exists(dir / "out.abr"));
}

TEST(SweepE2E, AFileThatIsNoSweepFileIsRefused) {
    const fs::path dir = e2e_dir();
    std::ofstream(dir / "junk.swp") << "SWX" << std::string(5000, 'x');
    write_ini(dir, {});
    const KedroRun r = run_kedro(dir, "until Limit\nkey T\nkey A\nuntil ABR test skipped.\nkey Enter\nwait 200\nkey Ctrl+C\n",
                                 {"-i", "kedro.ini", "-P", "junk.swp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(count_with(r, "Not a valid sweep file!"), 1);
    EXPECT_TRUE(dated_abr(dir).empty());
}

}  // namespace
