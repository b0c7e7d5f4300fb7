// files/sweep_file.h -- the sweep file: every accepted set of an ABR test as it was acquired, so
// that a recording can be averaged again with other settings. This module owns the file layer
// only: the version-6 writer, the readers of versions 0 to 6, the checks that refuse a file that
// cannot be right, and the position of the next set. It asks nothing and shows nothing: callers
// ask the overwrite question (swp_file_exists) and show the texts of swp_result_text.
// swp_open_record / swp_open_play allocate a SweepFile that the caller owns until swp_close
// releases it (one context per open file; any number may be open). File layout:
// docs/file-formats.md.
#pragma once
#include <cstddef>
#include <cstdint>
#include "signal/geometry.h"

constexpr int kSwpVersion = 6;                  // the version written
constexpr int kSwpMaxPoints = 8192;             // N: the longest sweep the working stores hold
constexpr int kSwpMaxSweeps = 32767;            // s: what the 16-bit field can hold
constexpr int32_t kSwpMinRate = 100;            // Hz, the lowest rate a test can ask for
constexpr int32_t kSwpMaxRate = 1000000;        // Hz, far above any sound card
constexpr int32_t kSwpMaxGainIndex = 7;         // amplifier gain choice: a menu has at most 8
constexpr int kSwpTraceMax = 128;               // per-sweep single-point values kept per channel
constexpr int kSwpHeaderBytes = 30;             // version-6 header, before the check-fit copy
constexpr int kSwpExtremesBytes = 16;           // four int16 extremes and 8 zero bytes
constexpr int kSwpChannelA = 1;                 // channel mask bits
constexpr int kSwpChannelB = 2;

// The header of a sweep file as it is in force: the fields a version does not store hold that
// version's defaults. swp_open_record takes the fields from single_point to ad_sensitivity
// (version, header_bytes, divisor and no_rejection are ignored and written as version 6 has them).
struct SwpHeader {
    int     version;             // 0 ("SWP") .. 6 ("SW6")
    int     header_bytes;        // 10, 18, 20, 26 or 30; the check-fit copy follows
    float   check_level;         // check level, dB nHL
    int     single_point;        // single-point sample index, divided by the divisor, 0..N
    int     points;              // N, samples per set and channel
    int     sweeps;              // s, sweeps per set
    int32_t rate_hz;             // sampling rate, Hz
    int     divisor;             // single-point divisor as stored (0: none)
    int     channels;            // channel mask: kSwpChannelA, kSwpChannelB or both
    int32_t gain_index;          // amplifier gain choice (EPA_AGN); -1: versions 0-4 store none
    float   ad_sensitivity;      // signed A/D sensitivity, counts/V
    bool    no_rejection;        // versions 0-4: play the sets back with rejection NONE
};

// One set in memory. The reader fills every field (what the file lacks reads as zero); the
// writer takes sums, extremes and trace.
struct SwpSet {
    float*  sums;                // caller's: channel A at sums[0..N), channel B at sums[N..2N),
                                 // set sums over s sweeps in A/D counts; a channel not recorded
                                 // reads as zeros
    size_t  capacity;            // floats that `sums` holds, at least 2N
    int16_t extremes[4];         // largest and smallest sample of A, largest and smallest of B
    float   single_point[2];     // the set's value at the single-point index, A and B
    int16_t trace[2][kSwpTraceMax];  // per-sweep single-point values of A and B; sweeps past
                                     // kSwpTraceMax are written as 0 and not read back
};

enum SwpResult {
    SWP_OK = 0,
    SWP_CANT_OPEN,               // no such file, no permission, not a regular file
    SWP_NOT_VALID,               // not a sweep file, or one whose header cannot be right
    SWP_END,                     // no whole set left (a cut-off last block is the end)
    SWP_WRITE_FAILED,            // the disk is full or refused a write: the recording stops
    SWP_READ_FAILED,             // the system could not read the file
    SWP_OTHER_STREAM,            // the next file of a list does not continue the stream
    SWP_BAD_CALL,                // a context in the wrong mode, a buffer too small
    SWP_RESULT_COUNT
};
// The operator's text for a result: "Sweep file open error!", "Not a valid sweep file!" ...
const char* swp_result_text(SwpResult result);

