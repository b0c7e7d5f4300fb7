// files/token_file.cpp -- the token file container: layout on disk and the small I/O layer.
#include "files/token_file.h"
#include "files/file_io.h"
#include "signal/levels.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include "config/durable.h"
#include "config/notify.h"
#include "config/regular_file.h"
#include "files/le.h"

namespace {

// Byte positions inside the blocks. Header, run summary (relative to kSummary), parameter block
// and descriptor, each as laid out on disk.
enum HeaderOffset {
    kHWtAv = 0, kHLayout = 2, kHAqm = 4, kHQmPoints = 6, kHVersion = 8, kHDataBlocks = 10,
    kHPqm = 12, kHStopPairs = 14, kHEndPairs = 16, kHRestarts = 18, kHChannels = 20,
    kHAmpGain1 = 22, kHAmpGain2 = 24, kHAveragesKept = 26, kHPlayedBack = 28,
    kHRateExp = 120, kHRateMant = 122, kHMagic = 124, kHIdent = 126, kHType = 128,
    kHSummary = 132
};
constexpr int kTypeBytes = 4;
constexpr int kSummaryBytes = 376;

enum SummaryOffset {
    kSCheckLevel = 0, kSEventMask = 2, kSWindowStart = 4, kSWindowEnd = 6, kSSinglePoint = 8,
    kSMinSets = 10, kSMarks = 12, kSRepr1 = 36, kSRepr2 = 40, kSVr1 = 44, kSVr2 = 48,
    kSEvents = 52, kSWeightA = 340, kSWeightB = 344, kSNoise1 = 348, kSNoise2 = 352,
    kSCheckFitMs = 356, kSResidual = 360
};
constexpr int kEventBytes = 24;
constexpr int kOldEventBytes = 16;       // layout 0: int32 time, int16 sets, int16 sweeps, 2 floats
static_assert(kSEvents + kTfEvents * kEventBytes == kSWeightA);
static_assert(kSResidual + 4 * 4 == kSummaryBytes);
static_assert(kHSummary + kSummaryBytes == 508);

enum ParamOffset {
    kPNrec = 0, kPNpts = 2, kPCurrent = 6, kPBlank1 = 8, kPBlank2 = 14, kPBlank3 = 20,
    kPComment = 26, kPLastName = 108, kPFirstName = 121, kPEar = 133, kPId = 134, kPDob = 146,
    kPTarget = 158, kPLimit = 166, kPDuration = 174, kPDate = 176, kPSweepSummary = 192,
    kPSweepsText = 208, kPStopFlag = 224
};
constexpr int kBlankBytes = 6;
constexpr int kParamTextBytes = 16;
constexpr int kParamBytes = 228;
static_assert(kPStopFlag + 4 == kParamBytes);
static_assert(sizeof(PatientRecord) == 132, "the patient record is stored byte for byte");

enum DescOffset {
    kDRecord = 0, kDFirstBlock = 4, kDSweeps = 8, kDAtten1 = 18, kDAtten2 = 20, kDOffset = 22,
    kDFloatPeak = 26, kDSamplePeak = 30, kDTime = 32, kDLabel = 36, kDComment = 78,
    kDWindowStart = 160, kDWindowEnd = 162, kDThresholdNeg = 164, kDThreshold = 166,
    kDScale = 174, kDAdSens = 190, kDMpSens = 194
};
constexpr int kLabelBytes = 42;
constexpr int kCommentBytes = 82;
constexpr int kDescBytes = 208;

// The packed descriptor form lacks the two-byte gaps at 2, 38 and 182: runs of packed bytes and
// where they belong in the regular form.
struct PackedRun {
    int packed;                  // first packed byte
    int regular;                 // its place in the regular form
    int bytes;                   // run length
};
constexpr PackedRun kPackedRuns[] = {{0, 0, 2}, {2, 4, 34}, {36, 40, 142}, {178, 184, 24}};
static_assert(sizeof kPackedRuns / sizeof kPackedRuns[0] == 4);
static_assert(178 + 24 == kDescBytes - 6);

const char* const kOpenResultText[] = {
    "ok",
    "cannot be opened",
    "is not a token file (wrong magic number)",
    "is shorter than its header says (truncated)",
    "has impossible record counts or positions (corrupt)",
    "is not an ABR token file",
};
static_assert(sizeof kOpenResultText / sizeof kOpenResultText[0] == TF_OPEN_RESULT_COUNT);

struct TokenFileState {
    int16_t samples[kTfMaxSamples];     // conversion buffer of tf_store_waveform
    uint8_t data[kTfMaxSamples * 2];    // one record's bytes on their way to or from the disk
};
TokenFileState g_tf{};

// Prints "what: name: reason" for a failed low-level call, like perror with the file named.
void report(const char* what, const TokenFile* tf) {
    std::fprintf(stderr, "%s: %s: %s\n", what, tf->name, std::strerror(errno));
}

// Positions and lengths in bytes are 64-bit: nrec + D + 2 blocks can exceed 2^31 bytes only for
// impossible counts, which the open checks refuse, but the arithmetic must not wrap first.
int64_t block_offset(int64_t block) { return block * kTfBlock; }

int bpr_of(const TokenFile* tf) { return tf_blocks_per_record(tf->params.npts); }
int64_t params_block(const TokenFile* tf) { return int64_t{tf->header.data_blocks} + 1; }
int64_t desc_block(const TokenFile* tf, int r) { return params_block(tf) + r; }
int32_t first_block_of(const TokenFile* tf, int r) {
    return static_cast<int32_t>(int64_t{bpr_of(tf)} * (r - 1) + 1);
}

// The record area must fit below the parameter block. Checked before every record or descriptor
// access, because a caller may change nrec or npts in the context after tinit or open.
bool layout_ok(const TokenFile* tf) {
    const TfParams& q = tf->params;
    if (q.npts < 1 || q.nrec < 0) return false;
    return int64_t{tf_blocks_per_record(q.npts)} * q.nrec <= tf->header.data_blocks;
}

// Seek and write n bytes; prints "what: name: reason" on failure. Returns 0 or -1.
int write_at(TokenFile* tf, int64_t offset, const uint8_t* p, size_t n, const char* what) {
    if (lseek(tf->fd, offset, SEEK_SET) < 0) {
        report(what, tf);
        return -1;
    }
    if (fio_write_all(tf->fd, p, n) != static_cast<int64_t>(n)) {
        report(what, tf);
        return -1;
    }
    return 0;
}

// Seek and read n bytes. Returns the bytes read (short at the end of the file) or -1 after
// printing the error.
int64_t read_at(TokenFile* tf, int64_t offset, uint8_t* p, size_t n, const char* what) {
    if (lseek(tf->fd, offset, SEEK_SET) < 0) {
        report(what, tf);
        return -1;
    }
    int64_t got = fio_read_all(tf->fd, p, n);
    if (got < 0) report(what, tf);
    return got;
}

int16_t clamp16(double v) {
    if (!(v == v)) return 0;
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int16_t>(v);
}

// ---- header ----

void encode_summary(const TfSummary& s, uint8_t* p) {
    le_put16(p + kSCheckLevel, s.check_level);
    le_put16(p + kSEventMask, s.event_mask);
    le_put16(p + kSWindowStart, s.window_start);
    le_put16(p + kSWindowEnd, s.window_end);
    le_put16(p + kSSinglePoint, s.single_point);
    le_put16(p + kSMinSets, s.min_sets);
    for (int i = 0; i < kTfMarks; ++i) le_put16(p + kSMarks + 2 * i, s.marks[i]);
    le_putf(p + kSRepr1, s.repr1);
    le_putf(p + kSRepr2, s.repr2);
    le_putf(p + kSVr1, s.vr1);
    le_putf(p + kSVr2, s.vr2);
    for (int k = 0; k < kTfEvents; ++k) {
        uint8_t* e = p + kSEvents + kEventBytes * k;
        const TfEvent& ev = s.events[k];
        le_put32(e + 0, ev.time_ms);
        le_put16(e + 4, ev.sets_averaged);
        le_put16(e + 6, ev.sets_acquired);
        le_putf(e + 8, ev.alt_a);
        le_putf(e + 12, ev.alt_b);
        le_putf(e + 16, ev.prim_a);
        le_putf(e + 20, ev.prim_b);
    }
    le_putf(p + kSWeightA, s.weight_sum_a);
    le_putf(p + kSWeightB, s.weight_sum_b);
    le_putf(p + kSNoise1, s.noise_acc1);
    le_putf(p + kSNoise2, s.noise_acc2);
    le_put32(p + kSCheckFitMs, s.check_fit_ms);
    for (int i = 0; i < 4; ++i) le_putf(p + kSResidual + 4 * i, s.residual_noise[i]);
}

// Layout 0 files kept 16-byte events (time, sets, sweeps and two measures) and had no
// single-point index or thresholds; everything after the event table sits where it does today.
void decode_summary(const uint8_t* p, int16_t layout, TfSummary* s) {
    *s = TfSummary{};
    bool old = layout == kTfOldSummaryLayout;
    s->check_level = le_get16(p + kSCheckLevel);
    s->event_mask = le_get16(p + kSEventMask);
    s->window_start = le_get16(p + kSWindowStart);
    s->window_end = le_get16(p + kSWindowEnd);
    s->single_point = old ? 0 : le_get16(p + kSSinglePoint);
    s->min_sets = le_get16(p + kSMinSets);
    for (int i = 0; i < kTfMarks; ++i) s->marks[i] = le_get16(p + kSMarks + 2 * i);
    if (!old) {
        s->repr1 = le_getf(p + kSRepr1);
        s->repr2 = le_getf(p + kSRepr2);
        s->vr1 = le_getf(p + kSVr1);
        s->vr2 = le_getf(p + kSVr2);
    }
    for (int k = 0; k < kTfEvents; ++k) {
        TfEvent& ev = s->events[k];
        const uint8_t* e = p + kSEvents + (old ? kOldEventBytes : kEventBytes) * k;
        ev.time_ms = le_get32(e + 0);
        ev.sets_averaged = le_get16(e + 4);
        ev.sets_acquired = le_get16(e + 6);
        ev.alt_a = le_getf(e + 8);
        ev.alt_b = le_getf(e + 12);
        if (!old) {
            ev.prim_a = le_getf(e + 16);
            ev.prim_b = le_getf(e + 20);
        }
    }
    s->weight_sum_a = le_getf(p + kSWeightA);
    s->weight_sum_b = le_getf(p + kSWeightB);
    s->noise_acc1 = le_getf(p + kSNoise1);
    s->noise_acc2 = le_getf(p + kSNoise2);
    s->check_fit_ms = le_get32(p + kSCheckFitMs);
    for (int i = 0; i < 4; ++i) s->residual_noise[i] = le_getf(p + kSResidual + 4 * i);
}

void encode_header(const TfHeader& h, uint8_t* p) {
    le_put16(p + kHWtAv, h.wt_av);
    le_put16(p + kHLayout, h.summary_layout);
    le_put16(p + kHAqm, h.aqm);
    le_put16(p + kHQmPoints, h.qm_points);
    le_put16(p + kHVersion, h.version);
    le_put16(p + kHDataBlocks, h.data_blocks);
    le_put16(p + kHPqm, h.pqm);
    le_put16(p + kHStopPairs, h.stop_pairs);
    le_put16(p + kHEndPairs, h.end_pairs);
    le_put16(p + kHRestarts, h.restarts);
    le_put16(p + kHChannels, h.channels);
    le_put16(p + kHAmpGain1, h.amp_gain1);
    le_put16(p + kHAmpGain2, h.amp_gain2);
    le_put16(p + kHAveragesKept, h.averages_kept);
    le_put16(p + kHPlayedBack, h.played_back);
    le_put16(p + kHRateExp, h.rate_exp);
    le_put16(p + kHRateMant, h.rate_mant);
    le_put16(p + kHMagic, h.magic);
    le_put16(p + kHIdent, h.ident);
    le_put_text(p + kHType, kTypeBytes, h.type);
    encode_summary(h.summary, p + kHSummary);
}

void decode_header(const uint8_t* p, TfHeader* h) {
    *h = TfHeader{};
    h->wt_av = le_get16(p + kHWtAv);
    h->summary_layout = le_get16(p + kHLayout);
    h->aqm = le_get16(p + kHAqm);
    h->qm_points = le_get16(p + kHQmPoints);
    h->version = le_get16(p + kHVersion);
    h->data_blocks = le_get16(p + kHDataBlocks);
    h->pqm = le_get16(p + kHPqm);
    h->stop_pairs = le_get16(p + kHStopPairs);
    h->end_pairs = le_get16(p + kHEndPairs);
    h->restarts = le_get16(p + kHRestarts);
    h->channels = le_get16(p + kHChannels);
    h->amp_gain1 = le_get16(p + kHAmpGain1);
    h->amp_gain2 = le_get16(p + kHAmpGain2);
    h->averages_kept = le_get16(p + kHAveragesKept);
    h->played_back = le_get16(p + kHPlayedBack);
    h->rate_exp = le_get16(p + kHRateExp);
    h->rate_mant = le_get16(p + kHRateMant);
    h->magic = le_get16(p + kHMagic);
    h->ident = le_get16(p + kHIdent);
    le_get_text(p + kHType, kTypeBytes, h->type, sizeof h->type);
    decode_summary(p + kHSummary, h->summary_layout, &h->summary);
}

// ---- parameter block ----

void encode_params(const TfParams& q, uint8_t* p) {
    le_put16(p + kPNrec, q.nrec);
    le_put16(p + kPNpts, q.npts);
    le_put16(p + 4, 0);
    le_put16(p + kPCurrent, q.current);
    le_put_text(p + kPBlank1, kBlankBytes, q.blank1);
    le_put_text(p + kPBlank2, kBlankBytes, q.blank2);
    le_put_text(p + kPBlank3, kBlankBytes, q.blank3);
    const PatientRecord& pr = q.patient;
    le_put_text(p + kPComment, sizeof pr.comment, pr.comment);
    le_put_text(p + kPLastName, sizeof pr.last_name, pr.last_name);
    le_put_text(p + kPFirstName, sizeof pr.first_name, pr.first_name);
    p[kPEar] = static_cast<uint8_t>(pr.ear);
    le_put_text(p + kPId, sizeof pr.id, pr.id);
    le_put_text(p + kPDob, sizeof pr.date_of_birth, pr.date_of_birth);
    le_putf(p + kPTarget, q.target);
    le_put32(p + kPTarget + 4, 0);
    le_putf(p + kPLimit, q.limit);
    le_putf(p + kPLimit + 4, 0.0f);
    le_put16(p + kPDuration, q.duration_s);
    le_put_text(p + kPDate, kParamTextBytes, q.date);
    le_put_text(p + kPSweepSummary, kParamTextBytes, q.sweep_summary);
    le_put_text(p + kPSweepsText, kParamTextBytes, q.sweeps_text);
    le_put16(p + kPStopFlag, q.stop_flag);
    le_put16(p + kPStopFlag + 2, 0);
}

// The patient texts keep room for their terminator in memory; a file whose text fills its field
// loses the last character rather than leaving the text unterminated.
void decode_params(const uint8_t* p, TfParams* q) {
    *q = TfParams{};
    q->nrec = le_get16(p + kPNrec);
    q->npts = le_get16(p + kPNpts);
    q->current = le_get16(p + kPCurrent);
    le_get_text(p + kPBlank1, kBlankBytes, q->blank1, sizeof q->blank1);
    le_get_text(p + kPBlank2, kBlankBytes, q->blank2, sizeof q->blank2);
    le_get_text(p + kPBlank3, kBlankBytes, q->blank3, sizeof q->blank3);
    PatientRecord& pr = q->patient;
    le_get_text(p + kPComment, sizeof pr.comment, pr.comment, sizeof pr.comment);
    le_get_text(p + kPLastName, sizeof pr.last_name, pr.last_name, sizeof pr.last_name);
    le_get_text(p + kPFirstName, sizeof pr.first_name, pr.first_name, sizeof pr.first_name);
    pr.ear = static_cast<char>(p[kPEar]);
    le_get_text(p + kPId, sizeof pr.id, pr.id, sizeof pr.id);
    le_get_text(p + kPDob, sizeof pr.date_of_birth, pr.date_of_birth, sizeof pr.date_of_birth);
    q->target = le_getf(p + kPTarget);
    q->limit = le_getf(p + kPLimit);
    q->duration_s = le_get16(p + kPDuration);
    le_get_text(p + kPDate, kParamTextBytes, q->date, sizeof q->date);
    le_get_text(p + kPSweepSummary, kParamTextBytes, q->sweep_summary, sizeof q->sweep_summary);
    le_get_text(p + kPSweepsText, kParamTextBytes, q->sweeps_text, sizeof q->sweeps_text);
    q->stop_flag = le_get16(p + kPStopFlag);
}

// ---- descriptors ----

void encode_desc(const TfDescriptor& d, uint8_t* p) {
    std::memset(p, 0, kTfBlock);
    le_put16(p + kDRecord, d.record);
    le_put32(p + kDFirstBlock, d.first_block);
    le_put16(p + kDSweeps, d.sweeps);
    le_put16(p + kDAtten1, d.atten1);
    le_put16(p + kDAtten2, d.atten2);
    le_putf(p + kDOffset, d.offset);
    le_put32(p + kDFloatPeak, d.float_peak);
    le_put16(p + kDSamplePeak, d.sample_peak);
    le_put32(p + kDTime, d.time_s);
    le_put_text(p + kDLabel, kLabelBytes, d.label);
    le_put_text(p + kDComment, kCommentBytes, d.comment);
    le_put16(p + kDWindowStart, d.window_start);
    le_put16(p + kDWindowEnd, d.window_end);
    le_put16(p + kDThresholdNeg, d.threshold_neg);
    le_put16(p + kDThreshold, d.threshold);
    le_putf(p + kDScale, d.scale);
    le_putf(p + kDAdSens, d.ad_sensitivity);
    le_putf(p + kDMpSens, d.mp_sensitivity);
}

void decode_desc(const uint8_t* p, TfDescriptor* d) {
    *d = TfDescriptor{};
    d->record = le_get16(p + kDRecord);
    d->first_block = le_get32(p + kDFirstBlock);
    d->sweeps = le_get16(p + kDSweeps);
    d->atten1 = le_get16(p + kDAtten1);
    d->atten2 = le_get16(p + kDAtten2);
    d->offset = le_getf(p + kDOffset);
    d->float_peak = le_get32(p + kDFloatPeak);
    d->sample_peak = le_get16(p + kDSamplePeak);
    d->time_s = le_get32(p + kDTime);
    le_get_text(p + kDLabel, kLabelBytes, d->label, sizeof d->label);
    le_get_text(p + kDComment, kCommentBytes, d->comment, sizeof d->comment);
    d->window_start = le_get16(p + kDWindowStart);
    d->window_end = le_get16(p + kDWindowEnd);
    d->threshold_neg = le_get16(p + kDThresholdNeg);
    d->threshold = le_get16(p + kDThreshold);
    d->scale = le_getf(p + kDScale);
    d->ad_sensitivity = le_getf(p + kDAdSens);
    d->mp_sensitivity = le_getf(p + kDMpSens);
}

// A descriptor is packed when it does not name its own record and block in the regular form but
// does in the packed one: regular r at 0 and bpr * (r - 1) + 1 at 4, packed the same block number
// at 2. The two cannot both match, since in the regular form bytes 2-5 hold a zero int16 and
// then the low half of the block number, which reads as a multiple of 65536 at 2. Descriptors
// that match neither (never written: all zeros) are taken as regular.
bool is_packed(const uint8_t* p, int r, int32_t first_block) {
    if (le_get16(p) != r) return false;
    if (le_get32(p + kDFirstBlock) == first_block) return false;
    return le_get32(p + 2) == first_block;
}

// Rebuilds the regular form from a packed descriptor. The byte runs move as the packed form
// defines them, except that the stimulus label (packed 34-73) is kept in one piece: the gap at
// regular byte 38 would otherwise cut it after two characters.
void unpack_desc(const uint8_t* packed, uint8_t* regular) {
    std::memset(regular, 0, kTfBlock);
    for (const PackedRun& run : kPackedRuns)
        std::memcpy(regular + run.regular, packed + run.packed, run.bytes);
    std::memcpy(regular + kDLabel, packed + 34, kLabelBytes - 2);
    regular[kDLabel + kLabelBytes - 2] = 0;
    regular[kDLabel + kLabelBytes - 1] = 0;
}

int read_descriptor(TokenFile* tf, int r, TfDescriptor* out, bool* contradicts);

// ---- older versions ----

int16_t sweeps_of(TokenFile* tf, int r) {
    TfDescriptor d;
    if (r > tf->params.nrec || tf_read_descriptor(tf, r, &d) != 0) return 0;
    return d.sweeps;
}

// Brings a header read from an older file into today's form (the context's params must be read).
// The in-memory header then says version 132, layout 2, so that writing it back stores fields
// that the reading rules will not convert a second time.
void convert_old_header(TokenFile* tf) {
    TfHeader& h = tf->header;
    int v = tf->stored_version;
    if (v < 112) {
        int per_set = sweeps_of(tf, 1);
        h.stop_pairs = per_set > 0 ? static_cast<int16_t>(sweeps_of(tf, 7) / per_set) : 0;
        h.end_pairs = per_set > 0 ? static_cast<int16_t>(sweeps_of(tf, 2) / per_set) : 0;
    }
    if (v < 117) {
        h.channels = 3;
        h.aqm = static_cast<int16_t>(h.aqm + 2);
    }
    if (v < 119) h.averages_kept = (v == 117 || v == 118) ? 2 : 1;
    if (v <= 124) h.amp_gain1 = kTfAmpFirstStageGain;
    if (v < 124) h.played_back = (v == 117 || v == 122 || v == 123) ? 1 : 0;
    h.version = kTfVersion;
    h.summary_layout = kTfSummaryLayout;
}

// Writes the fields of one fixed block (header or parameters) over its raw image, so that bytes
// this program does not know stay as they were read; the image follows only a successful write.
template <class Fields>
int rewrite_block(TokenFile* tf, int64_t offset, uint8_t* raw, const Fields& fields,
                  void (*encode)(const Fields&, uint8_t*), const char* what) {
    uint8_t block[kTfBlock];
    std::memcpy(block, raw, kTfBlock);
    encode(fields, block);
    if (write_at(tf, offset, block, kTfBlock, what) != 0) return -1;
    std::memcpy(raw, block, kTfBlock);
    return 0;
}

// Reads block 0 into the context: raw image and decoded header, older versions converted.
// Assumes the checks of tf_open passed for the data-block count.
void take_header(TokenFile* tf, const uint8_t* raw) {
    std::memcpy(tf->header_raw, raw, kTfBlock);
    decode_header(raw, &tf->header);
    tf->stored_version = tf->header.version;
    tf->stored_layout = tf->header.summary_layout;
}

TokenFile* new_context(int fd, const char* name, bool writable) {
    TokenFile* tf = new TokenFile{};
    tf->fd = fd;
    tf->writable = writable;
    std::snprintf(tf->name, sizeof tf->name, "%s", name);
    return tf;
}

void release(TokenFile* tf) {
    if (tf->fd >= 0) ::close(tf->fd);
    delete tf;
}

// A header whose version or run-summary layout this reader has no rules for is not read: a
// newer version may place fields elsewhere, and a version below the oldest rule (or negative)
// marks a file that is damaged rather than old.
bool format_known(const uint8_t* header) {
    int version = le_get16(header + kHVersion);
    int layout = le_get16(header + kHLayout);
    if (version < kTfOldestVersion || version > kTfVersion) return false;
    return layout == kTfSummaryLayout || layout == kTfOldSummaryLayout;
}

// Checks the header and parameter block found in the file against the format and the file's
// length. The positions of everything come from these counts, so each must agree with the others
// before it is used: D is exactly bpr * nrec, and the file exactly nrec + D + 2 blocks long.
TfOpenResult check_layout(const uint8_t* header, const uint8_t* params, int64_t file_bytes) {
    int nrec = le_get16(params + kPNrec);
    int npts = le_get16(params + kPNpts);
    int current = le_get16(params + kPCurrent);
    int data_blocks = le_get16(header + kHDataBlocks);
    if (nrec < 0 || npts < 1 || current < 0 || current > nrec) return TF_OPEN_CORRUPT;
    if (int64_t{tf_blocks_per_record(npts)} * nrec != data_blocks) return TF_OPEN_CORRUPT;
    int64_t length = block_offset(int64_t{nrec} + data_blocks + 2);
    if (file_bytes < length) return TF_OPEN_TRUNCATED;
    if (file_bytes > length) return TF_OPEN_CORRUPT;
    return TF_OPEN_OK;
}

}  // namespace

