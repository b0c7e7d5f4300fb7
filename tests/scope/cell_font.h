// A font with the console font's cell and no glyphs, for tests of drawing that depends on the
// program's metrics rather than on the shapes of letters. Returned by value; nothing is owned.
#pragma once
#include <cstring>

#include "screen/canvas.h"

// The real console font is 8 x 13; a font of that cell gives the program's metrics
// (row_height 19, text_offset 16).
inline CanvasFont cell_font() {
    CanvasFont f;
    std::memset(&f, 0, sizeof f);
    f.width = 8;
    f.height = 13;
    f.ascent = 10;
    return f;
}
