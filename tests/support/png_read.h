// tests/support/png_read.h -- reads a screenshot back as RGB pixels, for the tests that look at
// what the program drew.
#pragma once
#include <png.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

struct Png {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[((size_t)y * w + x) * 3]; }
};

inline bool read_png(const std::filesystem::path& path, Png* out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    out->w = (int)image.width;
    out->h = (int)image.height;
    out->rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr) != 0;
}
