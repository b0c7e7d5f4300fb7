// fuzz/stim_file_fuzz.cpp -- stimulus files: stim_file_try on the input for sweeps shorter and
// longer than the file, with and without consent, both polarities; stim_file_read directly.
#include <cstring>
#include <vector>

#include "config/settings.h"
#include "fuzz/fuzz_input.h"
#include "stimuli/stim_file.h"
#include "stimuli/stim_limits.h"

namespace {

// A stimulus file of `blocks` blocks at m * 10^e Hz.
std::vector<uint8_t> stim_bytes(int blocks, int exponent, int mantissa) {
    // The buffer holds the header and then 512 bytes per block. Each header field is a 16-bit
    // word, so word k is stored at byte offset 2 * k. By the comment above, stim_bytes(1, 3, 32)
    // gives 32 * 10^3 = 32000 Hz, (4, 2, 480) gives 48000 Hz and (0, 3, 20) gives 20000 Hz with no
    // samples.
    std::vector<uint8_t> b(STIM_FILE_HEADER_BYTES + static_cast<size_t>(blocks) * 512);
    fuzz::put16(b, 2 * STIM_WORD_BLOCKS, blocks);
    fuzz::put16(b, 2 * STIM_WORD_RATE_EXPONENT, exponent);
    fuzz::put16(b, 2 * STIM_WORD_RATE_MANTISSA, mantissa);
    fuzz::put16(b, 2 * STIM_WORD_SIGNATURE, STIM_FILE_SIGNATURE);
    fuzz::put16(b, 2 * 63, 11111);
    for (int i = 0; i < blocks * STIM_FILE_BLOCK_SAMPLES; ++i)
        fuzz::put16(b, STIM_FILE_HEADER_BYTES + 2 * static_cast<size_t>(i), (i * 997) % 65536 - 32768);
    return b;
}

void make_seeds(const std::string& dir) {
    fuzz::write_seed(dir, "one_block_32k.ils", stim_bytes(1, 3, 32));
    fuzz::write_seed(dir, "four_blocks_48k.ils", stim_bytes(4, 2, 480));
    fuzz::write_seed(dir, "no_block.ils", stim_bytes(0, 3, 20));
}

// Each row is one call to stim_file_try, covering sweeps shorter than a file and as long as
// STIM_MAX_POINTS, with and without consent, and both polarities.
struct Try {
    int n;                       // points per sweep
    int32_t rate_hz;
    unsigned consent;
    int polarity;                // 0 original, 1 reversed
};
constexpr Try kTries[] = {
    {256, 32000, 0, 0},
    {1000, 48000, STIM_CONSENT_RATE | STIM_CONSENT_TRUNCATE, 1},
    {STIM_MAX_POINTS, 32000, STIM_CONSENT_RATE | STIM_CONSENT_TRUNCATE, 0},
    {100, 20000, STIM_CONSENT_TRUNCATE, 1},
};

int16_t g_reference[STIM_MAX_POINTS];
// The 256 extra elements let the first direct read be given a capacity above STIM_MAX_POINTS.
int16_t g_buffer[STIM_MAX_POINTS + 256];

}  // namespace

KEDRO_FUZZ_SEEDS(make_seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = fuzz::input_file(data, size);
    for (const Try& t : kTries) {
        // This runs before every try, so each row starts from the same state.
        stim_file_forget();
        // stim_file_try takes no polarity argument, so the row's polarity goes into the shared
        // settings before the call.
        g_settings.stimulus_polarity.index = t.polarity;
        stim_file_try(path, t.n, t.rate_hz, t.consent, g_reference);
    }
    stim_file_read(path, g_buffer, STIM_MAX_POINTS + 256);
    // A capacity of 3 is smaller than any block of samples.
    stim_file_read(path, g_buffer, 3);
    return 0;
}
