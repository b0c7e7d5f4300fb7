// review/recording.cpp -- loading recordings for review (see recording.h). Every loader reads the
// whole file into its own memory and checks it first, then copies into the caller's record and
// stores, so a file that lies about itself leaves the screen's data as it was.
#include "review/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/amp_gain.h"
#include "acquisition/buffers.h"
#include "calib/bin_file.h"
#include "config/regular_file.h"
#include "files/le.h"

namespace {

// A1 and B1 sit at the start of the averaging store, and A2 and B2 start at this offset, so each
// half holds two traces of `points` floats side by side (see recording_trace).
constexpr int kAverageHalf = 32768;          // A2 and B2 start here in the averaging store
// The history buffer is always sized for three records of n words, even when a file keeps only one
// and the rest stays zero.
constexpr int kHistoryRecords = 3;           // records 6, 7, 8
constexpr int kProbeRecord = 1;

// One record of a token file converted back to floats: stored sample * peak / sample peak.
struct RecordData {
    bool present = false;
    TfDescriptor desc{};
    std::vector<float> x;
    // Sized to whole 256-sample blocks because tf_get_record fills a full record, while only the
    // first npts samples are converted into x.
    std::vector<int16_t> raw;
};

// Rounds a record up to whole 256-sample blocks; for example two blocks give a 512-sample buffer.
int bpr_samples(int npts) { return tf_blocks_per_record(npts) * 256; }

// Reads record r (zeros when the file has no room for it). False when the file does not give
// what its header promises.
bool read_record(TokenFile* tf, int r, RecordData* out) {
    const int npts = tf->params.npts;
    out->x.assign(static_cast<size_t>(npts), 0.0f);
    out->raw.assign(static_cast<size_t>(bpr_samples(npts)), 0);
    // A record past nrec is not an error: x and raw stay zero and present stays false.
    if (r > tf->params.nrec) return true;
    if (tf_get_record(tf, out->raw.data(), out->raw.size(), r) < 0) return false;
    out->present = true;
    out->desc = tf->desc;
    // A zero sample peak would divide by zero, so the factor falls back to 1; otherwise, for
    // example, float_peak 0.5 over sample_peak 32767 turns a stored 16384 into about 0.25.
    const double factor = out->desc.sample_peak != 0
                              ? double(out->desc.float_peak) / double(out->desc.sample_peak)
                              : 1.0;
    for (int i = 0; i < npts; i++) out->x[size_t(i)] = float(out->raw[size_t(i)] * factor);
    return true;
}

// The trace scale of a record's descriptor: the stored sensitivities when they are plausible,
// else (older files) a fixed input scale of 3276.7 and a microphone factor from the record's own
// conversion.
void scale_from(const TfDescriptor& d, Recording* r) {
    const double in = d.ad_sensitivity, mic = d.mp_sensitivity;
    // Both sensitivities must fall in these ranges to be used as stored, so a zero, tiny or huge
    // value from an older layout falls through to the fixed scale.
    if (std::fabs(in) >= 1000.0 && std::fabs(in) <= 1e9 && std::fabs(mic) >= 1e-6 &&
        std::fabs(mic) <= 1e6) {
        r->input_scale = in;
        r->mic_v_per_pa = mic;
        r->older_scale = false;
        return;
    }
    constexpr double kOlderInputScale = 3276.7;
    r->input_scale = kOlderInputScale;
    // The microphone factor is the record's peak ratio divided by sweeps × scale × 3276.7; a zero
    // sweep count or scale gives 1 instead of a division by zero.
    const double denom = double(d.sweeps) * double(d.scale) * kOlderInputScale;
    const double peak_ratio = d.sample_peak != 0 ? double(d.float_peak) / d.sample_peak : 1.0;
    r->mic_v_per_pa = denom != 0.0 ? peak_ratio / denom : 1.0;
    r->older_scale = true;
}

void copy_text(char* dst, size_t cap, const char* src) {
    // snprintf truncates to cap-1 characters and always terminates, and a null source becomes the
    // empty text.
    std::snprintf(dst, cap, "%s", src ? src : "");
}

// Window and range of the view from the settings, at the file's fs and N.
void window_from(const ReviewSettings& rs, Recording* r) {
    r->window_start = view_window_point(rs.time1_ms, r->rate_hz, r->points);
    r->window_end = view_window_point(rs.time2_ms, r->rate_hz, r->points);
    // The single point is the middle of the window, clamped into the trace; for example a window
    // of 100..300 gives 200, but with 150 points it becomes 149.
    const int sp = (r->window_start + r->window_end) / 2;
    r->single_point = std::max(0, std::min(r->points - 1, sp));
}

// Quality at the end of the test: the last entry written into each of the eight histories.
void quality_from_history(const int16_t* q, Recording* r) {
    // The history store holds eight arrays one after another, each of len words; with three
    // averages kept and 1024 points, len = 1024·3/8 = 384.
    const int h = r->averages_kept == 3 ? 3 : 1;
    const int len = r->points * h / 8;
    if (len <= 0 || r->pairs <= 0) return;
    // The last entry written is at index pairs-1, capped at the array's end so a long test reads
    // its final slot.
    const int i = std::min(r->pairs - 1, len - 1);
    auto at = [&](int array) { return q[array * len + i]; };
    // Alternation and primary values are stored ×100 and the noise values ×10, so these divisions
    // recover the floats.
    r->alt[0] = at(0) / 100.0f;
    r->nsp[0] = at(1) / 10.0f;
    r->alt[1] = at(2) / 100.0f;
    r->nsp[1] = at(3) / 10.0f;
    r->prim[0] = at(4) / 100.0f;
    r->nmn[0] = at(5) / 10.0f;
    r->prim[1] = at(6) / 100.0f;
    r->nmn[1] = at(7) / 10.0f;
    // Noise code 3 when either quality method is 1 or 4, else 2.
    const bool multi_point = r->pqm == 1 || r->pqm == 4 || r->aqm == 1 || r->aqm == 4;
    r->noise_code = multi_point ? 3 : 2;
}

}  // namespace