const char* tf_open_result_text(TfOpenResult result) {
    int i = static_cast<int>(result);
    if (i < 0 || i >= TF_OPEN_RESULT_COUNT) return "unknown";
    return kOpenResultText[result];
}

int tf_blocks_per_record(int npts) { return (npts + 255) / 256; }

int32_t tf_sampling_rate(const TfHeader& h) {
    if (h.rate_exp < 0 || h.rate_exp > 9 || h.rate_mant < 0) return 0;
    int64_t rate = h.rate_mant;
    for (int i = 0; i < h.rate_exp; ++i) rate *= 10;
    return rate > INT32_MAX ? 0 : static_cast<int32_t>(rate);
}

TokenFile* tf_create(const char* name) {
    // Opened without truncating and without waiting (a FIFO), so that nothing but a regular file
    // is ever cut or written: a device or FIFO named by mistake is left as it is.
    int fd = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
        errno = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularErrno;
    }
    if (fd >= 0 && (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        const int e = errno;
        close(fd);
        fd = -1;
        errno = e;
    }
    if (fd < 0) {
        std::fprintf(stderr, "tf_create: %s: %s\n", name, file_error_text(errno));
        return nullptr;
    }
    // An existing file keeps its mode through the truncation; recordings are patient data.
    if ((st.st_mode & 0777) != 0600 && fchmod(fd, 0600) != 0)
        std::fprintf(stderr, "tf_create: %s: %s\n", name, std::strerror(errno));
    TokenFile* tf = new_context(fd, name, true);
    TfHeader& h = tf->header;
    h.summary_layout = kTfSummaryLayout;
    h.version = kTfVersion;
    h.amp_gain1 = kTfAmpFirstStageGain;
    h.rate_exp = 3;
    h.rate_mant = 1;
    h.magic = kTfMagic;
    h.ident = kTfIdent;
    TfParams& q = tf->params;
    q.npts = 256;
    std::strcpy(q.blank1, "     ");
    std::strcpy(q.blank2, "     ");
    std::strcpy(q.blank3, "     ");
    std::strcpy(q.patient.comment, " ");
    tf->desc.record = 1;
    tf->desc.first_block = 1;
    tf->stored_version = kTfVersion;
    tf->stored_layout = kTfSummaryLayout;
    return tf;
}

