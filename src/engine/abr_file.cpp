// engine/abr_file.cpp -- the ABR test's token file (see abr_file.h).
#include "engine/abr_file.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/paths.h"
#include "files/safe_file.h"
#include "signal/levels.h"

namespace {

// The per-record info shared by every stored record. Only the sweep count differs: s for the
// probe, the stop-point Z for records 7-10, and the final Z at the end.
TfRecordInfo record_info(const AbrContext& ctx, const AbrFileInfo& info, int sweeps) {
    TfRecordInfo r{};
    r.sweeps = sweeps;
    r.atten1_db = info.atten_db[0];
    r.atten2_db = info.atten_db[1];
    r.label = info.label;
    r.comment = info.patient ? info.patient->comment : nullptr;
    r.window_start = ctx.window_start;
    r.window_end = ctx.window_end;
    r.threshold = ctx.threshold;
    r.ad_sensitivity = std::fabs(ctx.ad_sensitivity);
    // The sign is reduced to -1 or +1, while the sensitivity itself is stored as a magnitude.
    r.ad_sign = info.ad_sign < 0 ? -1 : 1;
    r.mp_sensitivity = ctx.mp_sensitivity;
    return r;
}

// A waveform as record r; the tail of the record's last block is zero.
int store_floats(TokenFile* tf, const float* x, int r, const TfRecordInfo& info) {
    return tf_store_waveform(tf, x, r, info) < 0 ? -1 : 0;
}

// 16-bit values (a part of the quality histories) as record r, stored as they are.
int store_words(TokenFile* tf, const int16_t* v, int r, const TfRecordInfo& info) {
    const int n = tf->params.npts;
    // The buffer holds whole records of 256 words, so the words after the n values stay zero.
    std::vector<int16_t> block(size_t(tf_blocks_per_record(n)) * 256, 0);
    std::copy(v, v + n, block.begin());
    int32_t peak = 0;
    // The widening to int32 lets abs(-32768) = 32768 be taken without overflow.
    for (int i = 0; i < n; i++) peak = std::max<int32_t>(peak, std::abs(int32_t(v[i])));
    return tf_store_converted(tf, block.data(), peak, r, info) < 0 ? -1 : 0;
}

void put_events(const QmState& q, TfSummary* s) {
    // Only the first min(kTfEvents, QM_EVENT_SLOTS) events are copied; QM_EV_DEVICE_LOST lives
    // only in the mask.
    for (int k = 0; k < kTfEvents && k < QM_EVENT_SLOTS; k++) {
        const QmEventRecord& e = q.events[k];
        TfEvent& t = s->events[k];
        t.time_ms = e.time_ms;
        t.sets_averaged = e.sets_averaged;
        t.sets_acquired = e.sets_acquired;
        t.alt_a = e.alt[0];
        t.alt_b = e.alt[1];
        t.prim_a = e.prim[0];
        t.prim_b = e.prim[1];
    }
}

}  // namespace

TokenFile* abr_file_create(const char* name) {
    TokenFile* tf = nullptr;
    // Two tries at most. The descriptor is closed because tf_create reopens the file by name, and
    // the temporary is unlinked when tf_create fails, so a failed try leaves no file behind.
    for (int attempt = 0; attempt < 2 && !tf; attempt++) {
        char tmp[kPathMax];
        const int fd = safe_temp_file(name, tmp, sizeof tmp);
        if (fd < 0) continue;
        close(fd);
        tf = tf_create(tmp);
        if (!tf) unlink(tmp);
    }
    if (tf) std::snprintf(tf->header.type, sizeof tf->header.type, "ABR");
    return tf;
}

int abr_file_commit(TokenFile* tf, const char* final_name, bool replace) {
    if (!tf) return -1;
    char tmp[kPathMax];
    // The name is copied first because tf is not used after tf_close.
    std::snprintf(tmp, sizeof tmp, "%s", tf->name);
    const bool synced = tf_sync(tf) == 0;
    // A failed sync or close removes the temporary and returns -1. The close is still attempted
    // when the sync failed.
    if (tf_close(tf) != 0 || !synced) {
        unlink(tmp);
        return -1;
    }
    const int rc = replace ? rename_replace(tmp, final_name) : rename_no_replace(tmp, final_name);
    return rc == 0 ? 0 : -1;
}

