// calib/bin_file.cpp -- BIN file layout, the list run's writer and the reader for review.
#include "calib/bin_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "files/safe_file.h"
#include "config/amp_gain.h"
#include "config/clock.h"
#include "config/notify.h"
#include "config/regular_file.h"
#include "files/le.h"

namespace {

// Header byte positions.
constexpr int kHName = 0, kHEntryHead = 8, kHEntrySize = 10, kHRate = 16, kHPoints = 20,
              kHTwo = 24, kHListType = 30, kHListEntries = 32, kHListName = 36, kHCompleted = 78,
              kHAmpGain = 80, kHDate = 84, kHDuration = 100, kHPatientSize = 102, kHSweeps = 104,
              kHPatient = 106, kHMp = 238, kHAd = 242, kHOut = 246, kHSummary = 262;
// The summary block is the last field of the header, so any change to the offsets above must keep
// this sum equal to the fixed header size.
static_assert(kHSummary + kBinSummaryBytes == kBinHeaderBytes, "the header ends with the summary");
// The patient block runs from offset 106 to 238. Its fields are 82 + 13 + 12 + 1 + 12 + 12 = 132
// bytes, which matches put_patient and get_patient.
constexpr int kPatientBytes = 132;
// Six bytes, terminator included, go to offset 0. bin_header_decode compares all six, so a name
// without the trailing zero is rejected.
constexpr const char kProgramName[6] = "KEDRO";

// Entry byte positions.
constexpr int kEFreq = 0, kELevel = 8, kEDuration = 16, kEOnset = 24, kEWanted = 28,
              kEParam = 30, kEAveraged = 42, kEMarks = 46;
// The waveforms start right after the marks, at kBinEntryHeaderBytes, in bin_append and
// decode_waves.
static_assert(kEMarks + 2 * kBinMarks == kBinEntryHeaderBytes, "the entry head ends with the marks");

// There is a single writer at a time. The calls must come in the order bin_open, then bin_append
// once per entry, then bin_close; bin_made_this_run reports the result of the last close.
struct BinWriterState {
    int fd = -1;                        // the open file under its temporary name
    char tmp[4096] = {};                // its temporary name
    // This is also the slot of the next entry: bin_append writes at bin_entry_offset(written,
    // points).
    int written = 0;                    // entries appended
    int32_t points = 0;                 // N of the open file
    int64_t start_ms = 0;               // bin_open's clock
    bool failed = false;                // a write went short: the file is not kept
    bool made = false;                  // this run completed out.bin
};
// Because there is one state, bin_open on an open file throws that file and its temporary name
// away.
BinWriterState g_bin;

// The fixed-width texts are padded by le_put_text, and the ear is stored as one raw byte at 107.
void put_patient(uint8_t* p, const PatientRecord& r) {
    le_put_text(p + 0, 82, r.comment);
    le_put_text(p + 82, 13, r.last_name);
    le_put_text(p + 95, 12, r.first_name);
    p[107] = static_cast<uint8_t>(r.ear);
    le_put_text(p + 108, 12, r.id);
    le_put_text(p + 120, 12, r.date_of_birth);
}

// The in-memory fields keep room for a terminator only up to their size minus one: a file text
// that fills its field is cut by one character.
void get_patient(const uint8_t* p, PatientRecord* r) {
    le_get_text(p + 0, 82, r->comment, sizeof r->comment);
    le_get_text(p + 82, 13, r->last_name, sizeof r->last_name);
    le_get_text(p + 95, 12, r->first_name, sizeof r->first_name);
    r->ear = static_cast<char>(p[107]);
    le_get_text(p + 108, 12, r->id, sizeof r->id);
    le_get_text(p + 120, 12, r->date_of_birth, sizeof r->date_of_birth);
}

// Writes all of buf at offset; false on a short or failed write.
bool write_at(int fd, int64_t offset, const void* buf, size_t n) {
    // pwrite does not move the file position, so the offset is advanced by hand after each partial
    // write.
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
        const ssize_t w = pwrite(fd, p, n, offset);
        if (w < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure, since retrying it would loop without progress.
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        offset += w;
    }
    return true;
}

// Reads all of buf at offset; false when the file ends first or reading fails.
bool read_at(int fd, int64_t offset, void* buf, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        const ssize_t r = pread(fd, p, n, offset);
        if (r < 0 && errno == EINTR) continue;
        // A zero return is end of file, so a truncated header or entry gives false rather than a
        // partial buffer.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        offset += r;
    }
    return true;
}