TokenFile* tf_open(const char* name, TfAccess access, TfOpenResult* result) {
    TfOpenResult dummy;
    TfOpenResult& why = result ? *result : dummy;
    bool writable = access == TF_READ_WRITE;
    // Opened without blocking: a FIFO given as a recording name (say, in a batch list) would
    // otherwise wait for a writer for ever. Only regular files are taken, in blocking mode.
    int fd = ::open(name, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        if (fd >= 0) ::close(fd);
        why = TF_OPEN_CANT_OPEN;
        return nullptr;
    }
    TokenFile* tf = new_context(fd, name, writable);
    uint8_t header[kTfBlock] = {};
    uint8_t params[kTfBlock] = {};
    int64_t got = read_at(tf, 0, header, kTfBlock, "tf_open: reading the header");
    if (got < 0) {
        why = TF_OPEN_CANT_OPEN;
    } else if (got >= kHMagic + 2 && le_get16(header + kHMagic) != kTfMagic) {
        why = TF_OPEN_BAD_MAGIC;
    } else if (got < kTfBlock) {
        why = TF_OPEN_TRUNCATED;
    } else if (le_get16(header + kHDataBlocks) < 0 || !format_known(header)) {
        why = TF_OPEN_CORRUPT;
    } else {
        int64_t at = block_offset(int64_t{le_get16(header + kHDataBlocks)} + 1);
        got = read_at(tf, at, params, kTfBlock, "tf_open: reading the parameter block");
        if (got < 0) why = TF_OPEN_CANT_OPEN;
        else if (got < kTfBlock) why = TF_OPEN_TRUNCATED;
        else why = check_layout(header, params, st.st_size);
    }
    if (why != TF_OPEN_OK) {
        release(tf);
        return nullptr;
    }
    take_header(tf, header);
    std::memcpy(tf->params_raw, params, kTfBlock);
    decode_params(params, &tf->params);
    convert_old_header(tf);
    int current = tf->params.current;
    bool contradicts = false;
    if (current > 0 && read_descriptor(tf, current, &tf->desc, &contradicts) != 0) {
        why = contradicts ? TF_OPEN_CORRUPT : TF_OPEN_CANT_OPEN;
        release(tf);
        return nullptr;
    }
    return tf;
}

