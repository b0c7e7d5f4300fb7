// tool/simulate.cpp -- `kedrotool simulate`: a sweep file recorded from the simulated subject
// without a window. The road is the live record mode's: the settings' stimulus synthesised at the
// level asked for (as the check fit's level keys set it), the acquisition adapter running on the
// simulated device in fast mode, each set read out of the adapter and stored by the sweep-file
// writer in the form the test stores it (engine/abr_feed.h). A check-fit transfer at the check-fit
// geometry comes first and gives the file its check-fit copy of the probe response.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/abr_feed.h"
#include "acquisition/buffers.h"
#include "acquisition/dsp.h"
#include "calib/check_fit.h"
#include "config/settings.h"
#include "files/sweep_file.h"
#include "stimuli/synthesis.h"
#include "tool/tool.h"
#include "tulm/sim.h"
#include "tulm/tulm.h"

namespace {

constexpr const char* kHelp =
    "Usage: kedrotool simulate [-i INI] [--set KEY=VALUE]... --level DB --sweeps N [--seed S]\n"
    "                          [--coupler] [--force] -o OUT.swp\n"
    "Records a sweep file from the simulated subject, as a test in record mode would on it, with\n"
    "no window and as fast as the computer allows. The stimulus, N (size), rate, sweeps per set\n"
    "(sweeps), channels and sensitivities are the settings'; the [SIMULATOR] section of the INI\n"
    "file describes the subject.\n"
    "  -i INI           read the settings from this INI file (else the built-in defaults)\n"
    "  --set KEY=VALUE  set one INI key after the file (repeatable)\n"
    "  --level DB       the stimulus level, as the check fit's level keys set it (dB below\n"
    "                   MAX_level's scale: dB nHL with the demonstration settings)\n"
    "  --sweeps N       sweeps to record in all, rounded up to whole sets\n"
    "  --seed S         the simulated subject's random seed (else the INI file's)\n"
    "  --coupler        the simulated 2-cc coupler instead of the subject\n"
    "  -o OUT.swp       the sweep file to write (written whole or not at all)\n"
    "  --force          replace OUT.swp when it exists (never the INI file)\n";

constexpr const char* kSubject = "Simulated subject";
constexpr const char* kCoupler = "Simulated coupler";

bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

bool parse_number(const std::string& text, double* out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// Runs one transfer from the parameter block laid out for g with the skip flag and stimulus set,
// and waits until its sweeps are in. False when the device stopped for good.
bool acquire(const SweepGeometry& g, int skip, int set, int trace_point) {
    dsp_run(1);
    dsp_setup(g, 2, skip, set);
    dsp_set_trace_point(trace_point);
    if (dsp_run(0) < 0) return false;
    for (;;) {
        if (!dsp_running()) return false;
        if (dsp_poll() <= 0) {
            if (!dsp_running()) return false;
            continue;
        }
        int16_t remaining = 0;
        dsp_take(&remaining);
        if (remaining < 1) return true;
    }
}

}  // namespace

int tool_simulate(int argc, char** argv) {
    std::string level_text, sweeps_text, seed_text;
    bool coupler = false;
    const ToolOption options[] = {{"--level", nullptr, &level_text}, {"--sweeps", nullptr, &sweeps_text},
                                  {"--seed", nullptr, &seed_text}, {"--coupler", &coupler, nullptr}};
    ToolArgs args;
    if (const int rc = tool_parse("simulate", kHelp, argc, argv, kAllShared, options, &args); rc != kToolGoOn)
        return rc;
    if (!args.files.empty()) return tool_usage("simulate", "takes no file, only options: " + args.files[0]);
    const std::string& output = args.output;
    const std::string& ini = args.ini;
    double level = 0.0, sweeps_all = 0.0, seed = 0.0;
    if (level_text.empty()) return tool_usage("simulate", "no level given (--level DB)");
    if (!parse_number(level_text, &level)) return tool_usage("simulate", "--level wants a number of dB, not '" + level_text + "'");
    if (sweeps_text.empty()) return tool_usage("simulate", "no number of sweeps given (--sweeps N)");
    if (!parse_number(sweeps_text, &sweeps_all) || sweeps_all < 1 || sweeps_all > 1e9 ||
        sweeps_all != std::floor(sweeps_all))
        return tool_usage("simulate", "--sweeps wants a whole number from 1, not '" + sweeps_text + "'");
    if (!seed_text.empty() && (!parse_number(seed_text, &seed) || seed < 0 || seed > 9.0e15 || seed != std::floor(seed)))
        return tool_usage("simulate", "--seed wants a whole number from 0, not '" + seed_text + "'");
    ToolOutput out;
    if (const int rc = out.check("simulate", args, {"swp"}, {ini})) return rc;
    if (const int rc = tool_settings("simulate", ini, args.sets)) return rc;

    Settings& s = g_settings;
    if (!power_of_two(s.size)) return tool_fail(ini.empty() ? "settings" : ini, "size must be a power of two");
    // The simulated device only, whatever card the settings name, and as fast as it can run.
    std::snprintf(s.DSP_code, sizeof s.DSP_code, "%s", coupler ? kCoupler : kSubject);
    SimConfig sc;
    sim_get_config(&sc);
    sc.fast = 1;
    if (!seed_text.empty()) sc.seed = uint64_t(seed);
    sim_set_config(&sc);
    sim_restart();
    dsp_set_title_hook(nullptr);
    if (dsp_init() != 0 || !dsp_is_simulated()) return tool_fail(kSubject, "the simulated device cannot be opened");
    s.rate = dsp_nearest_rate(s.rate);

    // The stimulus at the level asked for, then the check fit's transfer at its own geometry.
    stim_setup();
    const SweepGeometry gc = dsp_test_geometry(s.chk_size, s.rate, s.chk_swps);
    const SweepGeometry g = dsp_test_geometry(s.size, s.rate, s.sweeps);
    if (g.points > kSwpMaxPoints || gc.points < 1 || gc.points > CHECKFIT_FLOATS)
        return tool_fail(ini.empty() ? "settings" : ini, "size or chk_size outside what a test can record");
    AbrContext ctx = abr_context_from_settings(s, g);
    if (abr_context_check(&ctx) != 0) return tool_fail(ini.empty() ? "settings" : ini, "the settings leave no test to run");
    stim_set_level(float(level), gc);
    std::vector<float> check(CHECKFIT_FLOATS, 0.0f);
    if (!acquire(gc, 0, 0, 0)) return tool_fail(kSubject, "the simulated device stopped");
    calib_read_microphone(gc, check.data());
    dsp_run(1);

    // The test: its stimuli at its own N, the first set without the skip flag as the test has it.
    stim_load(g);
    const StimulusParams& p = g_stim.p;
    const bool file_signal = p.signal_choice == 0;
    const bool alternate = !file_signal && p.type[1] != STIM_NONE;
    const bool periodic = p.type[0] == STIM_CONT_TONE || p.type[0] == STIM_CHIRP ||
                          p.type[1] == STIM_CONT_TONE || p.type[1] == STIM_CHIRP;

    if (const int rc = out.create()) return rc;
    SwpResult res = SWP_OK;
    SweepFile* sf = swp_open_record(out.temp().c_str(), abr_record_header(s, ctx, g_stim.check_level_db),
                                    check.data(), &res);
    if (!sf) return tool_fail(output, std::string("cannot be created: ") + std::strerror(errno));
    // The sweep file takes the temporary's name only once its header is written.
    if (const int rc = out.adopt(sf->fd)) {
        swp_close(sf);
        return rc;
    }
    const int64_t want = int64_t(std::ceil(sweeps_all / ctx.geometry.sweeps));
    std::vector<float> values(2 * size_t(g.points));
    int16_t extremes[DSP_EXTREMES_WORDS];
    int16_t trace[DSP_TRACE_WORDS];
    Progress progress("simulate", want);
    int64_t written = 0, dropped = 0;
    while (written < want) {
        const int skip = written + dropped == 0 ? 0 : periodic ? 1 : 0;
        const int set = alternate ? int((written + dropped) % 2) : 0;
        if (!acquire(g, skip, set, ctx.single_point)) {
            swp_close(sf);
            return tool_fail(kSubject, "the simulated device stopped");
        }
        dsp_read_set(g, values.data(), values.data() + g.points, extremes, trace);
        // A set the device dropped samples of is never stored, as in a test.
        if (dsp_xruns() > 0) {
            dropped++;
            continue;
        }
        if (swp_write_set(sf, abr_record_set(ctx, values.data(), values.size(), extremes, trace)) < 0) {
            const std::string why = sf->error;
            swp_close(sf);
            return tool_fail(output, "cannot be written: " + why);
        }
        written++;
        progress.update(written);
    }
    dsp_run(1);
    if (swp_close(sf) != 0) return tool_fail(output, "cannot be written");
    if (const int rc = out.commit()) return rc;
    std::printf("%s: %lld sets of %d sweeps at %.1f dB (attenuation %.1f dB), N %d at %d Hz%s\n",
                output.c_str(), static_cast<long long>(written), ctx.geometry.sweeps, double(g_stim.check_level_db),
                double(g_stim.test_atten_db[0]), g.points, g.rate_hz,
                dropped ? (", " + std::to_string(dropped) + " sets lost to injected dropouts").c_str() : "");
    return kToolOk;
}
