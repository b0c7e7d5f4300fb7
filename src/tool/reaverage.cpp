// tool/reaverage.cpp -- `kedrotool reaverage`: a sweep file averaged again through the ABR test's
// own session (engine/session.h: the set-pair computation, the stop point and the finish) into an
// ABR file written by the test's own writer. The sets come one after the other as a play-back list
// delivers them; the time of a set is the time it took to record (sets x N s / rate), so the
// events carry the recording's times. The end of the file is the end of a play-back list.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/quality.h"
#include "engine/session.h"
#include "acquisition/buffers.h"
#include "config/regular_file.h"
#include "config/settings.h"
#include "files/sweep_file.h"
#include "engine/summary.h"
#include "files/token_file.h"
#include "tool/tool.h"

namespace {

// The usage text handed to tool_parse for `reaverage`.
constexpr const char* kHelp =
    "Usage: kedrotool reaverage SWEEPFILE [-i INI] [--set KEY=VALUE]... [--pairs] [--force]\n"
    "                           -o OUT.ABR\n"
    "Averages the sets of a sweep file again with the ABR test's computation and writes an ABR\n"
    "file the program opens. N, sweeps per set, rate, single point, channels, A/D scale and gain\n"
    "are the recording's; weighting (Wt_Av), rejection (Reject, limit), filter (Filter, F1, F2),\n"
    "window (Time1, Time2), measures (PQM, AQM, Nmp), thresholds (VR1, VR2, Repr1, Repr2),\n"
    "Min_Sets, sets and the stop rule (PQM_Stop, OK_Stop) come from the settings.\n"
    "With the settings of the recording the sums, measures and stop reason are the live run's.\n"
    "  -i INI           read the settings from this INI file (else the built-in defaults)\n"
    "  --set KEY=VALUE  set one INI key after the file (repeatable)\n"
    "  --pairs          print one line per accepted set pair with the measures\n"
    "  -o OUT.ABR       the ABR file to write (written whole or not at all)\n"
    "  --force          replace OUT.ABR when it exists (never the sweep file or the INI file)\n";

// The stores the session works in.
struct Run {
    // The session holds pointers into these vectors once start has run, so they must not be
    // resized or reassigned after that.
    AbrSession ses{};
    std::vector<float> sums, first, values, raw, stop_avg;
    std::vector<int16_t> history;
};

// This must follow abr_session_begin_playback, which sets the point count that sizes every store.
// The sums hold sum1 A, sum1 B, sum2 A and sum2 B, each n floats long, and stop_avg holds four
// n-long stop-point averages.
void start(Run& r) {
    const size_t n = size_t(r.ses.ctx.geometry.points);
    r.sums.assign(4 * n, 0.0f);
    r.first.assign(2 * n, 0.0f);
    r.values.assign(2 * n, 0.0f);
    r.raw.assign(2 * n, 0.0f);
    r.stop_avg.assign(4 * n, 0.0f);
    r.history.assign(QUALITY_WORDS, 0);
    AbrStores s{};
    s.sum1[ABR_CH_A] = r.sums.data();
    s.sum1[ABR_CH_B] = r.sums.data() + n;
    s.sum2[ABR_CH_A] = r.sums.data() + 2 * n;
    s.sum2[ABR_CH_B] = r.sums.data() + 3 * n;
    s.first[ABR_CH_A] = r.first.data();
    s.first[ABR_CH_B] = r.first.data() + n;
    s.history = r.history.data();
    s.history_words = r.history.size();
    float* const stop_point[4] = {r.stop_avg.data(), r.stop_avg.data() + n, r.stop_avg.data() + 2 * n,
                                  r.stop_avg.data() + 3 * n};
    abr_session_start(&r.ses, g_settings, s, r.raw.data(), stop_point);
}

// Prints the pair count and the number of sets read. For each channel in the mask, it prints the
// primary and alternate measures under their names, then Nsp, Nmn and the weight.
void print_pair(const AbrSession& r) {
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
    ToolOutput out;
    if (const int rc = out.check("reaverage", args, {"abr"}, {input, args.ini})) return rc;
    if (const int rc = tool_settings("reaverage", args.ini, args.sets)) return rc;

    SwpResult res = SWP_OK;
    const char* why = nullptr;
    SweepFile* sf = swp_open_play(input.c_str(), &res, &why);
    // When the open fails with no reason given, the errno text supplies one; for example, a FIFO
    // or a folder.
    if (!sf && res == SWP_CANT_OPEN && !why) why = file_error_text(errno);   // a FIFO, a folder ...
    if (!sf) return tool_fail(input, std::string(swp_result_text(res)) + (why ? std::string(" (") + why + ")" : ""));
    // From here on, every return closes the sweep file.
    struct Closer {
        SweepFile* sf;
        ~Closer() { swp_close(sf); }
    } closer{sf};
    const SwpHeader h = sf->header;
    Run r;
    AbrSession& ses = r.ses;
    switch (abr_session_begin_playback(&ses, g_settings, h, 0)) {
    case ABR_PLAY_OK: break;
    case ABR_PLAY_NO_FSP: return tool_fail(input, "a version-0 file cannot be weighted by single points");
    case ABR_PLAY_NOT_VALID: return tool_fail(input, "not a valid sweep file (N)");
    default: return tool_fail(input, "the settings leave no test to run");
    }
    start(r);

    // The test's own file writer on the output's private temporary file, moved into place
    // complete.
    if (const int rc = out.create()) return rc;
    char label[43];
    const char* base = std::strrchr(input.c_str(), '/');
    // The label is the input's base name, cut to 42 characters so it fits the 43-byte buffer with
    // its terminator.
    std::snprintf(label, sizeof label, "%s", base ? base + 1 : input.c_str());
    AbrFileInfo& info = ses.info;
    info.label = label;
    info.check_level_db = h.check_level;
    info.limit_mv = g_settings.limit;
    info.amp_gain = ses.ctx.amp_gain;
    info.ad_sign = h.ad_sensitivity < 0 ? -1 : 1;
    info.played_back = true;
    info.patient = &g_settings.patient;
    info.target_db = g_settings.Target;
    switch (abr_session_attach_file(&ses, tf_create(out.temp().c_str()), sf->check_fit)) {
    case ABR_FILE_OK: break;
    case ABR_FILE_NOT_CREATED: return tool_fail(output, "cannot be created");
    default: return tool_fail(output, "cannot be written");
    }

    // A set's time is the time it took to record. Set k ends at k × set_ms, rounded and capped at
    // INT32_MAX; with 256 ms per set, set 10 ends at 2560 ms.
    const double set_ms = swp_set_duration_ms(h);
    const int64_t total = swp_whole_sets(sf);
    Progress progress("reaverage", total);
    SwpSet set{};
    set.sums = r.values.data();
    set.capacity = r.values.size();
    int64_t taken = 0;
    int32_t now_ms = 0;
    int reason = QM_GO_ON;
    bool write_failed = false;
    // The loop runs until abr_session_check returns a reason other than QM_GO_ON. The end of the
    // file is stamped as the end-of-files stop event at the last set's time. A read error discards
    // the ABR file.
    while (reason == QM_GO_ON) {
        const SwpResult got = swp_read_set(sf, &set);
        if (got == SWP_END) {
            stop_event(ses.st, QM_EV_END_OF_FILES, now_ms);
        } else if (got != SWP_OK) {
            abr_file_discard(ses.tf);
            return tool_fail(input, swp_result_text(got));
        } else {
            taken++;
            now_ms = int32_t(std::min<double>(std::lround(taken * set_ms), INT32_MAX));
            const AbrSetResult a = abr_session_take(&ses, g_settings, r.values.data(), set.extremes,
                                                    &set.trace[0][0], ses.ctx.geometry.sweeps, false, now_ms);
            if (pairs && a.outcome == ABR_PAIR_ADDED) print_pair(ses);
            progress.update(taken);
        }
        // Write failures are collected, but the session still runs to its stop reason. They are
        // acted on only after abr_session_end.
        write_failed |= abr_session_check(&ses, &reason) != 0;
    }
    // abr_session_end returning 0 means that no set pair was accepted.
    if (abr_session_end(&ses) == 0) return tool_fail(input, "no set pair was accepted: nothing to store");
    if (write_failed) {
        abr_file_discard(ses.tf);
        return tool_fail(output, "cannot be written");
    }
    if (abr_session_close_file(&ses, now_ms, abr_session_texts(ses)) != 0)
        return tool_fail(output, "cannot be written");
    // commit moves the finished temporary file into place, and the summary line is printed only
    // after it succeeds.
    if (const int rc = out.commit()) return rc;
    std::printf("%s: %d set pairs of %lld sets; Terminated %s.\n", output.c_str(), ses.st.Z,
                static_cast<long long>(taken), stop_reason_text(reason));
    return kToolOk;
}