RecordingStores recording_stores() {
    // The three global buffers the loaders fill; the loaders write them only after a file has been
    // fully read and checked.
    return {g_buffers.average, g_buffers.checkfit, g_buffers.quality};
}

float* recording_trace(float* average, int points, int trace) {
    switch (trace) {
    case TRACE_A1: return average;
    // B1 follows A1 directly, and B2 follows A2 from kAverageHalf, so any trace value other than
    // the first three lands on B2.
    case TRACE_B1: return average + points;
    case TRACE_A2: return average + kAverageHalf;
    default: return average + kAverageHalf + points;
    }
}

ReviewSettings review_settings() {
    const Settings& s = g_settings;
    // The gain multiplies the EP Amp setting by the amplifier's first-stage gain.
    return {s.Time1, s.Time2, s.Xrange, double(s.Yrange),
            double(settings_amp_gain(s)) * kTfAmpFirstStageGain};
}

void marks_from_summary(const int16_t summary[kTfMarks], int16_t marks[VIEW_MARKS]) {
    // View marks beyond the file's kTfMarks are cleared to zero.
    for (int i = 0; i < VIEW_MARKS; i++) marks[i] = i < kTfMarks ? summary[i] : 0;
}

void marks_to_summary(const int16_t marks[VIEW_MARKS], int16_t summary[kTfMarks]) {
    // Only the first kTfMarks view marks reach the summary, and any further marks are dropped.
    for (int i = 0; i < kTfMarks; i++) summary[i] = marks[i];
}

