// stimuli/stim_file.h -- stimulus files: arbitrary waveforms for stimulus A, read into the
// synthesis module's reference buffer with the operator's consent where rate or length differ.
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
// or the header is short, STIM_FILE_DAMAGED when the samples end early, or the negative errno
// when the file cannot be opened or is not a regular file (-EISDIR, -kNotRegularErrno).
int stim_file_read(const char* name, int16_t* buffer, int n);
// Header values of the last successful read.
StimFileInfo stim_file_info();

// Loads the named file into the reference buffer for n points per sweep: looks it up in the
// current directory and along PATH, asks before using a file of another rate or truncating a
// longer one, applies the Stimulus Polarity. A file it cannot read brings the retype prompt; the
// operator's new name is written back into `name` (cap bytes) when it loads. Returns n when the
// reference buffer now holds the file, 0 otherwise (also when this name and n are already loaded).
int stim_file_load(char* name, size_t cap, int n);

// Negates the N samples of the reference buffer, so the loaded waveform follows a new Stimulus
// Polarity without being read again. The Stimulus and Click Polarity rows call this.
void stim_invert_polarity();
// The same as a dialog-row action (value unused); returns 0, the form stays open.
int polarity_changed(void*& value);

// Forgets the last loaded file (the reference buffer was overwritten, e.g. by the chirp).
void stim_file_forget();
void stim_file_reset_for_test();
