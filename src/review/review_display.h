// review/review_display.h -- the review screen: the recording shown (review_recording) and its view
// (review_view), the loaders as the menus and batch mode call them (they read through
// review/recording.h, then draw), the waveform panel with its four traces, the patient, file,
// stop and quality lines, the latency tables and readout, the channel spectra and the batch peak
// report. The ABR test draws its traces and lines through the same functions.
#pragma once
#include <cstdint>

#include "calib/bin_file.h"
#include "review/recording.h"
#include "engine/summary.h"
#include "review/view.h"

Recording& review_recording();
ViewState& review_view();

// Makes r the recording on the screen and starts a fresh view of it (its marks, Xrange, Yrange).
void review_take(const Recording& r);

// Checks that `name` opens as an ABR token file. Unless quiet, a failure is told: "Can't open the
// file:" with the name, or the name with "is not a valid ABR token file." and "Press any key or
// mouse to continue.".
bool open_token(const char* name, bool quiet);

// The loaders: read the file, then show it. A file that cannot be read leaves the screen as it
// was (with the message). Each returns true when the file is on the screen.
bool open_abr(const char* name);
bool open_cal(const char* name);
bool bin_read(const char* name);          // the BIN file's list and its first entry
bool open_bin_entry(int k);               // entry k (1-based) of the BIN file read last
// Makes `name` the sweep file and the run mode play-back.
void open_swp(const char* name);
int  is_bin_file(const char* name);        // nonzero: starts with "KEDRO" and a NUL
int  bin_entries();                        // entries of the BIN file read last
// The BIN file read last: its name, its list type, the entry shown (1-based, 0 none) and entry k
// as it was read (null outside the list; the editor keeps its marks up to date).
const char* bin_file_name();
int  bin_list_type();
int  bin_shown_entry();
BinEntry* bin_entry(int k);

// True when the traces are drawn upside down: the Electrode Polarity and the Waveform Polarity
// settings differ (the one polarity rule of every screen that shows responses).
bool review_inverted();
// The main waveform panel (with_probe: the probe response and its spectrum first).
void draw_waveforms(bool with_probe);
void show_patient();
// The file information in the spectrum and status panels; status (may be null) follows it.
void show_file_info(const char* status);
void show_stop_lines();
void show_quality_lines();
// The three quality lines of the recording shown.
void quality_texts(char out[3][kSummaryLineMax]);
// Message panel row (from 1) -> the reference line of its text.
int message_row_y(int row);

// The latency table header (five waves: I..V, else V and V').
void latency_header(bool five);
// t0 and S, and the latency rows of channels A and B.
void latency_lines();
// The five-line readout of the test and the BIN editor; latencies in ms, values in volts.
void latency_readout(double cursor_ms, double cursor_value, double v_ms, double v_value,
                     double vp_ms, double vp_value, double t0_ms, int list_type);
// Spectra of the selected channel's sum and difference in the spectrum panel.
void channel_spectra();
// The report batch mode writes for each valid file with -b (after the file is shown).
void batch_peak_report(const char* name);

// One event for the review screen: view_key, then what it asks to be redrawn. Returns the
// ViewAction bits (VIEW_END when the operator left).
int review_key(int event);
// The panels' geometry for view_key.
ViewGeometry review_geometry();
// The cursor line over the waveform panel at the cursor's point, drawn with XOR (twice removes it).
void draw_cursor_line();

void review_reset_for_test();
