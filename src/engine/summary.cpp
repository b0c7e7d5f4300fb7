// engine/summary.cpp -- stop reasons, termination lines and quality lines as texts (summary.h).
#include "engine/summary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Indexed by the PQM and AQM measure index; entry 2 is the one QUALITY_REPR picks out for display
// in percent.
constexpr const char* kMeasureNames[kQualityMeasures] = {"Fsp", "Scor", "Repr", "SNR", "Fmp"};
// Indexed by the stop reason that stop_reason_for returns; stop_reason_text also uses entry 0 for
// any reason outside 0..kStopReasons-1.
constexpr const char* kReasonTexts[kStopReasons] = {
    "for unknown reason",   "because operator quit", "because max. sweeps reached",
    "with VR2 on A & OK",   "with VR2 on B & OK",    "with operator OK",
    "with VR1 on A",        "with VR2 on A",         "with VR1 on B",
    "with VR2 on B",        "at the end of the sweep files",
    "because the sound device stopped"};

// Each event is one bit of the mask, counted from bit 0, so event 7 is set when the mask contains
// the value 128.
bool has(int mask, int event) { return (mask >> event) & 1; }
char star(int mask, int event) { return has(mask, event) ? '*' : ' '; }

// One measure's line: name, its values on A and B with the marks of the four events, thresholds.
void measure_line(int index, const float v[2], int mask, const int ev[4], float t1, float t2,
                  char* out) {
    const char* name = quality_measure_name(index);
    char head[16];
    // Names shorter than four characters get a space after the colon, so "SNR: " and "Scor:" both
    // take five characters and the values line up.
    std::snprintf(head, sizeof head, "%s%s", name, std::strlen(name) < 4 ? ": " : ":");
    // Channel A carries the marks of ev[0] and ev[1], and channel B those of ev[2] and ev[3]. The
    // reproducibility line shows its values and thresholds as whole percents; the other lines use
    // one decimal.
    if (index == QUALITY_REPR)
        std::snprintf(out, kSummaryLineMax, "%s  A=%3.0f%%%c%c  B=%3.0f%%%c%c  C=%3.0f%%,%3.0f%%  ",
                      head, double(v[0]), star(mask, ev[0]), star(mask, ev[1]), double(v[1]),
                      star(mask, ev[2]), star(mask, ev[3]), double(t1), double(t2));
    else
        std::snprintf(out, kSummaryLineMax, "%s  A=%4.1f%c%c  B=%4.1f%c%c  C=%4.1f,%4.1f  ", head,
                      double(v[0]), star(mask, ev[0]), star(mask, ev[1]), double(v[1]),
                      star(mask, ev[2]), star(mask, ev[3]), double(t1), double(t2));
}

// Clamps to -320..320 so that %5.0f never widens the noise line; -1000 prints as -320.
double noise_limited(float v) { return std::max(-320.0, std::min(320.0, double(v))); }

}  // namespace

const char* quality_measure_name(int index) {
    return index >= 0 && index < kQualityMeasures ? kMeasureNames[index] : "?";
}

const char* stop_reason_text(int reason) {
    return reason >= 0 && reason < kStopReasons ? kReasonTexts[reason] : kReasonTexts[0];
}

// Checked from top to bottom. With events 0 and 7 set, ok_stop false and pqm_stop 1, the result is
// 6; the same events with ok_stop true give 5.
int stop_reason_for(int event_mask, int pqm_stop, bool ok_stop) {
    if (has(event_mask, 12)) return 11;
    if (has(event_mask, 6)) return 1;
    if (has(event_mask, 1)) return 2;
    if (has(event_mask, 11)) return 10;
    if (has(event_mask, 0) && ok_stop) return 5;
    if (pqm_stop == 1 && has(event_mask, 7)) return 6;
    if (pqm_stop == 2 && has(event_mask, 9)) return 7;
    if (pqm_stop == 3 && has(event_mask, 8)) return 8;
    if (pqm_stop == 4 && has(event_mask, 10)) return 9;
    return 0;
}

void termination_lines(int reason, int event_mask, int32_t operator_ok_ms, int32_t max_sweeps_ms,
                       char out[3][kSummaryLineMax]) {
    std::snprintf(out[0], kSummaryLineMax, "Terminated %s.", stop_reason_text(reason));
    // Times are milliseconds rounded to whole seconds by %.0f, so 12600 ms prints as "13 s".
    if (has(event_mask, 0))
        std::snprintf(out[1], kSummaryLineMax, "+ Oper. O.K. at %.0f s", operator_ok_ms / 1000.0);
    else
        std::snprintf(out[1], kSummaryLineMax, "- No oper. O.K.");
    if (has(event_mask, 1))
        std::snprintf(out[2], kSummaryLineMax, "+ Max. sweeps at %.0f s", max_sweeps_ms / 1000.0);
    else
        std::snprintf(out[2], kSummaryLineMax, "- Not max. sweeps");
}

void quality_lines(const QualitySummary& q, char out[3][kSummaryLineMax]) {
    // Reproducibility thresholds are fractions, so they are scaled to percent to match its values:
    // a repr1 of 0.9 becomes 90.
    auto thresholds = [&q](int index, float* t1, float* t2) {
        *t1 = index == QUALITY_REPR ? q.repr1 * 100.0f : q.vr1;
        *t2 = index == QUALITY_REPR ? q.repr2 * 100.0f : q.vr2;
    };
    float t1, t2;
    thresholds(q.pqm, &t1, &t2);
    // The order is A VR1, A VR2, B VR1, B VR2: the same events that stop_reason_for looks up for
    // pqm_stop 1 to 4.
    const int prim_events[4] = {7, 9, 8, 10};
    measure_line(q.pqm, q.prim, q.event_mask, prim_events, t1, t2, out[0]);
    thresholds(q.aqm, &t1, &t2);
    const int alt_events[4] = {2, 4, 3, 5};
    measure_line(q.aqm, q.alt, q.event_mask, alt_events, t1, t2, out[1]);
    constexpr int kFirstTrackNsp = 2;
    // First Track 2 shows the single-point noise as "Nsp". Otherwise noise code 3 gives "Nbb" and
    // any other code gives "Nav", both taken from nmn.
    const bool single = q.first_track == kFirstTrackNsp;
    const char* name = single ? "Nsp" : q.noise_code == 3 ? "Nbb" : "Nav";
    const float* v = single ? q.nsp : q.nmn;
    // "dBV " carries a trailing space so the line has the same length as with "dBuV".
    std::snprintf(out[2], kSummaryLineMax, "%s:%5.0f%5.0f %s", name, noise_limited(v[0]),
                  noise_limited(v[1]), q.noise_code != 0 ? "dBuV" : "dBV ");
}