TokenFile* tf_open_abr(const char* name, bool verbose, TfAccess access) {
    TfOpenResult why = TF_OPEN_OK;
    TokenFile* tf = tf_open(name, access, &why);
    if (tf && (tf->header.ident != kTfIdent || std::strcmp(tf->header.type, "ABR") != 0)) {
        tf_close(tf);
        tf = nullptr;
        why = TF_OPEN_NOT_ABR;
    }
    if (!tf && verbose) {
        if (why == TF_OPEN_CANT_OPEN)
            notify_lines(NOTIFY_ERROR, "Can't open the file:", name);
        else
            notify_lines(NOTIFY_ERROR, name, "is not a valid ABR token file.",
                         "Press any key or mouse to continue.");
    }
    return tf;
}

int tinit(TokenFile* tf) {
    if (!tf) return -1;
    TfParams& q = tf->params;
    int64_t data_blocks = int64_t{tf_blocks_per_record(q.npts)} * q.nrec;
    if (q.nrec < 0 || q.npts < 1 || data_blocks > INT16_MAX) {
        std::fprintf(stderr, "tinit: %s: %d records of %d points do not fit a token file\n",
                     tf->name, q.nrec, q.npts);
        return -1;
    }
    tf->header.data_blocks = static_cast<int16_t>(data_blocks);
    if (q.current > q.nrec) q.current = 0;
    int rc = 0;

    uint8_t block[kTfBlock];
    std::memcpy(block, tf->header_raw, kTfBlock);
    encode_header(tf->header, block);
    if (lseek(tf->fd, 0, SEEK_SET) < 0) {
        std::perror("tinit: lseek failed");
        rc = -1;
    } else if (fio_write_all(tf->fd, block, kTfBlock) != kTfBlock) {
        std::perror("tinit: error writing header");
        rc = -1;
    } else {
        std::memcpy(tf->header_raw, block, kTfBlock);
    }

    std::memcpy(block, tf->params_raw, kTfBlock);
    encode_params(q, block);
    if (lseek(tf->fd, block_offset(params_block(tf)), SEEK_SET) < 0) {
        std::perror("tinit: lseek failed");
        rc = -1;
    } else if (fio_write_all(tf->fd, block, kTfBlock) != kTfBlock) {
        std::perror("tinit: error writing parameter block");
        rc = -1;
    } else {
        std::memcpy(tf->params_raw, block, kTfBlock);
    }

    // Reserve the whole extent now, so that records written later during the test cannot run
    // out of space half way. Where the file system cannot allocate ahead, the final write below
    // still sets the length.
    int64_t total = block_offset(int64_t{q.nrec} + data_blocks + 2);
    int err = posix_fallocate(tf->fd, 0, total);
    bool full = err == ENOSPC || err == EFBIG;

    // The last descriptor block ends the file. It is written empty: the record it belongs to
    // (nrec) has not been stored yet, and a descriptor naming another record would mislead.
    // A file without records has no descriptor block: "descriptor nrec" would then be the
    // parameter block just written, and zeroing it would leave a file no one can open.
    if (q.nrec == 0) {
        if (full) {
            std::printf("not enough contiguous free disk space\n");
            std::fflush(stdout);
            rc = -1;
        }
        return rc;
    }
    std::memset(block, 0, kTfBlock);
    if (lseek(tf->fd, block_offset(desc_block(tf, q.nrec)), SEEK_SET) < 0) {
        std::perror("tinit: lseek failed");
        rc = -1;
    } else if (full || fio_write_all(tf->fd, block, kTfBlock) != kTfBlock) {
        std::printf("not enough contiguous free disk space\n");
        std::fflush(stdout);
        rc = -1;
    }
    return rc;
}

