// tests/engine/abr_fixture.h -- small ABR test states for the computation tests: a context set by hand,
// stores owned by the fixture, and sets made from given sweeps (the sum, the extremes and the
// per-sweep values at the single point, as the adapter delivers them).
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "engine/abr_core.h"

namespace abr_test {

// N 8, s 2, the whole sweep as window, sp 2, both channels, no weighting or rejection, P 100.
inline AbrContext small_context() {
    AbrContext c{};
    c.geometry.points = 8;
    c.geometry.sweeps = 2;
    c.geometry.rate_hz = 32000;
    c.window_start = 0;
    c.window_end = 8;
    c.single_point = 2;
    c.threshold = 32767;
    c.weighting = ABR_WT_NO;
    c.pqm = QM_FMP;
    c.aqm = QM_FSP;
    c.reject_mode = 0;
    c.channel_mask = 3;
    c.max_pairs = 100;
    c.min_sets = 1;
    c.vr1 = 2.0f;
    c.vr2 = 3.0f;
    c.repr1 = 0.6f;
    c.repr2 = 0.9f;
    c.nmp = 1;
    c.make_template = false;
    c.correlate_replication = true;
    c.ok_stop = false;
    c.pqm_stop = 0;
    c.first_track = 0;
    c.amp_gain = 100.0f;
    c.ad_sensitivity = 9400.0f;
    c.mp_sensitivity = 5.0f;
    return c;
}

// A state with its own stores, reset for ctx.
struct Bench {
    AbrContext ctx;
    std::vector<float> sum1[2], sum2[2], first[2];
    std::vector<int16_t> history;
    AbrState st{};

    explicit Bench(const AbrContext& c, size_t history_words = 49152) : ctx(c), history(history_words) {
        for (int k = 0; k < 2; k++) {
            sum1[k].assign(static_cast<size_t>(c.geometry.points), 0.0f);
            sum2[k].assign(static_cast<size_t>(c.geometry.points), 0.0f);
            first[k].assign(static_cast<size_t>(c.geometry.points), 0.0f);
            st.store.sum1[k] = sum1[k].data();
            st.store.sum2[k] = sum2[k].data();
            st.store.first[k] = first[k].data();
        }
        st.store.history = history.data();
        st.store.history_words = history.size();
        abr_state_reset(ctx, st);
    }
};

// One set as the adapter delivers it.
struct SetData {
    std::vector<float> values;       // A's N, then B's N
    std::vector<int16_t> extremes;   // max A, min A, max B, min B
    std::vector<int16_t> trace;      // 128 per channel
    int32_t summed = 0;

    AbrSet view() const {
        return AbrSet{values.data(), extremes.data(), trace.data(), summed, nullptr, false};
    }
};

// A set from its sweeps: sweeps[k][c][i], integer samples (counts).
inline SetData set_from_sweeps(const std::vector<std::vector<std::vector<int>>>& sweeps, int points,
                               int sp) {
    SetData d;
    d.values.assign(2 * static_cast<size_t>(points), 0.0f);
    d.extremes = {INT16_MIN, INT16_MAX, INT16_MIN, INT16_MAX};
    d.trace.assign(2 * ABR_TRACE_LENGTH, 0);
    for (size_t k = 0; k < sweeps.size(); k++) {
        for (int c = 0; c < 2; c++) {
            for (int i = 0; i < points; i++) {
                const int x = sweeps[k][c][static_cast<size_t>(i)];
                d.values[static_cast<size_t>(c * points + i)] += static_cast<float>(x);
                if (x > d.extremes[2 * c]) d.extremes[2 * c] = static_cast<int16_t>(x);
                if (x < d.extremes[2 * c + 1]) d.extremes[2 * c + 1] = static_cast<int16_t>(x);
            }
            if (k < ABR_TRACE_LENGTH)
                d.trace[static_cast<size_t>(c * ABR_TRACE_LENGTH) + k] =
                    static_cast<int16_t>(sweeps[k][c][static_cast<size_t>(sp)]);
        }
    }
    d.summed = static_cast<int32_t>(sweeps.size());
    return d;
}

// s sweeps of response[c][i] plus seeded Gaussian noise of the given deviation, rounded to counts.
inline SetData noisy_set(std::mt19937& rng, const AbrContext& ctx,
                         const std::vector<double> response[2], double noise_sd) {
    std::normal_distribution<double> noise(0.0, noise_sd);
    std::vector<std::vector<std::vector<int>>> sw(static_cast<size_t>(ctx.geometry.sweeps));
    for (auto& sweep : sw) {
        sweep.assign(2, std::vector<int>(static_cast<size_t>(ctx.geometry.points)));
        for (int c = 0; c < 2; c++)
            for (int i = 0; i < ctx.geometry.points; i++)
                sweep[static_cast<size_t>(c)][static_cast<size_t>(i)] = static_cast<int>(
                    std::lround(response[c][static_cast<size_t>(i)] + noise(rng)));
    }
    return set_from_sweeps(sw, ctx.geometry.points, ctx.single_point);
}

}  // namespace abr_test
