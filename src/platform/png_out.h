// platform/png_out.h -- the canvas as a PNG file (16-entry palette image, one pixel per canvas
// pixel). Reads the canvas; owns nothing.
#pragma once

// Writes the current canvas to `path`; 0, or -1 (closed canvas, or the file cannot be written).
int png_write_canvas(const char* path);
