// abr/abr_report.cpp -- log file, dat file and "&Save File" (see abr_report.h).
#include "abr/abr_report.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "calib/cal_file.h"
#include "files/safe_file.h"
#include "config/notify.h"
#include "config/paths.h"
#include "config/regular_file.h"
#include "config/version.h"
#include "files/naming.h"
#include "engine/summary.h"

namespace {

// The log lists events 0 to 11 in order; an event whose bit is set also gets its detail lines.
constexpr int kLogEvents = 12;
// Mark indices into a BIN entry's marks: the dat row takes both wave V latencies from channel B
// but measures them from channel A's time zero.
constexpr int kMarkT0 = 0;                   // time zero: channel A's first mark
constexpr int kMarkBWaveV = 12;              // channel B's wave V
constexpr int kMarkBWaveVp = 13;             // channel B's wave V'
// kPressAnyKey follows the log and dat write errors; kPressAnyKeyTo follows the warning that there
// is no list to turn into a dat file.
constexpr const char* kPressAnyKey = "Press any key continue";
constexpr const char* kPressAnyKeyTo = "Press any key to continue";

void addf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a 512-byte buffer. Longer output is cut to 511 characters: n = 600 appends 511. An
// encoding error (n < 0) or empty output appends nothing.
void addf(std::string& out, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0) out.append(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

// Bit k of mask: mask 5 (binary 101) gives true for k = 0 and k = 2.
bool has(int mask, int k) { return (mask >> k) & 1; }

// Text fields of a recording are NUL-terminated in memory, but a field filled to the brim by
// another writer need not be: copy at most `cap` characters.
std::string field(const char* s, size_t cap) { return std::string(s, strnlen(s, cap)); }

// Any ear code other than 'R' or 'L' prints as an empty word.
const char* ear_word(char ear) { return ear == 'R' ? "Right" : ear == 'L' ? "Left" : ""; }

// Weighting codes outside 0 to 4 print as an empty name.
const char* weighting_name(int wt_av) {
    static const char* const kNames[] = {"NO", "RMS", "VAR", "SPVAR", "SPRMS"};
    return wt_av >= 0 && wt_av < 5 ? kNames[wt_av] : "";
}

// The part after the last directory separator.
const char* base_name(const char* name) {
    // ':' counts as a separator too, so "C:run.abr" gives "run.abr". A name without separators
    // comes back whole, and an empty name stays empty.
    const char* b = name;
    for (const char* p = name; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':') b = p + 1;
    return b;
}

// Thresholds of measure `index` as the test held them: percent for "Repr", else VR1 and VR2.
float threshold(const TfSummary& s, int index, int which) {
    // Repr thresholds are held as fractions and shown as percent: 0.85 prints as 85.00.
    if (index == QUALITY_REPR) return 100.0f * (which == 1 ? s.repr1 : s.repr2);
    return which == 1 ? s.vr1 : s.vr2;
}

// A float that a printf "%d" shows as the whole part, safe for any value.
int whole(float v) {
    // NaN is the only value unequal to itself and maps to 0. Values beyond the int range are
    // clamped. Everything else is truncated toward zero, so -2.7 gives -2.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return int(v);
}

// A whole text written through a temporary file renamed over `path`. 0, or -1 (nothing of the
// new text reached `path`; what was there stays).
int write_text_file(const char* path, const std::string& text) {
    // A short write aborts the replacement, so `path` keeps its old contents. A failed commit also
    // returns -1.
    ReplaceFile rf{};
    if (replace_begin(&rf, path) != 0) return -1;
    if (std::fwrite(text.data(), 1, text.size(), rf.f) != text.size()) {
        replace_abort(&rf);
        return -1;
    }
    return replace_commit(&rf) == 0 ? 0 : -1;
}

// `name` with its extension replaced, into out (cap bytes). 0, or -1 when it does not fit.
int derived_name(const char* name, const char* ext, char* out, size_t cap) {
    // A name that does not fit in cap fails before its extension is touched.
    const int n = std::snprintf(out, cap, "%s", name);
    if (n < 0 || size_t(n) >= cap) return -1;
    return replace_extension(out, cap, ext) == 0 ? 0 : -1;
}

// A null or zero-sized out buffer is left alone. A longer name is cut to cap - 1 characters.
void give_name(const char* name, char* out, size_t cap) {
    if (out && cap > 0) std::snprintf(out, cap, "%s", name);
}

}  // namespace

// ---- log ---------------------------------------------------------------------------------------

std::string log_event_detail(const TfHeader& h, int k) {
    // An index outside the stored events gives an empty string. Run time is whole seconds cut
    // toward zero, so 1999 ms prints as 1 s.
    std::string out;
    if (k < 0 || k >= kTfEvents) return out;
    const TfEvent& e = h.summary.events[k];
    addf(out, "  run_time=%4d s", int(e.time_ms / 1000));
    addf(out, ", swp_acc=%4d", e.sets_averaged);
    addf(out, ", swp_tot=%4d\n", e.sets_acquired);
    // The alternate measure (aqm) is printed before the primary one (pqm), each for channels A and
    // B.
    const char* alt = quality_measure_name(h.aqm);
    const char* prim = quality_measure_name(h.pqm);
    addf(out, "  %s(A)=%5.2f", alt, double(e.alt_a));
    addf(out, ", %s(B)=%5.2f", alt, double(e.alt_b));
    addf(out, ", %s(A)=%5.2f", prim, double(e.prim_a));
    addf(out, ", %s(B)=%5.2f\n", prim, double(e.prim_b));
    return out;
}

// A set bit prints the "+" wording of event k, a clear bit the "-" wording.
std::string log_event_line(const TfHeader& h, int k) {
    const bool on = has(h.summary.event_mask, k);
    std::string out;
    switch (k) {
    case 0: out = on ? "+ Oper. accepted ABR" : "- Oper. did not accept ABR"; break;
    case 1: out = on ? "+ Max. sweeps reached." : "- Max. sweeps not reached"; break;
    case 6: out = on ? "+ Oper. forced termination " : "- Oper. did not force termination "; break;
    // Events 2 to 5 belong to the alternate measure, 7 to 10 to the primary one. For example, k =
    // 4 gives offset 2, the second threshold, channel A; k = 8 gives offset 1, the first
    // threshold, channel B.
    case 2: case 3: case 4: case 5: case 7: case 8: case 9: case 10: {
        const bool primary = k >= 7;
        const int index = primary ? h.pqm : h.aqm;
        const int first = primary ? 7 : 2;
        const int which = k - first < 2 ? 1 : 2;             // 2, 3 / 7, 8: the first threshold
        const char chan = (k - first) % 2 == 0 ? 'A' : 'B';  // 2, 4 / 7, 9: channel A
        addf(out, on ? "+ %s >= %.2f reached on chan. %c " : "- %s >= %.2f not reached on chan. %c ",
             quality_measure_name(index), double(threshold(h.summary, index, which)), chan);
        break;
    }
    // Event 11 and any other index not listed print only the sign.
    default: out = on ? "+ " : "- "; break;
    }
    return out;
}

// The patient lines come from the stored params. The timing and threshold lines come from the
// header summary. The stop reason is derived from the event mask under the caller's rule, and the
// event list closes the text.
std::string log_text(const TfHeader& h, const TfParams& p, const char* file_name,
                     const LogStopRule& rule) {
    const PatientRecord& pt = p.patient;
    const TfSummary& s = h.summary;
    std::string out;
    addf(out, ";LastName:  %s\n;FirstName: %s\n", field(pt.last_name, sizeof pt.last_name).c_str(),
         field(pt.first_name, sizeof pt.first_name).c_str());
    addf(out, ";Ear: %5s\n;ID: %s\n", ear_word(pt.ear), field(pt.id, sizeof pt.id).c_str());
    addf(out, ";DoB: %s\n", field(pt.date_of_birth, sizeof pt.date_of_birth).c_str());
    addf(out, ";Comment: %s\n\n", field(pt.comment, sizeof pt.comment).c_str());
    addf(out, "Filename:  %s\n", base_name(file_name ? file_name : ""));
    addf(out, "Test Date:  %s,  ", field(p.date, sizeof p.date).c_str());
    // Rounded to the nearest second, so a check fit of 1500 ms shows as 2 sec.
    addf(out, "Check Fit Time: %d sec\n", int(std::lround(s.check_fit_ms / 1000.0)));
    addf(out, "Test Time:  %d sec,  ", p.duration_s);
    addf(out, "reset count = %d\n", h.restarts);
    // Sample indices become milliseconds. At 20000 Hz one sample is 0.05 ms, and a window start of
    // 100 prints as T1= 5.0 ms. A rate of zero or less prints every time as 0.0.
    const int32_t rate = tf_sampling_rate(h);
    const double ms = rate > 0 ? 1000.0 / rate : 0.0;
    addf(out, "Level=%3.0f dB, ", double(s.check_level));
    addf(out, "T1=%4.1f ms, ", s.window_start * ms);
    addf(out, "T2=%4.1f ms, ", s.window_end * ms);
    addf(out, "SP=%4.1f, ", s.single_point * ms);
    addf(out, "Min.Swps.=%d, ", s.min_sets);
    addf(out, "Wt.Av. = %s\n", weighting_name(h.wt_av));
    // The noise values are dB re 1 uV at the electrodes; the unit keeps the name it always had.
    addf(out, "Nsp_A = %4.1f dBV  Nsp_B = %4.1f dBV  ", double(s.residual_noise[0]),
         double(s.residual_noise[1]));
    addf(out, "Nmn_A = %4.1f dBV  Nmn_B = %4.1f dBV\n", double(s.residual_noise[2]),
         double(s.residual_noise[3]));
    addf(out, "Accepted:  %s %s \n", field(p.sweep_summary, sizeof p.sweep_summary).c_str(),
         field(p.sweeps_text, sizeof p.sweeps_text).c_str());
    addf(out, "Terminated %s.\n",
         stop_reason_text(stop_reason_for(s.event_mask, rule.pqm_stop, rule.ok_stop)));
    // Detail follows only the events whose bit is set in the mask.
    for (int k = 0; k < kLogEvents; k++) {
        out += log_event_line(h, k);
        out += '\n';
        if (has(s.event_mask, k)) out += log_event_detail(h, k);
    }
    return out;
}

// ---- dat -----------------------------------------------------------------------------------------

double dat_latency_ms(int mark, int t0, int32_t rate_hz, int32_t points) {
    // A mark of zero or less counts as unset, and so does a mark at or past the sweep's end; both
    // give 0. For example, at 20000 Hz, mark 200 and t0 40 give 10.0 - 2.0 = 8.0 ms. A mark before
    // time zero clamps to 0.
    if (mark <= 0 || mark >= points || rate_hz <= 0) return 0.0;
    const double b = 1000.0 / rate_hz;
    const double lat = mark * b - t0 * b;
    return lat > 0.0 ? lat : 0.0;
}

double dat_value(const DatEntry& d, int mark) {
    // The amplitude is read from b1 at the mark. Unset or out-of-range marks, or a null waveform,
    // give 0.
    if (mark <= 0 || mark >= d.points || !d.b1) return 0.0;
    return d.b1[mark];
}

// `rows` is printed as the parameter count. List type 2 has an extra Start column, and
// dat_row_text fills it from onset_a.
std::string dat_head_text(const BinHeader& h, int rows) {
    const PatientRecord& pt = h.patient;
    std::string out;
    addf(out, ";KEDRO\n;%s\n", kBannerLines[0]);
    addf(out, ";LastName: %s\n", field(pt.last_name, sizeof pt.last_name).c_str());
    addf(out, ";FirstName: %s\n", field(pt.first_name, sizeof pt.first_name).c_str());
    addf(out, ";Ear: %s\n", ear_word(pt.ear));
    addf(out, ";ID: %s\n", field(pt.id, sizeof pt.id).c_str());
    addf(out, ";D.O.B: %s\n", field(pt.date_of_birth, sizeof pt.date_of_birth).c_str());
    addf(out, ";Comment: %s\n", field(pt.comment, sizeof pt.comment).c_str());
    addf(out, ";Date: %s\n", h.date);
    addf(out, ";List File: %s\n", h.list_name);
    addf(out, ";Parameters: %d\n;\n", rows);
    addf(out, ";Stimulus_Type=%d\n", h.list_type);
    if (h.list_type == 2)
        out += ";  Fs    Ls  Dur_s  Start  Fm     Lm  Dur_m  sweeps   LatV   LatV'        V           V'\n";
    else
        out += ";  Fs    Ls  Dur_s   Fm     Lm    sweeps   LatV   LatV'           V             V'\n";
    return out;
}

std::string dat_row_text(int list_type, const DatEntry& d) {
    const BinEntry& e = d.entry;
    // Each row carries the stimulus levels, frequencies and durations, the wanted sweeps, and the
    // two wave V latencies and amplitudes.
    const int t0 = e.marks[kMarkT0];
    const int mv = e.marks[kMarkBWaveV];
    const int mvp = e.marks[kMarkBWaveVp];
    const double lat_v = dat_latency_ms(mv, t0, d.rate_hz, d.points);
    const double lat_vp = dat_latency_ms(mvp, t0, d.rate_hz, d.points);
    const double v = dat_value(d, mv);
    const double vp = dat_value(d, mvp);
    std::string out;
    if (list_type == 2)
        addf(out, "%5.1f  %3.1f   %2d   %2d   %5.1f  %3.1f   %2d  %4d    %5.2f   %5.2f%16.3f%16.3f\n",
             double(e.frequency[0]), double(e.level[0]), whole(e.duration[0]), whole(e.onset_a),
             double(e.frequency[1]), double(e.level[1]), whole(e.duration[1]), e.sweeps_wanted,
             lat_v, lat_vp, v, vp);
    else
        addf(out, "%5.1f  %3.1f   %2d   %5.1f  %3.1f  %4d    %5.2f   %5.2f%16.3f%16.3f\n",
             double(e.frequency[0]), double(e.level[0]), whole(e.duration[0]),
             double(e.frequency[1]), double(e.level[1]), e.sweeps_wanted, lat_v, lat_vp, v, vp);
    return out;
}

std::string dat_tail_text(const char* dat_name, int time_s) {
    std::string out;
    addf(out, ";Filename: %s\n", dat_name ? dat_name : "");
    addf(out, ";Time: %d\n", time_s);
    return out;
}

// ---- the actions ---------------------------------------------------------------------------------

const char* report_abr_file(const char* data_name) {
    // A missing name, or the "Not Saved" marker, maps to the pending recording file. Any other
    // name is used as given.
    if (!data_name || std::strcmp(data_name, kReportNotSaved) == 0) return kReportPendingAbr;
    return data_name;
}

// Reads the header and params of the ABR file and writes the log beside it under the "log"
// extension. On success the log's name is copied to log_name.
int write_log(const char* data_name, const LogStopRule& rule, char* log_name, size_t cap) {
    const char* abr = report_abr_file(data_name);
    TokenFile* tf = tf_open_abr(abr, true);
    // This path returns -1 without a notice of its own.
    if (!tf) return -1;
    const std::string text = log_text(tf->header, tf->params, abr, rule);
    // The token file is closed before the log is written, so it is not held open during the write.
    tf_close(tf);
    char name[kPathMax];
    if (derived_name(abr, "log", name, sizeof name) != 0 || write_text_file(name, text) != 0) {
        notify_lines(NOTIFY_ERROR, kLogOpenError, kPressAnyKey);
        return -1;
    }
    give_name(name, log_name, cap);
    return 0;
}

int write_dat(const char* bin_name, int entries, char* dat_name, size_t cap) {
    // A missing BIN name or an empty list only warns, and no dat file is made.
    if (!bin_name || !bin_name[0] || entries < 1) {
        notify_lines(NOTIFY_WARNING, kDatNoList, kPressAnyKeyTo);
        return -1;
    }
    BinHeader h{};
    BinEntry e{};
    // h and wave are refilled by every read, so the head printed after the loop carries the last
    // entry's header.
    std::vector<float> wave[4];
    std::string rows;
    for (int k = 1; k <= entries; k++) {
        // A failed read drops the rows built so far and writes no dat file.
        if (bin_read_entry(bin_name, k, &h, &e, wave) != BIN_READ_OK) return -1;   // told there
        // b1 points into wave[2]. dat_row_text uses it at once, before the next read refills the
        // vector.
        const DatEntry d{e, h.rate_hz, h.points, wave[2].data()};
        rows += dat_row_text(h.list_type, d);
    }
    char name[kPathMax];
    if (derived_name(bin_name, "dat", name, sizeof name) != 0) {
        notify_lines(NOTIFY_ERROR, kDatOpenError, kPressAnyKey);
        return -1;
    }
    // The tail records the full dat path and the header's duration.
    const std::string text = dat_head_text(h, entries) + rows + dat_tail_text(name, h.duration_s);
    if (write_text_file(name, text) != 0) {
        notify_lines(NOTIFY_ERROR, kDatOpenError, kPressAnyKey);
        return -1;
    }
    give_name(name, dat_name, cap);
    return 0;
}

// Returns 0 when there was nothing to save or the file did not open. It returns 1 whenever a save
// was attempted, failures included, since each failure has shown its notice.
int save_file(const char* data_name, const PatientRecord& patient, char* saved_name, size_t cap) {
    // saved_name stays empty on every path that does not reach a successful save.
    if (saved_name && cap > 0) saved_name[0] = 0;
    if (!data_name || !data_name[0]) return 0;
    const bool unsaved = std::strcmp(data_name, kReportNotSaved) == 0;
    const char* file = report_abr_file(data_name);
    TokenFile* tf = tf_open_abr(file, false, TF_READ_WRITE);
    if (!tf) return 0;
    tf->params.patient = patient;
    // The patient goes to the disk before the file takes its dated name.
    const int written = tf_write_params(tf) == 0 && tf_sync(tf) == 0 ? 0 : -1;
    // The file is closed even after a failed write, and a failed close also counts as a failure.
    const int closed = tf_close(tf);
    if (written != 0 || closed != 0) {
        notify_lines(NOTIFY_ERROR, "The patient record could not be written into", file);
        return 1;
    }
    // An already named file only gets its patient record rewritten and keeps its name.
    if (!unsaved) {
        notify_lines(NOTIFY_INFO, kSavedIn, file);
        give_name(file, saved_name, cap);
        return 1;
    }
    char name[kDatedNameMax];
    // free_dated_stem starts from the stored counter and may advance it to a free name. The stored
    // counter moves past it only after the rename succeeds, so a failure leaves it unchanged.
    int counter = file_counters().abr;
    if (free_dated_stem("ABR", name, &counter) != 0) {
        notify_lines(NOTIFY_ERROR, "No free dated file name is left for today.",
                     "The recording stays in out.abr.");
        return 1;
    }
    // The pending file is renamed only when no file of the dated name exists. Otherwise the
    // recording stays under its pending name.
    if (rename_no_replace(kReportPendingAbr, name) != 0) {
        char line[kDatedNameMax + 32];
        std::snprintf(line, sizeof line, "Could not save %s!", name);
        notify_lines(NOTIFY_ERROR, line, "The recording stays in out.abr.");
        return 1;
    }
    file_counters().abr = counter + 1;
    write_counters();
    notify_lines(NOTIFY_INFO, kSavedIn, name);
    give_name(name, saved_name, cap);
    return 1;
}
