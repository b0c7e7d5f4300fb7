// files/sweep_file.cpp -- the sweep file on disk: header versions 0 to 6, the blocks of the sets,
// the checks that refuse a file that cannot be right, and a recording that stays readable as
// whole sets whatever happens to the program while it is written.
#include "files/sweep_file.h"
#include "files/file_io.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include "config/durable.h"
#include "config/regular_file.h"
#include "files/le.h"

namespace {

// The 4-byte name at offset 0 (with its NUL) gives the version.
constexpr char kVersionName[kSwpVersion + 1][4] = {
    {'S', 'W', 'P', 0}, {'S', 'W', '1', 0}, {'S', 'W', '2', 0}, {'S', 'W', '3', 0},
    {'S', 'W', '4', 0}, {'S', 'W', '5', 0}, {'S', 'W', '6', 0}};
// Header bytes per version. The name, check level and single-point index take 10; version 2 adds
// N, sweeps and rate (18), version 3 the divisor (20), version 5 the channel mask and gain (26),
// and version 6 the A/D sensitivity (30).
constexpr int kHeaderLength[kSwpVersion + 1] = {10, 10, 18, 20, 20, 26, 30};

// Header fields as laid out on disk; a version stores the fields below its header length.
enum HeaderOffset {
    kOName = 0, kOLevel = 4, kOSinglePoint = 8, kOPoints = 10, kOSweeps = 12, kORate = 14,
    kODivisor = 18, kOChannels = 20, kOGain = 22, kOAdSensitivity = 26
};
// Keeps the last field ending where a version-6 header ends, which is the size read into the
// header buffer.
static_assert(kOAdSensitivity + 4 == kSwpHeaderBytes);

// What versions 0 to 4 (and 5, for the A/D scale) recorded without storing it.
constexpr int kOldPoints = 2048;
constexpr int kOldSweeps = 20;
constexpr int32_t kOldRate = 50000;
constexpr float kOldAdSensitivity = 3267.7f;       // versions 0 to 4
constexpr float kV5AdSensitivity = -8302.3f;       // version 5

// Indexed by SwpResult; the assert below keeps the count equal to SWP_RESULT_COUNT.
const char* const kResultText[] = {
    "OK",
    "Sweep file open error!",
    "Not a valid sweep file!",
    "END OF FILE ",
    "Sweep file write error!",
    "Sweep file read error!",
    "Sweep file does not continue the recording!",
    "Sweep file used the wrong way!",
};
static_assert(sizeof kResultText / sizeof kResultText[0] == SWP_RESULT_COUNT);

// Mask 3 (both channels) gives 2; mask 1 or 2 gives 1.
int channel_count(int mask) { return (mask & kSwpChannelA ? 1 : 0) + (mask & kSwpChannelB ? 1 : 0); }

// The compare covers the NUL too, so "SW6" followed by any other byte matches no version.
int version_of(const uint8_t* name) {
    for (int v = 0; v <= kSwpVersion; ++v)
        if (std::memcmp(name, kVersionName[v], 4) == 0) return v;
    return -1;
}

void set_error(SweepFile* sf, int err) {
    std::snprintf(sf->error, sizeof sf->error, "%s: %s", sf->name, std::strerror(err));
}

// Decodes the header bytes (`got` of them read) into *h with the version's defaults for the
// fields it lacks. Null when the header can be used, else what is wrong.
const char* parse_header(const uint8_t* b, int64_t got, SwpHeader* h) {
    // The length is checked in two steps because the version, and with it the header length, is
    // known only from the first four bytes.
    if (got < 4) return "shorter than a file name";
    const int v = version_of(b + kOName);
    if (v < 0) return "no sweep file name at offset 0";
    if (got < kHeaderLength[v]) return "header cut off";
    *h = SwpHeader{};
    h->version = v;
    h->header_bytes = kHeaderLength[v];
    h->check_level = le_getf(b + kOLevel);
    // Read from every version; it is divided by the divisor and clamped below once N is known.
    int sp = le_get16(b + kOSinglePoint);
    h->points = v >= 2 ? le_get16(b + kOPoints) : kOldPoints;
    h->sweeps = v >= 2 ? le_get16(b + kOSweeps) : kOldSweeps;
    h->rate_hz = v >= 2 ? le_get32(b + kORate) : kOldRate;
    h->divisor = v >= 3 ? le_get16(b + kODivisor) : 0;
    h->channels = v >= 5 ? le_get16(b + kOChannels) : kSwpChannelA | kSwpChannelB;
    h->gain_index = v >= 5 ? le_get32(b + kOGain) : -1;
    h->ad_sensitivity = v >= 6 ? le_getf(b + kOAdSensitivity)
                        : v == 5 ? kV5AdSensitivity : kOldAdSensitivity;
    h->no_rejection = v <= 4;
    // A positive divisor scales the stored index down: 400 with divisor 4 gives 100. The clamp
    // then keeps it inside 0..N, so a parsed header never fails the single-point check.
    if (h->divisor > 0) sp /= h->divisor;
    h->single_point = std::clamp(sp, 0, std::max(h->points, 0));
    return swp_header_fault(*h);
}

// Opens `name` and reads its header and check-fit copy. On success *fd is open, *h filled and the
// N floats are in `check_fit` (may be null: not kept). Else the result, *why for invalid files.
SwpResult open_checked(const char* name, int* fd, SwpHeader* h, float* check_fit, size_t fit_cap,
                       const char** why) {
    *why = nullptr;
    *fd = open_regular_fd(name);
    if (*fd < 0) return SWP_CANT_OPEN;
    struct stat st;
    if (fstat(*fd, &st) != 0) {
        // fstat's errno is kept across the close so the caller sees why the open failed.
        const int e = errno;
        ::close(*fd);
        errno = e;
        return SWP_CANT_OPEN;
    }
    // Zeroed, so in a file shorter than 30 bytes the unread tail stays zero. parse_header refuses
    // the file when it is shorter than its version's header.
    uint8_t raw[kSwpHeaderBytes] = {};
    const int64_t got = fio_read_all(*fd, raw, sizeof raw, 0);
    SwpResult result = SWP_OK;
    if (got < 0) {
        result = SWP_READ_FAILED;
    } else if ((*why = parse_header(raw, got, h)) != nullptr) {
        result = SWP_NOT_VALID;
    } else if (st.st_size < h->header_bytes + int64_t{4} * h->points) {
        *why = "check-fit copy cut off";
        result = SWP_NOT_VALID;
    } else if (check_fit) {
        // Read in pieces through a small buffer, each float field by field.
        const size_t n = std::min(fit_cap, static_cast<size_t>(h->points));
        uint8_t piece[4 * 256];
        // Reads pieces of up to 256 floats at header_bytes + 4i; N 600 reads 256, 256 and 88.
        for (size_t i = 0; i < n && result == SWP_OK; i += 256) {
            const size_t k = std::min<size_t>(256, n - i);
            if (fio_read_all(*fd, piece, 4 * k, h->header_bytes + 4 * static_cast<int64_t>(i)) !=
                static_cast<int64_t>(4 * k)) {
                result = SWP_READ_FAILED;
                break;
            }
            for (size_t j = 0; j < k; ++j) check_fit[i + j] = le_getf(piece + 4 * j);
        }
    }
    // Every failure after the open closes the descriptor and sets *fd to -1, keeping errno from
    // the failing call.
    if (result != SWP_OK) {
        const int e = errno;
        ::close(*fd);
        *fd = -1;
        errno = e;
    }
    return result;
}

// Makes the context's block buffer hold `bytes`. False when memory is short.
bool reserve_block(SweepFile* sf, int64_t bytes) {
    // The buffer only grows. The old one is freed only after the new one is allocated, so a
    // failure leaves the context with its old buffer.
    if (bytes <= sf->block_capacity) return true;
    uint8_t* p = new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
    if (!p) return false;
    delete[] sf->block;
    sf->block = p;
    sf->block_capacity = bytes;
    return true;
}

void adopt_file(SweepFile* sf, int fd, const char* name, const SwpHeader& h) {
    sf->fd = fd;
    std::snprintf(sf->name, sizeof sf->name, "%s", name);
    sf->version = h.version;
    // Blocks start after the header and the check-fit copy. The block size follows the file's own
    // version, so the files of one play list may differ in version.
    sf->data_start = h.header_bytes + int64_t{4} * h.points;
    sf->block_bytes = swp_block_bytes(h.version, h.points, h.sweeps, h.channels);
    sf->position = sf->data_start;
    // Zero means no block can be taken back with swp_unwrite_set.
    sf->last_block = 0;
}

// Frees only the buffers and the context; the callers close the descriptor.
void release(SweepFile* sf) {
    delete[] sf->block;
    delete[] sf->check_fit;
    delete sf;
}

// Encodes a set as a version-6 block of the stream's layout into sf->block.
void encode_set(SweepFile* sf, const SwpSet& set) {
    const SwpHeader& h = sf->header;
    uint8_t* p = sf->block;
    // Layout: N floats per present channel, A before B; then the extremes area (four 16-bit
    // values, zero-padded); then one 16-bit trace value per sweep and channel, zero beyond
    // kSwpTraceMax.
    for (int c = 0; c < 2; ++c) {
        if (!(h.channels & (1 << c))) continue;
        for (int i = 0; i < h.points; ++i, p += 4) le_putf(p, set.sums[c * h.points + i]);
    }
    for (int k = 0; k < 4; ++k) le_put16(p + 2 * k, set.extremes[k]);
    std::memset(p + 8, 0, kSwpExtremesBytes - 8);
    p += kSwpExtremesBytes;
    for (int c = 0; c < 2; ++c) {
        if (!(h.channels & (1 << c))) continue;
        for (int k = 0; k < h.sweeps; ++k, p += 2) le_put16(p, k < kSwpTraceMax ? set.trace[c][k] : 0);
    }
}

// Decodes a block of the file open now (its version's layout) into *set, zeros first.
void decode_set(const SweepFile* sf, SwpSet* set) {
    const SwpHeader& h = sf->header;
    const int n = h.points;
    // Zeroed first, so the fields an older version lacks read as 0.
    std::fill(set->sums, set->sums + 2 * static_cast<size_t>(n), 0.0f);
    std::memset(set->extremes, 0, sizeof set->extremes);
    std::memset(set->trace, 0, sizeof set->trace);
    set->single_point[0] = set->single_point[1] = 0.0f;
    const uint8_t* p = sf->block;
    for (int c = 0; c < 2; ++c) {
        if (!(h.channels & (1 << c))) continue;
        for (int i = 0; i < n; ++i, p += 4) set->sums[c * n + i] = le_getf(p);
    }
    // Version 0 blocks have no extremes area.
    if (sf->version >= 1) {
        for (int k = 0; k < 4; ++k) set->extremes[k] = le_get16(p + 2 * k);
        p += kSwpExtremesBytes;
    }
    // Only version 3 stores the single-point pair in its blocks. For the other versions, an index
    // equal to N, which the header check allows, leaves the value at 0.
    if (sf->version == 3) {
        set->single_point[0] = le_getf(p);
        set->single_point[1] = le_getf(p + 4);
        p += 8;
    } else {
        // The value the live test takes: the set sum at the single-point index.
        for (int c = 0; c < 2; ++c)
            if ((h.channels & (1 << c)) && h.single_point < n)
                set->single_point[c] = set->sums[c * n + h.single_point];
    }
    // Traces exist from version 4 on; values beyond kSwpTraceMax per channel are stepped over, not
    // stored.
    if (sf->version >= 4) {
        for (int c = 0; c < 2; ++c) {
            if (!(h.channels & (1 << c))) continue;
            for (int k = 0; k < h.sweeps; ++k, p += 2)
                if (k < kSwpTraceMax) set->trace[c][k] = le_get16(p);
        }
    }
}

}  // namespace

