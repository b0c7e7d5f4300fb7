// print/print_writers.cpp -- the EPS, PCL and PNG printer files written from a picture of palette
// indices. See print_writers.h.
#include "print/print_writers.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "screen/canvas.h"

namespace {

// Colour EPS: palette indices 8-15 as 4-bit red, green and blue; 0-7 are paper.
constexpr const char* kEpsColour[8] = {"000", "009", "080", "064", "900", "606", "840", "333"};

// Returns 1 for the bright half of the palette (indices 8 to 15); callers mask with 15 first, so
// the index given is always 0 to 15.
int ink(uint8_t index) { return index >= 8; }

// The C library's 24-character date form ("Sun Mar 14 10:15:00 2010") in local time, with
// English names whatever the locale.
void date_text(time_t when, char out[32]) {
    static const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm t;
    // When localtime_r fails the zeroed struct still prints, because the modulo steps below keep
    // both table indices in range (for example "Sun Jan  0 00:00:00 1900").
    if (!localtime_r(&when, &t)) std::memset(&t, 0, sizeof t);
    // %3d right-aligns the day in three places and %.2d pads the clock fields to two digits, which
    // gives the fixed 24-character layout.
    std::snprintf(out, 32, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[(t.tm_wday % 7 + 7) % 7],
                  kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  1900 + t.tm_year);
}

// The writers do not check each fprintf or fwrite; fflush plus the stream's sticky error flag
// reports any earlier failure once, at the end.
int finish(FILE* f) { return (std::fflush(f) != 0 || std::ferror(f)) ? -1 : 0; }

}  // namespace

int write_eps(FILE* f, const PrintPicture& pic, int colour, int orientation, const char* title,
              time_t when) {
    const int w = pic.width, h = pic.height;
    // Any orientation value other than ORIENT_PORTRAIT, including an out-of-range one, takes the
    // landscape layout.
    const bool portrait = orientation == ORIENT_PORTRAIT;
    char date[32];
    date_text(when, date);
    std::fprintf(f, "%%!PS-Adobe-2.0 EPSF-2.0\n");
    std::fprintf(f, "%%%%Creator: VARNE Qolt\n");
    std::fprintf(f, "%%%%CreationDate: %s\n", date);
    std::fprintf(f, "%%%%Title: %s\n", title ? title : "");
    std::fprintf(f, "%%%%BoundingBox: %s\n", portrait ? "0 324 612 792" : "0 0 612 792");
    std::fprintf(f, "%%%%Pages 1\n%%%%EndComments\n%%%%Page: 1 1\n");
    std::fprintf(f, "/picstr %d string def\n", h);
    if (portrait) std::fprintf(f, "606 324 translate 90 rotate 0.75 0.75 scale\n");
    std::fprintf(f, "36 36 moveto currentpoint translate 540 720 scale\n");
    // The image is h samples wide and w lines high at 4 bits a sample, because each screen column
    // becomes one image line; picstr holds h bytes for each line read.
    std::fprintf(f, "%d %d 4 [%d 0 0 %d 0 %d] {currentfile picstr readhexstring pop}\n", h, w, h,
                 -w, w);
    std::fprintf(f, "%s\n", colour ? "false 3 colorimage" : "image");
    // One line per screen column, from the bottom row up: the image's rows are the screen's
    // columns.
    std::vector<char> line((size_t)h * 3 + 2);
    for (int x = 0; x < w; x++) {
        size_t n = 0;
        for (int y = h - 1; y >= 0; y--) {
            // Masking with 15 keeps c - 8 within the eight entries of kEpsColour whenever ink(c)
            // is true.
            const uint8_t c = pic.pixels[(size_t)y * w + x] & 15;
            if (colour) {
                const char* hex = ink(c) ? kEpsColour[c - 8] : "FFF";
                line[n++] = hex[0];
                line[n++] = hex[1];
                line[n++] = hex[2];
            } else {
                line[n++] = ink(c) ? '0' : 'F';
            }
        }
        line[n++] = '\n';
        std::fwrite(line.data(), 1, n, f);
    }
    std::fprintf(f, "showpage\n");
    return finish(f);
}

