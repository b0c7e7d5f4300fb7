// files/token_file.h -- the token file: the binary container of every stored recording (ABR
// results, calibration files). A 512-byte header with the run summary, the records (16-bit
// waveforms) in 512-byte blocks, a parameter block and one descriptor block per record.
// tf_create / tf_open / tf_open_abr allocate a TokenFile that the caller owns until tf_close
// releases it; sample buffers passed in stay the caller's. File layout: docs/file-formats.md.
#pragma once
#include <cstddef>
#include <cstdint>
#include "config/settings.h"

constexpr int kTfBlock = 512;               // bytes per block
constexpr int16_t kTfVersion = 132;         // format version written today
constexpr int16_t kTfOldestVersion = 100;   // oldest version read (the oldest rule is "below 112")
constexpr int16_t kTfSummaryLayout = 2;     // run summary with 24-byte event entries
constexpr int16_t kTfOldSummaryLayout = 0;  // older run summary, 16-byte event entries
constexpr int16_t kTfMagic = -32000;        // header offset 124 (bytes 00 83)
constexpr int16_t kTfIdent = 11111;         // header offset 126
constexpr int16_t kTfAmpFirstStageGain = 1000;  // the only first-stage gain the tests write
constexpr int kTfEvents = 12;               // stop events 0..11 (11 unused)
constexpr int kTfMarks = 12;                // time zero and the eleven peak markers
constexpr int kTfMaxSamples = 32768;        // bpr * 256 for the largest npts (32767)
constexpr size_t kTfNameMax = 4096;         // bytes of the stored file name, NUL included

// One stop event as the run summary keeps it: the values at the moment it occurred.
struct TfEvent {
    int32_t time_ms;             // since the test started
    int16_t sets_averaged;       // twice the set pairs
    int16_t sets_acquired;       // sets
    float   alt_a;               // alternate quality measure, channel A
    float   alt_b;               // alternate quality measure, channel B
    float   prim_a;              // primary quality measure, channel A
    float   prim_b;              // primary quality measure, channel B
};

// The run summary: header bytes 132..507.
struct TfSummary {
    int16_t check_level;         // check-fit level, dB nHL, truncated
    int16_t event_mask;          // bit k: stop event k occurred
    int16_t window_start;        // analysis window start, samples
    int16_t window_end;          // analysis window end, samples
    int16_t single_point;        // single-point sample index
    int16_t min_sets;            // Min_Sets in force, set pairs
    int16_t marks[kTfMarks];     // time zero and peak-marker positions, samples
    float   repr1;               // reproducibility threshold 1, fraction
    float   repr2;               // reproducibility threshold 2, fraction
    float   vr1;                 // VR1
    float   vr2;                 // VR2
    TfEvent events[kTfEvents];   // stop events 0..11
    float   weight_sum_a;        // sum of weights, channel A
    float   weight_sum_b;        // sum of weights, channel B
    float   noise_acc1;          // noise accumulator 1
    float   noise_acc2;          // noise accumulator 2
    int32_t check_fit_ms;        // duration of the check fit, ms
    float   residual_noise[4];   // the four residual-noise values
};

// Header (block 0). Texts are NUL-terminated in memory.
struct TfHeader {
    int16_t wt_av;               // weighting mode 0..4
    int16_t summary_layout;      // 2 in memory (older layouts are converted when read)
    int16_t aqm;                 // alternate quality measure 0..4
    int16_t qm_points;           // points used by the last quality computation
    int16_t version;             // format version; 132 in memory once read (older are converted)
    int16_t data_blocks;         // D = bpr * nrec, blocks of record data
    int16_t pqm;                 // primary quality measure 0..4
    int16_t stop_pairs;          // set pairs in the stop-point averages (records 7-10), 0 none
    int16_t end_pairs;           // set pairs averaged when the test ended
    int16_t restarts;            // restarts during the test
    int16_t channels;            // bit 0 channel A, bit 1 channel B
    int16_t amp_gain1;           // amplifier first-stage gain (1000)
    int16_t amp_gain2;           // nearest(10 * EPA_AGN value / amp_gain1)
    int16_t averages_kept;       // per channel: 3 with Make_Template, else 1
    int16_t played_back;         // 1: sweeps came from a sweep file
    int16_t rate_exp;            // sampling rate is rate_mant * 10^rate_exp Hz
    int16_t rate_mant;           // rate / 10 in files written by the tests
    int16_t magic;               // kTfMagic
    int16_t ident;               // kTfIdent
    char    type[5];             // type tag, "ABR" (4 bytes in the file)
    TfSummary summary;           // header bytes 132..507
};