const char* swp_result_text(SwpResult result) {
    // Values outside the table give "?".
    if (result < 0 || result >= SWP_RESULT_COUNT) return "?";
    return kResultText[result];
}

// Example: version 6, N 2048, 20 sweeps, both channels gives 16384 bytes of sums, the extremes
// area and 80 bytes of trace. Unknown versions give 0.
int64_t swp_block_bytes(int version, int points, int sweeps, int channels) {
    if (version < 0 || version > kSwpVersion) return 0;
    const int64_t ch = channel_count(channels);
    int64_t bytes = 4 * ch * points;
    if (version >= 1) bytes += kSwpExtremesBytes;
    if (version == 3) bytes += 8;
    if (version >= 4) bytes += 2 * ch * sweeps;
    return bytes;
}

const char* swp_header_fault(const SwpHeader& h) {
    if (h.version < 0 || h.version > kSwpVersion) return "version not read";
    if (h.header_bytes != kHeaderLength[h.version]) return "header length not the version's";
    if (h.points < 1 || h.points > kSwpMaxPoints) return "N outside 1..8192";
    if (h.sweeps < 1 || h.sweeps > kSwpMaxSweeps) return "sweeps per set outside 1..32767";
    if (h.rate_hz < kSwpMinRate || h.rate_hz > kSwpMaxRate) return "rate outside 100..1000000 Hz";
    if (h.channels < 1 || h.channels > (kSwpChannelA | kSwpChannelB)) return "channel mask not 1..3";
    if (h.divisor < 0) return "negative single-point divisor";
    if (h.single_point < 0 || h.single_point > h.points) return "single-point index outside 0..N";
    // Versions 5 and 6 store a gain index, which must lie in 0..kSwpMaxGainIndex. Older versions
    // must carry -1, the default that parse_header gives them.
    if (h.version >= 5 ? h.gain_index < 0 || h.gain_index > kSwpMaxGainIndex : h.gain_index != -1)
        return "gain index outside 0..7";
    if (!std::isfinite(h.ad_sensitivity) || h.ad_sensitivity == 0.0f) return "A/D sensitivity 0 or not a number";
    if (!std::isfinite(h.check_level)) return "check level not a number";
    return nullptr;
}

