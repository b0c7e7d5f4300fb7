// stimuli/stim_file.h -- stimulus files: arbitrary waveforms for stimulus A, read into the
// synthesis module's reference buffer when the operator's consent covers a differing rate or
// length.
// The loader remembers the last file it loaded (name and length) and owns a scratch copy of the
// samples it is reading; callers own the names they pass in.
//
// File layout: a 512-byte header of 256 little-endian 16-bit words (word 5 = number of 256-sample
// blocks, word 60 = rate exponent e, word 61 = rate mantissa m, rate = m * 10^e Hz, word 62 =
// signature -32000), then the samples as signed 16-bit little-endian values, 512 bytes a block.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int STIM_FILE_HEADER_BYTES = 512;
constexpr int STIM_FILE_BLOCK_SAMPLES = 256;
constexpr int16_t STIM_FILE_SIGNATURE = -32000;
constexpr int STIM_FILE_DAMAGED = -32001;         // header promises more samples than the file has
                                                  // (or a negative number of blocks)

// Header words the loader uses (0-based word index).
enum StimFileWord {
    STIM_WORD_BLOCKS = 5,
    STIM_WORD_RATE_EXPONENT = 60,
    STIM_WORD_RATE_MANTISSA = 61,
    STIM_WORD_SIGNATURE = 62,
};

// Copies a name or label, cut to fit cap - 1 characters, always terminated; dst and src may
// overlap. Shared by the loader and the synthesis module for the names they keep.
void stim_copy_text(char* dst, size_t cap, const char* src);

// What the last stim_file_read found in the header.
struct StimFileInfo {
    int32_t length;                   // samples the file holds (blocks * 256)
    double rate_hz;                   // m * 10^e, Hz
};

// Reads up to n samples of the file into buffer and zeroes the rest up to n. Returns the number of
// 256-sample blocks read (a last partial block counts), STIM_FILE_SIGNATURE when word 62 is wrong
// or the header is short, STIM_FILE_DAMAGED when word 5 is negative or more blocks than the file
// holds after its header (however few samples n asks for), or the negative errno when the file
// cannot be opened or is not a regular file (-EISDIR, -kNotRegularErrno).
int stim_file_read(const char* name, int16_t* buffer, int n);
// Header values of the last successful read.
StimFileInfo stim_file_info();

// What stim_file_try did.
enum StimFileLoad : int {
    STIM_LOAD_DONE = 0,           // the reference buffer now holds the file
    STIM_LOAD_HELD,               // it already held this name at this length: nothing was read
    STIM_LOAD_NOT_FOUND,          // not found along the search path, or not readable as a stimulus
    STIM_LOAD_ASK_RATE,           // its rate differs from the test's and consent was not given
    STIM_LOAD_ASK_TRUNCATE,       // it is longer than the sweep and consent was not given
};
// What the operator agreed to for this load.
enum StimFileConsent : unsigned {
    STIM_CONSENT_RATE = 1,        // use a file of another sampling rate
    STIM_CONSENT_TRUNCATE = 2,    // cut a longer file to the sweep
};

// Loads the named file into `reference` (the synthesis module's reference buffer, n samples) for
// n points per sweep at rate_hz: looks it up in the current directory and along PATH and applies
// the Stimulus Polarity. Asks nothing: a file that needs the operator's consent beyond `consent`
// is left unloaded and the answer says which question to ask (stimuli/stim_ask.h asks them).
int stim_file_try(const char* name, int n, int32_t rate_hz, unsigned consent, int16_t* reference);

// Samples of the file in the reference buffer (the N it was loaded for), 0 when none is loaded.
int stim_file_loaded_points();

// Forgets the last loaded file (the reference buffer was overwritten, e.g. by the chirp).
void stim_file_forget();
void stim_file_reset_for_test();
