// platform/png_out.cpp -- the canvas as a PNG file, through libpng's simplified writer.
// The picture goes to a private temporary file beside the name and is renamed into place only
// when it is complete: a failed write leaves whatever was there (libpng's own file writer
// removes the named path on failure, whatever that path is).
#include "platform/png_out.h"

#include <png.h>

#include <cerrno>
#include <cstring>

#include "config/regular_file.h"
#include "screen/canvas.h"

int png_write_canvas(const char* path) {
    int w, h;
    canvas_size(&w, &h);
    const uint8_t* pixels = canvas_pixels();
    if (!pixels || w <= 0 || h <= 0) {
        errno = EINVAL;
        return -1;
    }
    uint8_t colormap[16 * 3];
    for (int i = 0; i < 16; i++) {
        colormap[3 * i] = palette[i].r;
        colormap[3 * i + 1] = palette[i].g;
        colormap[3 * i + 2] = palette[i].b;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)w;
    image.height = (png_uint_32)h;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 16;
    ReplaceFile out;
    if (replace_begin(&out, path) != 0) return -1;
    errno = 0;
    const int ok = png_image_write_to_stdio(&image, out.f, 0, pixels, w, colormap);
    png_image_free(&image);
    if (!ok) {
        const int e = errno ? errno : EIO;
        replace_abort(&out);
        errno = e;
        return -1;
    }
    return replace_commit(&out);
}