int tf_put_record(TokenFile* tf, const int16_t* samples, int r) {
    if (!tf) return -1;
    if (r < 1) return 0;
    TfParams& q = tf->params;
    if (!layout_ok(tf)) {
        std::fprintf(stderr, "tf_put_record: %s: %d records of %d points do not fit the file\n",
                     tf->name, q.nrec, q.npts);
        return -1;
    }
    if (r > q.nrec || !samples) {
        std::fprintf(stderr, "tf_put_record: %s: no record %d (the file holds %d)\n", tf->name,
                     r, q.nrec);
        return -1;
    }
    int bpr = bpr_of(tf);
    size_t bytes = static_cast<size_t>(bpr) * kTfBlock;
    // Only npts samples are the caller's; the rest of the last block is stored as zeros.
    std::memset(g_tf.data, 0, bytes);
    for (int i = 0; i < q.npts; ++i) le_put16(g_tf.data + 2 * i, samples[i]);

    int32_t first = first_block_of(tf, r);
    // Samples first, then the descriptor, then the parameter block that names the record as
    // written: a write that fails part way leaves no block claiming data that is not there.
    if (write_at(tf, block_offset(first), g_tf.data, bytes, "tf_put_record: writing samples"))
        return -1;
    tf->desc.record = static_cast<int16_t>(r);
    tf->desc.first_block = first;
    if (tf_write_descriptor(tf, r) != 0) return -1;
    int16_t previous = q.current;
    q.current = static_cast<int16_t>(r);
    if (tf_write_params(tf) != 0) {
        q.current = previous;
        return -1;
    }
    tf->last_record = r;
    tf->last_data_block = first;
    return static_cast<int>(bytes);
}