RecLoadResult rec_load_abr(const char* name, const ReviewSettings& rs, Recording* out,
                           const RecordingStores& st) {
    TfOpenResult why = TF_OPEN_OK;
    TokenFile* tf = tf_open(name, TF_READ_ONLY, &why);
    // tf_open tells a missing file apart from one it can open but not parse.
    if (!tf) return why == TF_OPEN_CANT_OPEN ? REC_LOAD_CANT_OPEN : REC_LOAD_NOT_VALID;
    const TfHeader& h = tf->header;
    const TfParams& p = tf->params;
    const int32_t fs = tf_sampling_rate(h);
    const int n = p.npts;
    // Rejected before anything is copied: a wrong ident or type, a nonpositive rate, or a point
    // count outside 1..MAX_SWEEP, or no records at all.
    if (h.ident != kTfIdent || std::strcmp(h.type, "ABR") != 0 || fs <= 0 || n < 1 ||
        n > MAX_SWEEP || p.nrec < 1) {
        tf_close(tf);
        return REC_LOAD_NOT_VALID;
    }
    Recording r{};
    r.kind = REC_ABR;
    copy_text(r.name, sizeof r.name, name);
    r.rate_hz = fs;
    r.points = n;
    r.records = p.nrec;
    // A negative pair count in the header is treated as zero.
    r.pairs = std::max<int>(0, h.end_pairs);
    // Only the low two bits of the header's channel field are kept.
    r.channels = h.channels & 3;
    r.patient = p.patient;
    r.target = p.target;
    r.limit = p.limit;
    copy_text(r.date, sizeof r.date, p.date);
    copy_text(r.accepted[0], sizeof r.accepted[0], p.sweep_summary);
    copy_text(r.accepted[1], sizeof r.accepted[1], p.sweeps_text);
    r.duration_s = p.duration_s;
    r.level_db = h.summary.check_level;
    r.wt_av = h.wt_av;
    r.pqm = h.pqm;
    r.aqm = h.aqm;
    r.repr1 = h.summary.repr1;
    r.repr2 = h.summary.repr2;
    r.vr1 = h.summary.vr1;
    r.vr2 = h.summary.vr2;
    r.event_mask = h.summary.event_mask;
    std::memcpy(r.events, h.summary.events, sizeof r.events);
    r.stop_flag = p.stop_flag;
    marks_from_summary(h.summary.marks, r.marks);
    r.averages_kept = h.averages_kept;
    window_from(rs, &r);

    // Records 1..5 and the histories, all read before anything is kept.
    RecordData rec[6];
    bool ok = true;
    // Without pairs only the probe and record 2 are read, since recording_trace's other three
    // traces are not kept then.
    const int last = r.pairs > 0 ? 5 : 2;
    for (int k = 1; k <= last && ok; k++) ok = read_record(tf, k, &rec[k]);
    std::vector<int16_t> history;
    if (ok && r.pairs > 0) {
        // With averages_kept of 3, records 6, 7 and 8 are read; otherwise only record 6.
        const int kept = r.averages_kept == 3 ? kHistoryRecords : 1;
        history.assign(size_t(n) * kHistoryRecords, 0);
        for (int k = 0; k < kept && ok; k++) {
            RecordData hr;
            ok = read_record(tf, 6 + k, &hr);
            // Only the first n raw samples of each history record are kept, at slot k of the
            // three-record buffer.
            if (ok) std::copy(hr.raw.begin(), hr.raw.begin() + n, history.begin() + size_t(k) * n);
        }
    }
    tf_close(tf);
    // The file is closed and nothing has been written to the stores or to *out, so a failed load
    // leaves the screen's data unchanged.
    if (!ok) return REC_LOAD_NOT_VALID;

    const TfDescriptor& probe = rec[kProbeRecord].desc;
    r.sweeps_per_set = std::max(0, int(probe.sweeps));
    copy_text(r.label, sizeof r.label, probe.label);
    r.atten_db[0] = rec[2].desc.atten1 / 100.0f;
    r.atten_db[1] = rec[2].desc.atten2 / 100.0f;
    scale_from(probe, &r);
    r.has_probe = r.pairs > 0 && rec[kProbeRecord].present;
    // For example 50 pairs of 20 sweeps each give 1000 sweeps averaged on both channels.
    const float averaged = float(r.pairs) * float(r.sweeps_per_set);
    r.sweeps_averaged[0] = r.sweeps_averaged[1] = averaged;

    // Keep: the sub-averages (those the file does not hold are zero), probe, histories.
    std::fill(st.average, st.average + AVERAGE_FLOATS, 0.0f);
    const int record_of[TRACE_COUNT] = {2, 3, 4, 5};
    for (int t = 0; t < TRACE_COUNT; t++) {
        const int k = record_of[t];
        // With no pairs only the first trace is filled.
        if (t > TRACE_A1 && r.pairs <= 0) continue;
        // Records 4 and 5 are skipped when the file holds fewer than five records.
        if (k > 3 && r.records < 5) continue;
        std::copy(rec[k].x.begin(), rec[k].x.end(), recording_trace(st.average, n, t));
    }
    // The check-fit store is replaced only when a probe exists; otherwise it keeps what it held.
    if (r.has_probe) {
        std::fill(st.checkfit, st.checkfit + CHECKFIT_FLOATS, 0.0f);
        std::copy(rec[kProbeRecord].x.begin(), rec[kProbeRecord].x.end(), st.checkfit);
    }
    if (!history.empty()) {
        std::fill(st.quality, st.quality + QUALITY_WORDS, int16_t{0});
        std::copy(history.begin(), history.end(), st.quality);
        // Quality is read back from the copied store, whose layout quality_from_history expects.
        quality_from_history(st.quality, &r);
    }
    *out = r;
    return REC_LOAD_OK;
}

