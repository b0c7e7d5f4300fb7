// engine/summary.h -- the texts that sum up a test: the stop reason, the termination lines and the
// three quality lines. Pure: values in, texts out, for the review screen, the test's own display
// and the log.
#pragma once
#include <cstdint>


constexpr int kQualityMeasures = 5;
// "Fsp", "Scor", "Repr", "SNR", "Fmp" by index (the PQM and AQM choices).
const char* quality_measure_name(int index);
constexpr int QUALITY_REPR = 2;              // the measure shown in percent

constexpr int kStopReasons = 12;
// The text that follows "Terminated " for stop reason 0..11 ("for unknown reason" ...).
const char* stop_reason_text(int reason);
// The stop reason the events give, first match wins: the sound device lost (event 12, reason 11:
// nothing else could have ended the test then), operator quit (event 6), max. sweeps
// (event 1), the end of the last sweep file of a play-back list (event 11, reason 10), operator
// OK with OK_Stop, then the primary measure's event chosen by PQM_Stop (1 VR1 on A, 2 VR2 on A,
// 3 VR1 on B, 4 VR2 on B); 0 when none applies.
int stop_reason_for(int event_mask, int pqm_stop, bool ok_stop);

constexpr int kSummaryLineMax = 128;
// "Terminated %s.", "+ Oper. O.K. at %.0f s" / "- No oper. O.K.", "+ Max. sweeps at %.0f s" /
// "- Not max. sweeps", from the events and the times (ms) of events 0 and 1.
void termination_lines(int reason, int event_mask, int32_t operator_ok_ms, int32_t max_sweeps_ms,
                       char out[3][kSummaryLineMax]);

// What the quality lines show.
struct QualitySummary {
    int pqm, aqm;                // measure indices
    float prim[2], alt[2];       // channels A, B
    float repr1, repr2;          // reproducibility thresholds, fractions
    float vr1, vr2;              // thresholds of the other measures
    int event_mask;              // stop events reached (the "*" marks)
    int first_track;             // the First Track choice: 2 shows the single-point noise
    int noise_code;              // 0 none yet, 2 half-difference, 3 multi-point
    float nsp[2], nmn[2];        // noise levels, dB
};
// The primary measure's line, the alternate measure's line and the noise line.
void quality_lines(const QualitySummary& q, char out[3][kSummaryLineMax]);
