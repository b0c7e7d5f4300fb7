// kedrotool export: an ABR recording made by a live headless test and its sweep file, a CAL and a
// BIN file, written as CSV, WAV and EDF+ and read back with a plain CSV split, libsndfile and
// edflib's reader; the values agree with the recording as the program's loader reads it. Bad
// input leaves no file.
#include <edflib.h>
#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "calib/bin_file.h"
#include "calib/cal_file.h"
#include "config/ini.h"
#include "tool/tool_run.h"

namespace {

using namespace tool_test;

// Splits each line on commas with no quote handling, so rows may differ in length; a trailing
// comma yields no empty last cell, and an empty line gives an empty row.
std::vector<std::vector<std::string>> read_csv(const fs::path& p) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::stringstream s(line);
        for (std::string c; std::getline(s, c, ',');) cells.push_back(c);
        rows.push_back(cells);
    }
    return rows;
}

// Channel B's mean in µV at point i, from the loader's sums and the demo settings' scale.
double b_mean_uv(const abr_e2e::Loaded& l, int i) {
    // Reads two entries of the loader's sums, at points+i and 32768+points+i, and halves their
    // total to get the mean; e.g. sums 300 and 100 give 200 counts before scaling.
    const float* avg = g_buffers.average;
    const double sum = double(avg[l.r.points + i]) + avg[32768 + l.r.points + i];
    // Turns counts into µV by dividing by input scale, amplifier gain and channel B's sweep count;
    // the gain comes from review_settings(), so the ini file must be read first, as the CSV test
    // does.
    return sum * 0.5 * 1e6 / (l.r.input_scale * review_settings().amp_gain * l.r.sweeps_averaged[1]);
}

// One live recording: the directory it was made in and the ABR file's name there; an empty name
// means the recording failed, which every test checks before going on.
struct Recorded {
    fs::path dir;
    std::string abr;
};

// A 4-pair recording in the test's own directory (ctest runs the tests in parallel processes).
Recorded recorded_here() {
    Recorded x;
    // Each call gets its own directory, so parallel test processes never share output files.
    x.dir = e2e_dir();
    x.abr = record_live(x.dir, 4);
    return x;
}