RecLoadResult rec_load_cal(const char* name, const ReviewSettings& rs, Recording* out, float* acc1,
                           float* acc2, int capacity, bool* second) {
    *second = false;
    TfOpenResult why = TF_OPEN_OK;
    TokenFile* tf = tf_open(name, TF_READ_ONLY, &why);
    if (!tf) return why == TF_OPEN_CANT_OPEN ? REC_LOAD_CANT_OPEN : REC_LOAD_NOT_VALID;
    const int32_t fs = tf_sampling_rate(tf->header);
    const int n = tf->params.npts;
    if (tf->header.ident != kTfIdent || std::strcmp(tf->header.type, "ABR") != 0 || fs <= 0 ||
        n < 1 || n > capacity) {
        tf_close(tf);
        return REC_LOAD_NOT_VALID;
    }
    Recording r{};
    r.kind = REC_CAL;
    copy_text(r.name, sizeof r.name, name);
    r.rate_hz = fs;
    r.points = n;
    r.records = tf->params.nrec;
    r.patient = tf->params.patient;
    r.target = tf->params.target;
    r.limit = tf->params.limit;
    copy_text(r.date, sizeof r.date, tf->params.date);
    window_from(rs, &r);
    RecordData rec1, rec2;
    // A file with no records is accepted and leaves acc1, acc2 and the scale fields untouched.
    bool ok = r.records < 1 || read_record(tf, 1, &rec1);
    if (ok && r.records > 1) ok = read_record(tf, 2, &rec2);
    tf_close(tf);
    if (!ok) return REC_LOAD_NOT_VALID;
    if (rec1.present) {
        scale_from(rec1.desc, &r);
        r.atten_db[0] = rec1.desc.atten1 / 100.0f;
        r.atten_db[1] = rec1.desc.atten2 / 100.0f;
        r.sweeps_per_set = rec1.desc.sweeps >= 1 ? rec1.desc.sweeps : 0;
        copy_text(r.label, sizeof r.label, rec1.desc.label);
        std::copy(rec1.x.begin(), rec1.x.end(), acc1);
        r.has_probe = true;
    }
    // The second accumulator is filled only when record 2 exists and has a positive sweep count;
    // only then is *second set.
    if (rec2.present && rec2.desc.sweeps > 0) {
        std::copy(rec2.x.begin(), rec2.x.end(), acc2);
        *second = true;
    }
    *out = r;
    return REC_LOAD_OK;
}

