// engine/abr_feed.cpp -- the play-back context and the set preparation shared by the test and the
// offline tool (see abr_feed.h).
#include "engine/abr_feed.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "config/amp_gain.h"
#include "config/settings.h"
#include "engine/artifact_check.h"
#include "signal/filter.h"

namespace {

// Clearing the lowest set bit leaves zero only for a single bit. For example, 256 & 255 = 0 but
// 384 & 383 = 256. The test n > 0 rules out 0 and negative counts.
bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

int abr_playback_context(const Settings& s, const SwpHeader& h, AbrContext* ctx) {
    if (!power_of_two(h.points)) return ABR_PLAY_NOT_VALID;
    const bool single_point_weights = s.Wt_Av.index == ABR_WT_SPVAR || s.Wt_Av.index == ABR_WT_SPRMS;
    // A recording without single-point values cannot feed the SPVAR or SPRMS weights. It is
    // refused before any context is built.
    if (!swp_has_single_point(h) && single_point_weights) return ABR_PLAY_NO_FSP;
    if (h.points > GEOMETRY_MAX_POINTS) return ABR_PLAY_NOT_VALID;
    // The settings supply the window, the measures, the thresholds and the stop rule. The lines
    // after this one then overwrite them with what the recording fixed.
    AbrContext c = abr_context_from_settings(s, swp_geometry(h));
    c.channel_mask = h.channels;
    c.single_point = h.single_point;
    // The header keeps the A/D sensitivity signed (abr_record_header negates it when DSP < 0), but
    // the context keeps only its magnitude.
    c.ad_sensitivity = std::fabs(h.ad_sensitivity);
    // T is recomputed from the settings' limit with this recording's A/D scale, so the same limit
    // maps to the counts of this file.
    c.threshold = artifact_threshold_counts(s.limit, c.ad_sensitivity);
    // The recording's own gain; a gain index that names no choice keeps the settings' gain.
    const MenuChoice& agn = s.EPA_AGN;
    if (h.gain_index >= 0 && h.gain_index < 8 && agn.choices[h.gain_index])
        c.amp_gain = settings_amp_gain(s, h.gain_index);
    if (h.no_rejection) c.reject_mode = REJECT_NONE;
    // abr_context_check also brings the window and sp into range. On failure *ctx is left
    // untouched, because the copy c is discarded.
    if (abr_context_check(&c) != 0) return ABR_PLAY_NO_TEST;
    *ctx = c;
    return ABR_PLAY_OK;
}

SwpHeader abr_record_header(const Settings& s, const AbrContext& ctx, float check_level_db) {
    SwpHeader h{};
    h.check_level = check_level_db;
    h.single_point = ctx.single_point;
    h.points = ctx.geometry.points;
    h.sweeps = ctx.geometry.sweeps;
    h.rate_hz = ctx.geometry.rate_hz;
    h.channels = ctx.channel_mask;
    h.gain_index = s.EPA_AGN.index;
    h.ad_sensitivity = s.AD_sensitivity * (s.DSP < 0 ? -1.0f : 1.0f);
    return h;
}

SwpSet abr_record_set(const AbrContext& ctx, float* values, size_t capacity, const int16_t* extremes,
                      const int16_t* trace) {
    const int32_t n = ctx.geometry.points;
    SwpSet rec{};
    rec.sums = values;
    rec.capacity = capacity;
    std::copy(extremes, extremes + 4, rec.extremes);
    // The single-point values are read from the values as given, at sp in channel A and at N + sp
    // in channel B.
    rec.single_point[0] = values[ctx.single_point];
    rec.single_point[1] = values[n + ctx.single_point];
    // Each channel's trace block is kSwpTraceMax values; B's starts right after A's in the source.
    for (int ch = 0; ch < 2; ch++)
        std::copy(trace + ch * kSwpTraceMax, trace + (ch + 1) * kSwpTraceMax, rec.trace[ch]);
    return rec;
}

bool abr_filter_wanted(const Settings& s, const AbrContext& ctx) {
    const bool fsp = ctx.pqm == QM_FSP || ctx.aqm == QM_FSP;
    // The filter runs only when Filter is set to index 1 and at least one corner is set, and it is
    // off whenever either measure is Fsp.
    return s.Filter.index == 1 && (s.F1 > 0 || s.F2 > 0) && !fsp;
}

AbrSet abr_prepare_set(const Settings& s, const AbrContext& ctx, bool filter, float* values,
                       float* raw, const int16_t* extremes, const int16_t* trace, int summed) {
    const int32_t n = ctx.geometry.points;
    // The copy is taken before zpf runs, so raw keeps the unfiltered set that the single-point
    // values come from.
    std::copy(values, values + 2 * size_t(n), raw);
    if (filter) {
        // A corner is given as a fraction of the sample rate, e.g. F1 = 100 Hz at 20000 Hz gives
        // 0.005. An unset corner (0 or below) is passed as 0.
        const double lo = s.F1 > 0 ? s.F1 / ctx.geometry.rate_hz : 0.0;
        const double hi = s.F2 > 0 ? s.F2 / ctx.geometry.rate_hz : 0.0;
        // The two channels are filtered separately: A occupies values[0..N-1] and B
        // values[N..2N-1].
        zpf(values, n, lo, hi);
        zpf(values + n, n, lo, hi);
    }
    AbrSet set{};
    set.values = values;
    set.raw = raw;
    set.extremes = extremes;
    set.trace = trace;
    set.summed = summed;
    return set;
}
