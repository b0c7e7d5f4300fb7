// calib/chirp_cal.h -- the in-the-ear calibration: a flat-spectrum chirp is played on each output
// channel in turn, the probe microphone's summed responses are collected pair by pair, and the
// transfer from each output to the microphone (input counts per output count, bin by bin) is
// computed. When the operator accepts the result, the two transfer tables are handed to the
// stimuli (stim_set_in_ear), which then turn tone levels in dB SPL into attenuations, and "out.cal"
// is written with the two responses. A rejected or aborted calibration changes nothing that was
// in force before.
//
// This module owns the pending and the installed transfer tables, the two summed responses of the
// calibration in progress and the artifact-limit state of the acquisition loop. The accumulators
// and the recording storage are the working stores (acquisition/buffers.h).
#pragma once
#include <cstdint>

#include "signal/geometry.h"

// ---- pure parts --------------------------------------------------------------------------------

// The transfer magnitude of one output channel: table[k] = response[k] / (chirp[k] * gain) for
// k < bins, where response holds the microphone's magnitudes (input counts), chirp the magnitudes
// of the full-scale chirp (output counts) and gain the linear factor by which the played chirp lay
// below full scale. A bin without chirp energy, or a gain that is not positive, gives 0 (no
// measurement there). Returns bins, or 0 when bins is not positive or an array is missing.
int cal_transfer_table(const float* response, const float* chirp, int bins, double gain,
                       float* table);

// What one input event does during the calibration's acquisition.
enum CalEventAction : int {
    CAL_EVENT_OTHER = 0,     // not the loop's own: handed to the artifact-limit keys
    CAL_EVENT_ABORT,         // Esc, ^C, a click on the status panel's second text row
    CAL_EVENT_FINISH,        // a click on the status panel's first text row: keep the pairs done
    CAL_EVENT_IGNORE,        // a click anywhere else
};
// Classifies `event`; for a left click (x, y) is where the mouse is. The status panel's text rows
// are those of the check-fit lines: row r (1, 2) spans panel top + r * row_height up to the next
// row, between the panel's left and right edges.
CalEventAction cal_event_action(int event, int x, int y, int panel_left, int panel_top,
                                int panel_right, int row_height);

// ---- the calibration ------------------------------------------------------------------------------

// Measures both output channels with the chirp for geometry g (the test's points per sweep, a
// power of two; g.sweeps = cal_swps), asks "Accept the Check Fit and Calibration ?" and, on yes,
// installs both transfer tables for the stimuli and writes "out.cal". Returns true when accepted.
// An abort (Esc, ^C, the second status row, a lost sound device, or the first status row before
// one whole pair) tells the operator "Calibration has been aborted" and returns false; so does a
// no. Either way the tables in force before stay in force and the calibration file name is empty.
bool chirp_calibrate(const SweepGeometry& g);

// Measures output channel c (0 or 1): the chirp on c, silence on the other, both at cal_atten;
// collects the pairs, plots the summed response and its spectrum and computes the channel's
// pending transfer table. Returns false when acquisition was aborted or no pair was completed.
bool calibrate_channel(int c, const SweepGeometry& g);

// Collects transfer pairs of the microphone input into the two accumulators until `pairs` pairs are
// done, the operator ends or aborts, or the sound device is lost. Returns the number of transfers,
// or its bitwise complement (negative) after an abort; *pairs_done receives the pairs completed.
int cal_acquire(const SweepGeometry& g, int pairs, int* pairs_done);

// The pending transfer table of channel c from the response magnitudes of the last spectrum that
// calibrate_channel computed and the full-scale chirp in the reference buffer; gain as in
// cal_transfer_table. Covers the g.points / 2 meaningful bins.
void cal_transfer(int c, const SweepGeometry& g, double gain);

// "out.cal" while a calibration is pending or accepted, "" after an abort or a no.
const char* cal_file_name();
// The pending (not yet accepted) table of channel c (0 or 1) and its length; null before any.
const float* cal_pending_table(int c, int32_t* bins);

// Called after every transfer cal_acquire takes, with the transfers and pairs counted so far, so
// that a test can act at a known point of the acquisition (null: none).
using CalTransferObserver = void (*)(int transfers, int pairs);
void chirp_cal_set_observer_for_test(CalTransferObserver observer);
void chirp_cal_reset_for_test();   // no tables pending or installed (the stimuli's cleared too)