SweepGeometry swp_geometry(const SwpHeader& h) {
    return SweepGeometry{h.points, h.rate_hz, h.sweeps, channel_count(h.channels)};
}

double swp_set_duration_ms(const SwpHeader& h) {
    // N 2048 with 20 sweeps at 50000 Hz gives 2048 * 20 / 50000 s, or 819.2 ms. A rate of 0 or
    // below gives 0.
    return h.rate_hz > 0 ? double{1.0} * h.points * h.sweeps / h.rate_hz * 1000.0 : 0.0;
}

bool swp_has_single_point(const SwpHeader& h) { return h.version != 0; }

bool swp_file_exists(const char* name) {
    struct stat st;
    // lstat: a symbolic link counts as existing even when its target is gone.
    return name && lstat(name, &st) == 0;
}

SweepFile* swp_open_record(const char* name, const SwpHeader& header, const float* check_fit,
                           SwpResult* result) {
    SwpResult dummy;
    SwpResult& res = result ? *result : dummy;
    SwpHeader h = header;
    // A recording is always written as version 6 with divisor 0, so the single-point index in the
    // header is used as it stands.
    h.version = kSwpVersion;
    h.header_bytes = kSwpHeaderBytes;
    h.divisor = 0;
    h.no_rejection = false;
    if (swp_header_fault(h) || !name) {
        res = SWP_NOT_VALID;
        errno = EINVAL;
        return nullptr;
    }
    // The name and its NUL must fit the context's name field.
    if (std::strlen(name) >= sizeof SweepFile::name) {
        res = SWP_CANT_OPEN;
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // The name must be free or a regular file the operator agreed to replace. A symbolic link is
    // refused (ELOOP): writing through it would replace a file elsewhere than the one named.
    bool replace = false;
    struct stat st;
    if (lstat(name, &st) == 0) {
        if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
            res = SWP_CANT_OPEN;
            errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : kNotRegularErrno;
            return nullptr;
        }
        // replace chooses the rename that goes over the name at the end; otherwise the rename
        // refuses a name taken in the meantime.
        replace = true;
    }
    // The file is made under a new private name beside the final one (O_EXCL, mode 0600) and takes
    // the final name only once its header is on the disk: a crash never leaves an empty or torn
    // header under the name, and the file replaced stays whole until then.
    char tmp[sizeof SweepFile::name + 8];
    // tmp has room for the name plus the ".XXXXXX" suffix and its NUL.
    const int fd = durable_temp_file(name, tmp, sizeof tmp);
    if (fd < 0) {
        res = SWP_CANT_OPEN;
        return nullptr;
    }
    SweepFile* sf = new (std::nothrow) SweepFile{};
    // The block buffer first holds the header and check-fit copy, then one block per set, so it is
    // sized for the larger of the two.
    const int64_t head = kSwpHeaderBytes + int64_t{4} * h.points;
    const int64_t block = swp_block_bytes(kSwpVersion, h.points, h.sweeps, h.channels);
    // Zero-filled, so a null check_fit records zeros.
    if (sf) sf->check_fit = new (std::nothrow) float[static_cast<size_t>(h.points)]();
    if (!sf || !sf->check_fit || !reserve_block(sf, std::max(head, block))) {
        if (sf) release(sf);
        ::close(fd);
        unlink(tmp);
        res = SWP_CANT_OPEN;
        errno = ENOMEM;
        return nullptr;
    }
    sf->recording = true;
    sf->header = h;
    // adopt_file puts the write position at the first block, after the check-fit copy.
    adopt_file(sf, fd, name, h);
    if (check_fit) std::copy(check_fit, check_fit + h.points, sf->check_fit);
    uint8_t* b = sf->block;
    std::memcpy(b + kOName, kVersionName[kSwpVersion], 4);
    le_putf(b + kOLevel, h.check_level);
    le_put16(b + kOSinglePoint, static_cast<int16_t>(h.single_point));
    le_put16(b + kOPoints, static_cast<int16_t>(h.points));
    le_put16(b + kOSweeps, static_cast<int16_t>(h.sweeps));
    le_put32(b + kORate, h.rate_hz);
    le_put16(b + kODivisor, 0);
    le_put16(b + kOChannels, static_cast<int16_t>(h.channels));
    le_put32(b + kOGain, h.gain_index);
    le_putf(b + kOAdSensitivity, h.ad_sensitivity);
    for (int i = 0; i < h.points; ++i) le_putf(b + kSwpHeaderBytes + 4 * i, sf->check_fit[i]);
    // Written at offset 0 with pwrite; every later write also names its offset.
    const bool written = fio_write_all(fd, b, static_cast<size_t>(head), 0) == head;
    // Write, flush and rename happen in that order, so the name appears only with a header on
    // disk. Any failure removes the temporary file and leaves a file being replaced as it was.
    if (!written || durable_sync(fd) != 0 ||
        (replace ? durable_rename(tmp, name) : durable_rename_no_replace(tmp, name)) != 0) {
        const int e = errno;
        ::close(fd);
        unlink(tmp);
        release(sf);
        // A failed write reports SWP_WRITE_FAILED; a failed flush or rename reports SWP_CANT_OPEN.
        res = written ? SWP_CANT_OPEN : SWP_WRITE_FAILED;
        errno = e;
        return nullptr;
    }
    res = SWP_OK;
    return sf;
}

