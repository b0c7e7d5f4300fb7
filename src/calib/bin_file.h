// calib/bin_file.h -- BIN files: the results of a stimulus-list run, a 638-byte header followed by
// one fixed-size entry per list entry that produced an average (four waveforms of N floats each).
// Layout, byte by byte and little-endian: docs/file-formats.md. The layout functions are pure;
// the writer owns one open file at a time (written under a temporary name, renamed to "out.bin"
// when it is closed), the reader fills the caller's record and buffers and keeps nothing.
#pragma once
#include <cstdint>
#include <vector>

#include "config/settings.h"

constexpr int kBinHeaderBytes = 638;
constexpr int kBinEntryHeaderBytes = 74;
constexpr int kBinSummaryBytes = 376;           // the run summary as ABR files store it
constexpr int kBinListNameChars = 42;
constexpr int kBinDateChars = 16;
constexpr int kBinMarks = 14;                   // latency marks of channel A, then channel B
constexpr int kBinEntryListBytes = 30;          // bytes of an entry that make its list entry
constexpr int kBinMaxPoints = 8192;             // longest waveform a BIN file may hold
constexpr const char* kBinPendingName = "out.bin";
constexpr const char* kBinReadError = "ERROR reading bin file, currupt or outdated file type!";

// The file header in memory (texts NUL-terminated).
struct BinHeader {
    int32_t rate_hz;                            // sampling rate, Hz
    int32_t points;                             // N, points per waveform
    int16_t list_type;                          // 0 clicks, 1 bursts + continuous, 2 + ramped masker
    int16_t list_entries;                       // entries of the stimulus list
    char    list_name[kBinListNameChars + 1];   // stimulus list file name
    int16_t completed;                          // entries stored in the file
    float   amp_gain;                           // amplifier gain (EPA_AGN value)
    char    date[kBinDateChars + 1];            // test date text
    int16_t duration_s;                         // whole list test, s
    int16_t sweeps;                             // sweeps per set
    PatientRecord patient;
    float   mp_sensitivity;                     // V/Pa
    float   ad_sensitivity;                     // counts/V
    float   out_sensitivity[4];                 // DA1, DA2 (counts/V), LS1, LS2 (V/Pa)
    uint8_t summary[kBinSummaryBytes];          // run summary bytes, copied as they are
};

// The 74-byte head of one entry: the list entry (bytes 0..31) and what the run made of it.
struct BinEntry {
    float   frequency[2];                       // Hz, stimulus A and B
    float   level[2];                           // dB SPL
    float   duration[2];                        // ms
    float   onset_a;                            // ms
    int16_t sweeps_wanted;
    int16_t param_number;                       // 1-based position in the list
    float   sweeps_averaged;                    // s * pairs
    int16_t marks[kBinMarks];                   // sample positions
};

// ---- layout (pure) -------------------------------------------------------------------------------

// 16 N + 74: bytes of one entry.
int32_t bin_entry_size(int32_t points);
// Byte offset of entry k (from 0): 638 + k * (16 N + 74).
int64_t bin_entry_offset(int32_t k, int32_t points);
// Header <-> its 638 bytes. Decoding also checks what a reader must rely on: the program name,
// the entry header size 74, N of 1..8192 and the entry size 16 N + 74; returns 0, or -1.
void bin_header_encode(const BinHeader& h, uint8_t out[kBinHeaderBytes]);
int  bin_header_decode(const uint8_t in[kBinHeaderBytes], BinHeader* h);
// Entry head <-> its 74 bytes (bytes 32..41 are written as 0 and ignored when read).
void bin_entry_encode(const BinEntry& e, uint8_t out[kBinEntryHeaderBytes]);
void bin_entry_decode(const uint8_t in[kBinEntryHeaderBytes], BinEntry* e);

// ---- the writer of a list run --------------------------------------------------------------------

// Header of a new list run from the settings and the list: fs, N, the sweeps per set, amplifier
// gain, sensitivities and the patient record; entries completed 0.
BinHeader bin_header_for_run(int32_t rate_hz, int32_t points, int16_t list_type,
                             int16_t list_entries, const char* list_name);

// Starts the run's BIN file with its header (under a temporary name; "out.bin" appears when it is
// closed) and notes the start time. Returns 0, or -1 after telling the operator (the list run is
// then skipped). A file still open from an earlier run is discarded first.
int bin_open(const BinHeader& h);
// Appends one entry: its head and the four sums of N floats (A1, A2, B1, B2). Returns 0, or -1
// after telling the operator (a short write: the file is discarded at bin_close).
int bin_append(const BinEntry& e, const float* a1, const float* a2, const float* b1,
               const float* b2);
// Completes the file: header rewritten with the entries actually appended, the duration since
// bin_open, and the caller's final fields (date, run summary); flushed, closed and renamed to
// "out.bin" (an earlier "out.bin" is replaced). Returns 0, or -1 after telling the operator (no
// "out.bin" is left from this run then).
int bin_close(const BinHeader& final_fields);
// 1 when this run completed "out.bin" (bin_close succeeded since the last bin_open).
int bin_made_this_run();
// Forgets that this run made a file (after save_results moved it).
void bin_forget_run();

// ---- the reader ------------------------------------------------------------------------------------

// What a BIN file holds for review: the header, the list of the entries present and the first
// entry with its four waveforms.
struct BinContents {
    BinHeader header;
    std::vector<BinEntry> entries;              // entries present, in file order
    BinEntry first;                             // entry 0 (zero when there is none)
    std::vector<float> wave[4];                 // entry 0's A1, A2, B1, B2 (N floats each)
};

enum BinReadResult {
    BIN_READ_OK = 0,
    BIN_READ_SHORT = 1,        // fewer entries than the header says: the ones before are kept
    BIN_READ_CANT_OPEN = -1,
    BIN_READ_BAD_HEADER = -2,
};

// Reads a BIN file. The sensitivities and the patient record stay in *out for display; the
// settings in force are not changed. A file that ends before an entry the header promises stops
// the list there, keeping the entries before it, with kBinReadError told to the operator; a
// header that cannot be right is refused with the same text.
BinReadResult bin_read_file(const char* name, BinContents* out);
// Reads entry k (1-based, at most the entries completed) with its header and four waveforms.
// Nothing is changed unless the whole entry was read; failures are told with kBinReadError.
BinReadResult bin_read_entry(const char* name, int k, BinHeader* header, BinEntry* e,
                             std::vector<float> wave[4]);

void bin_reset_for_test();       // discards an open file, forgets the run