// This reads errno when called, so it must follow the failing call before anything else can change
// errno.
void report_write_error(const char* what) {
    char line[160];
    std::snprintf(line, sizeof line, "%s: %s", what, std::strerror(errno));
    notify_lines(NOTIFY_ERROR, "Could not write out.bin!", line);
}

// This leaves made, points and start_ms as they are. bin_open clears made itself after calling
// this.
void discard_open_file() {
    if (g_bin.fd >= 0) {
        close(g_bin.fd);
        unlink(g_bin.tmp);
    }
    g_bin.fd = -1;
    g_bin.tmp[0] = 0;
    g_bin.written = 0;
    g_bin.failed = false;
}

// An example: 40000 entries give 32767, and -40000 gives -32768.
int16_t saturate16(int64_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// N floats, little-endian, appended to a byte buffer at p.
void put_floats(uint8_t* p, const float* x, int32_t n) {
    // A null waveform pointer writes n zeros, so a missing channel still fills its place in the
    // entry.
    for (int32_t i = 0; i < n; i++) le_putf(p + 4 * i, x ? x[i] : 0.0f);
}

}  // namespace

// Four waveforms of points floats at 4 bytes each give 16 * points. For 1024 points that is 16384
// bytes plus the entry head.
int32_t bin_entry_size(int32_t points) { return 16 * points + kBinEntryHeaderBytes; }

// The product is taken in 64 bits so a large k times a large entry size cannot overflow int32.
int64_t bin_entry_offset(int32_t k, int32_t points) {
    return kBinHeaderBytes + static_cast<int64_t>(k) * bin_entry_size(points);
}

void bin_header_encode(const BinHeader& h, uint8_t* out) {
    // Zeroing first leaves unused bytes and text padding as zeros in every file.
    std::memset(out, 0, kBinHeaderBytes);
    std::memcpy(out + kHName, kProgramName, sizeof kProgramName);
    le_put16(out + kHEntryHead, kBinEntryHeaderBytes);
    le_put32(out + kHEntrySize, bin_entry_size(h.points));
    le_put32(out + kHRate, h.rate_hz);
    le_put32(out + kHPoints, h.points);
    le_put16(out + kHTwo, 2);
    le_put16(out + kHListType, h.list_type);
    le_put16(out + kHListEntries, h.list_entries);
    le_put_text(out + kHListName, kBinListNameChars, h.list_name);
    out[kHListName + kBinListNameChars - 1] = 0;          // NUL-terminated within its field
    le_put16(out + kHCompleted, h.completed);
    le_putf(out + kHAmpGain, h.amp_gain);
    le_put_text(out + kHDate, kBinDateChars, h.date);
    le_put16(out + kHDuration, h.duration_s);
    le_put16(out + kHPatientSize, kPatientBytes);
    le_put16(out + kHSweeps, h.sweeps);
    put_patient(out + kHPatient, h.patient);
    le_putf(out + kHMp, h.mp_sensitivity);
    le_putf(out + kHAd, h.ad_sensitivity);
    for (int i = 0; i < 4; i++) le_putf(out + kHOut + 4 * i, h.out_sensitivity[i]);
    std::memcpy(out + kHSummary, h.summary, kBinSummaryBytes);
}

