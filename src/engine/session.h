// engine/session.h -- one ABR test from its beginning to its stored file, whichever road its sets
// come by: the live test on the adapter, the play-back of sweep files and `kedrotool reaverage`
// all run it through these calls, so the filter rule, the stop point and the finish sequence
// exist once. A session begins with the settings snapshot and the geometry (or a sweep file's
// header), takes one set at a time, records the stop-point averages when a rule makes them due
// and ends with the sums divided and the file written. The caller owns the session, its stores
// and the texts AbrFileInfo points at; it draws, asks and names the files. Nothing here draws,
// asks, waits, reads a clock or writes the settings.
#pragma once
#include <cstdint>

#include "engine/abr_core.h"
#include "engine/abr_feed.h"
#include "engine/abr_file.h"
#include "files/sweep_file.h"

struct Settings;

struct AbrSession {
    AbrContext ctx;              // the working parameters, fixed when the session begins
    AbrState st;
    bool filter;                 // the zero-phase filter runs on every set
    bool filter_refused;         // the filter was asked for, but a measure is Fsp: it stays off
    TokenFile* tf;               // the recording file; null when nothing is stored
    AbrFileInfo info;            // what the file needs besides context and state
    float* raw;                  // 2N floats of the caller's: a set as it was before the filter
    float* stop_point[4];        // N floats each of the caller's: the stop-point averages
};

// The working parameters of a test at geometry g under the settings s; pairs > 0 replaces the
// `sets` setting (a list entry's own). ABR_PLAY_OK, or ABR_PLAY_NO_TEST when the context leaves
// no test to run. The rest of the session is cleared.
int abr_session_begin(AbrSession* ses, const Settings& s, const SweepGeometry& g, int32_t pairs);
// The same for the play-back of a recording with header h (abr_playback_context); ABR_PLAY_OK or
// the fault (AbrPlaybackFault).
int abr_session_begin_playback(AbrSession* ses, const Settings& s, const SwpHeader& h, int32_t pairs);

// Starts the state in the caller's stores and decides the filter from s (abr_filter_wanted; a
// filter that Fsp turns off is flagged in filter_refused for the caller to tell). raw and
// stop_point are the caller's work areas (see AbrSession).
void abr_session_start(AbrSession* ses, const Settings& s, const AbrStores& stores, float* raw,
                       float* const stop_point[4]);

enum AbrSessionFile : int {
    ABR_FILE_OK = 0,
    ABR_FILE_NOT_CREATED = -1,   // no file could be created beside `name`: nothing will be stored
    ABR_FILE_NOT_BEGUN = -2,     // its skeleton could not be written: the file is gone again
};
// The test's recording file beside `name` (abr_file_create) with its skeleton and the probe
// response (N floats) as record 1; ses->info must be filled. ABR_FILE_OK or the fault.
int abr_session_open_file(AbrSession* ses, const char* name, const float* probe);
// The same on a token file the caller created (a file of its own choosing, such as a private
// temporary it moves into place itself); the session owns tf from here on. A null tf is
// ABR_FILE_NOT_CREATED.
int abr_session_attach_file(AbrSession* ses, TokenFile* tf, const float* probe);

// One set (2N values, A then B) through the filter and the pair computation (abr_prepare_set,
// abr_take_set). values are filtered in place; extremes and trace may be null; summed <= 0
// means s; damaged: lost in part to a dropout. elapsed_ms: since the test started.
AbrSetResult abr_session_take(AbrSession* ses, const Settings& s, float* values,
                              const int16_t* extremes, const int16_t* trace, int summed,
                              bool damaged, int32_t elapsed_ms);

// After every set and key: the stop reason now (QmStopReason) into *reason, and the stop-point
// averages (not with Make_Template) the first time a rule makes them due, stored into the file
// when there is one. Returns 0, or -1 when that store failed (errno set; the file is left to the
// caller, who decides whether the test goes on).
int abr_session_check(AbrSession* ses, int* reason);

// The end of the averaging: with no pair averaged the file is discarded (nothing of the test is
// stored) and 0 returned; otherwise the sums are divided by the weights (abr_finish_sums) and the
// pairs k returned.
int32_t abr_session_end(AbrSession* ses);

// The three texts of the run summary: the date, "2k/n p%" and "s swp/set".
struct AbrSessionTexts {
    char date[17];
    char summary[17];
    char per_set[17];
};
AbrSessionTexts abr_session_texts(const AbrSession& ses);

// After abr_session_end: writes the end of the file with the texts and the duration and moves it
// to final_name, replacing what is there. 0 (also when there is no file); -1 when it could not be
// written completely (the file is discarded); -2 when it could not take its name. The session's
// file is null afterwards either way.
int abr_session_store(AbrSession* ses, int32_t duration_ms, const AbrSessionTexts& t,
                      const char* final_name);
// The same without the move, for a caller that moves the file itself: writes the end of the
// file, syncs and closes it under the name it has. 0 (also when there is no file), or -1 when it
// could not be written completely (the file is discarded). The session's file is null afterwards.
int abr_session_close_file(AbrSession* ses, int32_t duration_ms, const AbrSessionTexts& t);
