// The printer files written from small pictures and from a 640 x 480 screen: the EPS header lines
// and picture columns, the PCL positions and raster rows, and the PNG picture read back.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "print/print_writers.h"
#include "screen/canvas.h"

namespace {

// Everything a writer puts into a byte buffer.
template <typename Fn>
std::string written(Fn write, int* rc = nullptr) {
    // Collects a writer's whole output through open_memstream, which grows a buffer as the stream
    // is written; `rc`, when given, receives the writer's return value.
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    const int r = write(f);
    // The buffer and its length are only final once the stream is flushed or closed, so the stream
    // is closed before `buf` and `len` are read.
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    if (rc) *rc = r;
    return s;
}

// Splits on '\n' and drops the newlines; a last piece without a newline is kept, and a trailing
// newline adds no empty line, so "a\nb" and "a\nb\n" both give {"a", "b"}.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); i++)
        if (s[i] == '\n') {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

// A screen-sized picture: dark background with bright marks, like the program's status screen.
std::vector<uint8_t> screen_pixels(int w, int h) {
    // Every pixel is palette index 1, except the middle row (y = 240 for 480 rows), which is index
    // 15, and column 7, which is index 9.
    std::vector<uint8_t> p((size_t)w * h, 1);
    for (int x = 0; x < w; x++) p[(size_t)(h / 2) * w + x] = 15;
    for (int y = 0; y < h; y++) p[(size_t)y * w + 7] = 9;
    return p;
}

// Fixed so that the CreationDate line can be built the same way by ctime_text and compared
// exactly.
constexpr time_t kWhen = 1268561700;      // a fixed moment for the date line

std::string ctime_text(time_t when) {
    char buf[64];
    // ctime_r needs at least 26 bytes and ends its text with a newline, which is dropped because
    // lines_of removes newlines from the writer's output.
    ctime_r(&when, buf);
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

TEST(Eps, HeaderLinesFollowLanguageAndOrientation) {
    struct Case {
        int colour, orientation;
        const char* box;
        bool rotated;
        const char* image;
    };
    const Case cases[] = {
        {1, ORIENT_PORTRAIT, "0 324 612 792", true, "false 3 colorimage"},
        {1, ORIENT_LANDSCAPE, "0 0 612 792", false, "false 3 colorimage"},
        {0, ORIENT_PORTRAIT, "0 324 612 792", true, "image"},
        {0, ORIENT_LANDSCAPE, "0 0 612 792", false, "image"},
    };
    const int w = 640, h = 480;
    const std::vector<uint8_t> px = screen_pixels(w, h);
    const PrintPicture pic{px.data(), w, h};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.box);
        int rc = -1;
        const std::vector<std::string> l = lines_of(written(
            [&](FILE* f) { return write_eps(f, pic, c.colour, c.orientation, "KEDRO", kWhen); }, &rc));
        EXPECT_EQ(rc, 0);
        std::vector<std::string> head = {
            "%!PS-Adobe-2.0 EPSF-2.0",
            "%%Creator: VARNE Qolt",
            "%%CreationDate: " + ctime_text(kWhen),
            "%%Title: KEDRO",
            std::string("%%BoundingBox: ") + c.box,
            "%%Pages 1",
            "%%EndComments",
            "%%Page: 1 1",
            "/picstr 480 string def",
        };
        // Only the portrait cases expect this rotation line; landscape goes straight to the moveto
        // line.
        if (c.rotated) head.push_back("606 324 translate 90 rotate 0.75 0.75 scale");
        head.push_back("36 36 moveto currentpoint translate 540 720 scale");
        head.push_back("480 640 4 [480 0 0 -640 0 640] {currentfile picstr readhexstring pop}");
        head.push_back(c.image);
        // The expected count is the header lines, then one line per screen column (640), then
        // "showpage".
        ASSERT_EQ(l.size(), head.size() + w + 1);
        for (size_t i = 0; i < head.size(); i++) EXPECT_EQ(l[i], head[i]) << "line " << i + 1;
        // One hex digit per pixel in grey, or three (R, G, B) in colour, so a 480-pixel column
        // needs 480 or 1440 digits.
        const size_t digits = (size_t)(c.colour ? 3 : 1) * h;
        for (int x = 0; x < w; x++) {
            ASSERT_EQ(l[head.size() + x].size(), digits) << "column " << x;
            ASSERT_EQ(l[head.size() + x].find_first_not_of("0123456789ABCDEF"), std::string::npos);
        }
        EXPECT_EQ(l.back(), "showpage");
    }
}

TEST(Eps, TitleLineIsEmptyWithoutTitle) {
    const uint8_t px[1] = {0};
    const std::vector<std::string> l = lines_of(
        written([&](FILE* f) { return write_eps(f, PrintPicture{px, 1, 1}, 0, 0, nullptr, kWhen); }));
    ASSERT_GT(l.size(), 4u);
    EXPECT_EQ(l[3], "%%Title: ");
}

// The image's rows are the screen's columns, each from the bottom row up; dark colours are paper.
TEST(Eps, PictureIsColumnsFromTheBottomRowUp) {
    // Tracing colour column 0 from the bottom up: 15 gives "333" and 8 gives "000", so "333000".
    // Column 1: 0 is dark, so paper "FFF", and 9 gives "009". In grey, dark is "F" and bright is
    // "0".
    const uint8_t px[] = {8, 9, 3,        // top row
                          15, 0, 12};     // bottom row
    const PrintPicture pic{px, 3, 2};
    struct Case {
        int colour;
        std::vector<std::string> columns;
    };
    const Case cases[] = {
        {1, {"333000", "FFF009", "900FFF"}},
        {0, {"00", "F0", "0F"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> l = lines_of(
            written([&](FILE* f) { return write_eps(f, pic, c.colour, ORIENT_LANDSCAPE, "", kWhen); }));
        ASSERT_GE(l.size(), 4u);
        // The last four lines are the three picture columns followed by "showpage".
        const size_t first = l.size() - 4;
        for (int x = 0; x < 3; x++) EXPECT_EQ(l[first + x], c.columns[x]) << "colour " << c.colour;
    }
}

TEST(Eps, ColourTableGivesPaperForDarkAndTheTableForBright) {
    uint8_t px[16];
    for (int i = 0; i < 16; i++) px[i] = (uint8_t)i;
    const std::vector<std::string> l = lines_of(
        written([&](FILE* f) { return write_eps(f, PrintPicture{px, 16, 1}, 1, 1, "", kWhen); }));
    const char* want[16] = {"FFF", "FFF", "FFF", "FFF", "FFF", "FFF", "FFF", "FFF",
                            "000", "009", "080", "064", "900", "606", "840", "333"};
    ASSERT_GE(l.size(), 17u);
    // The last 17 lines are one single-pixel column for each of the 16 indices, then "showpage".
    const size_t first = l.size() - 17;
    for (int i = 0; i < 16; i++) EXPECT_EQ(l[first + i], want[i]) << "palette index " << i;
}

// The cases expect the larger of the two needs to be raised to the next step of 75, 150 or 300. A
// need equal to 75 or 150 moves up a step, so 75 gives 150, while 300 gives 300. With both needs
// at zero the result is 75.
TEST(Pcl, ResolutionIsTheLargerNeedRaisedToAStep) {
    struct Case {
        double p, q;
        int r;
    };
    const Case cases[] = {
        {80, 45.7, 150}, {60.95, 60, 75}, {74.99, 0, 75}, {75, 0, 150},
        {0, 149.9, 150}, {150, 0, 300},   {200, 300, 300}, {0, 0, 75},
    };
    for (const Case& c : cases) EXPECT_EQ(pcl_resolution(c.p, c.q), c.r) << c.p << " " << c.q;
}

// Splits a PCL file into its head (up to the first raster row) and its raster rows; the tail
// after the last row is returned in `tail`.
std::vector<std::string> raster_rows(const std::string& s, std::string* head, std::string* tail) {
    std::vector<std::string> rows;
    // A raster row is ESC "*b", a decimal byte count, 'W', and then that many data bytes.
    // Everything before the first row is the head; with no row at all, the head is the whole file
    // and the tail is empty.
    size_t pos = s.find("\33*b");
    *head = s.substr(0, pos);
    while (pos != std::string::npos && s.compare(pos, 3, "\33*b") == 0) {
        const size_t w = s.find('W', pos);
        const int n = std::atoi(s.c_str() + pos + 3);
        rows.push_back(s.substr(w + 1, (size_t)n));
        // The scan steps past the data by its count instead of searching again, because the data
        // bytes may themselves contain 'W' or ESC.
        pos = w + 1 + (size_t)n;
    }
    *tail = pos == std::string::npos ? "" : s.substr(pos);
    return rows;
}

TEST(Pcl, ScreenOf640By480PortraitAndLandscape) {
    struct Case {
        int orientation;
        const char* head;
        size_t row_bytes, rows;
    };
    const Case cases[] = {
        {ORIENT_PORTRAIT, "\33E\33&l0E\33&a720V\33&a1524H\33*t150R\33*t150R\33*r1A", 80, 480},
        {ORIENT_LANDSCAPE, "\33E\33&l0E\33&a888V\33&a755H\33*t75R\33*r1A", 60, 640},
    };
    const std::vector<uint8_t> px = screen_pixels(640, 480);
    for (const Case& c : cases) {
        int rc = -1;
        const std::string s =
            written([&](FILE* f) { return write_pcl(f, PrintPicture{px.data(), 640, 480}, c.orientation); }, &rc);
        EXPECT_EQ(rc, 0);
        std::string head, tail;
        const std::vector<std::string> rows = raster_rows(s, &head, &tail);
        EXPECT_EQ(head, c.head);
        ASSERT_EQ(rows.size(), c.rows);
        for (const std::string& r : rows) ASSERT_EQ(r.size(), c.row_bytes);
        EXPECT_EQ(tail, "\33E");
    }
}

// Ink bits: portrait rows are screen rows left to right; landscape rows are screen columns from
// the bottom row up.
TEST(Pcl, RasterBitsFollowTheInk) {
    // A 10-pixel row needs two bytes, padded with zero bits. In landscape each 3-pixel column fits
    // in one byte.
    const int w = 10, h = 3;
    std::vector<uint8_t> px((size_t)w * h, 0);
    px[0 * w + 0] = 8;                    // (0, 0) ink
    px[0 * w + 9] = 15;                   // (9, 0) ink
    px[2 * w + 1] = 12;                   // (1, 2) ink
    // Index 7 is one of the dark indices 0-7, so it prints as paper and adds no bit.
    px[1 * w + 1] = 7;                    // (1, 1) dark: paper
    const PrintPicture pic{px.data(), w, h};
    std::string head, tail;
    const std::vector<std::string> portrait =
        raster_rows(written([&](FILE* f) { return write_pcl(f, pic, ORIENT_PORTRAIT); }), &head, &tail);
    ASSERT_EQ(portrait.size(), 3u);
    // (0, 0) is the top bit 0x80 of byte 0. (9, 0) is bit 9 - 8 = 1 of byte 1, which is 0x80 >> 1
    // = 0x40.
    EXPECT_EQ(portrait[0], std::string("\x80\x40", 2));
    EXPECT_EQ(portrait[1], std::string("\x00\x00", 2));
    EXPECT_EQ(portrait[2], std::string("\x40\x00", 2));
    const std::vector<std::string> landscape =
        raster_rows(written([&](FILE* f) { return write_pcl(f, pic, ORIENT_LANDSCAPE); }), &head, &tail);
    ASSERT_EQ(landscape.size(), 10u);
    EXPECT_EQ(landscape[0], std::string("\x20", 1));     // (0, 0) is j = 2
    EXPECT_EQ(landscape[1], std::string("\x80", 1));     // (1, 2) is j = 0
    EXPECT_EQ(landscape[5], std::string("\x00", 1));
    EXPECT_EQ(landscape[9], std::string("\x20", 1));
}

TEST(PngPrint, ReadsBackAsThePictureInThePaletteColours) {
    const int w = 16, h = 3;
    std::vector<uint8_t> px((size_t)w * h);
    // Because 7 and 16 have no common factor, (i * 7) % 16 runs through all 16 indices in each row
    // of 16 pixels.
    for (size_t i = 0; i < px.size(); i++) px[i] = (uint8_t)((i * 7) % 16);
    int rc = -1;
    const std::string s = written([&](FILE* f) { return write_png_print(f, PrintPicture{px.data(), w, h}); }, &rc);
    EXPECT_EQ(rc, 0);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, s.data(), s.size()));
    // The format is set after begin_read so that finish_read converts to 8-bit RGB. PNG_IMAGE_SIZE
    // depends on the format, so the buffer is sized only after this line.
    image.format = PNG_FORMAT_RGB;
    ASSERT_EQ((int)image.width, w);
    ASSERT_EQ((int)image.height, h);
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    for (size_t i = 0; i < px.size(); i++) {
        const PaletteEntry& e = palette[px[i]];
        ASSERT_EQ(rgb[3 * i], e.r) << i;
        ASSERT_EQ(rgb[3 * i + 1], e.g) << i;
        ASSERT_EQ(rgb[3 * i + 2], e.b) << i;
    }
}

// A stream that refuses every write: each writer says so.
TEST(Writers, WriteErrorIsReported) {
    const uint8_t px[4] = {8, 0, 0, 8};
    const PrintPicture pic{px, 2, 2};
    struct Case {
        const char* name;
        // The lambdas capture nothing (kWhen is a constexpr constant), so they convert to this
        // plain function pointer type.
        int (*write)(FILE*, const PrintPicture&);
    };
    const Case cases[] = {
        {"eps", [](FILE* f, const PrintPicture& p) { return write_eps(f, p, 1, 1, "", kWhen); }},
        {"pcl", [](FILE* f, const PrintPicture& p) { return write_pcl(f, p, 1); }},
        {"png", [](FILE* f, const PrintPicture& p) { return write_png_print(f, p); }},
    };
    for (const Case& c : cases) {
        // On Linux every write to /dev/full fails with "no space left", so each writer is expected
        // to return -1.
        FILE* f = std::fopen("/dev/full", "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(c.write(f, pic), -1) << c.name;
        std::fclose(f);
    }
}

}  // namespace