// Parameter block (block D + 1). Texts are NUL-terminated in memory; the patient record keeps
// the layout of the settings store (132 bytes in the file).
struct TfParams {
    int16_t nrec;                // records the file has room for
    int16_t npts;                // samples per record
    int16_t current;             // record written last, 0 none
    char    blank1[7];           // five blanks, carried without meaning (6 bytes in the file)
    char    blank2[7];
    char    blank3[7];
    PatientRecord patient;       // subject of the recording
    float   target;              // Target, dB
    float   limit;               // artifact threshold in force
    int16_t duration_s;          // test duration, s, rounded
    char    date[17];            // test date "%02d-%s-%02d" (16 bytes in the file)
    char    sweep_summary[17];   // "%d/%d %.0f%%" accepted/acquired sweeps (16 bytes)
    char    sweeps_text[17];     // "%d swp/set" (16 bytes)
    int16_t stop_flag;           // stop-point record: 0 none, 1 or 2 by rule, 3 operator
};

// Record descriptor (block D + 1 + r). Texts are NUL-terminated in memory.
struct TfDescriptor {
    int16_t record;              // record number r
    int32_t first_block;         // first data block, bpr * (r - 1) + 1
    int16_t sweeps;              // sweeps summed into the record
    int16_t atten1;              // attenuation of output 1, dB * 100
    int16_t atten2;              // attenuation of output 2, dB * 100
    float   offset;              // always 0 as written
    int32_t float_peak;          // peak magnitude before conversion to 16 bits, truncated
    int16_t sample_peak;         // peak magnitude of the stored samples
    int32_t time_s;              // time written, s since the Unix epoch
    char    label[43];           // stimulus label (42 bytes in the file)
    char    comment[83];         // patient comment (82 bytes in the file)
    int16_t window_start;        // analysis window start, samples
    int16_t window_end;          // analysis window end, samples
    int16_t threshold_neg;       // minus the artifact threshold, counts
    int16_t threshold;           // artifact threshold, counts
    float   scale;               // stored sample * scale = the record's mean, physical units
    float   ad_sensitivity;      // signed A/D sensitivity, counts/V
    float   mp_sensitivity;      // microphone sensitivity, V/Pa
};

enum TfAccess { TF_READ_ONLY, TF_READ_WRITE };

// Why tf_open refused a file (TF_OPEN_OK when it did not).
enum TfOpenResult {
    TF_OPEN_OK,
    TF_OPEN_CANT_OPEN,       // no such file, no permission, not a regular file
    TF_OPEN_BAD_MAGIC,       // bytes 124-125 are not 00 83
    TF_OPEN_TRUNCATED,       // shorter than its header and parameter block say
    TF_OPEN_CORRUPT,         // counts or positions that cannot be right, a length that does
                             // not match them, or a version or run-summary layout not read
    TF_OPEN_NOT_ABR,         // tf_open_abr only: identification or type tag wrong
    TF_OPEN_RESULT_COUNT
};
const char* tf_open_result_text(TfOpenResult result);

// An open token file. The copies of header, parameter block and descriptor are what the writers
// fill in and the tf_write_* calls store.
struct TokenFile {
    int     fd;                  // file handle
    bool    writable;            // opened read-write
    char    name[kTfNameMax];    // file name as given
    TfHeader header;             // header and run summary
    TfParams params;             // parameter block
    TfDescriptor desc;           // descriptor of the current record
    int16_t stored_version;      // version found in the file (kTfVersion for a new file)
    int16_t stored_layout;       // run-summary layout found in the file
    bool    packed_desc;         // the last descriptor read was in the packed form
    int     last_record;         // record number of the last tf_put_record, 0 none
    int32_t last_data_block;     // its first data block
    uint8_t header_raw[kTfBlock];  // header as last read or written: bytes we do not model
    uint8_t params_raw[kTfBlock];  // parameter block likewise; both are kept on rewrite
};

// Blocks per record for npts samples: (npts + 255) / 256.
int tf_blocks_per_record(int npts);
// Sampling rate mantissa * 10^exponent in Hz, or 0 when the fields cannot describe a rate.
int32_t tf_sampling_rate(const TfHeader& header);

