// abr/abr_live.h -- the live ABR test on the screen around a session (engine/session.h):
// one test from set-up to the stored file, the keys while it runs, the sets panel. The computation
// of every set is engine/abr_core.h; this module feeds it the sets from the acquisition adapter,
// draws what it returns through the review screen (review/review_display.h) and writes the token
// file (engine/abr_file.h). One test runs at a time; its state is this module's.
#pragma once
#include <cstdint>

#include "engine/abr_core.h"
#include "stimuli/stim_list.h"

// One test. new_file: a single test, stored in "out.abr" and offered under the next dated name;
// otherwise the caller's open token file (list runs) or none. Returns the stop reason
// (QmStopReason; QM_GO_ON when the test could not start).
int abr_run(bool new_file);

// The list entry the next tests run (null: single tests). With an entry, abr_run takes its points
// per sweep, sweeps per set and set pairs instead of `size`, `sweeps` and `sets`, the sets panel
// shows the entry's levels and number, no "out.abr" is made or renamed, and a test that averaged
// at least one pair appends its entry to the open BIN file (calib/bin_file.h). The caller keeps
// *entry valid while the tests run.
struct AbrListEntry {
    int32_t points;                      // N
    int32_t sweeps;                      // sweeps per set
    int32_t pairs;                       // set pairs P
    ListEntry entry;                     // the list entry (stored with the BIN entry)
};
void abr_set_list_entry(const AbrListEntry* entry);
// True when the last test asks the list run to end after it: the operator terminated it, the
// sound device was lost, the program is quitting, or the test could not start.
bool abr_list_end_asked();

// What the command line gives the tests: the -l list (a function that puts the next listed sweep
// file into Record_File and returns 1, or 0 at the end; null without -l) and -r (record with the
// test's dated name). With a list the sets are played back without waiting, and the end of the
// last file ends the test.
void abr_set_options(int (*next_sweep_file)(), bool record_with_name);

// What the last test left for the menus: its data name (the dated name, "Not Saved", or "" when
// nothing was stored) and whether its results are on the screen.
const char* abr_last_data_name();
bool abr_results_shown();

// The messages of a test that cannot start.
constexpr const char* kAbrSizeNotPowerOfTwo = "Sweep length (size) must be a power of two.";
constexpr const char* kAbrMaskerTooLong = "A masker needs a sweep of at most 4096 points.";
constexpr const char* kAbrSaveQuestion = "Save the file";
constexpr const char* kAbrTerminateQuestion = "Do you want to terminate this test?";
constexpr const char* kAbrAcceptQuestion = "Is this ABR waveform acceptable?";
constexpr const char* kAbrNotSaved = "Not Saved";


void abr_test_reset_for_test();