int tf_read_descriptor(TokenFile* tf, int r, TfDescriptor* out) {
    return read_descriptor(tf, r, out, nullptr);
}

namespace {

// tf_read_descriptor; *contradicts (optional) tells a descriptor that names another record or
// block from a failed read.
int read_descriptor(TokenFile* tf, int r, TfDescriptor* out, bool* contradicts) {
    if (contradicts) *contradicts = false;
    if (!tf || !out || r < 1 || r > tf->params.nrec || !layout_ok(tf)) return -1;
    uint8_t block[kTfBlock];
    int64_t got = read_at(tf, block_offset(desc_block(tf, r)), block, kTfBlock,
                          "tf_read_descriptor");
    if (got < kDescBytes) {
        if (got >= 0) std::fprintf(stderr, "tf_read_descriptor: %s: descriptor %d is cut off\n",
                                   tf->name, r);
        return -1;
    }
    if (got < kTfBlock) std::memset(block + got, 0, kTfBlock - static_cast<size_t>(got));
    int32_t first = first_block_of(tf, r);
    bool packed = is_packed(block, r, first);
    // A descriptor names its record and first block (or neither, never written). One that names
    // another record or block contradicts the counts the positions come from: not taken.
    int named_record = le_get16(block + kDRecord);
    int32_t named_block = le_get32(block + kDFirstBlock);
    if (!packed && !(named_record == r && named_block == first) &&
        !(named_record == 0 && named_block == 0)) {
        std::fprintf(stderr,
                     "tf_read_descriptor: %s: descriptor %d names record %d at block %ld, not "
                     "record %d at block %ld\n",
                     tf->name, r, named_record, static_cast<long>(named_block), r,
                     static_cast<long>(first));
        if (contradicts) *contradicts = true;
        return -1;
    }
    tf->packed_desc = packed;
    if (tf->packed_desc) {
        uint8_t regular[kTfBlock];
        unpack_desc(block, regular);
        decode_desc(regular, out);
    } else {
        decode_desc(block, out);
    }
    return 0;
}

}  // namespace

