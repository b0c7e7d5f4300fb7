// fuzz/psf_font_fuzz.cpp -- console fonts: psf_load on the input as a file (gzipped or plain, as
// the program reads KEDRO_FONT), and psf_parse on the same bytes as they are.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "screen/psf_font.h"

namespace {

// A PSF version 2 font of `glyphs` glyphs of 8 x `height` with a Unicode table that maps glyph
// k to character k, and version 1 of 256 glyphs without one.
std::vector<uint8_t> psf2(uint32_t glyphs, uint32_t height) {
    std::vector<uint8_t> b(32);
    const uint32_t head[8] = {0x864ab572u, 0, 32, 1, glyphs, height, height, 8};
    for (int i = 0; i < 8; i++) fuzz::put32(b, size_t(4 * i), int64_t(head[i]));
    for (uint32_t g = 0; g < glyphs * height; g++) b.push_back(uint8_t(g * 37));
    for (uint32_t g = 0; g < glyphs; g++) {
        if (g < 0x80) b.push_back(uint8_t(g));
        else {
            b.push_back(uint8_t(0xC0 | (g >> 6)));
            b.push_back(uint8_t(0x80 | (g & 0x3F)));
        }
        b.push_back(0xFF);
    }
    return b;
}
std::vector<uint8_t> psf1(int height) {
    std::vector<uint8_t> b = {0x36, 0x04, 0x00, uint8_t(height)};
    for (int g = 0; g < 256 * height; g++) b.push_back(uint8_t(g * 11));
    return b;
}

void make_seeds(const std::string& dir) {
    fuzz::write_seed(dir, "v2_table.psf", psf2(256, 13));
    fuzz::write_seed(dir, "v1_plain.psf", psf1(8));
    // The fonts the program uses, gzipped as Debian ships them.
    for (const char* name : {"Lat15-Fixed13.psf.gz", "Lat15-Fixed16.psf.gz"}) {
        std::vector<uint8_t> b = fuzz::load(std::string("/usr/share/consolefonts/") + name);
        if (!b.empty()) fuzz::write_seed(dir, name, b);
    }
}

}  // namespace

KEDRO_FUZZ_SEEDS(make_seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CanvasFont font;
    char err[256];
    for (int pass = 0; pass < 2; pass++) {
        std::memset(&font, 0, sizeof font);
        const int rc = pass == 0 ? psf_load(fuzz::input_file(data, size), &font, err, sizeof err)
                                 : psf_parse(data, size, &font, err, sizeof err);
        if (rc == 0) {
            // A font taken is one the canvas can draw with.
            if (font.width < 1 || font.width > 8 || font.height < 1 || font.height > 32 ||
                font.ascent < 0 || font.ascent > font.height)
                std::abort();
        } else if (!std::memchr(err, 0, sizeof err)) {
            std::abort();
        }
    }
    return 0;
}
