// tool/reaverage.cpp -- `kedrotool reaverage`: a sweep file averaged again through the ABR test's
// own set-pair computation (engine/abr_feed.h, engine/abr_core.h) into an ABR file written by the
// test's own writer (engine/abr_file.h). The sets come one after the other as a play-back list
// delivers them; the time of a set is the time it took to record (sets x N s / rate), so the
// events carry the recording's times. The end of the file is the end of a play-back list.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/abr_feed.h"
#include "engine/abr_file.h"
#include "engine/quality.h"
#include "acquisition/buffers.h"
#include "config/settings.h"
#include "files/naming.h"
#include "files/sweep_file.h"
#include "engine/summary.h"
#include "tool/tool.h"

namespace {

constexpr const char* kHelp =
    "Usage: kedrotool reaverage SWEEPFILE [-i INI] [--set KEY=VALUE]... [--pairs] -o OUT.ABR\n"
    "Averages the sets of a sweep file again with the ABR test's computation and writes an ABR\n"
    "file the program opens. N, sweeps per set, rate, single point, channels, A/D scale and gain\n"
    "are the recording's; weighting (Wt_Av), rejection (Reject, limit), filter (Filter, F1, F2),\n"
    "window (Time1, Time2), measures (PQM, AQM, Nmp), thresholds (VR1, VR2, Repr1, Repr2),\n"
    "Min_Sets, sets and the stop rule (PQM_Stop, OK_Stop) come from the settings.\n"
    "With the settings of the recording the sums, measures and stop reason are the live run's.\n"
    "  -i INI           read the settings from this INI file (else the built-in defaults)\n"
    "  --set KEY=VALUE  set one INI key after the file (repeatable)\n"
    "  --pairs          print one line per accepted set pair with the measures\n"
    "  -o OUT.ABR       the ABR file to write (written whole or not at all)\n";

struct Run {
    AbrContext ctx{};
    AbrState st{};
    std::vector<float> sums, first, values, raw;
    std::vector<int16_t> history;
};

void set_up_stores(Run& r) {
    const size_t n = size_t(r.ctx.geometry.points);
    r.sums.assign(4 * n, 0.0f);
    r.first.assign(2 * n, 0.0f);
    r.values.assign(2 * n, 0.0f);
    r.raw.assign(2 * n, 0.0f);
    r.history.assign(QUALITY_WORDS, 0);
    AbrStores& s = r.st.store;
    s.sum1[ABR_CH_A] = r.sums.data();
    s.sum1[ABR_CH_B] = r.sums.data() + n;
    s.sum2[ABR_CH_A] = r.sums.data() + 2 * n;
    s.sum2[ABR_CH_B] = r.sums.data() + 3 * n;
    s.first[ABR_CH_A] = r.first.data();
    s.first[ABR_CH_B] = r.first.data() + n;
    s.history = r.history.data();
    s.history_words = r.history.size();
    abr_state_reset(r.ctx, r.st);
}

void print_pair(const Run& r) {
    const QmState& q = r.st.qm;
    std::printf("pair %d sets %d", r.st.Z, r.st.n_acq);
    for (int c = 0; c < 2; c++) {
        if (!(r.ctx.channel_mask & (1 << c))) continue;
        std::printf("  %c: %s %.3f %s %.3f Nsp %.2f Nmn %.2f W %.1f", c ? 'B' : 'A',
                    quality_measure_name(r.ctx.pqm), double(q.prim[c]), quality_measure_name(r.ctx.aqm),
                    double(q.alt[c]), double(q.nsp[c]), double(q.nmn[c]), double(r.st.W[c]));
    }
    std::printf("\n");
}

}  // namespace

