// engine/abr_feed.h -- what the ABR test and the offline tool share on the way from a sweep file or
// the adapter to abr_take_set: the working parameters of a play-back (the settings with the
// recording's own N, s, rate, single point, channels, A/D scale and gain), whether the zero-phase
// filter is on, and one set's preparation (the copy before the filter that the single-point values
// come from, then the filter). Both roads call these, so a re-averaged file gives the sums of the
// live run bit for bit. Nothing here draws, asks or keeps state.
#pragma once
#include <cstdint>

#include "engine/abr_core.h"
#include "files/sweep_file.h"

struct Settings;

enum AbrPlaybackFault : int {
    ABR_PLAY_OK = 0,
    ABR_PLAY_NOT_VALID = 1,      // N not a power of two or above the working stores
    ABR_PLAY_NO_FSP = 2,         // single-point weighting asked of a version-0 file
    ABR_PLAY_NO_TEST = 3,        // the context leaves no test to run (abr_context_check)
};

// The context of a play-back of a recording with header h under the settings s (weighting,
// rejection, limit, window, measures, thresholds, stop rule from s; the rest from the file; a file
// of versions 0-4 that asks for it plays with rejection NONE). ABR_PLAY_OK, or the fault.
int abr_playback_context(const Settings& s, const SwpHeader& h, AbrContext* ctx);

// True when the test runs the zero-phase filter: Filter on with F1 or F2 set, and neither measure
// Fsp (the filter is then left off).
bool abr_filter_wanted(const Settings& s, const AbrContext& ctx);

// The header of a sweep file recorded by a test with context ctx under the settings s: the test's
// geometry, single point and channels, the check level played, the amplifier gain choice and the
// signed A/D sensitivity (negative with DSP < 0).
SwpHeader abr_record_header(const Settings& s, const AbrContext& ctx, float check_level_db);

// One set from the adapter as the sweep file stores it: values (2N floats, A then B; `capacity`
// floats), the extremes block and the trace block (A's values, then B's). The single-point values
// are read at ctx.single_point.
SwpSet abr_record_set(const AbrContext& ctx, float* values, size_t capacity, const int16_t* extremes,
                      const int16_t* trace);

// Prepares one set of 2N values in place: copies them to raw (2N floats, the caller's) and, with
// filter, runs the zero-phase filter with the band F1..F2 of s over each channel. The result
// points at values, raw, extremes and trace.
AbrSet abr_prepare_set(const Settings& s, const AbrContext& ctx, bool filter, float* values,
                       float* raw, const int16_t* extremes, const int16_t* trace, int summed);
