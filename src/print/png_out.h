// print/png_out.h -- the canvas as a PNG file (16-entry palette image, one pixel per canvas
// pixel). Reads the canvas; owns nothing.
#pragma once
#include <cstdio>

// Writes the current canvas to `path` (a new file of mode 0600 replaces a file of that name; any
// other kind of thing there is refused and left alone); 0, or -1 with errno set when the file
// cannot be written (see file_error_text), -1 for a closed canvas.
int png_write_canvas(const char* path);
// Writes the current canvas as a PNG into `f`, an open stream the caller owns and closes;
// 0, or -1 (errno set when the system gave a reason).
int png_write_canvas_to(FILE* f);