// All fields are filled before the checks, so on -1 the header holds whatever the bytes gave. The
// checks are: program name, entry head size, points in 1 .. kBinMaxPoints, the entry size agreeing
// with points, and a count that is not negative.
int bin_header_decode(const uint8_t* in, BinHeader* h) {
    *h = BinHeader{};
    h->rate_hz = le_get32(in + kHRate);
    h->points = le_get32(in + kHPoints);
    h->list_type = le_get16(in + kHListType);
    h->list_entries = le_get16(in + kHListEntries);
    le_get_text(in + kHListName, kBinListNameChars, h->list_name, sizeof h->list_name);
    h->completed = le_get16(in + kHCompleted);
    h->amp_gain = le_getf(in + kHAmpGain);
    le_get_text(in + kHDate, kBinDateChars, h->date, sizeof h->date);
    h->duration_s = le_get16(in + kHDuration);
    h->sweeps = le_get16(in + kHSweeps);
    get_patient(in + kHPatient, &h->patient);
    h->mp_sensitivity = le_getf(in + kHMp);
    h->ad_sensitivity = le_getf(in + kHAd);
    for (int i = 0; i < 4; i++) h->out_sensitivity[i] = le_getf(in + kHOut + 4 * i);
    std::memcpy(h->summary, in + kHSummary, kBinSummaryBytes);
    if (std::memcmp(in + kHName, kProgramName, sizeof kProgramName) != 0) return -1;
    if (le_get16(in + kHEntryHead) != kBinEntryHeaderBytes) return -1;
    if (h->points < 1 || h->points > kBinMaxPoints) return -1;
    // A file whose stored entry size does not fit its point count is refused, because every entry
    // offset is computed from points.
    if (le_get32(in + kHEntrySize) != bin_entry_size(h->points)) return -1;
    // completed is the bound of the readers' entry loops; a negative value is refused.
    if (h->completed < 0) return -1;
    return 0;
}

// Frequency, level and duration each hold two floats, at 4-byte steps from their base offsets.
void bin_entry_encode(const BinEntry& e, uint8_t* out) {
    std::memset(out, 0, kBinEntryHeaderBytes);
    for (int i = 0; i < 2; i++) {
        le_putf(out + kEFreq + 4 * i, e.frequency[i]);
        le_putf(out + kELevel + 4 * i, e.level[i]);
        le_putf(out + kEDuration + 4 * i, e.duration[i]);
    }
    le_putf(out + kEOnset, e.onset_a);
    le_put16(out + kEWanted, e.sweeps_wanted);
    le_put16(out + kEParam, e.param_number);
    le_putf(out + kEAveraged, e.sweeps_averaged);
    for (int i = 0; i < kBinMarks; i++) le_put16(out + kEMarks + 2 * i, e.marks[i]);
}

void bin_entry_decode(const uint8_t* in, BinEntry* e) {
    *e = BinEntry{};
    for (int i = 0; i < 2; i++) {
        e->frequency[i] = le_getf(in + kEFreq + 4 * i);
        e->level[i] = le_getf(in + kELevel + 4 * i);
        e->duration[i] = le_getf(in + kEDuration + 4 * i);
    }
    e->onset_a = le_getf(in + kEOnset);
    e->sweeps_wanted = le_get16(in + kEWanted);
    e->param_number = le_get16(in + kEParam);
    e->sweeps_averaged = le_getf(in + kEAveraged);
    for (int i = 0; i < kBinMarks; i++) e->marks[i] = le_get16(in + kEMarks + 2 * i);
}

// Completed, duration, date and summary stay zero or empty here. bin_close sets the first two, and
// the last two come from the header the caller hands to bin_close.
BinHeader bin_header_for_run(int32_t rate_hz, int32_t points, int16_t list_type,
                             int16_t list_entries, const char* list_name) {
    const Settings& s = g_settings;
    BinHeader h{};
    h.rate_hz = rate_hz;
    h.points = points;
    h.list_type = list_type;
    h.list_entries = list_entries;
    // A null list name becomes empty, and snprintf cuts a long one to the field.
    std::snprintf(h.list_name, sizeof h.list_name, "%s", list_name ? list_name : "");
    h.amp_gain = settings_amp_gain(s);
    h.sweeps = s.sweeps;
    h.patient = s.patient;
    h.mp_sensitivity = s.MP_sensitivity;
    h.ad_sensitivity = s.AD_sensitivity;
    h.out_sensitivity[0] = s.DA1_sensitivity;
    h.out_sensitivity[1] = s.DA2_sensitivity;
    h.out_sensitivity[2] = s.LS1_sensitivity;
    h.out_sensitivity[3] = s.LS2_sensitivity;
    return h;
}

