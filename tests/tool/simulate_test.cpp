// kedrotool simulate: a sweep file from the simulated subject carries the settings' geometry and
// the level asked for, holds the model's response where the model puts it (and none below the
// model's threshold), is the same for the same seed, and bad arguments leave no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "files/sweep_file.h"
#include "sim/sim_model.h"
#include "tool/tool_run.h"

namespace {

using namespace tool_test;

// The largest local maximum of channel B's average between 5 and 8 ms (-1 when none) and the
// average's peak-to-peak there, of a recording averaged again without weighting or rejection.
struct Window {
    int peak = -1;
    double peak_to_peak = 0;
    int rate_hz = 0;
    float level_db = 0;
};

Window wave_window(const fs::path& dir, const std::string& swp, const std::string& abr) {
    const ToolRun r = run_tool(dir, {"reaverage", swp, "-i", "kedro.ini", "--set", "Wt_Av=0",
                                     "--set", "Reject_Mode=0", "--set", "sets=30000", "-o", abr});
    EXPECT_EQ(r.status, 0) << r.err;
    const abr_e2e::Loaded l = abr_e2e::load(dir / abr);
    Window w;
    if (!l.ok) return w;
    const Recording& rec = l.r;
    const float* b1 = recording_trace(g_buffers.average, rec.points, TRACE_B1);
    const float* b2 = recording_trace(g_buffers.average, rec.points, TRACE_B2);
    auto avg = [&](int i) { return double(b1[i]) + b2[i]; };
    double lo = 1e300, hi = -1e300;
    for (int i = int(5e-3 * rec.rate_hz); i <= int(8e-3 * rec.rate_hz); i++) {
        lo = std::min(lo, avg(i));
        hi = std::max(hi, avg(i));
        const bool peak = avg(i) >= avg(i - 1) && avg(i) > avg(i + 1);
        if (peak && (w.peak < 0 || avg(i) > avg(w.peak))) w.peak = i;
    }
    w.peak_to_peak = hi - lo;
    w.rate_hz = rec.rate_hz;
    w.level_db = rec.level_db;
    return w;
}

TEST(KedrotoolSimulate, TheFileHasTheSettingsGeometryAndTheModelsWaveV) {
    const fs::path dir = e2e_dir();
    abr_e2e::write_ini(dir, {});
    // 1590 sweeps are 79.5 sets of 20: rounded up to 80.
    const ToolRun r = run_tool(dir, {"simulate", "-i", "kedro.ini", "--level", "60", "--sweeps", "1590",
                                     "--seed", "7", "-o", "sixty.swp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("80 sets of 20 sweeps at 60.0 dB"), std::string::npos) << r.out;
    SwpResult res = SWP_OK;
    SweepFile* sf = swp_open_play((dir / "sixty.swp").c_str(), &res);
    ASSERT_NE(sf, nullptr) << swp_result_text(res);
    EXPECT_EQ(sf->header.version, kSwpVersion);
    EXPECT_EQ(sf->header.points, 1024);
    EXPECT_EQ(sf->header.sweeps, 20);
    EXPECT_EQ(sf->header.rate_hz, 32000);
    EXPECT_EQ(sf->header.channels, kSwpChannelB);
    EXPECT_FLOAT_EQ(sf->header.check_level, 60.0f);
    EXPECT_FLOAT_EQ(sf->header.ad_sensitivity, 9400.0f);
    EXPECT_EQ(swp_whole_sets(sf), 80);
    // The check-fit copy is the probe microphone's response to the click: not silence.
    float probe_peak = 0;
    for (int i = 0; i < 1024; i++) probe_peak = std::max(probe_peak, std::fabs(sf->check_fit[i]));
    EXPECT_GT(probe_peak, 1000.0f);
    swp_close(sf);

    const Window at60 = wave_window(dir, "sixty.swp", "sixty.ABR");
    ASSERT_GE(at60.peak, 0) << "no peak between 5 and 8 ms";
    EXPECT_FLOAT_EQ(at60.level_db, 60.0f);
    SimConfig cfg;
    sim_config_defaults(&cfg);
    const SimWaveV model = sim_wave_v(&cfg, SIM_CLICK, 60.0, 0.0);
    EXPECT_NEAR(at60.peak * 1000.0 / at60.rate_hz, model.latency_ms + cfg.acoustic_delay_ms, 0.3);

    // Far below the model's threshold there is no response: only the EEG left over.
    ASSERT_EQ(run_tool(dir, {"simulate", "-i", "kedro.ini", "--level", "-20", "--sweeps", "1600",
                             "--seed", "7", "-o", "quiet.swp"}).status, 0);
    const Window quiet = wave_window(dir, "quiet.swp", "quiet.ABR");
    EXPECT_GT(at60.peak_to_peak, 5.0 * quiet.peak_to_peak)
        << "60 dB " << at60.peak_to_peak << " counts, -20 dB " << quiet.peak_to_peak;
}

TEST(KedrotoolSimulate, TheSameSeedGivesTheSameFile) {
    const fs::path dir = e2e_dir();
    abr_e2e::write_ini(dir, {});
    auto make = [&](const char* seed, const char* name) {
        const ToolRun r = run_tool(dir, {"simulate", "-i", "kedro.ini", "--level", "40", "--sweeps", "200",
                                         "--seed", seed, "-o", name});
        EXPECT_EQ(r.status, 0) << r.err;
        return slurp(dir / name);
    };
    const std::string a = make("3", "a.swp"), b = make("3", "b.swp"), c = make("4", "c.swp");
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.size(), c.size());
    EXPECT_FALSE(a == c);

    // Sets the device dropped samples of are left out, and the file still has the sets asked for.
    std::string ini = slurp(dir / "kedro.ini");
    const size_t at = ini.find("xruns = none");
    ASSERT_NE(at, std::string::npos);
    ini.replace(at, 12, "xruns = *45");
    std::ofstream(dir / "kedro.ini") << ini;
    const ToolRun r = run_tool(dir, {"simulate", "-i", "kedro.ini", "--level", "40", "--sweeps", "200",
                                     "--seed", "3", "-o", "d.swp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("10 sets of 20 sweeps"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("lost to injected dropouts"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(dir / "d.swp").size(), a.size());
}

TEST(KedrotoolSimulate, BadArgumentsAndUnwritableOutputsLeaveNoFile) {
    const fs::path dir = e2e_dir();
    abr_e2e::write_ini(dir, {});
    struct Case { std::vector<std::string> args; int status; const char* names; };
    const Case cases[] = {
        {{"--sweeps", "100", "-o", "out.swp"}, 2, "--level"},
        {{"--level", "loud", "--sweeps", "100", "-o", "out.swp"}, 2, "loud"},
        {{"--level", "60", "-o", "out.swp"}, 2, "--sweeps"},
        {{"--level", "60", "--sweeps", "0", "-o", "out.swp"}, 2, "--sweeps"},
        {{"--level", "60", "--sweeps", "2.5", "-o", "out.swp"}, 2, "2.5"},
        {{"--level", "60", "--sweeps", "100", "--seed", "-1", "-o", "out.swp"}, 2, "--seed"},
        {{"--level", "60", "--sweeps", "100"}, 2, "-o"},
        {{"--level", "60", "--sweeps", "100", "--loud", "-o", "out.swp"}, 2, "--loud"},
        {{"--level", "60", "--sweeps", "100", "-o", "no/such/dir/out.swp"}, 1, "no/such/dir/out.swp"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"simulate", "-i", "kedro.ini"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = run_tool(dir, args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.swp"));
    }
    EXPECT_EQ(leftover_temporaries(dir), std::vector<std::string>{});
}

}  // namespace
