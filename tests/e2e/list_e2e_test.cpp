// End to end: stimulus lists on the simulated subject in fast mode. The BIN file is read back here
// byte by byte, without the program's reader, and through the program's reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "abr_run.h"
#include "calib/bin_file.h"

using namespace abr_e2e;

namespace {

std::vector<uint8_t> bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
int32_t i32_at(const std::vector<uint8_t>& b, size_t at) {
    return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24);
}
int16_t i16_at(const std::vector<uint8_t>& b, size_t at) { return int16_t(b[at] | b[at + 1] << 8); }
float f32_at(const std::vector<uint8_t>& b, size_t at) {
    const int32_t v = i32_at(b, at);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

std::vector<std::string> dated_bin(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.size() == 12 && n[5] == 'A' && n.substr(8) == ".BIN") names.push_back(n);
    }
    return names;
}

// One entry as the file holds it: its level and the channel-B average (sum of the sub-averages).
struct FileEntry {
    float level;
    int16_t param_number;
    float sweeps_averaged;
    std::vector<double> b;
};
struct FileBin {
    int32_t rate = 0, points = 0;
    int16_t list_type = -1, list_entries = 0, completed = 0;
    std::vector<FileEntry> entries;
};

FileBin read_bin(const fs::path& p) {
    FileBin f;
    const std::vector<uint8_t> b = bytes_of(p);
    if (b.size() < 638 || std::string(reinterpret_cast<const char*>(b.data())) != "KEDRO") return f;
    const int32_t entry_size = i32_at(b, 10);
    f.rate = i32_at(b, 16);
    f.points = i32_at(b, 20);
    f.list_type = i16_at(b, 30);
    f.list_entries = i16_at(b, 32);
    f.completed = i16_at(b, 78);
    if (i16_at(b, 8) != 74 || entry_size != 16 * f.points + 74) return f;
    for (int k = 0; k < f.completed; k++) {
        const size_t at = 638 + size_t(k) * size_t(entry_size);
        if (at + size_t(entry_size) > b.size()) break;
        FileEntry e;
        e.level = f32_at(b, at + 8);
        e.param_number = i16_at(b, at + 30);
        e.sweeps_averaged = f32_at(b, at + 42);
        const size_t b1 = at + 74 + 8 * size_t(f.points), b2 = at + 74 + 12 * size_t(f.points);
        for (int i = 0; i < f.points; i++)
            e.b.push_back(double(f32_at(b, b1 + 4 * size_t(i))) + f32_at(b, b2 + 4 * size_t(i)));
        f.entries.push_back(e);
    }
    return f;
}

// Wave V: the peak between 5 and 10 ms with the largest drop to the trough that follows it within
// 1.5 ms (wave V is positive in channel B's average as the demonstration settings record it).
double wave_v_ms(const std::vector<double>& x, int32_t rate) {
    const int a = int(0.005 * rate), e = int(0.010 * rate), w = int(0.0015 * rate);
    int best = a;
    double best_drop = -1e300;
    for (int i = a; i < e && i + w < int(x.size()); i++) {
        double trough = x[size_t(i)];
        for (int j = i + 1; j <= i + w; j++) trough = std::min(trough, x[size_t(j)]);
        if (x[size_t(i)] - trough > best_drop) {
            best_drop = x[size_t(i)] - trough;
            best = i;
        }
    }
    return 1000.0 * best / rate;
}

void write_list(const fs::path& dir, const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
}

const char* kClickList =
    "; clicks from 80 to 20 dB\n"
    "; Stimulus_Type = 0\n"
    "80 0.1 4000\n70 0.1 4000\n60 0.1 4000\n50 0.1 4000\n40 0.1 4000\n30 0.1 4000\n20 0.1 4000\n";

