// kedrotool reaverage: a sweep file recorded by a live headless test, averaged again with the
// recording's settings, gives the live test's data records byte for byte; with other weightings it
// gives what an independent recomputation from the file's bytes gives; bad input leaves no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "files/sweep_file.h"
#include "tool/tool_run.h"

namespace {

using namespace tool_test;

// The data blocks of record r of a 1024-point, 10-record ABR file.
std::string record_data(const std::string& file, int r) {
    return file.substr(size_t(4 * (r - 1) + 1) * 512, 2048);
}

TEST(KedrotoolReaverage, TheRecordingsSettingsGiveTheLiveRecordsByteForByte) {
    const fs::path dir = e2e_dir();
    const std::string live = record_live(dir, 20);
    ASSERT_FALSE(live.empty());
    const ToolRun r = run_tool(dir, {"reaverage", "rec.swp", "-i", "kedro.ini", "-o", "again.ABR"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("max. sweeps"), std::string::npos) << r.out;
    const std::string a = slurp(dir / live), b = slurp(dir / "again.ABR");
    ASSERT_EQ(a.size(), b.size());
    // The recording is of channel B: the sweep file holds B, so the probe response (1), B's
    // sub-averages (4, 5), the quality histories (6-8) and the stop-point records (9, 10) are the
    // live run's; channel A's records (2, 3) hold what the live adapter summed on the unused input.
    for (int rec : {1, 4, 5, 6, 7, 8, 9, 10})
        EXPECT_TRUE(record_data(a, rec) == record_data(b, rec)) << "record " << rec;
    const abr_e2e::Loaded l = abr_e2e::load(dir / "again.ABR");
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.r.pairs, 20);
    EXPECT_EQ(l.header.played_back, 1);
    EXPECT_EQ(l.r.event_mask, abr_e2e::load(dir / live).r.event_mask);
}

TEST(KedrotoolReaverage, OtherSettingsAverageOtherwiseAndPrintEachPair) {
    const fs::path dir = e2e_dir();
    ASSERT_FALSE(record_live(dir, 20).empty());
    // Ten pairs and no weighting: the run ends at its own max. sweeps with ten lines.
    const ToolRun r = run_tool(dir, {"reaverage", "rec.swp", "-i", "kedro.ini", "--set", "sets=10",
                                     "--set", "Wt_Av=0", "--pairs", "-o", "ten.ABR"});
    ASSERT_EQ(r.status, 0) << r.err;
    int lines = 0;
    for (size_t p = r.out.find("pair "); p != std::string::npos; p = r.out.find("pair ", p + 1)) lines++;
    EXPECT_EQ(lines, 10) << r.out;
    const abr_e2e::Loaded l = abr_e2e::load(dir / "ten.ABR");
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.r.pairs, 10);
    EXPECT_EQ(l.r.wt_av, 0);
    // A list of more pairs than the file holds ends at the file's end with all 20.
    const ToolRun all = run_tool(dir, {"reaverage", "rec.swp", "-i", "kedro.ini", "--set", "sets=30000", "-o", "all.ABR"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find("end of the sweep files"), std::string::npos) << all.out;
    EXPECT_EQ(abr_e2e::load(dir / "all.ABR").r.pairs, 20);
}

TEST(KedrotoolReaverage, BadInputExitsOneAndLeavesNoFile) {
    const fs::path dir = e2e_dir();
    std::ofstream(dir / "junk.swp") << "SW6" << std::string(40, 'x');
    std::ofstream(dir / "kedro.ini") << "[ABR]\n";
    struct Case { std::vector<std::string> args; int status; const char* names; };
    const Case cases[] = {
        {{"reaverage", "junk.swp", "-o", "out.ABR"}, 1, "junk.swp"},
        {{"reaverage", "missing.swp", "-o", "out.ABR"}, 1, "missing.swp"},
        {{"reaverage", "junk.swp"}, 2, "-o"},
        {{"reaverage", "junk.swp", "--set", "NoSuchKey=1", "-o", "out.ABR"}, 2, "NoSuchKey"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run_tool(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.ABR"));
    }
    EXPECT_EQ(leftover_temporaries(dir), std::vector<std::string>{});
}

// A sweep file whose sums hold what a damaged file can (NaN, infinities, the largest floats) is
// averaged to the end with measures kept in range: nothing is converted out of range on the way
// (the sanitizer build checks that), and the ABR file written reads back.
TEST(KedrotoolReaverage, DamagedSumsAreAveragedToTheEnd) {
    const fs::path dir = e2e_dir();
    struct Case {
        const char* name;
        float value;               // every fifth sum of every set
    } cases[] = {{"nan", NAN}, {"inf", INFINITY}, {"minus_inf", -INFINITY}, {"huge", 3.4e38f}};
    const int n = 64, sets = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string swp = (dir / (std::string(c.name) + ".swp")).string();
        SwpHeader h{};
        h.check_level = 60.0f;
        h.single_point = n / 2;
        h.points = n;
        h.sweeps = 4;
        h.rate_hz = 32000;
        h.channels = 3;
        h.gain_index = 4;
        h.ad_sensitivity = 9400.0f;
        std::vector<float> fit(n, 1.0f), sums(2 * n);
        SweepFile* sf = swp_open_record(swp.c_str(), h, fit.data());
        ASSERT_NE(sf, nullptr);
        for (int k = 0; k < sets; k++) {
            for (int i = 0; i < 2 * n; i++) sums[size_t(i)] = i % 5 == 0 ? c.value : float((i * 7 + k) % 13 - 6);
            SwpSet set{};
            set.sums = sums.data();
            set.capacity = sums.size();
            set.extremes[0] = set.extremes[2] = 100;
            set.extremes[1] = set.extremes[3] = -100;
            ASSERT_GT(swp_write_set(sf, set), 0);
        }
        ASSERT_EQ(swp_close(sf), 0);
        const std::string out = std::string(c.name) + ".ABR";
        const ToolRun r = run_tool(dir, {"reaverage", swp, "--set", "Min_Sets=1", "--set", "Reject_Mode=N",
                                         "--pairs", "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        const abr_e2e::Loaded l = abr_e2e::load(dir / out);
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(l.r.pairs, sets / 2);
    }
}

TEST(KedrotoolReaverage, AnUnwritableOutputExitsOne) {
    const fs::path dir = e2e_dir();
    ASSERT_FALSE(record_live(dir, 2).empty());
    const ToolRun r = run_tool(dir, {"reaverage", "rec.swp", "-i", "kedro.ini", "-o", "no/such/dir/out.ABR"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no/such/dir/out.ABR"), std::string::npos) << r.err;
}

}  // namespace

namespace {

using namespace tool_test;

// Averaged again without rejection, the sub-averages are what the weighting rule makes of the
// file's sets, recomputed here in double precision from the file's bytes, without the program's
// reader: each pair's weight is 1 (none), 1/v (VAR) or 1/sqrt(v) (RMS), v the variance of the
// pair's difference over the window Time1..Time2 (4 to 14 ms: points 128 to 447 at 32 kHz); the
// first set of each pair goes into sub-average 1, the second into 2; at the end the sums are
// brought back to the scale of s x K sweeps (divided by the mean weight).
TEST(KedrotoolReaverage, OtherWeightingsGiveWhatAnIndependentRecomputationGives) {
    const fs::path dir = e2e_dir();
    ASSERT_FALSE(record_live(dir, 20).empty());
    // The recording: N 1024, 20 sweeps per set, channel B only (version 6: a 30-byte header and
    // the check-fit copy, then per set N floats, 16 bytes of extremes, s int16 trace values).
    const std::string f = slurp(dir / "rec.swp");
    const size_t n = 1024, s = 20, first = 30 + 4 * n, block = 4 * n + 16 + 2 * s;
    ASSERT_EQ(f.compare(0, 3, "SW6"), 0);
    const size_t sets = (f.size() - first) / block;
    ASSERT_EQ(sets, 40u);
    std::vector<std::vector<double>> set(sets, std::vector<double>(n));
    for (size_t k = 0; k < sets; k++)
        for (size_t i = 0; i < n; i++) {
            uint32_t u = 0;
            for (int b = 3; b >= 0; b--) u = u * 256 + uint8_t(f[first + k * block + 4 * i + size_t(b)]);
            float v;
            std::memcpy(&v, &u, 4);
            set[k][i] = v;
        }
    struct Case { const char* wt_av; int rule; };   // rule: 0 none, 1 1/v, 2 1/sqrt(v)
    for (const Case c : {Case{"0", 0}, Case{"VAR", 1}, Case{"RMS", 2}}) {
        const std::string out = std::string("w") + c.wt_av + ".ABR";
        const ToolRun r = run_tool(dir, {"reaverage", "rec.swp", "-i", "kedro.ini", "--set", std::string("Wt_Av=") + c.wt_av,
                                         "--set", "Reject_Mode=N", "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<double> sum[2] = {std::vector<double>(n), std::vector<double>(n)};
        double weights = 0;
        for (size_t k = 0; k + 1 < sets; k += 2) {
            double m = 0, q = 0;
            for (size_t i = 128; i < 448; i++) {
                const double d = set[k][i] - set[k + 1][i];
                m += d;
                q += d * d;
            }
            m /= 320;
            const double v = q / 320 - m * m;
            const double w = c.rule == 0 ? 1.0 : c.rule == 1 ? 1.0 / v : 1.0 / std::sqrt(v);
            weights += w;
            for (size_t i = 0; i < n; i++) {
                sum[0][i] += w * set[k][i];
                sum[1][i] += w * set[k + 1][i];
            }
        }
        const double mean_weight = weights / double(sets / 2);
        const abr_e2e::Loaded l = abr_e2e::load(dir / out);
        ASSERT_TRUE(l.ok) << c.wt_av;
        EXPECT_EQ(l.r.pairs, 20);
        EXPECT_EQ(l.r.wt_av, c.rule == 0 ? 0 : c.rule == 1 ? 2 : 1);
        for (int half = 0; half < 2; half++) {
            const float* got = recording_trace(g_buffers.average, int(n), half == 0 ? TRACE_B1 : TRACE_B2);
            double peak = 0;
            for (double& v : sum[half]) {
                v /= mean_weight;
                peak = std::max(peak, std::fabs(v));
            }
            const double step = peak / 32767.0 + 1.0;          // one step of the stored 16 bits
            for (size_t i = 0; i < n; i++)
                ASSERT_NEAR(got[i], sum[half][i], step) << c.wt_av << " sub-average " << half + 1 << " point " << i;
        }
    }
}

}  // namespace
