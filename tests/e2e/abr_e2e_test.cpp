// End-to-end: the ABR test on the simulated subject (fast mode): the check fit, the sets averaged
// into the sub-averages, the stop rule, the stored file under its dated name, and the operator's
// keys (terminate, accept, run on, restart, pause, not saving).
#include <gtest/gtest.h>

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
#include "kedro_run.h"
#include "review/recording.h"

namespace {

namespace fs = std::filesystem;

// demo.ini in fast mode with some [ABR] keys replaced or added.
void write_ini(const fs::path& dir, std::map<std::string, std::string> keys) {
    std::ifstream in(fs::path(KEDRO_SOURCE_DIR) / "examples" / "demo.ini");
    std::stringstream out;
    for (std::string line; std::getline(in, line);) {
        const std::string key = line.substr(0, line.find(' '));
        if (line == "fast = 0") line = "fast = 1";
        const auto it = keys.find(key);
        if (it != keys.end() && line.find(" = ") != std::string::npos) {
            line = key + " = " + it->second;
            keys.erase(it);
        }
        out << line << "\n";
        if (line == "[ABR]") {
            for (const auto& [k, v] : keys)
                if (std::string("sets size Min_Sets").find(k) == std::string::npos) out << k << " = " << v << "\n";
        }
    }
    std::ofstream(dir / "kedro.ini") << out.str();
}

std::vector<std::string> dated_abr(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.size() == 12 && n.substr(8) == ".ABR") names.push_back(n);
    }
    return names;
}

int count_with(const KedroRun& r, const std::string& part) {
    int n = 0;
    for (const LoggedText& t : r.texts) n += t.text.find(part) != std::string::npos;
    return n;
}

const char* kToTheTest = "until Limit\nkey T\nkey A\nuntil dBnHL =\nwait 300\nkey Enter\n";

struct Loaded {
    Recording r{};
    TfHeader header{};
    bool ok = false;
};

Loaded load(const fs::path& file) {
    Loaded l;
    static bool allocated = buffers_alloc([](size_t n) { return std::calloc(1, n); }) == 0;
    if (!allocated) return l;
    settings_defaults();
    l.ok = rec_load_abr(file.c_str(), review_settings(), &l.r, recording_stores()) == REC_LOAD_OK;
    TokenFile* tf = tf_open_abr(file.c_str(), false);
    if (tf) {
        l.header = tf->header;
        tf_close(tf);
    }
    return l;
}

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

// A test run through the script `during` (after the check fit), saved with "y"; the run and the
// one dated file it stored, loaded.
struct SavedTest {
    KedroRun run;
    Loaded file;
};
SavedTest run_saved(const fs::path& dir, const std::string& during) {
    SavedTest t;
    t.run = run_kedro(dir, std::string(kToTheTest) + during +
                               "until Save the file\nkey y\nwait 300\nkey Ctrl+C\n",
                      {"-i", "kedro.ini"});
    EXPECT_EQ(t.run.status, 0) << t.run.err;
    const std::vector<std::string> files = dated_abr(dir);
    EXPECT_EQ(files.size(), 1u);
    if (files.size() == 1) t.file = load(dir / files[0]);
    EXPECT_TRUE(t.file.ok);
    return t;
}

const char* kTerminate = "key Esc\nuntil Do you want to terminate this test?\nkey y\n";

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