SweepFile* swp_open_play(const char* name, SwpResult* result, const char** why) {
    SwpResult dummy;
    SwpResult& res = result ? *result : dummy;
    const char* no_why;
    const char*& fault = why ? *why : no_why;
    fault = nullptr;
    if (!name || std::strlen(name) >= sizeof SweepFile::name) {
        res = SWP_CANT_OPEN;
        errno = ENAMETOOLONG;
        return nullptr;
    }
    SweepFile* sf = new (std::nothrow) SweepFile{};
    // Sized for the largest N, so the check-fit copy of any valid file fits.
    if (sf) sf->check_fit = new (std::nothrow) float[kSwpMaxPoints]();
    if (!sf || !sf->check_fit) {
        if (sf) release(sf);
        res = SWP_CANT_OPEN;
        errno = ENOMEM;
        return nullptr;
    }
    int fd = -1;
    SwpHeader h{};
    // On failure, open_checked has already closed the descriptor.
    res = open_checked(name, &fd, &h, sf->check_fit, kSwpMaxPoints, &fault);
    if (res != SWP_OK) {
        release(sf);
        return nullptr;
    }
    if (!reserve_block(sf, swp_block_bytes(h.version, h.points, h.sweeps, h.channels))) {
        ::close(fd);
        release(sf);
        res = SWP_CANT_OPEN;
        errno = ENOMEM;
        return nullptr;
    }
    // The first file's header stays in the context, and swp_play_next compares later files against
    // it.
    sf->header = h;
    adopt_file(sf, fd, name, h);
    return sf;
}

