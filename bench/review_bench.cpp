// What the ABR test draws for one set pair, as a share of the set's real duration: the two
// single-set traces, the redraw of the four sub-averages, the latency readout and the quality
// lines (the pair computation itself is abr_core_bench). The counter "set_fraction" is the time
// over one set's duration (N * 20 / 32000 s); the library prints it with a time unit: "2ms" reads
// 2e-3 of the set.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "acquisition/buffers.h"
#include "config/settings.h"
#include "review/review_display.h"
#include "scope/panels.h"
#include "scope/plot.h"
#include "screen/canvas.h"

namespace {

void BM_DrawingOfOnePair(benchmark::State& state) {
    const int n = int(state.range(0));
    static CanvasFont font;
    font.width = 8;
    font.height = 13;
    font.ascent = 11;
    canvas_reset_for_test();
    canvas_set_font(&font);
    canvas_open();
    settings_defaults();
    buffers_alloc([](size_t bytes) { return std::calloc(1, bytes); });
    layout_screen();
    Recording r{};
    r.kind = REC_TEST;
    r.rate_hz = 32000;
    r.points = n;
    r.channels = 3;
    r.sweeps_averaged[0] = r.sweeps_averaged[1] = 400.0f;
    r.input_scale = 9400.0;
    r.mic_v_per_pa = 5.0;
    review_take(r);
    for (int t = 0; t < TRACE_COUNT; t++) {
        float* x = recording_trace(g_buffers.average, n, t);
        for (int i = 0; i < n; i++) x[i] = float(1e5 * std::sin(i * 0.02 + t));
    }
    std::vector<float> set(2 * size_t(n));
    for (int i = 0; i < 2 * n; i++) set[size_t(i)] = float(5e3 * std::sin(i * 0.03));
    for (auto _ : state) {
        Panel* previous = current_panel();
        set_current_panel(screen_panel(PANEL_WAVEFORM));
        for (int k = 0; k < 2; k++)
            for (int c = 0; c < 2; c++) plot_trace(set.data() + c * n, n, 0, nullptr, PLOT_ELECTRODE, 20, 0.0);
        set_current_panel(previous);
        draw_waveforms(false);
        latency_readout(2.5, 1e-6, 6.0, 2e-7, 6.8, -1e-7, 0.0, 0);
        show_quality_lines();
        flush_lines();
    }
    const double set_seconds = double(n) * 20.0 / 32000.0;
    state.counters["set_fraction"] = benchmark::Counter(double(state.iterations()) * set_seconds,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    canvas_reset_for_test();
}
BENCHMARK(BM_DrawingOfOnePair)->Arg(1024)->Arg(8192);

}  // namespace