int abr_file_move(const char* from, const char* to) { return rename_no_replace(from, to); }

void abr_file_discard(TokenFile* tf) {
    if (!tf) return;
    char tmp[kPathMax];
    std::snprintf(tmp, sizeof tmp, "%s", tf->name);
    // The close result is ignored, since the file is removed either way.
    tf_close(tf);
    unlink(tmp);
}

int abr_file_begin(TokenFile* tf, const AbrContext& ctx, const float* probe, const AbrFileInfo& info) {
    if (!tf) return -1;
    TfHeader& h = tf->header;
    h.rate_exp = 1;
    // The rate is stored as a mantissa of rate_hz / 10 with exponent 1, e.g. 20000 Hz gives 2000;
    // the units digit is dropped and the value saturates at 32767.
    h.rate_mant = abr_sat16(ctx.geometry.rate_hz / 10);
    h.channels = int16_t(ctx.channel_mask & 3);
    h.wt_av = int16_t(ctx.weighting);
    h.pqm = int16_t(ctx.pqm);
    h.aqm = int16_t(ctx.aqm);
    h.amp_gain1 = kTfAmpFirstStageGain;
    // The second stage is the total gain divided by the fixed first-stage gain, in tenths, rounded
    // to nearest.
    h.amp_gain2 = abr_sat16(std::lround(10.0 * info.amp_gain / kTfAmpFirstStageGain));
    // 3 with Make_Template, matching the three history parts abr_file_finish stores, else 1.
    h.averages_kept = ctx.make_template ? 3 : 1;
    h.played_back = info.played_back ? 1 : 0;
    TfParams& p = tf->params;
    p.nrec = kAbrRecords;
    p.npts = abr_sat16(ctx.geometry.points);
    p.current = 0;
    if (info.patient) p.patient = *info.patient;
    p.target = info.target_db;
    p.stop_flag = 0;
    // If tinit fails, the function returns before the probe is stored.
    if (tinit(tf) != 0) return -1;
    return store_floats(tf, probe, 1, record_info(ctx, info, ctx.geometry.sweeps));
}

int abr_file_stop_point(TokenFile* tf, const AbrContext& ctx, const AbrState& st,
                        const float* const averages[4], const AbrFileInfo& info) {
    if (!tf) return -1;
    const TfRecordInfo ri = record_info(ctx, info, st.qm.stop_point_pairs);
    int rc = 0;
    for (int k = 0; k < 4; k++)
        if (averages[k] && store_floats(tf, averages[k], 7 + k, ri) != 0) rc = -1;
    tf->params.stop_flag = int16_t(st.qm.stop_point_flag);
    tf->header.stop_pairs = abr_sat16(st.qm.stop_point_pairs);
    // The parameter block and header are rewritten on each call, so the file holds the latest stop
    // point.
    if (tf_write_params(tf) != 0 || tf_write_header(tf) != 0) rc = -1;
    return rc;
}

void abr_accepted_texts(int32_t pairs, int32_t acquired, int32_t sweeps, char summary[17],
                        char per_set[17]) {
    // 2 * pairs sets out of acquired as a percentage, e.g. 150 pairs of 400 sets gives "300/400
    // 75%". With no sets acquired it gives 0%.
    const double pct = acquired > 0 ? 200.0 * pairs / acquired : 0.0;
    // The counters are at most 16 bits wide (pairs up to 32000): the texts fit their fields.
    std::snprintf(summary, 17, "%d/%d %.0f%%", 2 * pairs, acquired, pct);
    std::snprintf(per_set, 17, "%d swp/set", sweeps);
}

