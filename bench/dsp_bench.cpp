// Speed of the real FFT pair and the zero-phase filter, with FFTW's single-precision real
// transforms (planned with FFTW_MEASURE) and KissFFT's real transform as yardsticks. Every timed call starts from the same input copy, so repeated in-place
// transforms never blow the values up to infinities; the copy is included for all contenders.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "signal/fft.h"
#include "signal/filter.h"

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
        std::memcpy(b.data(), in.data(), sizeof(float) * (n + 2));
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
        std::memcpy(b.data(), in.data(), sizeof(float) * (n + 2));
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
// FFTW's plans live as long as the benchmark and are made for the work buffer itself: n + 2
// floats, in place, like the arrays the program passes. Kinds: the half-complex r2r transforms
// (our packed layout's nearest relative) and the r2c/c2r pair (FFTW's fastest real transforms).
enum class FftwKind { r2hc, hc2r, r2c, c2r };

struct FftwPlan {
    float* buf;        // fftwf_malloc'd (SIMD-aligned), n + 2 floats
    fftwf_plan plan;
    FftwPlan(int n, FftwKind kind) {
        buf = static_cast<float*>(fftwf_malloc(sizeof(float) * (n + 2)));
        auto* cbuf = reinterpret_cast<fftwf_complex*>(buf);
        switch (kind) {
        case FftwKind::r2hc: plan = fftwf_plan_r2r_1d(n, buf, buf, FFTW_R2HC, FFTW_MEASURE); break;
        case FftwKind::hc2r: plan = fftwf_plan_r2r_1d(n, buf, buf, FFTW_HC2R, FFTW_MEASURE); break;
        case FftwKind::r2c: plan = fftwf_plan_dft_r2c_1d(n, buf, cbuf, FFTW_MEASURE); break;
        case FftwKind::c2r: plan = fftwf_plan_dft_c2r_1d(n, cbuf, buf, FFTW_MEASURE); break;
        }
    }
    ~FftwPlan() {
        fftwf_destroy_plan(plan);
        fftwf_free(buf);
    }
};

template <FftwKind kind>
void BM_fftw(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<float> in = test_signal(n);
    FftwPlan p(n, kind);
    for (auto _ : state) {
        std::memcpy(p.buf, in.data(), sizeof(float) * (n + 2));
        fftwf_execute(p.plan);
        benchmark::DoNotOptimize(p.buf);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_fftw<FftwKind::r2hc>)->RangeMultiplier(2)->Range(256, 8192);
BENCHMARK(BM_fftw<FftwKind::hc2r>)->RangeMultiplier(2)->Range(256, 8192);
BENCHMARK(BM_fftw<FftwKind::r2c>)->RangeMultiplier(2)->Range(256, 8192);
BENCHMARK(BM_fftw<FftwKind::c2r>)->RangeMultiplier(2)->Range(256, 8192);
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
// Our time over FFTW's (its fastest real transforms, r2c and c2r) and over KissFFT's, measured
// side by side: blocks of calls of each contender alternate, and each keeps its fastest block,
// so load from other processes (which only ever slows a block down) drops out of the ratio.
// Targets: at most 2 against FFTW, below 1 against KissFFT.
void BM_ratio(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const int n = int(state.range(0));
    const int reps = std::max(4, 32768 / n);
    const std::vector<float> sig = test_signal(n);
    const std::vector<float> spectrum = test_spectrum(n);
    std::vector<float> b(n + 2);
    FftwPlan fwd(n, FftwKind::r2c), inv(n, FftwKind::c2r);
    FftwPlan hc_fwd(n, FftwKind::r2hc), hc_inv(n, FftwKind::hc2r);
#ifdef KEDRO_HAVE_KISSFFT
    KissPlans k(n);
#endif
    enum { FAST, FSST, FFTW_F, FFTW_I, HC_F, HC_I, KISS_F, KISS_I, COUNT };
    double best[COUNT];
    for (double& t : best) t = 1e30;
    auto timed = [&](int who, auto&& body) {
        auto t0 = clock::now();
        for (int r = 0; r < reps; ++r) {
            body();
            benchmark::ClobberMemory();
        }
        double t = std::chrono::duration<double>(clock::now() - t0).count();
        if (t < best[who]) best[who] = t;
    };
    auto run_fftw = [&](FftwPlan& p, const std::vector<float>& in) {
        std::memcpy(p.buf, in.data(), sizeof(float) * (n + 2));
        fftwf_execute(p.plan);
    };
    for (auto _ : state) {
        timed(FAST, [&] {
            std::memcpy(b.data(), sig.data(), sizeof(float) * (n + 2));
            fast(b.data(), n);
        });
        timed(FFTW_F, [&] { run_fftw(fwd, sig); });
        timed(HC_F, [&] { run_fftw(hc_fwd, sig); });
        timed(FSST, [&] {
            std::memcpy(b.data(), spectrum.data(), sizeof(float) * (n + 2));
            fsst(b.data(), n);
        });
        timed(FFTW_I, [&] { run_fftw(inv, spectrum); });
        timed(HC_I, [&] { run_fftw(hc_inv, spectrum); });
#ifdef KEDRO_HAVE_KISSFFT
        timed(KISS_F, [&] {
            std::memcpy(b.data(), sig.data(), sizeof(float) * (n + 2));
            kiss_fftr(k.fwd, b.data(), k.freq.data());
        });
        timed(KISS_I, [&] {
            std::memcpy(k.freq.data(), spectrum.data(), sizeof(float) * (n + 2));
            kiss_fftri(k.inv, k.freq.data(), b.data());
        });
#endif
    }
    state.counters["fast/fftw"] = best[FAST] / best[FFTW_F];
    state.counters["fsst/fftw"] = best[FSST] / best[FFTW_I];
    state.counters["fast/r2hc"] = best[FAST] / best[HC_F];
    state.counters["fsst/hc2r"] = best[FSST] / best[HC_I];
#ifdef KEDRO_HAVE_KISSFFT
    state.counters["fast/kiss"] = best[FAST] / best[KISS_F];
    state.counters["fsst/kiss"] = best[FSST] / best[KISS_I];
#endif
    state.counters["fast_us"] = best[FAST] / reps * 1e6;
}
BENCHMARK(BM_ratio)->RangeMultiplier(2)->Range(256, 8192);
#endif

}  // namespace
