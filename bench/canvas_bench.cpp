// Drawing costs that the test displays pay on every redraw: a full-width trace and a text row.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "screen/canvas.h"

namespace {

void open_canvas() {
    static CanvasFont font;
    font.width = 8;
    font.height = 13;
    font.ascent = 11;
    for (int c = 0; c < 256; c++)
        for (int r = 0; r < 11; r++) font.glyph[c][r] = (uint8_t)(c * 37 + r);
    canvas_reset_for_test();
    canvas_set_font(&font);
    canvas_open();
    clear_screen(1);
}

// One waveform of 1024 points across the screen, as the averaging display draws it per set.
void BM_TraceOf1024Points(benchmark::State& state) {
    open_canvas();
    int y[1024];
    for (int i = 0; i < 1024; i++) y[i] = 240 + (int)(100 * std::sin(i * 0.05));
    for (auto _ : state) {
        for (int i = 1; i < 1024; i++) draw_line((i - 1) * 639 / 1023, y[i - 1], i * 639 / 1023, y[i], 14);
        flush_lines();
    }
    canvas_reset_for_test();
}
BENCHMARK(BM_TraceOf1024Points);

void BM_TextRow(benchmark::State& state) {
    open_canvas();
    set_colours(0, 15);
    for (auto _ : state) benchmark::DoNotOptimize(text_printf(10, 100, "Fsp %6.2f  SNR %5.1f dB", 3.14, 12.5));
    canvas_reset_for_test();
}
BENCHMARK(BM_TextRow);

void BM_ClearScreen(benchmark::State& state) {
    canvas_reset_for_test();
    canvas_open();                                    // 640 x 480: no window to measure
    for (auto _ : state) clear_screen(1);
    canvas_reset_for_test();
}
BENCHMARK(BM_ClearScreen);

}  // namespace