int abr_file_finish(TokenFile* tf, const AbrContext& ctx, const AbrState& st,
                    const AbrFileInfo& info, int32_t duration_ms, const char* date_text,
                    const char* sweep_summary, const char* sweeps_text) {
    if (!tf) return -1;
    const int32_t n = ctx.geometry.points;
    // Called after abr_finish_sums, so the sums are already scaled to k pairs.
    const int32_t k = st.Z;
    const TfRecordInfo ri = record_info(ctx, info, k);
    int rc = 0;
    // The order fixes records 2-5: A sum 1, A sum 2, B sum 1, B sum 2.
    const float* sums[4] = {st.store.sum1[ABR_CH_A], st.store.sum2[ABR_CH_A], st.store.sum1[ABR_CH_B],
                            st.store.sum2[ABR_CH_B]};
    for (int r = 0; r < 4; r++)
        if (store_floats(tf, sums[r], 2 + r, ri) != 0) rc = -1;
    const int parts = ctx.make_template ? 3 : 1;
    for (int part = 0; part < parts && st.store.history; part++) {
        // Stores stop at the first part that does not fit, e.g. N = 256 with 600 words stores
        // parts 0 and 1 (512 words) and skips part 2 (768).
        if (size_t(part + 1) * size_t(n) > st.store.history_words) break;
        if (store_words(tf, st.store.history + size_t(part) * size_t(n), 6 + part, ri) != 0) rc = -1;
    }
    if (ctx.make_template) {
        // Channel A when bit 0 is set, else B.
        const int c = (ctx.channel_mask & 1) ? ABR_CH_A : ABR_CH_B;
        std::vector<float> half_sum(static_cast<size_t>(n)), half_diff(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; i++) {
            half_sum[size_t(i)] = (st.store.sum1[c][i] + st.store.sum2[c][i]) / 2;
            half_diff[size_t(i)] = (st.store.sum1[c][i] - st.store.sum2[c][i]) / 2;
        }
        if (store_floats(tf, half_sum.data(), 9, ri) != 0 || store_floats(tf, half_diff.data(), 10, ri) != 0)
            rc = -1;
    }

    TfParams& p = tf->params;
    p.duration_s = abr_seconds16(duration_ms);
    p.limit = info.limit_mv;
    // A null text is written as an empty string; snprintf cuts longer texts to the field.
    std::snprintf(p.date, sizeof p.date, "%s", date_text ? date_text : "");
    std::snprintf(p.sweep_summary, sizeof p.sweep_summary, "%s", sweep_summary ? sweep_summary : "");
    std::snprintf(p.sweeps_text, sizeof p.sweeps_text, "%s", sweeps_text ? sweeps_text : "");
    p.stop_flag = int16_t(st.qm.stop_point_flag);

    TfHeader& h = tf->header;
    h.qm_points = abr_sat16(st.qm.points_used);
    h.stop_pairs = abr_sat16(st.qm.stop_point_pairs);
    h.end_pairs = abr_sat16(k);
    h.restarts = abr_sat16(st.restarts);
    TfSummary& s = h.summary;
    // Truncation is toward zero: 35.7 gives 35 and -2.5 gives -2.
    s.check_level = abr_sat16(std::trunc(double(info.check_level_db)));
    s.event_mask = int16_t(st.qm.event_mask);
    s.window_start = abr_sat16(ctx.window_start);
    s.window_end = abr_sat16(ctx.window_end);
    s.single_point = abr_sat16(ctx.single_point);
    s.min_sets = abr_sat16(ctx.min_sets);
    // Without marks, every mark field is zero.
    for (int i = 0; i < kTfMarks; i++) s.marks[i] = info.marks ? info.marks[i] : int16_t(0);
    s.repr1 = ctx.repr1;
    s.repr2 = ctx.repr2;
    s.vr1 = ctx.vr1;
    s.vr2 = ctx.vr2;
    put_events(st.qm, &s);
    s.weight_sum_a = st.W[ABR_CH_A];
    s.weight_sum_b = st.W[ABR_CH_B];
    // The double sums are narrowed to float, and only channel A's are kept.
    s.noise_acc1 = float(st.qm.gsum[ABR_CH_A]);
    s.noise_acc2 = float(st.qm.gsq[ABR_CH_A]);
    s.check_fit_ms = info.check_fit_ms;
    // The four slots hold NspA, NspB, NmnA, NmnB in that order.
    s.residual_noise[0] = st.qm.nsp[ABR_CH_A];
    s.residual_noise[1] = st.qm.nsp[ABR_CH_B];
    s.residual_noise[2] = st.qm.nmn[ABR_CH_A];
    s.residual_noise[3] = st.qm.nmn[ABR_CH_B];
    // The blocks are written even after an earlier store failed; rc reports any failure.
    if (tf_write_params(tf) != 0 || tf_write_header(tf) != 0) rc = -1;
    return rc;
}
