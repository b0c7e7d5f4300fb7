// abr/abr_list.h -- the list run of the "&ABR" entry: the stimulus list named by the `List`
// setting (a name with "*" or "?" is chosen in the file chooser) is read, the BIN file's name and,
// for tonal lists under the In-the-Ear calibration, the chirp calibration are prepared, one ABR test
// runs per entry into "out.bin", and the operator decides whether the BIN and CAL files are saved.
// The list file's format and each entry's stimulus parameters are stimuli/stim_list.h. This module
// owns the list read last and the chooser hook.
#pragma once
#include <cstddef>

#include "stimuli/stim_list.h"

// The file chooser for a list name with wildcards: shows the files matching `pattern` and puts the
// chosen path into name (cap bytes). Returns true when a file was chosen. The program installs it
// (the chooser lives on a higher floor); without one a wildcard name reads no list.
using ListChooser = bool (*)(const char* pattern, char* name, size_t cap);
void abr_list_set_chooser(ListChooser chooser);

// Reads the list of the `List` setting. Returns true when a list was read (even an empty one),
// false when there is none: `List` empty, no file chosen, or the file not found (the operator is
// told "Stimlulus list file not found!"). The stimulus type codes are left as they were when no
// list is read.
bool list_read();
// After list_read: checks that the BIN file can be named, makes the chirp calibration for a tonal
// list under the In-the-Ear calibration (" Calibration was rejected." when it is not accepted) and
// sets the stimulus type codes of the list type. Returns false when the list must not run.
bool list_prepare();
// Forgets the list read last.
void list_clear();

// The list part of the "&ABR" action after the check fit. Returns false when no list was read (the
// caller runs a single test). Otherwise runs the list: one test per entry appended to "out.bin",
// which is completed with the entries appended; then "Save the BIN and CAL files?" and the BIN file
// on the review screen with its parameter list.
bool abr_list_run();

// The list read last (empty after list_clear).
const StimList& abr_list();

void abr_list_reset_for_test();