SwpResult swp_play_next(SweepFile* sf, const char* name, const char** why) {
    const char* no_why;
    const char*& fault = why ? *why : no_why;
    fault = nullptr;
    if (!sf || sf->recording) return SWP_BAD_CALL;
    // The previous file is closed before anything is checked. After any failure below, fd stays -1
    // and swp_read_set returns SWP_END.
    if (sf->fd >= 0) ::close(sf->fd);
    sf->fd = -1;
    sf->last_block = 0;
    if (!name || std::strlen(name) >= sizeof sf->name) {
        errno = ENAMETOOLONG;
        return SWP_CANT_OPEN;
    }
    int fd = -1;
    SwpHeader h{};
    // No check-fit copy is read; the context keeps the first file's.
    SwpResult res = open_checked(name, &fd, &h, nullptr, 0, &fault);
    if (res != SWP_OK) return res;
    const SwpHeader& s = sf->header;
    // Version, check level and single-point index may differ; N, sweeps, rate, channels, A/D
    // sensitivity and gain must match.
    if (h.points != s.points) fault = "N differs";
    else if (h.sweeps != s.sweeps) fault = "sweeps per set differ";
    else if (h.rate_hz != s.rate_hz) fault = "rate differs";
    else if (h.channels != s.channels) fault = "channel mask differs";
    else if (h.ad_sensitivity != s.ad_sensitivity) fault = "A/D sensitivity differs";
    else if (h.gain_index != s.gain_index) fault = "gain index differs";
    if (fault) {
        ::close(fd);
        return SWP_OTHER_STREAM;
    }
    if (!reserve_block(sf, swp_block_bytes(h.version, h.points, h.sweeps, h.channels))) {
        ::close(fd);
        errno = ENOMEM;
        return SWP_CANT_OPEN;
    }
    adopt_file(sf, fd, name, h);
    return SWP_OK;
}