TEST(KedrotoolExport, CsvHasNamedColumnsWithUnitsAndTheRecordingsValues) {
    const Recorded rec = recorded_here();
    ASSERT_FALSE(rec.abr.empty());
    const ToolRun r = run_tool(rec.dir, {"export", rec.abr, "-i", "kedro.ini", "-o", "out.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = read_csv(rec.dir / "out.csv");
    // One header row plus one row per point of the 1024-point recording.
    ASSERT_EQ(rows.size(), 1u + 1024u);
    const std::vector<std::string> want = {"time [ms]", "B1 [uV]", "B2 [uV]", "B mean [uV]",
                                           "B half-difference [uV]", "probe [Pa]"};
    EXPECT_EQ(rows[0], want);
    const abr_e2e::Loaded l = abr_e2e::load(rec.dir / rec.abr);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(read_ini_file((rec.dir / "kedro.ini").c_str(), g_settings), 0);   // the gain in force
    for (int i : {0, 100, 512, 1023}) {
        // The time column is point index over the rate in ms; at 32000 Hz point 512 is 16 ms.
        EXPECT_NEAR(std::stod(rows[size_t(i) + 1][0]), i * 1000.0 / l.r.rate_hz, 1e-6);
        const double want_uv = b_mean_uv(l, i);
        // The tolerance is relative for values above 1 µV and 1e-6 absolute below, so near-zero
        // points are not held to an impossible relative bound.
        EXPECT_NEAR(std::stod(rows[size_t(i) + 1][3]), want_uv, 1e-6 * std::max(1.0, std::fabs(want_uv))) << i;
    }
}

TEST(KedrotoolExport, WavHoldsTheProbeResponseAsFloat) {
    const Recorded rec = recorded_here();
    ASSERT_FALSE(rec.abr.empty());
    // The CSV export of the same recording is the reference for the WAV's samples.
    ASSERT_EQ(run_tool(rec.dir, {"export", rec.abr, "-i", "kedro.ini", "-o", "probe.csv"}).status, 0);
    const ToolRun r = run_tool(rec.dir, {"export", rec.abr, "-i", "kedro.ini", "-o", "probe.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    SF_INFO si{};
    SNDFILE* f = sf_open((rec.dir / "probe.wav").c_str(), SFM_READ, &si);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(si.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(si.channels, 1);
    EXPECT_EQ(si.samplerate, 32000);
    std::vector<float> x(size_t(si.frames));
    EXPECT_EQ(sf_read_float(f, x.data(), si.frames), si.frames);
    sf_close(f);
    const auto rows = read_csv(rec.dir / "probe.csv");
    ASSERT_EQ(x.size() + 1, rows.size());
    double peak = 0.0;
    for (size_t i = 0; i < x.size(); i++) {
        // The last CSV column is the probe response in Pa, matching the WAV's single channel
        // sample for sample.
        EXPECT_FLOAT_EQ(x[i], float(std::stod(rows[i + 1].back()))) << i;
        peak = std::max(peak, std::fabs(double(x[i])));
    }
    // A nonzero peak keeps the comparison from passing on an all-zero signal.
    EXPECT_GT(peak, 0.0);
}

TEST(KedrotoolExport, EdfPlusReadsBackWithSignalsUnitsValuesAndAnnotations) {
    const Recorded rec = recorded_here();
    ASSERT_FALSE(rec.abr.empty());
    ASSERT_EQ(run_tool(rec.dir, {"export", rec.abr, "-i", "kedro.ini", "-o", "v.csv"}).status, 0);
    const ToolRun r = run_tool(rec.dir, {"export", rec.abr, "-i", "kedro.ini", "-o", "v.edf"});
    ASSERT_EQ(r.status, 0) << r.err;
    edf_hdr_struct h{};
    // On failure h.filetype is streamed so the message shows edflib's error code.
    ASSERT_EQ(edfopen_file_readonly((rec.dir / "v.edf").c_str(), &h, EDFLIB_READ_ALL_ANNOTATIONS), 0) << h.filetype;
    EXPECT_EQ(h.filetype, EDFLIB_FILETYPE_EDFPLUS);
    // Signal order follows the CSV's columns after time, so signal 2 is B mean and corresponds to
    // CSV column 3.
    ASSERT_EQ(h.edfsignals, 5);                   // B1, B2, mean, half-difference, probe
    EXPECT_EQ(std::string(h.signalparam[2].physdimension).substr(0, 2), "uV");
    EXPECT_EQ(h.signalparam[2].smp_in_datarecord, 1024);
    const auto rows = read_csv(rec.dir / "v.csv");
    std::vector<double> x(1024);
    ASSERT_EQ(edfread_physical_samples(h.handle, 2, 1024, x.data()), 1024);
    // One 16-bit digital step in physical units, the coarsest error EDF's quantisation can add; a
    // range of ±100 µV gives about 0.003 µV.
    const double step = (h.signalparam[2].phys_max - h.signalparam[2].phys_min) / 65535.0;
    // Checks every 37th sample, 0 to 1017, against the CSV's B mean column.
    for (int i = 0; i < 1024; i += 37) EXPECT_NEAR(x[size_t(i)], std::stod(rows[size_t(i) + 1][3]), step) << i;
    bool stop = false;
    // Passes when any annotation's text contains "Terminated".
    for (long long n = 0; n < h.annotations_in_file; n++) {
        edf_annotation_struct a{};
        ASSERT_EQ(edf_get_annotation(h.handle, int(n), &a), 0);
        stop |= std::string(a.annotation).find("Terminated") != std::string::npos;
    }
    EXPECT_TRUE(stop);
    edfclose_file(h.handle);
}

TEST(KedrotoolExport, ASweepFileGivesOneEdfRecordPerSet) {
    const Recorded rec = recorded_here();
    ASSERT_FALSE(rec.abr.empty());
    // Exports the sweep file by a fixed name, which the live recording is expected to leave in the
    // same directory.
    const ToolRun r = run_tool(rec.dir, {"export", "rec.swp", "-i", "kedro.ini", "-o", "sets.edf"});
    ASSERT_EQ(r.status, 0) << r.err;
    edf_hdr_struct h{};
    ASSERT_EQ(edfopen_file_readonly((rec.dir / "sets.edf").c_str(), &h, EDFLIB_READ_ALL_ANNOTATIONS), 0);
    EXPECT_EQ(h.edfsignals, 1);                   // channel B
    // Two records per pair, so 4 pairs give 8.
    EXPECT_EQ(h.datarecords_in_file, 8);          // 4 pairs
    EXPECT_EQ(h.datarecord_duration, 320000);     // 1024 / 32000 s in 100 ns
    edfclose_file(h.handle);
}

TEST(KedrotoolExport, JsonParsesAndCarriesSourceHeaderAndData) {
    const Recorded rec = recorded_here();
    ASSERT_FALSE(rec.abr.empty());
    // The CSV export again serves as the reference for the JSON values.
    ASSERT_EQ(run_tool(rec.dir, {"export", rec.abr, "-i", "kedro.ini", "-o", "j.csv"}).status, 0);
    const ToolRun r = run_tool(rec.dir, {"export", rec.abr, "-i", "kedro.ini", "-o", "j.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Python's own JSON parser reads it; it prints what the checks below compare.
    const std::string cmd = "cd '" + rec.dir.string() + "' && python3 -c 'import json; d = json.load(open(\"j.json\")); "
                            "c = {x[\"name\"]: x for x in d[\"columns\"]}; "
                            "print(d[\"source\"][\"file\"], d[\"header\"][\"kind\"], d[\"header\"][\"set_pairs\"], "
                            "c[\"B mean\"][\"unit\"], len(c[\"B mean\"][\"values\"]), repr(c[\"B mean\"][\"values\"][100]))' > parsed.txt";
    // A missing python3 or a file json.load rejects makes the command, and so this assertion,
    // fail; parsed.txt holds the printed fields.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::istringstream parsed(slurp(rec.dir / "parsed.txt"));
    std::string file, kind, unit;
    double pairs = 0, count = 0, v100 = 0;
    // Reads whitespace-separated fields, so the file name must contain no spaces; repr prints the
    // float in a form stod-style parsing accepts.
    parsed >> file >> kind >> pairs >> unit >> count >> v100;
    EXPECT_EQ(file, rec.abr);
    EXPECT_EQ(kind, "ABR");
    EXPECT_EQ(pairs, 4);
    EXPECT_EQ(unit, "uV");
    EXPECT_EQ(count, 1024);
    // Row 101 is point 100 after the header, and column 3 is B mean.
    EXPECT_NEAR(v100, std::stod(read_csv(rec.dir / "j.csv")[101][3]), 1e-6 * std::max(1.0, std::fabs(v100)));
}

TEST(KedrotoolExport, BadInputExitsOneAndLeavesNoFile) {
    const Recorded rec = recorded_here();
    ASSERT_FALSE(rec.abr.empty());
    const fs::path dir = rec.dir;
    // 300 zero bytes stand for a truncated recording; the text file is not a recording at all.
    std::ofstream(dir / "cut.ABR") << std::string(300, '\0');
    std::ofstream(dir / "text.ABR") << "a text file";
    // Status 1 is expected for unreadable input, whose message names the input file; status 2 for
    // an unknown output extension or a missing -o, whose message names what was wrong.
    struct Case { std::vector<std::string> args; int status; std::string names, out; };
    const Case cases[] = {
        {{"export", "cut.ABR", "-o", "o.csv"}, 1, "cut.ABR", "o.csv"},
        {{"export", "text.ABR", "-o", "o.json"}, 1, "text.ABR", "o.json"},
        {{"export", "text.ABR", "-o", "o.txt"}, 2, ".csv", "o.txt"},
        {{"export", "text.ABR"}, 2, "-o", "o.csv"},
    };
    // Every case, including those that fail on usage, must leave no output file behind.
    for (const Case& c : cases) {
        const ToolRun r = run_tool(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / c.out));
    }
    // An output path inside a directory that does not exist must fail with status 1 and name the
    // path.
    const ToolRun r = run_tool(rec.dir, {"export", rec.abr, "-o", "missing/dir/o.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing/dir/o.csv"), std::string::npos) << r.err;
}

// A CAL file of two probe responses: CSV columns in Pa (counts over A/D x microphone x sweeps)
// and a two-channel WAV of the same values.
TEST(KedrotoolExport, ACalFileGivesItsProbeResponsesInPascal) {
    // No -i is passed, so the expected scale below is built from the default settings loaded here.
    const fs::path dir = e2e_dir();
    settings_defaults();
    const int n = 256, sweeps = 40;
    std::vector<float> w1(n), w2(n);
    for (int i = 0; i < n; i++) {
        // A sawtooth of period 50 from -2000 in steps of 300, so point 49 is 12700; w2 falls to
        // -2280 over a period of 20.
        w1[size_t(i)] = 300.0f * float(i % 50) - 2000.0f;
        w2[size_t(i)] = -120.0f * float(i % 20);
    }
    const float* waves[2] = {w1.data(), w2.data()};
    ASSERT_EQ(cal_write_file((dir / "two.CAL").c_str(), waves, 2, CalWriteInfo{32000, n, sweeps, "click"}, true), 0);
    // Counts per Pa summed over all sweeps: sensitivity of A/D times microphone times sweeps, so a
    // count sum divided by it is pressure in Pa.
    const double per_pa = double(g_settings.AD_sensitivity) * g_settings.MP_sensitivity * sweeps;
    ASSERT_EQ(run_tool(dir, {"export", "two.CAL", "-o", "cal.csv"}).status, 0);
    const auto rows = read_csv(dir / "cal.csv");
    ASSERT_EQ(rows.size(), 1u + n);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time [ms]", "probe [Pa]", "probe 2 [Pa]"}));
    for (int i : {0, 49, 200}) {
        EXPECT_NEAR(std::stod(rows[size_t(i) + 1][1]), w1[size_t(i)] / per_pa, 1e-9) << i;
        EXPECT_NEAR(std::stod(rows[size_t(i) + 1][2]), w2[size_t(i)] / per_pa, 1e-9) << i;
    }
    const ToolRun r = run_tool(dir, {"export", "two.CAL", "-o", "cal.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    SF_INFO si{};
    SNDFILE* f = sf_open((dir / "cal.wav").c_str(), SFM_READ, &si);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(si.channels, 2);
    EXPECT_EQ(si.frames, n);
    std::vector<float> x(2 * size_t(n));
    // Frames are interleaved, so channel 1 of point i is at 2i and channel 2 at 2i+1.
    EXPECT_EQ(sf_readf_float(f, x.data(), n), n);
    sf_close(f);
    for (int i = 0; i < n; i++) {
        EXPECT_FLOAT_EQ(x[2 * size_t(i)], float(w1[size_t(i)] / per_pa)) << i;
        EXPECT_FLOAT_EQ(x[2 * size_t(i) + 1], float(w2[size_t(i)] / per_pa)) << i;
    }
}

// A BIN file of three entries: one EDF+ data record per entry with the four sub-averages and
// their means and half-differences, the entries' parameters as annotations; the CSV numbers the
// entries and each entry's values follow its sums.
TEST(KedrotoolExport, ABinFileGivesOneEdfRecordPerEntry) {
    const fs::path dir = e2e_dir();
    settings_defaults();
    const int n = 128, entries = 3;
    // The BIN writer is driven with the working directory switched to dir; "out.bin" is then
    // exported from there, and the old directory is restored before the tool runs.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    bin_reset_for_test();
    const BinHeader h = bin_header_for_run(32000, n, 0, entries, "list.lst");
    ASSERT_EQ(bin_open(h), 0);
    for (int k = 1; k <= entries; k++) {
        BinEntry e{};
        // Entry k has level 30+10k, so 40, 50 and 60 dB, and parameter number k.
        e.level[0] = 30.0f + 10 * k;
        e.param_number = int16_t(k);
        e.sweeps_averaged = 400.0f;
        // A sums are 1000k and B sums -500k in both halves, so within an entry every B value is
        // -0.5 times the A value.
        std::vector<float> a(n, 1000.0f * k), b(n, -500.0f * k);
        ASSERT_EQ(bin_append(e, a.data(), a.data(), b.data(), b.data()), 0);
    }
    ASSERT_EQ(bin_close(h), 0);
    ASSERT_EQ(chdir(here), 0);

    ASSERT_EQ(run_tool(dir, {"export", "out.bin", "-o", "bin.csv"}).status, 0);
    const auto rows = read_csv(dir / "bin.csv");
    // Header plus n rows for each of the three entries.
    ASSERT_EQ(rows.size(), 1u + entries * n);
    EXPECT_EQ(rows[0][1], "entry");
    EXPECT_EQ(rows[0][2], "A1 [uV]");
    // The absolute scale is not checked; entry 1's first A1 value is the unit the other entries
    // must be multiples of.
    const double a1 = std::stod(rows[1][2]);
    EXPECT_GT(std::fabs(a1), 0.0);
    for (int k = 1; k <= entries; k++) {
        // Point 5 of entry k is data row (k-1)n+5, one more for the header; k=2 gives row 134.
        const auto& row = rows[size_t((k - 1) * n + 5) + 1];
        EXPECT_EQ(row[1], std::to_string(k));
        // A1 scales with k; column 6 is B1 and must be -0.5k times the unit.
        EXPECT_NEAR(std::stod(row[2]), k * a1, 1e-6 * k * std::fabs(a1)) << "entry " << k;
        EXPECT_NEAR(std::stod(row[6]), -0.5 * k * a1, 1e-6 * k * std::fabs(a1)) << "entry " << k;   // B1
    }

    const ToolRun r = run_tool(dir, {"export", "out.bin", "-o", "bin.edf"});
    ASSERT_EQ(r.status, 0) << r.err;
    edf_hdr_struct eh{};
    ASSERT_EQ(edfopen_file_readonly((dir / "bin.edf").c_str(), &eh, EDFLIB_READ_ALL_ANNOTATIONS), 0);
    // Four sub-averages plus two means and two half-differences make 8 signals.
    EXPECT_EQ(eh.edfsignals, 8);
    EXPECT_EQ(eh.datarecords_in_file, entries);
    std::vector<double> x(size_t(entries) * n);
    // Signal 0's samples are read across all records in order, 3 × 128 = 384 values, so entry k's
    // point 5 is at (k-1)n+5.
    ASSERT_EQ(edfread_physical_samples(eh.handle, 0, entries * n, x.data()), entries * n);
    const double step = (eh.signalparam[0].phys_max - eh.signalparam[0].phys_min) / 65535.0;
    for (int k = 1; k <= entries; k++) EXPECT_NEAR(x[size_t((k - 1) * n + 5)], k * a1, step) << "entry " << k;
    // Counts annotations whose text contains "parameter"; one per entry is expected.
    int named = 0;
    for (long long i = 0; i < eh.annotations_in_file; i++) {
        edf_annotation_struct a{};
        ASSERT_EQ(edf_get_annotation(eh.handle, int(i), &a), 0);
        named += std::string(a.annotation).find("parameter") != std::string::npos;
    }
    EXPECT_EQ(named, entries);
    edfclose_file(eh.handle);
    // A BIN file has no probe response: no WAV.
    const ToolRun w = run_tool(dir, {"export", "out.bin", "-o", "bin.wav"});
    EXPECT_EQ(w.status, 1);
    EXPECT_FALSE(fs::exists(dir / "bin.wav"));
}

}  // namespace