int tf_get_record(TokenFile* tf, int16_t* buffer, size_t capacity, int r) {
    if (!tf || !buffer || r < 1 || r > tf->params.nrec || !layout_ok(tf)) return -1;
    if (capacity < static_cast<size_t>(tf->params.npts)) return -1;
    TfDescriptor d;
    if (tf_read_descriptor(tf, r, &d) != 0) return -1;
    int bpr = bpr_of(tf);
    size_t want = static_cast<size_t>(bpr) * 256;
    if (capacity < want) want = capacity;
    int64_t got = read_at(tf, block_offset(first_block_of(tf, r)), g_tf.data, want * 2,
                          "tf_get_record");
    if (got < 0) return -1;
    tf->desc = d;
    for (int64_t i = 0; i < got / 2; ++i) buffer[i] = le_get16(g_tf.data + 2 * i);
    return static_cast<int>(got);
}

int tf_sweeps_per_set(TokenFile* tf) {
    if (!tf || tf->params.nrec < 1) return 0;
    return sweeps_of(tf, 1);
}

int tf_read_header(TokenFile* tf) {
    if (!tf) return -1;
    uint8_t block[kTfBlock];
    int64_t got = read_at(tf, 0, block, kTfBlock, "tf_read_header");
    if (got < 0) return -1;
    // The parameter block and the descriptors are found through D: a header that changed it,
    // or is no longer a token file header, is not taken.
    if (got < kTfBlock || le_get16(block + kHMagic) != kTfMagic ||
        le_get16(block + kHDataBlocks) != tf->header.data_blocks || !format_known(block)) {
        std::fprintf(stderr, "tf_read_header: %s: the header is no longer valid\n", tf->name);
        return -1;
    }
    take_header(tf, block);
    convert_old_header(tf);
    return 0;
}

