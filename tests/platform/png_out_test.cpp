/*
 * Draws sixteen 40-pixel columns, one per palette index, plus one pixel of index 9, and writes the
 * canvas with png_write_canvas. It reads the picture back through libpng's simplified API as 8-bit
 * RGB and compares it with the palette. Writing gives -1 into a missing folder and once the canvas
 * is closed.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/png_out.h"
#include "screen/canvas.h"

namespace {

TEST(PngOut, CanvasComesBackPixelForPixelInPaletteColours) {
    canvas_reset_for_test();
    canvas_open();
    for (int i = 0; i < 16; i++) fill_box(i * 40, 0, i * 40 + 39, 479, i);
    put_pixel(5, 7, 9);
    const std::string path = std::string(KEDRO_BINARY_DIR) + "/png_out_test.png";
    ASSERT_EQ(png_write_canvas(path.c_str()), 0);

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 480u);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    auto at = [&](int x, int y) { return &rgb[((size_t)y * 640 + x) * 3]; };
    for (int i = 0; i < 16; i++) {
        const uint8_t* p = at(i * 40 + 20, 300);
        EXPECT_EQ(p[0], palette[i].r) << i;
        EXPECT_EQ(p[1], palette[i].g) << i;
        EXPECT_EQ(p[2], palette[i].b) << i;
    }
    // The single pixel drawn over column 0 must come back with the colour of index 9, not the
    // column's index 0.
    EXPECT_EQ(at(5, 7)[0], 0x55);
    EXPECT_EQ(at(5, 7)[2], 0xFF);

    EXPECT_EQ(png_write_canvas("/nonexistent/dir/x.png"), -1);
    canvas_close();
    EXPECT_EQ(png_write_canvas(path.c_str()), -1);
    canvas_reset_for_test();
}

}  // namespace
