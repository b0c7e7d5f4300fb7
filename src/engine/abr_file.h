// engine/abr_file.h -- the ABR test's token file: "out.abr" created when a test starts (its skeleton
// of ten records and the probe response as record 1), the stop-point averages as records 7-10
// while the test runs, and at the end the sub-averages, the quality histories, the parameter block
// and the header with the run summary. The caller owns the TokenFile from abr_file_create to
// tf_close; nothing is kept here.
#pragma once
#include <cstdint>

#include "engine/abr_core.h"
#include "files/token_file.h"

constexpr const char* kAbrPendingName = "out.abr";
constexpr int kAbrRecords = 10;

// What the file needs besides the context and the state.
struct AbrFileInfo {
    const char* label;               // stimulus label
    float atten_db[2];               // test attenuations
    float check_level_db;            // check level, dB nHL
    float limit_mv;                  // the artifact limit in force at the end
    float amp_gain;                  // EPA_AGN value (30..300)
    int ad_sign;                     // DSP: +1 or -1
    bool played_back;                // the sets came from a sweep file
    int32_t check_fit_ms;            // duration of the check fit
    const int16_t* marks;            // latency marks, time zero first: kTfMarks kept (null: none)
    const PatientRecord* patient;
    float target_db;
};

// Creates the test's token file of type "ABR" under a new temporary name beside `name` (normally
// "out.abr": "out.abr.XXXXXX", mode 0600); when that fails creation is tried once more. The file
// reaches a final name only complete, through abr_file_commit, so a crash or a failed write never
// leaves a torn file under "out.abr" or a dated name, and the recording already there stays as it
// was until a complete one replaces it. Null when both attempts failed.
TokenFile* abr_file_create(const char* name);

// Flushes and closes the file and moves it to `final_name`: replacing what is there (replace:
// "out.abr", the unsaved recording the next test replaces) or only when that name is free (a
// dated name). Returns 0; or -1 with the file still under its temporary name when the move
// failed (errno set), or removed when it could not be flushed or closed.
int abr_file_commit(TokenFile* tf, const char* final_name, bool replace);
// Moves a file already committed from one final name to another that must be free (0 or -1).
int abr_file_move(const char* from, const char* to);
// Closes the file and removes it: nothing of this test is kept.
void abr_file_discard(TokenFile* tf);

// The skeleton: header (rate, channels ...), 10 records of N points, the patient and Target; the
// probe response (N floats summed over s sweeps) as record 1. Returns 0, or -1 (nothing more
// should be stored in the file).
int abr_file_begin(TokenFile* tf, const AbrContext& ctx, const float* probe, const AbrFileInfo& info);

// The stop-point averages (sum 1 and 2 of A and B, already scaled) as records 7-10 with Z pairs,
// the flag in the parameter block and Z in the header. Returns 0 or -1.
int abr_file_stop_point(TokenFile* tf, const AbrContext& ctx, const AbrState& st,
                        const float* const averages[4], const AbrFileInfo& info);

// The end of the test (after abr_finish_sums): records 2-5 (the sub-averages, k = Z pairs each),
// 6 (the quality histories) and, with Make_Template, 7-8 (the further history parts) and 9-10 (the
// half-sum and half-difference of channel A, or B when A is not in use); then the parameter block
// (duration, limit, the date and accepted texts, the stop-point flag) and the header with the run
// summary. date_text, sweep_summary and sweeps_text are the three texts of the summary. Returns 0,
// or -1 when something could not be written (the caller reports it).
int abr_file_finish(TokenFile* tf, const AbrContext& ctx, const AbrState& st,
                    const AbrFileInfo& info, int32_t duration_ms, const char* date_text,
                    const char* sweep_summary, const char* sweeps_text);

// "%d/%d %.0f%%" (2k accepted of n_acq sets) and "%d swp/set" into 16-character fields.
void abr_accepted_texts(int32_t pairs, int32_t acquired, int32_t sweeps, char summary[17],
                        char per_set[17]);