int tf_write_header(TokenFile* tf) {
    if (!tf) return -1;
    return rewrite_block(tf, 0, tf->header_raw, tf->header, encode_header, "tf_write_header");
}

int tf_write_params(TokenFile* tf) {
    if (!tf) return -1;
    return rewrite_block(tf, block_offset(params_block(tf)), tf->params_raw, tf->params,
                         encode_params, "tf_write_params");
}

int tf_write_descriptor(TokenFile* tf, int r) {
    if (!tf || r < 1 || r > tf->params.nrec || !layout_ok(tf)) {
        if (tf) std::fprintf(stderr, "tf_write_descriptor: %s: no record %d\n", tf->name, r);
        return -1;
    }
    // A descriptor always names its own record and block, whatever the context held before.
    tf->desc.record = static_cast<int16_t>(r);
    tf->desc.first_block = first_block_of(tf, r);
    uint8_t block[kTfBlock];
    encode_desc(tf->desc, block);
    return write_at(tf, block_offset(desc_block(tf, r)), block, kTfBlock, "tf_write_descriptor");
}

int tf_sync(TokenFile* tf) {
    if (!tf) return -1;
    if (durable_sync(tf->fd) != 0) {
        report("tf_sync", tf);
        return -1;
    }
    return 0;
}

int tf_close(TokenFile* tf) {
    if (!tf) return 0;
    int rc = 0;
    if (::close(tf->fd) != 0) {
        report("tf_close", tf);
        rc = -1;
    }
    tf->fd = -1;
    delete tf;
    return rc;
}

int tf_store_converted(TokenFile* tf, const int16_t* samples, int32_t float_peak, int r,
                       const TfRecordInfo& info) {
    if (!tf || !samples) return -1;
    int stored_peak = 0;
    for (int i = 0; i < tf->params.npts; ++i) {
        int m = samples[i] < 0 ? -samples[i] : samples[i];
        if (m > stored_peak) stored_peak = m;
    }
    if (stored_peak > 32767) stored_peak = 32767;
    TfDescriptor& d = tf->desc;
    d = TfDescriptor{};
    d.sweeps = clamp16(info.sweeps);
    // Hundredths of a dB, to the nearest: 31.3 dB is 31.2999992 as a float, and must store 3130.
    d.atten1 = clamp16(std::round(double{info.atten1_db} * 100));
    d.atten2 = clamp16(std::round(double{info.atten2_db} * 100));
    d.float_peak = float_peak;
    d.sample_peak = static_cast<int16_t>(stored_peak);
    d.time_s = static_cast<int32_t>(time(nullptr));
    std::snprintf(d.label, sizeof d.label, "%s", info.label ? info.label : "");
    std::snprintf(d.comment, sizeof d.comment, "%s", info.comment ? info.comment : "");
    d.window_start = clamp16(info.window_start);
    d.window_end = clamp16(info.window_end);
    d.threshold = clamp16(info.threshold);
    d.threshold_neg = clamp16(-static_cast<double>(info.threshold));
    // Physical units per stored unit; a record of zeros, or sensitivities of zero that would
    // make it infinite, keep the neutral scale 1.
    double per_unit = static_cast<double>(info.sweeps) * info.ad_sensitivity * info.mp_sensitivity;
    d.scale = (stored_peak == 0 || per_unit == 0)
                  ? 1.0f
                  : static_cast<float>(float_peak / static_cast<double>(stored_peak) / per_unit);
    d.ad_sensitivity = info.ad_sensitivity * (info.ad_sign < 0 ? -1.0f : 1.0f);
    d.mp_sensitivity = info.mp_sensitivity;
    return tf_put_record(tf, samples, r);
}

int tf_store_waveform(TokenFile* tf, const float* x, int r, const TfRecordInfo& info) {
    if (!tf || !x) return -1;
    int n = tf->params.npts;
    if (n < 1 || n > kTfMaxSamples) return -1;
    int32_t peak = floats_to_int16(x, g_tf.samples, n, 32767);
    return tf_store_converted(tf, g_tf.samples, peak, r, info);
}


void tf_reset_for_test() {}
