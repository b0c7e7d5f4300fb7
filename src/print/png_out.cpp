// print/png_out.cpp -- the canvas as a PNG file, written by the PNG printer's writer.
// The picture goes to a private temporary file beside the name and is renamed into place only
// when it is complete: a failed write leaves whatever was there (libpng's own file writer
// removes the named path on failure, whatever that path is).
#include "print/png_out.h"

#include <cerrno>
#include <cstring>

#include "config/regular_file.h"
#include "print/print_writers.h"
#include "screen/canvas.h"

int png_write_canvas_to(FILE* f) {
    int w, h;
    canvas_size(&w, &h);
    const uint8_t* pixels = canvas_pixels();
    if (!f || !pixels || w <= 0 || h <= 0) {
        errno = EINVAL;
        return -1;
    }
    errno = 0;
    return write_png_print(f, PrintPicture{pixels, w, h}) == 0 ? 0 : -1;
}

int png_write_canvas(const char* path) {
    int w, h;
    canvas_size(&w, &h);
    const uint8_t* pixels = canvas_pixels();
    if (!pixels || w <= 0 || h <= 0) {
        errno = EINVAL;
        return -1;
    }
    ReplaceFile out;
    if (replace_begin(&out, path) != 0) return -1;
    errno = 0;
    const int ok = write_png_print(out.f, PrintPicture{pixels, w, h}) == 0;
    if (!ok) {
        const int e = errno ? errno : EIO;
        replace_abort(&out);
        errno = e;
        return -1;
    }
    return replace_commit(&out);
}