int64_t swp_write_set(SweepFile* sf, const SwpSet& set) {
    if (!sf || !sf->recording || sf->fd < 0 || !set.sums ||
        set.capacity < 2 * static_cast<size_t>(sf->header.points)) {
        if (sf) std::snprintf(sf->error, sizeof sf->error, "%s: no set to write", sf->name);
        return -1;
    }
    // A write failure is final: every later set is refused.
    if (sf->failed) return -1;
    encode_set(sf, set);
    const int64_t n = sf->block_bytes;
    if (fio_write_all(sf->fd, sf->block, static_cast<size_t>(n), sf->position) != n) {
        set_error(sf, errno);
        sf->failed = true;
        // Whatever part of the block reached the file goes: the recording ends with whole sets.
        (void)ftruncate(sf->fd, sf->position);
        return -1;
    }
    sf->position += n;
    // Remembered so that swp_unwrite_set can take back exactly this block, once.
    sf->last_block = n;
    return n;
}

int swp_unwrite_set(SweepFile* sf, int64_t length) {
    // Only the block written last, at its exact length, and never into the header or the check-fit
    // copy.
    if (!sf || !sf->recording || sf->fd < 0 || length <= 0 || length != sf->last_block ||
        sf->position - length < sf->data_start)
        return -1;
    // The position moves back even when the truncation below fails.
    sf->position -= length;
    sf->last_block = 0;
    if (ftruncate(sf->fd, sf->position) != 0) {
        set_error(sf, errno);
        return -1;
    }
    return 0;
}

SwpResult swp_read_set(SweepFile* sf, SwpSet* set) {
    if (!sf || sf->recording || !set || !set->sums ||
        set->capacity < 2 * static_cast<size_t>(sf->header.points))
        return SWP_BAD_CALL;
    // After a failed swp_play_next the context has no file, so the stream simply ends.
    if (sf->fd < 0) return SWP_END;
    const int64_t n = sf->block_bytes;
    const int64_t got = fio_read_all(sf->fd, sf->block, static_cast<size_t>(n), sf->position);
    if (got < 0) {
        set_error(sf, errno);
        return SWP_READ_FAILED;
    }
    // A trailing partial block counts as the end, and the position stays before it.
    if (got < n) return SWP_END;
    decode_set(sf, set);
    sf->position += n;
    return SWP_OK;
}

int swp_rewind(SweepFile* sf) {
    if (!sf) return -1;
    sf->position = sf->data_start;
    sf->last_block = 0;
    // A recording is cut back to its first block; a played file is only read again from there.
    if (sf->recording && sf->fd >= 0 && ftruncate(sf->fd, sf->position) != 0) {
        set_error(sf, errno);
        return -1;
    }
    return 0;
}

int64_t swp_whole_sets(const SweepFile* sf) {
    struct stat st;
    if (!sf || sf->fd < 0 || sf->block_bytes <= 0 || fstat(sf->fd, &st) != 0) return -1;
    if (st.st_size <= sf->data_start) return 0;
    // Counts whole blocks only: with 100 bytes past data_start and 40-byte blocks, the answer is
    // 2.
    return (st.st_size - sf->data_start) / sf->block_bytes;
}

int swp_close(SweepFile* sf) {
    if (!sf) return 0;
    int status = 0;
    if (sf->fd >= 0) {
        if (sf->recording) {
            // A set taken back or a restart leaves nothing behind the position.
            if (ftruncate(sf->fd, sf->position) != 0 || fsync(sf->fd) != 0) {
                set_error(sf, errno);
                status = -1;
            }
        }
        // The close error is recorded only when truncation and flush succeeded, so the first
        // error's text stays.
        if (::close(sf->fd) != 0 && status == 0) {
            set_error(sf, errno);
            status = -1;
        }
    }
    if (status != 0) std::fprintf(stderr, "swp_close: %s\n", sf->error);
    // The context is freed in every case, so sf must not be used after this call.
    release(sf);
    return status;
}
