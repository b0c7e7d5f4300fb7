// End-to-end: the ABR test on the simulated subject (fast mode): the check fit, the sets averaged
// into the sub-averages, the stop rule, the stored file under its dated name, and the operator's
// keys (terminate, accept, run on, restart, pause, not saving).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/buffers.h"
#include "config/settings.h"
#include "files/token_file.h"
#include "abr_run.h"
#include "sim/sim_model.h"

namespace {

namespace fs = std::filesystem;
using namespace abr_e2e;

// Correlation of channel B's two sub-averages over 4..8 ms (waves III to V): a response both
// halves share.
double halves_correlation(const Recording& r) {
    const float* a = recording_trace(g_buffers.average, r.points, TRACE_B1);
    const float* b = recording_trace(g_buffers.average, r.points, TRACE_B2);
    const int i0 = 4 * r.rate_hz / 1000, i1 = 8 * r.rate_hz / 1000;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const int n = i1 - i0;
    for (int i = i0; i < i1; i++) {
        sa += a[i];
        sb += b[i];
        saa += double(a[i]) * a[i];
        sbb += double(b[i]) * b[i];
        sab += double(a[i]) * b[i];
    }
    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return va > 0 && vb > 0 ? (sab - sa * sb / n) / std::sqrt(va * vb) : 0.0;
}

TEST(AbrE2E, ATestOnTheSubjectIsStoredUnderTheDatedName) {
    const fs::path dir = e2e_dir();
    write_ini(dir, {{"sets", "100"}});
    const SavedTest t = run_saved(dir, "");
    const KedroRun& r = t.run;
    EXPECT_FALSE(fs::exists(dir / "out.abr"));
    EXPECT_TRUE(fs::exists(dir / "kedro.cnt"));
    EXPECT_GE(count_with(r, "Sets accepted:"), 1);
    EXPECT_GE(count_with(r, "Terminated because max. sweeps reached."), 1);
    const Loaded& l = t.file;
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.r.pairs, 100);
    EXPECT_EQ(l.r.sweeps_per_set, 20);
    EXPECT_EQ(l.r.channels, 2);                          // EP_channel = B
    EXPECT_TRUE(l.r.event_mask & (1 << 1));
    EXPECT_EQ(l.header.end_pairs, 100);
    EXPECT_EQ(l.header.wt_av, 2);                        // VAR
    EXPECT_EQ(l.header.pqm, 4);                          // Fmp
    EXPECT_GT(l.header.summary.weight_sum_b, 0.0f);
    EXPECT_TRUE(l.r.has_probe);
    // The subject's response is in both halves of the average.
    EXPECT_GT(halves_correlation(l.r), 0.7);
    // The accepted text counts both sets of every pair.
    EXPECT_EQ(std::string(l.r.accepted[0]).substr(0, 4), "200/");
}

TEST(AbrE2E, NotSavingLeavesOutAbrAndTheDataNotSaved) {
    const fs::path dir = e2e_dir();
    write_ini(dir, {{"sets", "10"}});
    const KedroRun r = run_kedro(dir, std::string(kToTheTest) +
                                          "until Save the file\nkey n\nwait 300\nkey Ctrl+C\n",
                                 {"-i", "kedro.ini"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dated_abr(dir).empty());
    ASSERT_TRUE(fs::exists(dir / "out.abr"));
    EXPECT_GE(count_with(r, " Not Saved"), 1);
    const Loaded l = load(dir / "out.abr");
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.r.pairs, 10);
}

TEST(AbrE2E, EscAndYesTerminateAndTheFileSaysWhy) {
    const fs::path dir = e2e_dir();
    write_ini(dir, {{"sets", "32000"}});
    const SavedTest t = run_saved(dir, std::string("until Sets accepted:\nwait 300\n") + kTerminate);
    const Loaded& l = t.file;
    const KedroRun& r = t.run;
    ASSERT_TRUE(l.ok);
    EXPECT_TRUE(l.r.event_mask & (1 << 6));
    EXPECT_FALSE(l.r.event_mask & (1 << 1));
    EXPECT_GT(l.r.pairs, 0);
    EXPECT_LT(l.r.pairs, 32000);
    EXPECT_GE(count_with(r, "Terminated because operator quit."), 1);
}

TEST(AbrE2E, PauseRunOnAndRestart) {
    const fs::path dir = e2e_dir();
    write_ini(dir, {{"sets", "3"}});
    // Paused from the start, every set is rejected; "X" lifts the limit of 3 pairs and "Z"
    // restarts; resumed, the test runs on until the operator ends it.
    const SavedTest t = run_saved(dir, std::string("until Sets accepted:\nkey F10\nuntil PAUSE COLLECT\n"
                                                   "key X\nkey Z\nkey F10\nwait 1500\n") + kTerminate);
    const Loaded& l = t.file;
    ASSERT_TRUE(l.ok);
    EXPECT_GT(l.r.pairs, 3);                            // ran on past the 3 pairs of the setting
    EXPECT_EQ(l.header.restarts, 1);
    EXPECT_FALSE(l.r.event_mask & (1 << 1));
    EXPECT_TRUE(l.r.has_probe);                         // the restart kept the check-fit record
}

