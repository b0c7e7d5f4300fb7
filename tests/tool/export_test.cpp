// kedrotool export: an ABR recording made by a live headless test and its sweep file, written as
// CSV, WAV and EDF+ and read back with a plain CSV split, libsndfile and edflib's reader; the
// values agree with the recording as the program's loader reads it. Bad input leaves no file.
#include <edflib.h>
#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "config/ini.h"
#include "tool/tool_run.h"

namespace {

using namespace tool_test;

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
    const float* avg = g_buffers.average;
    const double sum = double(avg[l.r.points + i]) + avg[32768 + l.r.points + i];
    return sum * 0.5 * 1e6 / (l.r.input_scale * review_settings().amp_gain * l.r.sweeps_averaged[1]);
}

struct Recorded {
    fs::path dir;
    std::string abr;
};

// A 4-pair recording in the test's own directory (ctest runs the tests in parallel processes).
Recorded recorded_here() {
    Recorded x;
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
    ASSERT_EQ(rows.size(), 1u + 1024u);
    const std::vector<std::string> want = {"time [ms]", "B1 [uV]", "B2 [uV]", "B mean [uV]",
                                           "B half-difference [uV]", "probe [Pa]"};
    EXPECT_EQ(rows[0], want);
    const abr_e2e::Loaded l = abr_e2e::load(rec.dir / rec.abr);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(read_ini_file((rec.dir / "kedro.ini").c_str(), g_settings), 0);   // the gain in force
    for (int i : {0, 100, 512, 1023}) {
        EXPECT_NEAR(std::stod(rows[size_t(i) + 1][0]), i * 1000.0 / l.r.rate_hz, 1e-6);
        const double want_uv = b_mean_uv(l, i);
        EXPECT_NEAR(std::stod(rows[size_t(i) + 1][3]), want_uv, 1e-6 * std::max(1.0, std::fabs(want_uv))) << i;
    }
}

TEST(KedrotoolExport, WavHoldsTheProbeResponseAsFloat) {
    const Recorded rec = recorded_here();
    ASSERT_FALSE(rec.abr.empty());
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
        EXPECT_FLOAT_EQ(x[i], float(std::stod(rows[i + 1].back()))) << i;
        peak = std::max(peak, std::fabs(double(x[i])));
    }
    EXPECT_GT(peak, 0.0);
}

TEST(KedrotoolExport, EdfPlusReadsBackWithSignalsUnitsValuesAndAnnotations) {
    const Recorded rec = recorded_here();
    ASSERT_FALSE(rec.abr.empty());
    ASSERT_EQ(run_tool(rec.dir, {"export", rec.abr, "-i", "kedro.ini", "-o", "v.csv"}).status, 0);
    const ToolRun r = run_tool(rec.dir, {"export", rec.abr, "-i", "kedro.ini", "-o", "v.edf"});
    ASSERT_EQ(r.status, 0) << r.err;
    edf_hdr_struct h{};
    ASSERT_EQ(edfopen_file_readonly((rec.dir / "v.edf").c_str(), &h, EDFLIB_READ_ALL_ANNOTATIONS), 0) << h.filetype;
    EXPECT_EQ(h.filetype, EDFLIB_FILETYPE_EDFPLUS);
    ASSERT_EQ(h.edfsignals, 5);                   // B1, B2, mean, half-difference, probe
    EXPECT_EQ(std::string(h.signalparam[2].physdimension).substr(0, 2), "uV");
    EXPECT_EQ(h.signalparam[2].smp_in_datarecord, 1024);
    const auto rows = read_csv(rec.dir / "v.csv");
    std::vector<double> x(1024);
    ASSERT_EQ(edfread_physical_samples(h.handle, 2, 1024, x.data()), 1024);
    const double step = (h.signalparam[2].phys_max - h.signalparam[2].phys_min) / 65535.0;
    for (int i = 0; i < 1024; i += 37) EXPECT_NEAR(x[size_t(i)], std::stod(rows[size_t(i) + 1][3]), step) << i;
    bool stop = false;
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
    const ToolRun r = run_tool(rec.dir, {"export", "rec.swp", "-i", "kedro.ini", "-o", "sets.edf"});
    ASSERT_EQ(r.status, 0) << r.err;
    edf_hdr_struct h{};
    ASSERT_EQ(edfopen_file_readonly((rec.dir / "sets.edf").c_str(), &h, EDFLIB_READ_ALL_ANNOTATIONS), 0);
    EXPECT_EQ(h.edfsignals, 1);                   // channel B
    EXPECT_EQ(h.datarecords_in_file, 8);          // 4 pairs
    EXPECT_EQ(h.datarecord_duration, 320000);     // 1024 / 32000 s in 100 ns
    edfclose_file(h.handle);
}

TEST(KedrotoolExport, JsonParsesAndCarriesSourceHeaderAndData) {
    const Recorded rec = recorded_here();
    ASSERT_FALSE(rec.abr.empty());
    ASSERT_EQ(run_tool(rec.dir, {"export", rec.abr, "-i", "kedro.ini", "-o", "j.csv"}).status, 0);
    const ToolRun r = run_tool(rec.dir, {"export", rec.abr, "-i", "kedro.ini", "-o", "j.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Python's own JSON parser reads it; it prints what the checks below compare.
    const std::string cmd = "cd '" + rec.dir.string() + "' && python3 -c 'import json; d = json.load(open(\"j.json\")); "
                            "c = {x[\"name\"]: x for x in d[\"columns\"]}; "
                            "print(d[\"source\"][\"file\"], d[\"header\"][\"kind\"], d[\"header\"][\"set_pairs\"], "
                            "c[\"B mean\"][\"unit\"], len(c[\"B mean\"][\"values\"]), repr(c[\"B mean\"][\"values\"][100]))' > parsed.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::istringstream parsed(slurp(rec.dir / "parsed.txt"));
    std::string file, kind, unit;
    double pairs = 0, count = 0, v100 = 0;
    parsed >> file >> kind >> pairs >> unit >> count >> v100;
    EXPECT_EQ(file, rec.abr);
    EXPECT_EQ(kind, "ABR");
    EXPECT_EQ(pairs, 4);
    EXPECT_EQ(unit, "uV");
    EXPECT_EQ(count, 1024);
    EXPECT_NEAR(v100, std::stod(read_csv(rec.dir / "j.csv")[101][3]), 1e-6 * std::max(1.0, std::fabs(v100)));
}

TEST(KedrotoolExport, BadInputExitsOneAndLeavesNoFile) {
    const Recorded rec = recorded_here();
    ASSERT_FALSE(rec.abr.empty());
    const fs::path dir = rec.dir;
    std::ofstream(dir / "cut.ABR") << std::string(300, '\0');
    std::ofstream(dir / "text.ABR") << "a text file";
    struct Case { std::vector<std::string> args; int status; std::string names, out; };
    const Case cases[] = {
        {{"export", "cut.ABR", "-o", "o.csv"}, 1, "cut.ABR", "o.csv"},
        {{"export", "text.ABR", "-o", "o.json"}, 1, "text.ABR", "o.json"},
        {{"export", "text.ABR", "-o", "o.txt"}, 2, ".csv", "o.txt"},
        {{"export", "text.ABR"}, 2, "-o", "o.csv"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run_tool(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / c.out));
    }
    const ToolRun r = run_tool(rec.dir, {"export", rec.abr, "-o", "missing/dir/o.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing/dir/o.csv"), std::string::npos) << r.err;
}

}  // namespace
