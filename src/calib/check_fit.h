// calib/check_fit.h -- the common entry of the ABR and Cavity tests and the check fit that
// precedes both: the stimulus is played into the earphone, the probe microphone's response, its
// spectrum and its levels are shown, and the digit keys set the level until the operator goes on.
// This module owns the check-fit state (the geometry in force, whether a transfer has arrived, the
// check fit's duration); the recording lives in the working stores (acquisition/buffers.h).
#pragma once
#include <cstdint>

#include "config/settings.h"
#include "scope/plot.h"
#include "signal/geometry.h"

// ---- pure parts --------------------------------------------------------------------------------

// What one check-fit key does.
enum CheckKeyAction : int {
    CHECK_IGNORE = 0,        // nothing
    CHECK_CONTINUE,          // leave the check fit, the test goes on (result 0)
    CHECK_LEAVE,             // leave with the event code (^C, Esc, left click): no test
    CHECK_LEVEL_DIALOG,      // "l": the level dialog
    CHECK_CLEAR,             // space: clear the waveform panel
    CHECK_SET_LEVEL,         // a level key: stim_set_level(level)
};
struct CheckKey {
    CheckKeyAction action;
    float level_db;          // CHECK_SET_LEVEL: the level asked for
};
// The check-fit key table. measured: a transfer has completed (Enter, "c", "C" only then).
CheckKey check_fit_key(int event, bool measured);

// The five result lines of show_cal_result after its mode line: stimulus and attenuation, peak
// levels, rms and dc, minimum and maximum. stats are the last trace's statistics in volts.
struct CalResultLines {
    char stimulus[96];
    char peak[128];
    char rms[96];
    char extremes[96];
};
void cal_result_lines(const TraceStats& stats, const char* label, float attenuation_db,
                      double mic_v_per_pa, float nhl_level, CalResultLines* out);

// The Cavity test's patient: last name "Calibration", first name "Daily", today's date of birth
// ("%02d-%s-%02d"), the ID from `id_env` (the ID environment variable; null: empty) cut to 11
// characters; comment and ear are kept.
void cavity_patient(PatientRecord* p, const char* id_env);

// ---- the test entry and the check fit -----------------------------------------------------------

// The ABR test's entry up to the test: the stimulus preview and the check fit (none in play-back).
// Returns 1 when the test follows: the operator continued from the check fit (its last recording
// is in the check-fit store), or the run mode is play-back; 0 when there is no test.
int test_entry_check();
// The "&Cavity" action (and each pass of the main loop in Cavity mode): the Cavity patient, the
// check fit, then the calibration file of the last check-fit recording. The patient record in
// force before is restored afterwards.
void cavity_entry();

// The check-fit loop for geometry g (chk_size points, chk_swps sweeps). Returns 0 when the
// operator continues, otherwise the event code that ended it (27 also when the sound device was
// lost).
int check_fit(const SweepGeometry& g);
// One poll of the adapter: a completed transfer is read, plotted and shown. Returns 1 when a
// transfer was taken, 0 when none, -1 when the adapter is no longer running.
int check_refresh(const SweepGeometry& g);
// The patient lines and the result lines in the message panel. mode 0: "Display calibration
// result."; 2: "Calibration saved in" the CAL file the Cavity test wrote; otherwise the running
// check's line (Cavity or ABR).
void show_cal_result(int mode);

// The microphone input's sum of the transfer just completed (MP_channel), as g.points floats
// into out (room for g.points 32-bit values).
void calib_read_microphone(const SweepGeometry& g, float* out);

// Milliseconds the last check fit lasted.
int32_t check_fit_duration_ms();

void check_fit_reset_for_test();