int tool_reaverage(int argc, char** argv) {
    bool pairs = false;
    const ToolOption options[] = {{"--pairs", &pairs, nullptr}};
    ToolArgs args;
    if (const int rc = tool_parse("reaverage", kHelp, argc, argv, kAllShared, options, &args); rc != kToolGoOn)
        return rc;
    if (args.files.size() > 1) return tool_usage("reaverage", "one sweep file only");
    if (args.files.empty()) return tool_usage("reaverage", "no sweep file named");
    const std::string& input = args.files[0];
    const std::string& output = args.output;
    if (output.empty()) return tool_usage("reaverage", "no output file (-o OUT.ABR)");
    if (const int rc = tool_settings("reaverage", args.ini, args.sets)) return rc;

    SwpResult res = SWP_OK;
    const char* why = nullptr;
    SweepFile* sf = swp_open_play(input.c_str(), &res, &why);
    if (!sf) return tool_fail(input, std::string(swp_result_text(res)) + (why ? std::string(" (") + why + ")" : ""));
    struct Closer {
        SweepFile* sf;
        ~Closer() { swp_close(sf); }
    } closer{sf};
    const SwpHeader h = sf->header;
    Run r;
    switch (abr_playback_context(g_settings, h, &r.ctx)) {
    case ABR_PLAY_OK: break;
    case ABR_PLAY_NO_FSP: return tool_fail(input, "a version-0 file cannot be weighted by single points");
    case ABR_PLAY_NOT_VALID: return tool_fail(input, "not a valid sweep file (N)");
    default: return tool_fail(input, "the settings leave no test to run");
    }
    const bool filter = abr_filter_wanted(g_settings, r.ctx);
    set_up_stores(r);

    // The test's own file writer: a temporary file beside the output, moved into place complete.
    TokenFile* tf = abr_file_create(output.c_str());
    if (!tf) return tool_fail(output, "cannot be created");
    AbrFileInfo info{};
    char label[43];
    const char* base = std::strrchr(input.c_str(), '/');
    std::snprintf(label, sizeof label, "%s", base ? base + 1 : input.c_str());
    info.label = label;
    info.check_level_db = h.check_level;
    info.limit_mv = g_settings.limit;
    info.amp_gain = r.ctx.amp_gain > 0.0f ? r.ctx.amp_gain : float(std::atof(g_settings.EPA_AGN.choices[g_settings.EPA_AGN.index]));
    info.ad_sign = h.ad_sensitivity < 0 ? -1 : 1;
    info.played_back = true;
    info.patient = &g_settings.patient;
    info.target_db = g_settings.Target;
    if (abr_file_begin(tf, r.ctx, sf->check_fit, info) != 0) {
        abr_file_discard(tf);
        return tool_fail(output, "cannot be written");
    }

    const double set_ms = swp_set_duration_ms(h);
    const int64_t total = swp_whole_sets(sf);
    Progress progress("reaverage", total);
    SwpSet set{};
    set.sums = r.values.data();
    set.capacity = r.values.size();
    int64_t taken = 0;
    int32_t now_ms = 0;
    std::vector<float> stop_avg(4 * size_t(r.ctx.geometry.points));
    int reason = QM_GO_ON;
    bool write_failed = false;
    while (reason == QM_GO_ON) {
        const SwpResult got = swp_read_set(sf, &set);
        if (got == SWP_END) {
            stop_event(r.st, QM_EV_END_OF_FILES, now_ms);
        } else if (got != SWP_OK) {
            abr_file_discard(tf);
            return tool_fail(input, swp_result_text(got));
        } else {
            taken++;
            now_ms = int32_t(std::min<double>(std::lround(taken * set_ms), INT32_MAX));
            const AbrSet s = abr_prepare_set(g_settings, r.ctx, filter, r.values.data(), r.raw.data(),
                                             set.extremes, &set.trace[0][0], r.ctx.geometry.sweeps);
            const AbrSetResult a = abr_take_set(r.ctx, r.st, s, now_ms);
            if (pairs && a.outcome == ABR_PAIR_ADDED) print_pair(r);
            progress.update(taken);
        }
        reason = stop_reason(r.ctx, r.st);
        if (!r.ctx.make_template && r.st.qm.stop_point_flag == 0) {
            float* avg[4];
            for (int k = 0; k < 4; k++) avg[k] = stop_avg.data() + size_t(k) * size_t(r.ctx.geometry.points);
            if (qm_stop_point(r.ctx, r.st, avg) != 0) {
                const float* averages[4] = {avg[0], avg[1], avg[2], avg[3]};
                write_failed |= abr_file_stop_point(tf, r.ctx, r.st, averages, info) != 0;
            }
        }
    }
    if (r.st.Z <= 0) {
        abr_file_discard(tf);
        return tool_fail(input, "no set pair was accepted: nothing to store");
    }
    abr_finish_sums(r.ctx, r.st);
    char date[17], summary[17], per_set[17];
    date_text(date, sizeof date);
    abr_accepted_texts(r.st.Z, r.st.n_acq, r.ctx.geometry.sweeps, summary, per_set);
    write_failed |= abr_file_finish(tf, r.ctx, r.st, info, now_ms, date, summary, per_set) != 0;
    if (write_failed) {
        abr_file_discard(tf);
        return tool_fail(output, "cannot be written");
    }
    if (abr_file_commit(tf, output.c_str(), true) != 0) return tool_fail(output, "cannot be written");
    std::printf("%s: %d set pairs of %lld sets; Terminated %s.\n", output.c_str(), r.st.Z,
                static_cast<long long>(taken), stop_reason_text(reason));
    return kToolOk;
}
