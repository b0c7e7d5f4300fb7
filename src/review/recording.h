// review/recording.h -- the recording on the review screen and the loaders that fill it from
// files: ABR token files, CAL files, BIN entries. The loaders only read: they check a file against
// its own length and the working stores before anything is changed, fill the caller's Recording
// and stores, and draw nothing (review/review_display.h shows what they loaded). The settings in
// force are not changed by loading: a recording's patient, sensitivities and artifact limit are
// shown from the Recording, so the next test is not made with an old file's constants.
//
// The four sub-averages live in the averaging store that the test uses too (A1 at 0, B1 at N,
// A2 at 32768, B2 at 32768 + N), the probe response in the check-fit store, the quality histories
// in the quality store (acquisition/buffers.h).
#pragma once
#include <cstdint>

#include "config/paths.h"
#include "config/settings.h"
#include "files/token_file.h"
#include "review/view.h"

enum RecordingKind : int { REC_NONE = 0, REC_ABR, REC_CAL, REC_BIN_ENTRY, REC_TEST };

// What the review screen shows besides the waveforms.
struct Recording {
    int kind;                        // RecordingKind
    char name[kPathMax];             // file shown ("Not Saved" for an unsaved test)
    int32_t rate_hz;                 // fs
    int points;                      // N
    int records;                     // records the file has room for
    int sweeps_per_set;              // s: the sweep count of record 1
    int pairs;                       // set pairs averaged when the test ended
    float sweeps_averaged[2];        // per channel: the divisor of the sub-averages
    int window_start, window_end;    // analysis window T1..T2, points
    int single_point;                // single-point index, points
    int channels;                    // bit 0 channel A, bit 1 channel B
    PatientRecord patient;
    float target;                    // Target, dB
    float limit;                     // artifact threshold in force when it was recorded
    char date[17];                   // test date text
    char accepted[2][17];            // "accepted/acquired pct" and "s swp/set"
    int duration_s;                  // test duration, s
    float level_db;                  // check level, dB nHL
    int wt_av, pqm, aqm;             // weighting mode, primary and alternate measure
    float repr1, repr2, vr1, vr2;    // stop thresholds
    int16_t event_mask;              // stop events that occurred
    TfEvent events[kTfEvents];       // when they occurred
    int stop_flag;                   // stop-point record flag
    int16_t marks[VIEW_MARKS];       // latency marks (ABR files keep 12 of the 14)
    char label[43];                  // stimulus label of record 1
    float atten_db[2];               // test attenuations, dB
    double input_scale;              // counts per volt, signed
    double mic_v_per_pa;             // microphone sensitivity
    bool older_scale;                // record 1 predates the stored sensitivities
    bool has_probe;                  // the check-fit store holds record 1
    int averages_kept;               // 3 with the template histories, else 1
    // Quality at the end of the test (the last history entry); noise in dB.
    float prim[2], alt[2], nsp[2], nmn[2];
    int noise_code;                  // 0 none, 2 half-difference, 3 multi-point
    // A BIN entry (list runs).
    bool list_entry;
    int list_type;                   // 0 clicks, 1 bursts and continuous masker, 2 ramped masker
    float level_sig, level_mask;     // dB SPL
    int param_number;                // 1-based position in the list
    int entries;                     // entries in the BIN file
};

// Where the loaders put the waveforms (acquisition/buffers.h sizes).
struct RecordingStores {
    float* average;                  // AVERAGE_FLOATS
    float* checkfit;                 // CHECKFIT_FLOATS
    int16_t* quality;                // QUALITY_WORDS
};
// The stores of the program (g_buffers).
RecordingStores recording_stores();
// Sub-average `trace` (ViewTrace) of an N-point recording in the averaging store.
float* recording_trace(float* average, int points, int trace);

// Why a loader refused a file.
enum RecLoadResult : int {
    REC_LOAD_OK = 0,
    REC_LOAD_CANT_OPEN = -1,         // no such file, no permission, not a regular file
    REC_LOAD_NOT_VALID = -2,         // not a token file of type ABR, or one that lies about itself
    REC_LOAD_BAD_BIN = -3,           // a BIN file whose header or entries cannot be right
};

// The settings the loaders take the view from: Time1, Time2 (ms) and Xrange are applied to the
// file's rate and N (the analysis window and the points shown).
struct ReviewSettings {
    float time1_ms, time2_ms;
    float xrange_ms;
    double yrange;
    double amp_gain;                 // overall amplifier gain (first stage times EPA_AGN)
};
ReviewSettings review_settings();   // from g_settings

// Loads an ABR token file: the header, the run summary, records 1-5 (the probe response and the
// four sub-averages), the quality history records and the end values of the quality measures.
// A file with no accepted pair keeps only the probe response: the sub-averages are zero. Nothing
// is changed unless the whole file could be read.
RecLoadResult rec_load_abr(const char* name, const ReviewSettings& rs, Recording* out,
                           const RecordingStores& st);

// Loads a CAL file: record 1 into acc1 and, when present with sweeps, record 2 into acc2 (N floats
// each, room for `capacity`). *second is set when record 2 was loaded.
RecLoadResult rec_load_cal(const char* name, const ReviewSettings& rs, Recording* out, float* acc1,
                           float* acc2, int capacity, bool* second);

// Loads entry k (1-based) of a BIN file into the sub-average stores with its marks.
RecLoadResult rec_load_bin_entry(const char* name, int k, const ReviewSettings& rs, Recording* out,
                                 const RecordingStores& st);

// Reads the four sub-averages of an ABR file again: the final ones (records 2 to 5) or, with
// stop_point, those of the stop point (records 7 to 10), into the averaging store. sweeps[0] and
// sweeps[1] become the sweeps summed into channel A's and B's records (0 when the record does not
// say). Nothing is changed unless all four records were read.
RecLoadResult rec_load_abr_averages(const char* name, bool stop_point, const RecordingStores& st,
                                    float sweeps[2]);

// Stores edited latency marks. In an ABR file only the marks of the run summary change (t0 and
// the eleven markers, header bytes 144..167); in a BIN file only bytes 46..73 of entry k
// (1-based). Every other byte of the file stays as it was. The file is checked first (a token
// file of type ABR, a BIN file whose header and length hold entry k). REC_LOAD_OK, or why not.
RecLoadResult rec_save_abr_marks(const char* name, const int16_t marks[VIEW_MARKS]);
RecLoadResult rec_save_bin_marks(const char* name, int k, const int16_t marks[VIEW_MARKS]);

// True when the file starts with "KEDRO" and a NUL.
bool rec_is_bin_file(const char* name);

// The latency marks an ABR run summary holds (t0 and the eleven markers) and the 14 of the view:
// the 12 fill slots 0..11 (t0, A I..V', S, B I..IV); B's V and V' are not kept in ABR files.
void marks_from_summary(const int16_t summary[kTfMarks], int16_t marks[VIEW_MARKS]);
void marks_to_summary(const int16_t marks[VIEW_MARKS], int16_t summary[kTfMarks]);
