// calib/cal_file.h -- calibration files and the end of a list run: the in-the-ear CAL file
// "out.cal" (the microphone's responses to the chirp on both outputs), the Cavity test's dated CAL
// file (the last check-fit recording), and save_results_answer, which moves this run's "out.bin" and
// "out.cal" to the next dated name. CAL files are token files (files/token_file.h); each is
// written under a temporary name and renamed into place, so a CAL name always holds a whole file.
// This module remembers only whether this run made "out.cal".
#pragma once
#include <cstddef>
#include <cstdint>

constexpr const char* kCalPendingName = "out.cal";
constexpr const char* kCalCreateError = "Can't create calibration file.";

// What goes with the waveforms into a CAL file.
struct CalWriteInfo {
    int32_t rate_hz;                 // fs of the recording
    int32_t points;                  // N
    int32_t sweeps;                  // sweeps summed into each record
    const char* label;               // stimulus label ("*chirp*" for in-the-ear files)
};

// Writes `records` (1 or 2) waveforms of N floats as a CAL token file named `final_name`: header
// (type "ABR", rate as 1 and fs / 10, the patient record, Target), descriptors from the settings
// and the test attenuations. replace: an existing file of that name is replaced; otherwise it is
// kept and the write fails. Returns 0, or -1 after telling the operator kCalCreateError (nothing
// is left under final_name then, and no temporary file).
int cal_write_file(const char* final_name, const float* const* waves, int records,
                   const CalWriteInfo& info, bool replace);

// "out.cal" from the two calibration accumulators (replacing an earlier one). Returns 0 or -1.
int cal_write_inear(const float* acc1, const float* acc2, const CalWriteInfo& info);
// 1 when this run wrote "out.cal" (since the last cal_forget_run).
int cal_made_this_run();
void cal_forget_run();

// The Cavity test's file: the next dated name "...A??.CAL" whose stem is free under every
// extension the program writes, holding `copy` as record 1. name (kDatedNameMax bytes, may be
// null) receives the name. The calibration counter is advanced and kedro.cnt written when the file
// was made. Returns 0, or -1 after telling the operator.
int save_cavity_cal(const float* copy, const CalWriteInfo& info, char* name);

// The next dated name of family 'A' with extension ext whose stem is taken under none of the
// program's extensions (ABR, BIN, CAL, swp, log, dat), searching from *counter. Returns 0 with
// *counter at the value found, or 1 when none is left (name ends in "##").
int free_dated_stem(const char* ext, char* name, int* counter);

// The end of a list run, after the operator's answer to "Save the BIN and CAL files?". yes: this run's "out.bin" goes to the next free dated BIN name
// and this run's "out.cal" to the same stem with "CAL"; neither ever replaces a file, and a file
// this run did not make is left alone. A failed move shows "Could not save %s!" with the name
// (for the CAL file only when list_type is not 0). Returns the number of files moved.
int save_results_answer(int yes, int list_type, char* bin_name, size_t cap);

void cal_file_reset_for_test();