TEST(ListE2E, ClickListRunsEveryEntryIntoTheSavedBinFile) {
    const fs::path dir = e2e_dir();
    write_ini(dir, {{"List", "clicks.lst"}, {"Min_Sets", "1000"}});
    write_list(dir, "clicks.lst", kClickList);
    // An earlier test's pending file: a list run neither renames nor replaces it.
    std::ofstream(dir / "out.abr") << "earlier";
    // After the run: the parameter list (Esc), then File > Write Dat File.
    const KedroRun r = run_kedro(dir, std::string(kToTheTest) +
                                          "until Save the BIN and CAL files?\nkey y\nwait 500\nkey Esc\n"
                                          "wait 300\nkey F\nkey D\nwait 500\nkey Ctrl+C\n",
                                 {"-i", "kedro.ini"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(count_with(r, "LevSig= 80 dB"), 1);
    EXPECT_GE(count_with(r, "Parameter #7"), 1);
    EXPECT_EQ(count_with(r, "Save the file"), 0);
    EXPECT_TRUE(dated_abr(dir).empty());
    EXPECT_EQ(bytes_of(dir / "out.abr").size(), 7u);
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
    const std::vector<std::string> bins = dated_bin(dir);
    ASSERT_EQ(bins.size(), 1u);
    EXPECT_FALSE(fs::exists(dir / (bins[0].substr(0, 9) + "CAL")));   // a click list makes none

    // The dat table of the run: one row per entry, next to the BIN file.
    std::ifstream dat(dir / (bins[0].substr(0, 9) + "dat"));
    ASSERT_TRUE(dat.good()) << "no dat file";
    int rows = 0;
    for (std::string line; std::getline(dat, line);) rows += !line.empty() && line[0] != ';';
    EXPECT_EQ(rows, 7);

    const FileBin f = read_bin(dir / bins[0]);
    EXPECT_EQ(f.list_type, 0);
    EXPECT_EQ(f.list_entries, 7);
    EXPECT_EQ(f.points, 1024);
    ASSERT_EQ(f.completed, 7);
    ASSERT_EQ(f.entries.size(), 7u);
    std::vector<double> latency;
    for (size_t k = 0; k < 7; k++) {
        const FileEntry& e = f.entries[k];
        EXPECT_FLOAT_EQ(e.level, 80.0f - 10.0f * float(k));
        EXPECT_EQ(e.param_number, int(k) + 1);
        EXPECT_FLOAT_EQ(e.sweeps_averaged, 2000.0f);       // s k: 20 sweeps per set, 100 pairs
        latency.push_back(wave_v_ms(e.b, f.rate));
        if (k > 0) {
            EXPECT_GE(latency[k], latency[k - 1] - 0.25) << "entry " << k + 1 << ": " << latency[k];
        }
    }
    std::string all;
    for (double l : latency) all += std::to_string(l) + " ";
    EXPECT_GE(latency[6] - latency[0], 1.0) << all;

    // The program's reader lists the same seven entries.
    BinContents c;
    EXPECT_EQ(bin_read_file((dir / bins[0]).c_str(), &c), BIN_READ_OK);
    EXPECT_EQ(c.entries.size(), 7u);
}

TEST(ListE2E, ListStoppedAfterTwoEntriesSaysTwoCompleted) {
    const fs::path dir = e2e_dir();
    write_ini(dir, {{"List", "clicks.lst"}, {"Min_Sets", "30000"}});
    write_list(dir, "clicks.lst", "80 0.1 400\n70 0.1 30000\n60 0.1 30000\n50 0.1 30000\n");
    const KedroRun r = run_kedro(dir, std::string(kToTheTest) +
                                          "until Parameter #2\nwait 500\n" + kTerminate +
                                          "until Save the BIN and CAL files?\nkey y\nwait 500\nkey Esc\n"
                                          "wait 300\nkey Ctrl+C\n",
                                 {"-i", "kedro.ini"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The operator's termination of the second entry ends the list after it.
    EXPECT_EQ(count_with(r, "Parameter #3"), 0);
    const std::vector<std::string> bins = dated_bin(dir);
    ASSERT_EQ(bins.size(), 1u);
    const FileBin f = read_bin(dir / bins[0]);
    EXPECT_EQ(f.list_entries, 4);
    EXPECT_EQ(f.completed, 2);
    EXPECT_EQ(f.entries.size(), 2u);
    BinContents c;
    EXPECT_EQ(bin_read_file((dir / bins[0]).c_str(), &c), BIN_READ_OK);
    EXPECT_EQ(c.entries.size(), 2u);
}

// A tonal list under In-the-Ear: the accepted chirp calibration runs at cal_swps sweeps per set,
// the entries at `sweeps`, and their pairs are counted at `sweeps`; the CAL file goes with the BIN.
TEST(ListE2E, ToneListCalibratesAndCountsPairsAtTheTestsSweepsPerSet) {
    const fs::path dir = e2e_dir();
    write_ini(dir, {{"List", "tones.lst"}, {"cal_swps", "10"}, {"Min_Sets", "30000"}});
    write_list(dir, "tones.lst", "; Stimulus_Type = 1\n1010 70 5 1000 50 400\n2000 70 5 1000 50 400\n");
    const KedroRun r = run_kedro(dir, std::string(kToTheTest) +
                                          "until Accept the Check Fit\nkey y\n"
                                          "until Save the BIN and CAL files?\nkey y\nwait 500\nkey Esc\n"
                                          "wait 300\nkey Ctrl+C\n",
                                 {"-i", "kedro.ini"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(count_with(r, "LevMask= 50 dB"), 1);
    const std::vector<std::string> bins = dated_bin(dir);
    ASSERT_EQ(bins.size(), 1u);
    EXPECT_TRUE(fs::exists(dir / (bins[0].substr(0, 9) + "CAL")));
    EXPECT_FALSE(fs::exists(dir / "out.cal"));
    const FileBin f = read_bin(dir / bins[0]);
    EXPECT_EQ(f.list_type, 1);
    ASSERT_EQ(f.entries.size(), 2u);
    for (const FileEntry& e : f.entries) EXPECT_FLOAT_EQ(e.sweeps_averaged, 200.0f);   // 20 x 10 pairs
    const std::vector<uint8_t> b = bytes_of(dir / bins[0]);
    EXPECT_FLOAT_EQ(f32_at(b, 638), 1010.0f);           // the entry as listed (played at 1000 Hz)
}

}  // namespace