TEST(AbrE2E, OperatorAcceptStopsWithOkStop) {
    const fs::path dir = e2e_dir();
    write_ini(dir, {{"sets", "32000"}, {"OK_Stop", "1"}, {"Make_Template", "0"}});
    const SavedTest t = run_saved(dir, "until Sets accepted:\nwait 200\nkey F8\n"
                                       "until Is this ABR waveform acceptable?\nkey y\n");
    const KedroRun& r = t.run;
    EXPECT_GE(count_with(r, "Terminated with operator OK."), 1);
    const Loaded& l = t.file;
    ASSERT_TRUE(l.ok);
    EXPECT_TRUE(l.r.event_mask & 1);
    EXPECT_EQ(l.r.stop_flag, 3);                        // the stop-point averages were taken
    EXPECT_GE(count_with(r, "+ Oper. O.K. at"), 1);
}

}  // namespace

namespace {

using namespace abr_e2e;
namespace fs = std::filesystem;

// A test that averaged nothing stores nothing: the unsaved recording of the test before stays in
// out.abr, and no temporary file is left.
TEST(AbrE2E, ATestWithoutPairsKeepsTheEarlierOutAbr) {
    const fs::path dir = e2e_dir();
    write_ini(dir, {{"sets", "32000"}});
    std::ofstream(dir / "out.abr") << "the unsaved recording of the test before";
    const KedroRun r = run_kedro(dir, std::string(kToTheTest) + "until Sets accepted:\nkey F10\n" +
                                          kTerminate + "wait 300\nkey Ctrl+C\n",
                                 {"-i", "kedro.ini"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(dir / "out.abr");
    std::string kept;
    std::getline(in, kept);
    // Pairs may have been averaged before the pause took effect: then the file was stored.
    if (count_with(r, "Save the file") == 0) {
        EXPECT_EQ(kept, "the unsaved recording of the test before");
    }
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().rfind("out.abr.", 0), std::string::npos) << e.path();
}

}  // namespace

namespace {

using namespace abr_e2e;
namespace fs = std::filesystem;

// The demonstration as a new user runs it: it stops by the quality rule, and the stored average
// has the simulated subject's wave V where the model puts it.
TEST(AbrE2E, TheDemoTestStopsOnItsQualityRuleWithWaveVInPlace) {
    const fs::path dir = e2e_dir();
    // At least 40 pairs before the rule may stop it, so the noise left does not decide the peak.
    write_ini(dir, {{"PQM_Stop", "3"}, {"Min_Sets", "40"}});
    // The check fit's key 6 plays 60 dB nHL (demo.ini's MAX_level makes the check level dB nHL).
    const SavedTest t = run_saved_at(dir, "6", "");
    const Loaded& l = t.file;
    ASSERT_TRUE(l.ok);
    EXPECT_GE(count_with(t.run, "Terminated with VR1 on B."), 1);
    EXPECT_TRUE(l.r.event_mask & (1 << 8));
    EXPECT_LT(l.r.pairs, 100) << "Fmp A " << l.r.prim[0] << " B " << l.r.prim[1];   // before the limit
    const Recording& r = l.r;
    const float* b1 = recording_trace(g_buffers.average, r.points, TRACE_B1);
    const float* b2 = recording_trace(g_buffers.average, r.points, TRACE_B2);
    auto avg = [&](int i) { return double(b1[i]) + b2[i]; };
    // Wave V: the largest peak between 5 and 8 ms, against the model at the check level. (Not the
    // largest of the whole window: the model's wave III, at 4 ms, is nearly as large at 60 dB.)
    int v = -1;
    for (int i = int(5e-3 * r.rate_hz); i <= int(8e-3 * r.rate_hz); i++) {
        const bool peak = avg(i) >= avg(i - 1) && avg(i) > avg(i + 1);
        if (peak && (v < 0 || avg(i) > avg(v))) v = i;
    }
    ASSERT_GE(v, 0) << "no peak between 5 and 8 ms";
    SimConfig cfg;
    sim_config_defaults(&cfg);
    const SimWaveV model = sim_wave_v(&cfg, SIM_CLICK, r.level_db, 0.0);
    EXPECT_NEAR(v * 1000.0 / r.rate_hz, model.latency_ms + cfg.acoustic_delay_ms, 0.3)
        << "check level " << r.level_db << " dB nHL";
}

}  // namespace
