// stimuli/stim_file.cpp -- reading stimulus files and loading one into the reference buffer.
// The samples are read into a scratch buffer first and copied to the reference buffer only once
// the operator's consent covers what the file needs, so a declined or failed load leaves the
// stimulus that was playing.
#include "stimuli/stim_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "config/regular_file.h"
#include "files/le.h"
#include "config/ini.h"
#include "config/settings.h"
#include "stimuli/stim_limits.h"

namespace {

constexpr int kNameMax = 256;                     // characters of a remembered name

struct StimFileState {
    char last_name[kNameMax];                     // name of the file in the reference buffer
    int32_t last_points;                          // N it was loaded for, 0 = nothing loaded
    StimFileInfo info;                            // header of the last read
    int16_t scratch[STIM_MAX_POINTS];             // counts, the file being considered
};
StimFileState g_file;

}  // namespace

void stim_copy_text(char* dst, size_t cap, const char* src) {
    if (cap == 0) return;
    const size_t n = strnlen(src, cap - 1);
    std::memmove(dst, src, n);
    dst[n] = '\0';
}

int stim_file_read(const char* name, int16_t* buffer, int n) {
    if (n < 0) n = 0;
    errno = 0;
    FILE* f = name ? open_regular(name, "rb") : nullptr;
    if (!f) return errno > 0 ? -errno : -1;

    uint8_t header[STIM_FILE_HEADER_BYTES];
    if (std::fread(header, 1, sizeof header, f) != sizeof header ||
        le_get16(header + 2 * STIM_WORD_SIGNATURE) != STIM_FILE_SIGNATURE) {
        std::fclose(f);
        return STIM_FILE_SIGNATURE;
    }
    const int16_t blocks = le_get16(header + 2 * STIM_WORD_BLOCKS);
    const int16_t exponent = le_get16(header + 2 * STIM_WORD_RATE_EXPONENT);
    const int16_t mantissa = le_get16(header + 2 * STIM_WORD_RATE_MANTISSA);
    // The length the header claims is what the operator is asked about (truncation) and what
    // decides how much is read: it must be there. A negative count, or more blocks than the file
    // holds after its header, marks a damaged file, whatever part of it a short sweep would read.
    struct stat st;
    const int64_t held = fstat(fileno(f), &st) == 0
                             ? (static_cast<int64_t>(st.st_size) - STIM_FILE_HEADER_BYTES) /
                                   (2 * STIM_FILE_BLOCK_SAMPLES)
                             : 0;
    if (blocks < 0 || blocks > held) {
        std::fprintf(stderr, "stimulus file %s: the header says %d blocks of samples, the file "
                     "holds %lld\n", name, blocks, static_cast<long long>(held));
        std::fclose(f);
        return STIM_FILE_DAMAGED;
    }
    const int32_t length = blocks * STIM_FILE_BLOCK_SAMPLES;
    // Exponents outside what any sound card runs at make the rate unusable (it then differs from
    // every real rate and the operator is asked).
    const double rate = exponent >= -9 && exponent <= 9 ? mantissa * std::pow(10.0, exponent) : 0.0;

    // Whole sweeps only need whole blocks, but a sweep length that is not a multiple of 256 still
    // gets the samples of the partial last block instead of silence.
    const int count = length < n ? length : n;
    uint8_t block[2 * STIM_FILE_BLOCK_SAMPLES];
    int done = 0;
    while (done < count) {
        const int take = count - done < STIM_FILE_BLOCK_SAMPLES ? count - done
                                                                : STIM_FILE_BLOCK_SAMPLES;
        if (std::fread(block, 2, static_cast<size_t>(take), f) != static_cast<size_t>(take)) {
            std::fclose(f);
            return STIM_FILE_DAMAGED;
        }
        for (int i = 0; i < take; i++) buffer[done + i] = le_get16(block + 2 * i);
        done += take;
    }
    std::fclose(f);
    for (int i = done; i < n; i++) buffer[i] = 0;
    g_file.info.length = length;
    g_file.info.rate_hz = rate;
    return (done + STIM_FILE_BLOCK_SAMPLES - 1) / STIM_FILE_BLOCK_SAMPLES;
}

StimFileInfo stim_file_info() { return g_file.info; }

int stim_file_try(const char* name, int n, int32_t rate_hz, unsigned consent, int16_t* reference) {
    if (!name || !reference || n <= 0) return STIM_LOAD_NOT_FOUND;
    if (n > STIM_MAX_POINTS) n = STIM_MAX_POINTS;
    if (std::strcmp(name, g_file.last_name) == 0 && n == g_file.last_points) return STIM_LOAD_HELD;

    char path[kNameMax + 4096];
    stim_copy_text(path, sizeof path, name);
    const bool found = find_file(path, sizeof path) == 1;
    const int blocks = found ? stim_file_read(path, g_file.scratch, n) : -1;
    if (blocks <= 0) return STIM_LOAD_NOT_FOUND;
    const StimFileInfo info = g_file.info;
    if (std::llround(info.rate_hz) != rate_hz && !(consent & STIM_CONSENT_RATE))
        return STIM_LOAD_ASK_RATE;
    if (info.length > n && !(consent & STIM_CONSENT_TRUNCATE)) return STIM_LOAD_ASK_TRUNCATE;
    const int held = info.length < n ? info.length : n;
    const bool reversed = g_settings.stimulus_polarity.index == 1;
    for (int i = 0; i < n; i++) {
        // The stimulus range is symmetric; -32768 would not survive an inversion.
        int16_t s = g_file.scratch[i] < -32767 ? -32767 : g_file.scratch[i];
        if (reversed && i < held) s = static_cast<int16_t>(-s);
        reference[i] = s;
    }
    stim_copy_text(g_file.last_name, sizeof g_file.last_name, name);
    g_file.last_points = n;
    return STIM_LOAD_DONE;
}

int stim_file_loaded_points() { return g_file.last_points; }

void stim_file_forget() {
    g_file.last_name[0] = '\0';
    g_file.last_points = 0;
}

void stim_file_reset_for_test() { std::memset(&g_file, 0, sizeof g_file); }
