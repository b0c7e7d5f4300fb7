// engine/session.cpp -- one ABR test from its beginning to its stored file (see session.h).
#include "engine/session.h"

#include <cstdio>

#include "config/settings.h"
#include "engine/quality.h"
#include "files/naming.h"

namespace {

// Resets every field, so the file, store and work-area pointers are null, and keeps only the
// context. It runs only after the context passed its check.
void clear(AbrSession* ses, const AbrContext& ctx) {
    *ses = AbrSession{};
    ses->ctx = ctx;
}

}  // namespace

int abr_session_begin(AbrSession* ses, const Settings& s, const SweepGeometry& g, int32_t pairs) {
    AbrContext ctx = abr_context_from_settings(s, g);
    // The pair limit is replaced before the check, so the check sees the value the test will run
    // with.
    if (pairs > 0) ctx.max_pairs = pairs;
    if (abr_context_check(&ctx) != 0) return ABR_PLAY_NO_TEST;
    clear(ses, ctx);
    return ABR_PLAY_OK;
}

int abr_session_begin_playback(AbrSession* ses, const Settings& s, const SwpHeader& h, int32_t pairs) {
    AbrContext ctx{};
    const int fault = abr_playback_context(s, h, &ctx);
    // A playback fault returns before the session is touched.
    if (fault != ABR_PLAY_OK) return fault;
    if (pairs > 0) ctx.max_pairs = pairs;
    if (abr_context_check(&ctx) != 0) return ABR_PLAY_NO_TEST;
    clear(ses, ctx);
    return ABR_PLAY_OK;
}

void abr_session_start(AbrSession* ses, const Settings& s, const AbrStores& stores, float* raw,
                       float* const stop_point[4]) {
    ses->st.store = stores;
    // Must follow a successful begin: the reset works from the context, and begin's clear would
    // wipe the stores set here.
    abr_state_reset(ses->ctx, ses->st);
    ses->raw = raw;
    for (int k = 0; k < 4; k++) ses->stop_point[k] = stop_point[k];
    ses->filter = abr_filter_wanted(s, ses->ctx);
    // The filter counts as refused when its setting is on with a cutoff given but
    // abr_filter_wanted turned it down, so the caller can say why it is off.
    ses->filter_refused = !ses->filter && s.Filter.index == 1 && (s.F1 > 0 || s.F2 > 0);
}

int abr_session_open_file(AbrSession* ses, const char* name, const float* probe) {
    return abr_session_attach_file(ses, abr_file_create(name), probe);
}

int abr_session_attach_file(AbrSession* ses, TokenFile* tf, const float* probe) {
    ses->tf = tf;
    if (!ses->tf) return ABR_FILE_NOT_CREATED;
    // The type is set in the header before abr_file_begin receives the file.
    std::snprintf(tf->header.type, sizeof tf->header.type, "ABR");
    // A failed skeleton leaves the session without a file: it is discarded and the pointer nulled,
    // so later store and close calls return 0.
    if (abr_file_begin(ses->tf, ses->ctx, probe, ses->info) != 0) {
        abr_file_discard(ses->tf);
        ses->tf = nullptr;
        return ABR_FILE_NOT_BEGUN;
    }
    return ABR_FILE_OK;
}

AbrSetResult abr_session_take(AbrSession* ses, const Settings& s, float* values,
                              const int16_t* extremes, const int16_t* trace, int summed,
                              bool damaged, int32_t elapsed_ms) {
    AbrSet set = abr_prepare_set(s, ses->ctx, ses->filter, values, ses->raw, extremes, trace, summed);
    // The dropout flag is set on the prepared set, so abr_take_set sees it.
    set.damaged = damaged;
    return abr_take_set(ses->ctx, ses->st, set, elapsed_ms);
}

int abr_session_check(AbrSession* ses, int* reason) {
    *reason = stop_reason(ses->ctx, ses->st);
    if (ses->ctx.make_template || ses->st.qm.stop_point_flag != 0) return 0;
    // The averages are taken once; with no file they stay only in the caller's buffers.
    if (qm_stop_point(ses->ctx, ses->st, ses->stop_point) == 0 || !ses->tf) return 0;
    const float* averages[4] = {ses->stop_point[0], ses->stop_point[1], ses->stop_point[2],
                                ses->stop_point[3]};
    // On a failed write the file stays with the session for the caller to deal with.
    return abr_file_stop_point(ses->tf, ses->ctx, ses->st, averages, ses->info) == 0 ? 0 : -1;
}

int32_t abr_session_end(AbrSession* ses) {
    // A test that averaged no pair stores nothing, so its file is dropped here.
    if (ses->st.Z <= 0) {
        abr_file_discard(ses->tf);
        ses->tf = nullptr;
        return 0;
    }
    return abr_finish_sums(ses->ctx, ses->st);
}

AbrSessionTexts abr_session_texts(const AbrSession& ses) {
    AbrSessionTexts t{};
    date_text(t.date, sizeof t.date);
    abr_accepted_texts(ses.st.Z, ses.st.n_acq, ses.ctx.geometry.sweeps, t.summary, t.per_set);
    return t;
}

namespace {
// The end of the file written; the file, or null when it could not be written (discarded).
TokenFile* finish_file(AbrSession* ses, int32_t duration_ms, const AbrSessionTexts& t) {
    TokenFile* tf = ses->tf;
    // The session lets go of the file before finishing it, so after a failed finish it never holds
    // a discarded file.
    ses->tf = nullptr;
    if (!tf) return nullptr;
    if (abr_file_finish(tf, ses->ctx, ses->st, ses->info, duration_ms, t.date, t.summary,
                        t.per_set) != 0) {
        abr_file_discard(tf);
        return nullptr;
    }
    return tf;
}
}  // namespace

int abr_session_store(AbrSession* ses, int32_t duration_ms, const AbrSessionTexts& t,
                      const char* final_name) {
    if (!ses->tf) return 0;
    // The file is complete under its temporary name before it takes its own: a failed write
    // leaves what was there before as it was.
    TokenFile* tf = finish_file(ses, duration_ms, t);
    if (!tf) return -1;
    // Finishing happens, and a failed finish discards the file, before the move is tried; only a
    // failed move returns -2.
    return abr_file_commit(tf, final_name, true) == 0 ? 0 : -2;
}

int abr_session_close_file(AbrSession* ses, int32_t duration_ms, const AbrSessionTexts& t) {
    if (!ses->tf) return 0;
    TokenFile* tf = finish_file(ses, duration_ms, t);
    if (!tf) return -1;
    // Sync runs first and its result is kept, so a failed sync still closes the file but reports
    // -1.
    const bool synced = tf_sync(tf) == 0;
    return tf_close(tf) == 0 && synced ? 0 : -1;
}