RecLoadResult rec_load_bin_entry(const char* name, int k, const ReviewSettings& rs, Recording* out,
                                 const RecordingStores& st) {
    BinHeader h;
    BinEntry e;
    std::vector<float> wave[4];
    const BinReadResult res = bin_read_entry(name, k, &h, &e, wave);
    if (res == BIN_READ_CANT_OPEN) return REC_LOAD_CANT_OPEN;
    // Any read failure other than a missing file is reported as a bad BIN file.
    if (res != BIN_READ_OK) return REC_LOAD_BAD_BIN;
    if (h.points > MAX_SWEEP) return REC_LOAD_BAD_BIN;
    Recording r{};
    r.kind = REC_BIN_ENTRY;
    copy_text(r.name, sizeof r.name, name);
    r.rate_hz = h.rate_hz;
    r.points = h.points;
    r.sweeps_per_set = h.sweeps;
    r.channels = 3;
    r.patient = h.patient;
    copy_text(r.date, sizeof r.date, h.date);
    r.duration_s = h.duration_s;
    r.input_scale = h.ad_sensitivity;
    r.mic_v_per_pa = h.mp_sensitivity;
    std::memcpy(r.marks, e.marks, sizeof r.marks);
    // The entry's own float: a damaged one (NaN, infinite, negative) counts as nothing averaged,
    // and the pairs are counted in double precision and saturated, never converted out of range.
    const float averaged = std::isfinite(e.sweeps_averaged) && e.sweeps_averaged > 0 ? e.sweeps_averaged : 0.0f;
    r.sweeps_averaged[0] = r.sweeps_averaged[1] = averaged;
    // For example 1000 sweeps averaged at 20 per set give 50 pairs; a zero sweep count gives none.
    const double pairs = h.sweeps > 0 ? double(averaged) / h.sweeps : 0.0;
    r.pairs = pairs < double(INT32_MAX) ? int(pairs) : INT32_MAX;
    r.list_entry = true;
    r.list_type = h.list_type;
    r.level_sig = e.level[0];
    r.level_mask = e.level[1];
    r.param_number = e.param_number;
    // The count of completed entries in the file is kept for the parameter list.
    r.entries = h.completed;
    window_from(rs, &r);
    std::fill(st.average, st.average + AVERAGE_FLOATS, 0.0f);
    // The entry's order is A1, A2, B1, B2.
    const int trace_of[4] = {TRACE_A1, TRACE_A2, TRACE_B1, TRACE_B2};
    for (int w = 0; w < 4; w++)
        std::copy(wave[w].begin(), wave[w].end(), recording_trace(st.average, r.points, trace_of[w]));
    *out = r;
    return REC_LOAD_OK;
}

bool rec_is_bin_file(const char* name) {
    const int fd = open_regular_fd(name);
    if (fd < 0) return false;
    char head[6] = {};
    // The six bytes include the terminating zero of the five-letter text, so a longer tag starting
    // with the same letters does not match.
    const ssize_t got = read(fd, head, sizeof head);
    close(fd);
    // A short or empty file gives fewer than six bytes and counts as not a BIN file.
    return got == 6 && std::memcmp(head, "KEDRO", 6) == 0;
}

RecLoadResult rec_load_abr_averages(const char* name, bool stop_point, const RecordingStores& st,
                                    float sweeps[2]) {
    TfOpenResult why = TF_OPEN_OK;
    TokenFile* tf = tf_open(name, TF_READ_ONLY, &why);
    if (!tf) return why == TF_OPEN_CANT_OPEN ? REC_LOAD_CANT_OPEN : REC_LOAD_NOT_VALID;
    const int n = tf->params.npts;
    // The stop-point averages are records 7 to 10 and the final ones are records 2 to 5, so the
    // file must hold at least 10 or 5 records.
    const int first = stop_point ? 7 : 2;
    if (n < 1 || n > MAX_SWEEP || tf->params.nrec < first + 3) {
        tf_close(tf);
        return REC_LOAD_NOT_VALID;
    }
    RecordData rec[TRACE_COUNT];
    bool ok = true;
    // Each of the four records must actually be present, unlike rec_load_abr, which accepts zeros
    // past the end.
    for (int t = 0; t < TRACE_COUNT && ok; t++) ok = read_record(tf, first + t, &rec[t]) && rec[t].present;
    tf_close(tf);
    if (!ok) return REC_LOAD_NOT_VALID;
    // Records in file order: A1, A2, B1, B2.
    const int trace_of[TRACE_COUNT] = {TRACE_A1, TRACE_A2, TRACE_B1, TRACE_B2};
    for (int t = 0; t < TRACE_COUNT; t++)
        std::copy(rec[t].x.begin(), rec[t].x.end(), recording_trace(st.average, n, trace_of[t]));
    // The A1 record's sweep count stands for channel A and the B1 record's for channel B, and a
    // negative count becomes zero.
    sweeps[0] = std::max(0.0f, float(rec[0].desc.sweeps));
    sweeps[1] = std::max(0.0f, float(rec[2].desc.sweeps));
    return REC_LOAD_OK;
}

