// Speed of one set pair of the ABR test without drawing: artifact check, weights, sums, all five
// measures with Nmp 31 and the histories, both channels, 20 sweeps per set, VAR weighting. The
// counter "set_fraction" is the time of one pair over the real duration of one set
// (N * 20 / 32000 s); the benchmark library prints it with a time unit: "7us" reads 7e-6 of the
// set. The processing runs inside the acquisition loop, between sets.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/abr_core.h"
#include "engine/artifact_check.h"

namespace {

void BM_AbrSetPair(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    AbrContext ctx{};
    ctx.geometry.points = n;
    ctx.geometry.sweeps = 20;
    ctx.geometry.rate_hz = 32000;
    ctx.window_start = n / 8;
    ctx.window_end = n * 7 / 16;
    ctx.single_point = (ctx.window_start + ctx.window_end) / 2;
    ctx.threshold = 30000;
    ctx.weighting = ABR_WT_VAR;
    ctx.pqm = QM_SCOR;        // Fmp and Scor
    ctx.aqm = QM_REPR;        // Repr; Fsp and SNR always
    ctx.reject_mode = REJECT_MEAN;
    ctx.channel_mask = 3;
    ctx.max_pairs = 32000;
    ctx.min_sets = 1;
    ctx.vr1 = 1e9f;
    ctx.vr2 = 1e9f;
    ctx.repr1 = ctx.repr2 = 2.0f;
    ctx.nmp = 31;
    ctx.correlate_replication = true;
    ctx.amp_gain = 100.0f;
    ctx.ad_sensitivity = 9400.0f;
    ctx.mp_sensitivity = 5.0f;

    std::vector<float> store(6 * static_cast<size_t>(n), 0.0f);
    std::vector<int16_t> history(49152);
    AbrState st{};
    for (int c = 0; c < 2; c++) {
        st.store.sum1[c] = store.data() + (0 + c) * n;
        st.store.sum2[c] = store.data() + (2 + c) * n;
        st.store.first[c] = store.data() + (4 + c) * n;
    }
    st.store.history = history.data();
    st.store.history_words = history.size();
    abr_state_reset(ctx, st);

    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 300.0f);
    std::vector<float> sets[2];
    std::vector<int16_t> trace(256);
    for (auto& s : sets) {
        s.resize(2 * static_cast<size_t>(n));
        for (float& v : s) v = noise(rng);
    }
    for (int16_t& t : trace) t = static_cast<int16_t>(noise(rng) / 4.0f);
    const int16_t extremes[4] = {1000, -1000, 1000, -1000};
    const AbrSet a{sets[0].data(), extremes, trace.data(), 20, nullptr, false};
    const AbrSet b{sets[1].data(), extremes, trace.data(), 20, nullptr, false};
    for (auto _ : state) {
        if (st.U < 2) abr_restart(ctx, st);
        abr_take_set(ctx, st, a, 0);
        benchmark::DoNotOptimize(abr_take_set(ctx, st, b, 0));
    }
    state.SetItemsProcessed(state.iterations());
    const double set_s = n * 20.0 / 32000.0;
    state.counters["set_fraction"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * set_s,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AbrSetPair)->Arg(1024)->Arg(8192);

}  // namespace
