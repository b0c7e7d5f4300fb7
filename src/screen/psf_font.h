// screen/psf_font.h -- reads a PSF console font (version 1 or 2, gzipped or plain) into the
// canvas font record: one 8-pixel-wide glyph per Latin-1 character, found through the font's
// Unicode table. The caller owns the CanvasFont record.
#pragma once
#include <cstddef>

#include "screen/canvas.h"

constexpr const char* DEFAULT_FONT_PATH = "/usr/share/consolefonts/Lat15-Fixed13.psf.gz";

// Loads `path`; 0 on success, else -1 with a reason in err.
int psf_load(const char* path, CanvasFont* font, char* err, size_t errlen);
// Parses a font already in memory (the decompressed file); same results as psf_load.
int psf_parse(const unsigned char* data, size_t size, CanvasFont* font, char* err, size_t errlen);
