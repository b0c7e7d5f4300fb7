// Speed of the real FFT pair and the zero-phase filter, with FFTW (planned with FFTW_MEASURE,
// in-place half-complex r2r, the closest match to our packed layout) and KissFFT's real transform
// as yardsticks. Every timed call starts from the same input copy, so repeated in-place
// transforms never blow the values up to infinities; the copy is included for all contenders.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "dsp/filter.h"

#ifdef KEDRO_HAVE_FFTW
#include <fftw3.h>
#endif
#ifdef KEDRO_HAVE_KISSFFT
#include <kiss_fftr.h>
#endif

namespace {

std::vector<float> test_signal(int n) {
    std::mt19937 rng{unsigned(n)};
    std::normal_distribution<float> g(0.0f, 1000.0f);
    std::vector<float> x(n + 2, 0.0f);
    for (int i = 0; i < n; ++i) x[i] = g(rng);
    return x;
}

std::vector<float> test_spectrum(int n) {
    std::vector<float> x = test_signal(n);
    fast(x.data(), n);
    return x;
}

void BM_fast(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<float> in = test_signal(n);
    std::vector<float> b(in.size());
    for (auto _ : state) {
        std::memcpy(b.data(), in.data(), sizeof(float) * n);
        fast(b.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_fast)->RangeMultiplier(2)->Range(256, 8192);

void BM_fsst(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<float> in = test_spectrum(n);
    std::vector<float> b(in.size());
    for (auto _ : state) {
        std::memcpy(b.data(), in.data(), sizeof(float) * n);
        fsst(b.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_fsst)->RangeMultiplier(2)->Range(256, 8192);

// The filter as the test and the review screen run it: 3 kHz / 100 Hz at 32 kHz.
void BM_zpf(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<float> in = test_signal(n);
    std::vector<float> b(in.size());
    for (auto _ : state) {
        std::memcpy(b.data(), in.data(), sizeof(float) * n);
        zpf(b.data(), n, 100.0 / 32000.0, 3000.0 / 32000.0);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_zpf)->Arg(1024)->Arg(8192);

#ifdef KEDRO_HAVE_FFTW
// FFTW's plans live as long as the benchmark; the plan is made for the work buffer itself.
struct FftwPlan {
    float* buf;        // fftwf_malloc'd, n floats (SIMD-aligned)
    fftwf_plan plan;
    FftwPlan(int n, fftw_r2r_kind kind) {
        buf = static_cast<float*>(fftwf_malloc(sizeof(float) * n));
        plan = fftwf_plan_r2r_1d(n, buf, buf, kind, FFTW_MEASURE);
    }
    ~FftwPlan() {
        fftwf_destroy_plan(plan);
        fftwf_free(buf);
    }
};

void BM_fftw_r2hc(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<float> in = test_signal(n);
    FftwPlan p(n, FFTW_R2HC);
    for (auto _ : state) {
        std::memcpy(p.buf, in.data(), sizeof(float) * n);
        fftwf_execute(p.plan);
        benchmark::DoNotOptimize(p.buf);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_fftw_r2hc)->RangeMultiplier(2)->Range(256, 8192);

void BM_fftw_hc2r(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<float> in = test_signal(n);
    FftwPlan p(n, FFTW_HC2R);
    for (auto _ : state) {
        std::memcpy(p.buf, in.data(), sizeof(float) * n);
        fftwf_execute(p.plan);
        benchmark::DoNotOptimize(p.buf);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_fftw_hc2r)->RangeMultiplier(2)->Range(256, 8192);
#endif

#ifdef KEDRO_HAVE_KISSFFT
struct KissPlans {
    kiss_fftr_cfg fwd, inv;
    std::vector<kiss_fft_cpx> freq;  // n/2 + 1 complex values
    KissPlans(int n)
        : fwd(kiss_fftr_alloc(n, 0, nullptr, nullptr)), inv(kiss_fftr_alloc(n, 1, nullptr, nullptr)),
          freq(n / 2 + 1) {}
    ~KissPlans() {
        kiss_fftr_free(fwd);
        kiss_fftr_free(inv);
    }
};

void BM_kiss_fftr(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<float> in = test_signal(n);
    std::vector<float> b(in.size());
    KissPlans k(n);
    for (auto _ : state) {
        std::memcpy(b.data(), in.data(), sizeof(float) * n);
        kiss_fftr(k.fwd, b.data(), k.freq.data());
        benchmark::DoNotOptimize(k.freq.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_kiss_fftr)->RangeMultiplier(2)->Range(256, 8192);

void BM_kiss_fftri(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<float> in = test_signal(n + 2);
    std::vector<float> b(n);
    KissPlans k(n);
    for (auto _ : state) {
        std::memcpy(k.freq.data(), in.data(), sizeof(kiss_fft_cpx) * (n / 2 + 1));
        kiss_fftri(k.inv, k.freq.data(), b.data());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_kiss_fftri)->RangeMultiplier(2)->Range(256, 8192);
#endif

#ifdef KEDRO_HAVE_FFTW
// Our time over FFTW's, measured side by side in alternating blocks so that load from other
// processes hits both alike. Reported as counters fast/fftw and fsst/fftw (and over KissFFT's
// when it is there); the target is at most 2 against FFTW and below 1 against KissFFT.
void BM_ratio(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const int n = int(state.range(0));
    const int reps = std::max(4, 65536 / n);
    const std::vector<float> sig = test_signal(n);
    const std::vector<float> spec = test_spectrum(n);
    std::vector<float> b(n + 2);
    FftwPlan fwd(n, FFTW_R2HC), inv(n, FFTW_HC2R);
#ifdef KEDRO_HAVE_KISSFFT
    KissPlans k(n);
#endif
    double t_fast = 0, t_fsst = 0, t_fftw_f = 0, t_fftw_i = 0, t_kiss_f = 0, t_kiss_i = 0;
    auto timed = [&](double& acc, auto&& body) {
        auto t0 = clock::now();
        for (int r = 0; r < reps; ++r) body();
        acc += std::chrono::duration<double>(clock::now() - t0).count();
    };
    for (auto _ : state) {
        timed(t_fast, [&] {
            std::memcpy(b.data(), sig.data(), sizeof(float) * n);
            fast(b.data(), n);
            benchmark::ClobberMemory();
        });
        timed(t_fftw_f, [&] {
            std::memcpy(fwd.buf, sig.data(), sizeof(float) * n);
            fftwf_execute(fwd.plan);
            benchmark::ClobberMemory();
        });
        timed(t_fsst, [&] {
            std::memcpy(b.data(), spec.data(), sizeof(float) * n);
            fsst(b.data(), n);
            benchmark::ClobberMemory();
        });
        timed(t_fftw_i, [&] {
            std::memcpy(inv.buf, spec.data(), sizeof(float) * n);
            fftwf_execute(inv.plan);
            benchmark::ClobberMemory();
        });
#ifdef KEDRO_HAVE_KISSFFT
        timed(t_kiss_f, [&] {
            std::memcpy(b.data(), sig.data(), sizeof(float) * n);
            kiss_fftr(k.fwd, b.data(), k.freq.data());
            benchmark::ClobberMemory();
        });
        timed(t_kiss_i, [&] {
            std::memcpy(k.freq.data(), spec.data(), sizeof(kiss_fft_cpx) * (n / 2 + 1));
            kiss_fftri(k.inv, k.freq.data(), b.data());
            benchmark::ClobberMemory();
        });
#endif
    }
    state.counters["fast/fftw"] = t_fast / t_fftw_f;
    state.counters["fsst/fftw"] = t_fsst / t_fftw_i;
    if (t_kiss_f > 0) {
        state.counters["fast/kiss"] = t_fast / t_kiss_f;
        state.counters["fsst/kiss"] = t_fsst / t_kiss_i;
    }
}
BENCHMARK(BM_ratio)->RangeMultiplier(2)->Range(256, 8192);
#endif

}  // namespace
