// Speed of the simulated subject on one sweep of 1024 samples at 32 kHz (32 ms of sound): the
// model runs on the main thread inside io_poll, so one sweep must cost far less than 32 ms or a
// real-time simulated test would fall behind.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sim/sim_model.h"

namespace {

void BM_SimSubjectSweep(benchmark::State& state) {
    SimConfig c;
    sim_config_defaults(&c);
    c.mains_uv = 1.0;
    SimModel m{};
    sim_model_init(&m, &c, SIM_SUBJECT, 32000.0);
    const int n = 1024;
    std::vector<int32_t> out((size_t)n, 0), zero((size_t)n, 0), a((size_t)n), b((size_t)n);
    for (int i = 0; i < 3; i++) out[(size_t)i] = 3000 * 65537;   // a click every sweep
    for (auto _ : state) {
        sim_model_process(&m, out.data(), zero.data(), a.data(), b.data(), n);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
    sim_model_free(&m);
}
BENCHMARK(BM_SimSubjectSweep);

}  // namespace
