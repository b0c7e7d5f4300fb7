/*
 * Times print_banner writing into a 256-byte memory stream that fmemopen opens afresh on each
 * iteration.
 */
#include <benchmark/benchmark.h>
#include <cstdio>
#include "frame/app.h"

// Placeholder until the signal-processing benchmarks exist.
static void BM_banner(benchmark::State& state) {
    char buf[256];
    for (auto _ : state) {
        FILE* f = fmemopen(buf, sizeof buf, "w");
        print_banner(f);
        std::fclose(f);
    }
}
BENCHMARK(BM_banner);