int bin_open(const BinHeader& h) {
    discard_open_file();
    // This makes bin_made_this_run report 0 until this run's bin_close succeeds.
    g_bin.made = false;
    // The range is checked before any file is created, matching the check the reader applies.
    if (h.points < 1 || h.points > kBinMaxPoints) {
        notify_lines(NOTIFY_ERROR, "Could not create out.bin!", "points per waveform out of range");
        return -1;
    }
    g_bin.fd = safe_temp_file(kBinPendingName, g_bin.tmp, sizeof g_bin.tmp);
    if (g_bin.fd < 0) {
        char line[160];
        std::snprintf(line, sizeof line, "%s", std::strerror(errno));
        notify_lines(NOTIFY_ERROR, "Could not create out.bin!", line);
        g_bin.tmp[0] = 0;
        return -1;
    }
    uint8_t raw[kBinHeaderBytes];
    BinHeader first = h;
    // The header first written claims no completed entries; bin_close rewrites it with the real
    // count.
    first.completed = 0;
    bin_header_encode(first, raw);
    if (!write_at(g_bin.fd, 0, raw, sizeof raw)) {
        report_write_error("header");
        discard_open_file();
        return -1;
    }
    // The points are kept for bin_append's entry size and offsets, and bin_close uses them instead
    // of the caller's value.
    g_bin.points = h.points;
    g_bin.start_ms = monotonic_ms();
    return 0;
}

int bin_append(const BinEntry& e, const float* a1, const float* a2, const float* b1,
               const float* b2) {
    // After one failed append, every later append is refused until bin_open starts a new file.
    if (g_bin.fd < 0 || g_bin.failed) return -1;
    const int32_t n = g_bin.points;
    std::vector<uint8_t> raw(static_cast<size_t>(bin_entry_size(n)));
    bin_entry_encode(e, raw.data());
    const float* waves[4] = {a1, a2, b1, b2};
    for (int w = 0; w < 4; w++)
        put_floats(raw.data() + kBinEntryHeaderBytes + static_cast<size_t>(w) * 4 * n, waves[w], n);
    if (!write_at(g_bin.fd, bin_entry_offset(g_bin.written, n), raw.data(), raw.size())) {
        report_write_error("entry");
        // failed makes bin_close skip the header rewrite and delete the temporary file without a
        // second message.
        g_bin.failed = true;
        return -1;
    }
    g_bin.written++;
    return 0;
}


// The descriptor is closed in every path where one was open. Any failure unlinks the temporary
// file, so out.bin is only replaced by a complete, synced file.
int bin_close(const BinHeader& final_fields) {
    if (g_bin.fd < 0) return -1;
    BinHeader h = final_fields;
    h.points = g_bin.points;
    h.completed = saturate16(g_bin.written);
    // This is whole seconds since bin_open; for example, 95400 ms gives 95.
    h.duration_s = saturate16((monotonic_ms() - g_bin.start_ms) / 1000);
    uint8_t raw[kBinHeaderBytes];
    bin_header_encode(h, raw);
    bool ok = !g_bin.failed && write_at(g_bin.fd, 0, raw, sizeof raw);
    if (!ok && !g_bin.failed) report_write_error("header");
    // The data is synced before the rename, so the new name never points at unwritten data.
    if (ok && fsync(g_bin.fd) != 0) {
        report_write_error("flush");
        ok = false;
    }
    // A close error is reported only when nothing failed before it, so each run shows at most one
    // message.
    if (close(g_bin.fd) != 0 && ok) {
        report_write_error("close");
        ok = false;
    }
    g_bin.fd = -1;
    // An earlier run's out.bin is replaced, as the operator was told when it was not saved.
    if (ok && rename_replace(g_bin.tmp, kBinPendingName) != 0) {
        report_write_error("rename");
        ok = false;
    }
    // Unlink uses the temporary name, which is why tmp is cleared only after this step.
    if (!ok) unlink(g_bin.tmp);
    g_bin.tmp[0] = 0;
    g_bin.failed = false;
    g_bin.made = ok;
    return ok ? 0 : -1;
}