// An open sweep file. `header` and `check_fit` describe the stream (for a list of files played
// as one stream: the first file's); the rest is the file open now.
struct SweepFile {
    int     fd;                  // file handle, -1 once a list has run out
    bool    recording;           // opened by swp_open_record
    char    name[4096];          // file open now, as given
    SwpHeader header;            // the stream's header
    float*  check_fit;           // N floats: the check-fit copy of the stream's first file
    int     version;             // version of the file open now
    int64_t data_start;          // byte of its first set: header length + 4N
    int64_t block_bytes;         // bytes of one set in it
    int64_t position;            // byte of the next set
    int64_t last_block;          // bytes of the set written last (swp_unwrite_set), 0 none
    uint8_t* block;              // one set's bytes: the file's blocks are read and written whole
    int64_t block_capacity;      // bytes that `block` holds
    bool    failed;              // a write failed: nothing more is written
    char    error[4200];         // the last failure: "name: reason"; empty when none
};

// Bytes of one set's block for a version, N, s and channel mask (0 for a version not read).
int64_t swp_block_bytes(int version, int points, int sweeps, int channels);

// Null when the header is one a sweep file may have; else a short text saying what is wrong
// ("N outside 1..8192" ...). Every file opened and every header recorded passes this.
const char* swp_header_fault(const SwpHeader& header);

// The test geometry of a recording: N, rate, s, and the number of channels in the mask.
SweepGeometry swp_geometry(const SwpHeader& header);
// The real duration of one set, N * s / rate * 1000 ms (the play-back interval).
double swp_set_duration_ms(const SwpHeader& header);
// False for a version-0 file: it carries nothing a single-point measure (Fsp, SPVAR) could use.
bool swp_has_single_point(const SwpHeader& header);

// True when something exists under `name` (the caller asks before overwriting it).
bool swp_file_exists(const char* name);

// Writes the version-6 header and the N floats of `check_fit` (one write) to a new private file
// (mode 0600) beside `name`, flushes it and moves it to `name`, replacing a regular file there:
// the name never holds a file without its whole header. Null when refused: *result (optional) is
// SWP_NOT_VALID for a header swp_header_fault refuses, SWP_CANT_OPEN (errno: ELOOP for a
// symbolic link at the name, EISDIR or kNotRegularErrno for something not a file there, else the
// system's reason) or SWP_WRITE_FAILED (errno says why); the name is left as it was.
SweepFile* swp_open_record(const char* name, const SwpHeader& header, const float* check_fit,
                           SwpResult* result = nullptr);

// Opens `name` read-only, reads and checks the header against the limits above and the file's
// length (the header and the check-fit copy must be there whole), loads the check-fit copy and
// positions at the first set. Null when refused: *result (optional) is SWP_CANT_OPEN,
// SWP_NOT_VALID or SWP_READ_FAILED; *why (optional) names the fault of an invalid file.
SweepFile* swp_open_play(const char* name, SwpResult* result = nullptr,
                         const char** why = nullptr);

// Continues a play-back stream with the next file of a list: opens and checks `name` like
// swp_open_play, and takes it only when its N, s, rate, channel mask, A/D sensitivity and gain
// index equal the stream's (the sums must mean the same counts); the stream keeps its header and
// check-fit copy, the blocks are read as the new file's version lays them out, from its first
// set. The file open before is closed in any case; when the next one is refused, reading ends
// (SWP_END) and the result says why (SWP_CANT_OPEN, SWP_NOT_VALID, SWP_OTHER_STREAM).
SwpResult swp_play_next(SweepFile* sf, const char* name, const char** why = nullptr);

// Record mode: appends the set as one block with one write and returns its length in bytes.
// -1 when the write fails or failed before (the disk is full ...): sf->error says why, the file
// is cut back to its whole sets and nothing more is written.
int64_t swp_write_set(SweepFile* sf, const SwpSet& set);

// Record mode: takes back the set just written (`length` as swp_write_set returned it): the file
// is cut to the position before it, so a rejected set leaves no trace even if the program ends
// before the next set. 0, or -1 when `length` is not the last set's or the file cannot be cut.
int swp_unwrite_set(SweepFile* sf, int64_t length);

// Play-back: reads the next set into *set (sums, extremes, single-point values and trace; the
// parts the file lacks are zero). SWP_OK; SWP_END when no whole set is left (the position stays);
// SWP_BAD_CALL when set->sums holds fewer than 2N floats; SWP_READ_FAILED.
SwpResult swp_read_set(SweepFile* sf, SwpSet* set);

// Back to the first set of the file open now. Record mode: the file is cut there, so the sets
// before a restart are never played back. 0, or -1 when the file cannot be cut.
int swp_rewind(SweepFile* sf);

// Whole sets from the first set to the end of the file open now (a cut-off last block is not
// counted); -1 when the file cannot be examined.
int64_t swp_whole_sets(const SweepFile* sf);

// Closes the file and releases the context (null is allowed). Record mode: the file is cut to the
// sets kept and flushed to the disk. 0, or -1 when that failed (sf->error was printed).
int swp_close(SweepFile* sf);