int pcl_resolution(double p, double q) {
    // The larger need is truncated before the steps, so p = 80.9 gives 80, which is under 150 and
    // yields 150.
    const int m = (int)(p > q ? p : q);
    if (m < 75) return 75;
    if (m < 150) return 150;
    return 300;
}

int write_pcl(FILE* f, const PrintPicture& pic, int orientation) {
    const int w = pic.width, h = pic.height;
    std::fputs("\33E\33&l0E", f);
    const bool portrait = orientation == ORIENT_PORTRAIT;
    std::vector<uint8_t> row;
    if (portrait) {
        // Portrait fits the width into 8 inches and the height into 10.5; for 640 x 480 that is 80
        // and about 45.7 dots per inch, giving 150.
        const int r = pcl_resolution(w * 0.125, h / 10.5);
        std::fprintf(f, "\33&a%dV", 720);
        // The offset is in decipoints (720 per inch): with 640 pixels at 150 dpi, (8.5 - 4.27) *
        // 0.5 * 720 gives 1524, which centres the picture across the page.
        std::fprintf(f, "\33&a%dH", (int)((8.5 - (double)w / r) * 0.5 * 720));
        std::fprintf(f, "\33*t%dR\33*t150R\33*r1A", r);
        // Rows are padded up to whole bytes and the leftmost pixel is the high bit of the first
        // byte; 640 pixels give 80 bytes.
        const int bytes = (w + 7) / 8;
        row.resize((size_t)bytes);
        for (int y = 0; y < h; y++) {
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < w; x++)
                if (ink(pic.pixels[(size_t)y * w + x] & 15)) row[x / 8] |= (uint8_t)(0x80 >> (x % 8));
            std::fprintf(f, "\33*b%dW", bytes);
            std::fwrite(row.data(), 1, row.size(), f);
        }
    } else {
        const int r = pcl_resolution(w / 10.5, h * 0.125);
        std::fprintf(f, "\33&a%dV", (int)((11 - (double)w / r) * 0.5 * 720));
        std::fprintf(f, "\33&a%dH", (int)((8.5 - (double)h / r) * 0.5 * 720));
        std::fprintf(f, "\33*t%dR\33*r1A", r);
        // In landscape each raster row is one screen column, h bits long; j counts from the bottom
        // screen row upward.
        const int bytes = (h + 7) / 8;
        row.resize((size_t)bytes);
        for (int x = 0; x < w; x++) {
            std::fill(row.begin(), row.end(), 0);
            for (int j = 0; j < h; j++)
                if (ink(pic.pixels[(size_t)(h - 1 - j) * w + x] & 15))
                    row[j / 8] |= (uint8_t)(0x80 >> (j % 8));
            std::fprintf(f, "\33*b%dW", bytes);
            std::fwrite(row.data(), 1, row.size(), f);
        }
    }
    std::fputs("\33E", f);
    return finish(f);
}

int write_png_print(FILE* f, const PrintPicture& pic) {
    // This writer checks the picture itself, so a null or empty canvas fails before any libpng
    // call.
    if (!pic.pixels || pic.width <= 0 || pic.height <= 0) return -1;
    uint8_t colormap[16 * 3];
    for (int i = 0; i < 16; i++) {
        colormap[3 * i] = palette[i].r;
        colormap[3 * i + 1] = palette[i].g;
        colormap[3 * i + 2] = palette[i].b;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)pic.width;
    image.height = (png_uint_32)pic.height;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 16;
    // The row stride is pic.width bytes, one palette index per pixel, matching the 16-entry RGB
    // colormap; 0 means no 16-bit conversion.
    const int ok = png_image_write_to_stdio(&image, f, 0, pic.pixels, pic.width, colormap);
    png_image_free(&image);
    // png_image_write_to_stdio can succeed with data still buffered, so finish still checks the
    // flush.
    if (!ok) return -1;
    return finish(f);
}