int bin_made_this_run() { return g_bin.made ? 1 : 0; }
void bin_forget_run() { g_bin.made = false; }

namespace {

// The four waveforms that follow an entry's head (A1, A2, B1, B2, N floats each).
void decode_waves(const uint8_t* entry, int32_t n, std::vector<float> wave[4]) {
    // This mirrors bin_append's layout: A1, A2, B1, B2, one after the other, n floats each.
    for (int w = 0; w < 4; w++) {
        wave[w].resize(static_cast<size_t>(n));
        const uint8_t* p = entry + kBinEntryHeaderBytes + static_cast<size_t>(w) * 4 * n;
        for (int32_t i = 0; i < n; i++) wave[w][static_cast<size_t>(i)] = le_getf(p + 4 * i);
    }
}

}  // namespace

// Entries are read in order up to the header's count, and reading stops at the first incomplete
// one with BIN_READ_SHORT. The entries before it are kept. Only entry 0's waveforms are decoded;
// with a count of 0 the result is OK with no entries.
BinReadResult bin_read_file(const char* name, BinContents* out) {
    *out = BinContents{};
    const int fd = open_regular_fd(name);
    // A file that cannot be opened returns without a message, unlike the bad-header and short
    // cases.
    if (fd < 0) return BIN_READ_CANT_OPEN;
    uint8_t raw[kBinHeaderBytes];
    if (!read_at(fd, 0, raw, sizeof raw) || bin_header_decode(raw, &out->header) != 0) {
        close(fd);
        notify_lines(NOTIFY_ERROR, kBinReadError);
        return BIN_READ_BAD_HEADER;
    }
    const int32_t n = out->header.points;
    const int32_t size = bin_entry_size(n);
    std::vector<uint8_t> entry(static_cast<size_t>(size));
    BinReadResult result = BIN_READ_OK;
    for (int k = 0; k < out->header.completed; k++) {
        // An entry counts only when all of it is there: its head and its four waveforms.
        if (!read_at(fd, bin_entry_offset(k, n), entry.data(), entry.size())) {
            notify_lines(NOTIFY_ERROR, kBinReadError);
            result = BIN_READ_SHORT;
            break;
        }
        BinEntry e;
        bin_entry_decode(entry.data(), &e);
        out->entries.push_back(e);
        if (k == 0) {
            out->first = e;
            decode_waves(entry.data(), n, out->wave);
        }
    }
    close(fd);
    return result;
}

// k counts from 1 to completed, so k = 3 reads the slot at index 2. header, e and wave are written
// only when the entry was read whole.
BinReadResult bin_read_entry(const char* name, int k, BinHeader* header, BinEntry* e,
                             std::vector<float> wave[4]) {
    const int fd = open_regular_fd(name);
    if (fd < 0) return BIN_READ_CANT_OPEN;
    uint8_t raw[kBinHeaderBytes];
    BinHeader h;
    if (!read_at(fd, 0, raw, sizeof raw) || bin_header_decode(raw, &h) != 0 || k < 1 ||
        k > h.completed) {
        close(fd);
        notify_lines(NOTIFY_ERROR, kBinReadError);
        return BIN_READ_BAD_HEADER;
    }
    std::vector<uint8_t> entry(static_cast<size_t>(bin_entry_size(h.points)));
    const bool whole = read_at(fd, bin_entry_offset(k - 1, h.points), entry.data(), entry.size());
    close(fd);
    if (!whole) {
        notify_lines(NOTIFY_ERROR, kBinReadError);
        return BIN_READ_SHORT;
    }
    *header = h;
    bin_entry_decode(entry.data(), e);
    decode_waves(entry.data(), h.points, wave);
    return BIN_READ_OK;
}

// This deletes any pending temporary file before resetting made, points and the start clock, so
// each test begins with no writer.
void bin_reset_for_test() {
    discard_open_file();
    g_bin = BinWriterState{};
}
