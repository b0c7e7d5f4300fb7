// review/editors.h -- the recording editors of the Edit menu and the parameter list of a BIN file:
// the operator moves through a stored recording with the keys of the waveform view, sets the
// latency marks, filters the traces, looks at the stop-point averages, and saves the marks back
// into the file he is editing (an ABR file's run summary, a BIN entry's marks) after being asked.
// The editors work on the recording of the review screen (review/review_display.h); nothing is
// kept between calls but the hook that rewrites the data file after a BIN entry's marks changed.
//
// The nanovolt and volt values use the amplifier gain in force (the EP Amp setting): ABR files
// keep the gain only as nearest(10 * gain / 1000), too coarse for a value.
#pragma once

// "S&elect Param": the entries of the BIN file read last, ten rows at a time; Enter or a click on
// a row shows that entry. Returns the entry chosen (1-based), 0 when none was.
int  param_list_choose();
void param_list();

// "Edit" on an ABR file: `name` is the current data name ("Not Saved": out.abr is edited and
// nothing is saved).
void edit_abr(const char* name);
// "Edit BIN" on a BIN file.
void edit_bin(const char* name);

// Called after a BIN entry's marks were saved, so the data file lists them too (null: nothing).
void editors_set_dat_writer(void (*write_dat)());

// The amplitude row of the ABR editor (cursor time, the four sub-averages in nV at the electrodes,
// the probe response / 1000), as written on message row 8.
void editor_amplitude_text(char* out, int cap);

void editors_reset_for_test();
