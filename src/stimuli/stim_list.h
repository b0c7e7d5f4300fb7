// stimuli/stim_list.h -- stimulus lists: the text file that makes a list run a series of ABR tests
// (clicks at several levels, tone bursts with a continuous or ramped masker), its entries in file
// order, the directives that change the run (list type, masker ramp, window and phase of the
// signal, sweeps per set, points per sweep), and each entry's stimulus parameters. Reading and
// applying a list never draws or asks; the list run that uses them is abr/abr_list.h.
//
// A list file: lines beginning with ";" are directives, "; key = value" (keys case-insensitive);
// other lines are entries of the current list type, numbers separated by blanks (the last one the
// sweeps, an integer):
//   type 0  level duration sweeps                                    (click; no masker)
//   type 1  freqA levelA durA freqB levelB sweeps                     (burst; continuous masker)
//   type 2  freqA levelA durA onsetA freqB levelB durB sweeps         (burst; ramped masker)
// Lines are read up to 400 characters; an entry line shorter than its type's minimum (7, 13, 17
// characters once trailing blanks and control characters are gone) is skipped, as are all entry
// lines while the list type is not 0, 1 or 2.
//
// Sweeps_per_Set sets the sweeps per set only; the points per sweep come from Size (or the `size`
// setting). docs/stimulus-lists.md says why.
#pragma once
#include <cstdint>
#include <vector>

#include "signal/geometry.h"
#include "stimuli/synthesis.h"

constexpr int kStimListLineMax = 400;              // characters of a list line that are read
constexpr const char* kListNotFound = "Stimlulus list file not found!";

// One entry: the parameter set of one test (the first 30 bytes of a BIN entry hold it).
struct ListEntry {
    float frequency[2];                        // Hz, stimulus A and B
    float level[2];                            // dB SPL
    float duration[2];                         // ms
    float onset_a;                             // ms, start of the tone burst
    int16_t sweeps;                            // sweeps wanted
    int16_t param_number;                      // 1-based position in the list
};

// A list as read: the entries and what the directives set (0 or -1: not set).
struct StimList {
    int type = 0;                              // list type of the entry lines that follow
    int items = 0;                             // entries (the count read, once the file is read)
    int repeat = 0;                            // "repeat" above 0; kept, no other effect
    float masker_ramp = 0.0f;                  // ms, ramp of every entry's masker
    int window_a = -1;                         // Window_Type: 0 Square, 1 Blackman; -1 not set
    bool phase_set = false;                    // Signal_Phase given
    float phase_a = 0.0f;                      // degrees
    int sweeps_per_set = 0;                    // Sweeps_per_Set above 0, else 0
    int size = 0;                              // Size above 0, else 0
    std::vector<ListEntry> entries;
};

// Stimulus type codes (A, B) a list type plays: 0 click and none, 1 burst and continuous tone,
// 2 burst and ramped tone. Returns false for any other list type.
bool list_type_codes(int list_type, int16_t codes[2]);

// One line of a list file (without its line feed): a directive, or an entry appended when its
// type and length make one.
void list_parse_line(const char* line, StimList* l);
// The whole file at path into *l (emptied first). Returns 0, or -1 with errno set when it cannot
// be opened: as open_text_file (not a regular file, larger than 1 MiB ...).
int list_parse_file(const char* path, StimList* l);

// Set pairs that give at least `sweeps` sweeps at sweeps_per_set per set: ceil(sweeps / (2 s)).
int list_set_pairs(int sweeps, int sweeps_per_set);

// The entry's stimulus parameters into p: frequencies moved to a whole number of cycles in
// g.points points at g.rate_hz, levels, durations, onset of A, the list's masker ramp for B, and
// the list's window and phase of A when it sets them. Attenuations are not touched.
void list_entry_params(const ListEntry& e, const StimList& l, const SweepGeometry& g,
                       StimulusParams* p);

// The entry in force for the next test: list_entry_params into g_stim, attenuations from the
// levels (stim_level_atten), check level := level A, test attenuations := the two attenuations,
// then stim_load(g).
void list_apply(const ListEntry& e, const StimList& l, const SweepGeometry& g);
