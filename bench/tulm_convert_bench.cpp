// Speed of the sample converters on one segment of 2 channels x 1024 frames, the size the
// acquisition adapter moves per sweep: the converters run on the main thread between polls, so
// they must stay far below a segment's playing time (23 ms at 44.1 kHz).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tulm/convert.h"

namespace {

enum { FRAMES = 1024, CH = 2 };

struct Segment {
    io_device d{};
    io_format f{};
    int32_t n = FRAMES;
    std::vector<std::vector<int32_t>> dev, call;   // int32 storage, large enough for any type
    std::vector<void*> dev_arr, call_arr;

    Segment(bool input, int nbps, int dev_il, int code, int call_il) {
        f.code = code;
        f.group = code / 2;
        f.bytes = code == 8 ? 8 : code == 2 ? 2 : 4;
        f.interleave = call_il;
        d.nbps = nbps;
        d.dev_interleave = dev_il;
        d.nseg = 1;
        d.sizes = &n;
        dev.assign(dev_il ? 1 : CH, std::vector<int32_t>(FRAMES * CH, 1 << 20));
        call.assign(call_il ? 1 : CH, std::vector<int32_t>(FRAMES * CH * 2, 0));
        for (auto& b : dev) dev_arr.push_back(b.data());
        for (auto& b : call) call_arr.push_back(b.data());
        if (input) {
            d.ad_count = d.ad_dev_count = CH;
            d.ad_bufs = call_arr.data();
            d.ad_dev_bufs = dev_arr.data();
        } else {
            d.da_count = d.da_dev_count = CH;
            d.da_bufs = call_arr.data();
            d.da_dev_bufs = dev_arr.data();
        }
    }
};

// args: nbps, device interleaved, caller code, caller interleaved
void BM_InputSegment(benchmark::State& state) {
    Segment s(true, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
              static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
    io_in_conv in;
    io_out_conv out;
    if (io_select_converters(&s.d, &s.f, &in, &out) != 0 || in == nullptr) {
        state.SkipWithError("no converter");
        return;
    }
    for (auto _ : state) {
        in(&s.d, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FRAMES * CH);
}

void BM_OutputSegment(benchmark::State& state) {
    Segment s(false, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
              static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
    io_in_conv in;
    io_out_conv out;
    if (io_select_converters(&s.d, &s.f, &in, &out) != 0 || out == nullptr) {
        state.SkipWithError("no converter");
        return;
    }
    for (auto _ : state) {
        out(&s.d, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FRAMES * CH);
}

// The ALSA path of the adapter (interleaved 32-bit device, per-channel int32), the JACK path
// (per channel both sides), and float callers on both device layouts.
BENCHMARK(BM_InputSegment)->Args({4, 1, 4, 0})->Args({4, 0, 4, 0})->Args({4, 1, 6, 1})
    ->Args({2, 1, 8, 0});
BENCHMARK(BM_OutputSegment)->Args({4, 1, 4, 0})->Args({4, 0, 4, 0})->Args({4, 1, 6, 1})
    ->Args({2, 1, 8, 0});

}  // namespace
