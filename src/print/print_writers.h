// print/print_writers.h -- the printer files: black-and-white and colour Encapsulated PostScript,
// a PCL raster for laser printers and a PNG picture, each written from a picture of palette
// indices (one byte per pixel, row after row, as the canvas holds it) to a stream. The writers
// keep no state and draw nothing; the caller owns the picture and the stream.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>

// The printer languages, as the Printer form's "Printer &Type" choice counts them.
enum PrinterType : int {
    PRINTER_POSTSCRIPT = 0,              // black-and-white EPS
    PRINTER_PCL = 1,                     // PCL raster
    PRINTER_COLOR_POSTSCRIPT = 2,        // colour EPS
    PRINTER_PNG = 3,                     // PNG picture in the screen's own colours
};

// The "&Orientation" choice.
enum PrintOrientation : int { ORIENT_LANDSCAPE = 0, ORIENT_PORTRAIT = 1 };

// A screen to print: palette indices 0..15, `width` bytes per row, `height` rows.
struct PrintPicture {
    const uint8_t* pixels;
    int width, height;                   // pixels
};

// In the EPS and PCL files the screen's dark colours (0-7) are paper and its bright colours (8-15)
// are ink, so the black background prints white.

// Encapsulated PostScript of the picture, one text line per screen column from the bottom row up.
// colour: nonzero for the colour table (3 hex digits a pixel), 0 for black and white (1 digit).
// `title` goes into the title line (null: an empty one); `when` is the creation date.
// 0, or -1 when the stream reports a write error.
int write_eps(FILE* f, const PrintPicture& pic, int colour, int orientation, const char* title,
              time_t when);

// The PCL resolution, dots per inch, for a picture that needs p and q dots per inch across and
// down: the integer part of the larger, raised to 75, 150 or 300.
int pcl_resolution(double p, double q);

// PCL raster of the picture: reset, position, resolution, one raster row per screen row
// (portrait) or per screen column from the bottom up (landscape), reset. 0, or -1 on a write error.
int write_pcl(FILE* f, const PrintPicture& pic, int orientation);

// The picture as a PNG file with the screen's 16-colour palette. 0, or -1 on a write error.
int write_png_print(FILE* f, const PrintPicture& pic);