namespace {

// Writes `len` bytes at `offset` of an open file and makes them reach the disk.
bool write_through(int fd, int64_t offset, const uint8_t* bytes, size_t len) {
    size_t done = 0;
    while (done < len) {
        // pwrite may write fewer bytes than asked, so the loop continues from where it stopped; an
        // interrupted call is retried.
        const ssize_t w = pwrite(fd, bytes + done, len - done, off_t(offset + int64_t(done)));
        if (w < 0 && errno == EINTR) continue;
        // A zero-byte write would loop forever, so it fails like an error.
        if (w <= 0) return false;
        done += size_t(w);
    }
    // Success also requires fsync, so the marks are on disk before the caller reports them saved.
    return fsync(fd) == 0;
}

constexpr int64_t kSummaryMarksOffset = 132 + 12;    // header bytes of t0 and the markers
constexpr int64_t kEntryMarksOffset = 46;            // of an entry's 74-byte head

}  // namespace

// Rewrites only the kTfMarks little-endian words of the summary in place; the rest of the file is
// not touched.
RecLoadResult rec_save_abr_marks(const char* name, const int16_t marks[VIEW_MARKS]) {
    TfOpenResult why = TF_OPEN_OK;
    TokenFile* tf = tf_open(name, TF_READ_WRITE, &why);
    if (!tf) return why == TF_OPEN_CANT_OPEN ? REC_LOAD_CANT_OPEN : REC_LOAD_NOT_VALID;
    if (tf->header.ident != kTfIdent || std::strcmp(tf->header.type, "ABR") != 0) {
        tf_close(tf);
        return REC_LOAD_NOT_VALID;
    }
    // Only the marks: the older summary layouts keep them at the same place, so a file of any
    // version keeps its own form.
    int16_t summary[kTfMarks];
    marks_to_summary(marks, summary);
    uint8_t bytes[2 * kTfMarks];
    for (int i = 0; i < kTfMarks; i++) le_put16(bytes + 2 * i, summary[i]);
    const bool ok = write_through(tf->fd, kSummaryMarksOffset, bytes, sizeof bytes);
    // The file is closed even when the write failed, and a failed close counts as a failed save.
    if (tf_close(tf) != 0 || !ok) return REC_LOAD_CANT_OPEN;
    return REC_LOAD_OK;
}

RecLoadResult rec_save_bin_marks(const char* name, int k, const int16_t marks[VIEW_MARKS]) {
    // O_NONBLOCK keeps the open from waiting on a special file, which the fstat check below then
    // rejects.
    const int fd = open(name, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return REC_LOAD_CANT_OPEN;
    uint8_t raw[kBinHeaderBytes];
    BinHeader h;
    struct stat st;
    const bool header_ok = pread(fd, raw, sizeof raw, 0) == ssize_t(sizeof raw) &&
                           bin_header_decode(raw, &h) == 0 && fstat(fd, &st) == 0 &&
                           S_ISREG(st.st_mode);
    // Entry k (1-based) must be among the completed entries, and the file must be long enough to
    // end at bin_entry_offset(k), the start of the following entry.
    if (!header_ok || k < 1 || k > h.completed ||
        int64_t(st.st_size) < bin_entry_offset(k, h.points)) {
        close(fd);
        return REC_LOAD_BAD_BIN;
    }
    uint8_t bytes[2 * kBinMarks];
    for (int i = 0; i < kBinMarks; i++) le_put16(bytes + 2 * i, marks[i]);
    // Entry k begins at bin_entry_offset(k-1), and its marks lie kEntryMarksOffset bytes into its
    // head.
    const bool ok = write_through(fd, bin_entry_offset(k - 1, h.points) + kEntryMarksOffset, bytes,
                                  sizeof bytes);
    // As in the ABR save, both a failed write and a failed close are reported as
    // REC_LOAD_CANT_OPEN.
    if (close(fd) != 0 || !ok) return REC_LOAD_CANT_OPEN;
    return REC_LOAD_OK;
}