// Creates or truncates `name` (read-write, mode 0600) and returns a context for a fresh file:
// version 132, magic, identification, rate 1 * 10^3, nrec 0, npts 256, the blank texts, a one-
// blank comment, descriptor of record 1 at block 1. Writes nothing. Null when it cannot create.
TokenFile* tf_create(const char* name);

// Opens an existing token file, checks the magic, the version (kTfOldestVersion..kTfVersion),
// the run-summary layout (0 or 2) and every count and position against the format and the file
// (D = bpr * nrec, length nrec + D + 2 blocks, the current record's descriptor naming it),
// reads header and parameter block (converting older versions to today's form) and, when a
// record was written, its descriptor. Null when refused; *result (optional) says why. Nothing is
// shown: callers report. TF_READ_WRITE is for callers that store changes back.
TokenFile* tf_open(const char* name, TfAccess access = TF_READ_ONLY,
                   TfOpenResult* result = nullptr);

// tf_open, and the identification 11111 and the type tag "ABR" are also required. With verbose,
// a refused file and a file that cannot be opened are reported through the message hook.
TokenFile* tf_open_abr(const char* name, bool verbose, TfAccess access = TF_READ_ONLY);

// Writes the skeleton of a new file once nrec and npts (and the header) are set: computes D,
// writes header, parameter block and the last descriptor block (none when nrec is 0), reserving
// the full length nrec + D + 2 blocks. Returns 0, or -1 after printing what failed (the file is incomplete).
int tinit(TokenFile* tf);

// Stores npts samples as record r (1..nrec) with the context's descriptor, and makes r the
// current record. Returns the data bytes written (bpr * 512); 0 for r < 1; -1 on failure or
// r > nrec (nothing claims the record then).
int tf_put_record(TokenFile* tf, const int16_t* samples, int r);

// Reads descriptor r into the context and record r into `buffer`, which holds `capacity`
// samples: min(capacity, bpr * 256) samples are read. Returns the bytes read, -1 for r < 1,
// r > nrec, capacity < npts, a descriptor that names another record or block, or a read error
// (then nothing is changed).
int tf_get_record(TokenFile* tf, int16_t* buffer, size_t capacity, int r);

// Reads descriptor r (1..nrec) into *out without touching the context's descriptor or data.
// A descriptor must name record r at its first block (regular or packed form) or be empty
// (record 0, block 0, never written). Returns 0 or -1 (a descriptor that is cut off or names
// another record or block is also printed).
int tf_read_descriptor(TokenFile* tf, int r, TfDescriptor* out);

// Sweeps per set of a loaded recording: the sweep count of record 1 (0 without records).
int tf_sweeps_per_set(TokenFile* tf);

// Re-read or re-write the header (with the run summary), the parameter block, descriptor r.
// All return 0, or -1 after printing the error.
int tf_read_header(TokenFile* tf);
int tf_write_header(TokenFile* tf);
int tf_write_params(TokenFile* tf);
int tf_write_descriptor(TokenFile* tf, int r);

// Flushes what was written to the disk (fsync). Returns 0, or -1 after printing the error.
int tf_sync(TokenFile* tf);

// Closes the file and releases the context (null is allowed). Returns 0, or -1 when closing
// reported an error (data may not have reached the disk).
int tf_close(TokenFile* tf);

// What the writers know about a waveform they store as a record.
struct TfRecordInfo {
    int   sweeps;                // sweeps summed into the waveform
    float atten1_db;             // attenuation of output 1, dB
    float atten2_db;             // attenuation of output 2, dB
    const char* label;           // stimulus label (null: empty)
    const char* comment;         // patient comment (null: empty, as in stimulus-list runs)
    int   window_start;          // analysis window, samples
    int   window_end;
    int   threshold;             // artifact threshold, counts
    float ad_sensitivity;        // AD_sensitivity, counts/V (unsigned)
    int   ad_sign;               // DSP sign, +1 or -1
    float mp_sensitivity;        // MP_sensitivity, V/Pa
};

// Stores a waveform already converted to 16 bits (npts samples) whose float peak before the
// conversion was `float_peak`: fills the descriptor (peaks, scale, time, info) and writes record
// r. Returns what tf_put_record returns.
int tf_store_converted(TokenFile* tf, const int16_t* samples, int32_t float_peak, int r,
                       const TfRecordInfo& info);
// Converts npts floats to 16 bits (peak scaled to 32767 when above it, else truncated) and
// stores them as record r like tf_store_converted.
int tf_store_waveform(TokenFile* tf, const float* x, int r, const TfRecordInfo& info);

void tf_reset_for_test();
