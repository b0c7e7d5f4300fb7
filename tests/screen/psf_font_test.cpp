/*
 * Tests the PSF font loader two ways. psf_load reads a file path, which covers the installed
 * console font and the error text for files it cannot read. psf_parse reads byte buffers built in
 * memory, which covers how glyphs map to character codes and how malformed fonts are refused. Each
 * call gets a fresh CanvasFont and a 200-byte error buffer, and every -1 return is expected to
 * leave a reason there that the test matches by fragment. psf2() builds the in-memory fonts for
 * the version-2 cases.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "screen/psf_font.h"

namespace {

// Appends x least significant byte first, so 32 (hex 20) becomes the bytes 20 00 00 00.
void put32(std::vector<unsigned char>& v, uint32_t x) {
    for (int i = 0; i < 4; i++) v.push_back((unsigned char)(x >> (8 * i)));
}

// A PSF2 font of `glyphs` glyphs, 8 x 10, glyph g filled with byte g + 1, with a UTF-8 table.
std::vector<unsigned char> psf2(uint32_t glyphs, uint32_t width, const std::vector<std::string>& table) {
    std::vector<unsigned char> v;
    put32(v, 0x864ab572u);
    put32(v, 0);
    // The header is eight 4-byte fields, 32 bytes in all, the value written here, so the glyph
    // data follows the last put32 directly.
    put32(v, 32);
    // Set to 1 only when table entries are appended after the glyphs.
    put32(v, table.empty() ? 0 : 1);
    put32(v, glyphs);
    // Both 10s match the 10 bytes written per glyph below and the height of 10 that the version-2
    // test expects.
    put32(v, 10);
    put32(v, 10);
    put32(v, width);
    // Glyph g gets 10 rows of byte g + 1, so no glyph is blank and a zero row in a test means no
    // glyph reached that code.
    for (uint32_t g = 0; g < glyphs; g++)
        for (int r = 0; r < 10; r++) v.push_back((unsigned char)(g + 1));
    // Entries follow glyph order, so entry i belongs to glyph i, and each ends in 0xFF.
    for (const std::string& entry : table) {
        v.insert(v.end(), entry.begin(), entry.end());
        v.push_back(0xFF);
    }
    return v;
}

TEST(PsfFont, LoadsTheDebianConsoleFont) {
    CanvasFont font;
    char err[200] = "";
    // Reads the font installed on the build machine, so the test fails, rather than skips, when
    // the package is absent.
    ASSERT_EQ(psf_load(DEFAULT_FONT_PATH, &font, err, sizeof err), 0)
        << err << " (the console-setup-linux package provides it)";
    EXPECT_EQ(font.width, 8);
    EXPECT_EQ(font.height, 13);
    EXPECT_EQ(font.ascent, 11);                          // 'H' ends on row 10
    EXPECT_EQ(font.glyph['H'][6], 0x7E);                 // its bar
    EXPECT_EQ(font.glyph['H'][3], 0x42);
    // Differing bytes for A and B show that the glyphs come from separate slots and not from one
    // copied glyph.
    EXPECT_NE(std::memcmp(font.glyph['A'], font.glyph['B'], 13), 0);
    bool micro = false;                                  // Latin-1 through the Unicode table
    for (int r = 0; r < 13; r++) micro |= font.glyph[0xB5][r] != 0;
    EXPECT_TRUE(micro);
    for (int r = 0; r < 13; r++) EXPECT_EQ(font.glyph[' '][r], 0);
}

TEST(PsfFont, MissingFileSaysWhy) {
    CanvasFont font;
    char err[200] = "";
    EXPECT_EQ(psf_load("/nonexistent/font.psf.gz", &font, err, sizeof err), -1);
    EXPECT_NE(std::string(err).find("No such file"), std::string::npos) << err;
}

// Files the loader cannot read give a reason that names the fault. The messages of the
// compressed-stream reader are freed with the stream, so these also catch a message read after
// the stream was closed (a use-after-free that ASan reports and that garbles the text).
TEST(PsfFont, UnreadableFilesSayWhy) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(KEDRO_BINARY_DIR) / "psf_font_test";
    // Removed first so that a FIFO left by an interrupted run cannot make mkfifo fail on an
    // existing name.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ifstream in(DEFAULT_FONT_PATH, std::ios::binary);
    std::vector<char> gz((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Byte 203 must exist for the overwrite below.
    ASSERT_GT(gz.size(), 204u) << "the console-setup-linux package provides " << DEFAULT_FONT_PATH;
    for (int i = 200; i < 204; i++) gz[i] = (char)0xFF;         // inside the deflate data
    const fs::path damaged = dir / "damaged.psf.gz";
    std::ofstream(damaged, std::ios::binary).write(gz.data(), (std::streamsize)gz.size());
    const fs::path fifo = dir / "fifo.psf";
    // If the loader opened this FIFO for reading before checking its type, the test would block,
    // since no writer ever opens it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Case { const char* what; std::string path; const char* reason; };
    const Case cases[] = {
        {"a directory", dir.string(), "is a directory"},
        {"damaged compressed data", damaged.string(), "incorrect data check"},
        {"a FIFO (never waited for)", fifo.string(), "not a regular file"},
        {"a device", "/dev/null", "not a regular file"},
    };
    for (const Case& c : cases) {
        CanvasFont font;
        char err[200] = "";
        EXPECT_EQ(psf_load(c.path.c_str(), &font, err, sizeof err), -1) << c.what;
        std::string why(err);
        // Lowered so the match ignores case, since a system message may begin with a capital.
        for (char& ch : why) ch = (char)std::tolower((unsigned char)ch);
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << err;
    }
    fs::remove_all(dir);
}

TEST(PsfFont, Version2TableMapsLatin1ToGlyphs) {
    // Glyph 0 shows 'A', glyph 1 shows e-acute (and a combining sequence, which must not count),
    // glyph 2 shows only a character beyond Latin-1.
    const std::vector<std::string> table = {"A", "\xC3\xA9\xFE" "e\xCC\x81", "\xE2\x82\xAC"};
    const std::vector<unsigned char> data = psf2(3, 8, table);
    CanvasFont font;
    char err[200] = "";
    ASSERT_EQ(psf_parse(data.data(), data.size(), &font, err, sizeof err), 0) << err;
    EXPECT_EQ(font.height, 10);
    EXPECT_EQ(font.glyph['A'][0], 1);
    // Glyph 1, filled with 2, reaches e-acute (0xE9) through its two-byte sequence C3 A9, and row
    // 9 is the last of its 10.
    EXPECT_EQ(font.glyph[0xE9][9], 2);
    EXPECT_EQ(font.glyph['e'][0], 0);                    // only inside a sequence: no glyph
    // 'B' appears in no entry, so its slot stays zero.
    EXPECT_EQ(font.glyph['B'][0], 0);
}

TEST(PsfFont, Version1WithoutTableUsesGlyphNumbers) {
    // Four header bytes, then the glyph data, and the last header byte, 8, is the height expected
    // below.
    std::vector<unsigned char> v = {0x36, 0x04, 0x00, 8};
    // 256 glyphs whose every row holds the glyph's own index, so with no table glyph g is expected
    // at code g.
    for (int g = 0; g < 256; g++)
        for (int r = 0; r < 8; r++) v.push_back((unsigned char)g);
    CanvasFont font;
    char err[200] = "";
    ASSERT_EQ(psf_parse(v.data(), v.size(), &font, err, sizeof err), 0) << err;
    EXPECT_EQ(font.height, 8);
    EXPECT_EQ(font.glyph['x'][3], 'x');
    EXPECT_EQ(font.glyph[200][7], 200);
}

TEST(PsfFont, BadFontsAreRefusedWithAReason) {
    struct Case { const char* what; std::vector<unsigned char> data; const char* reason; };
    std::vector<unsigned char> truncated = {0x36, 0x04, 0x00, 13};
    // Room for 255 of the 256 glyphs of 13 rows, one glyph short.
    truncated.resize(4 + 255 * 13);
    // A version-2 font of 3 glyphs with width 9 and no table.
    std::vector<unsigned char> wide = psf2(3, 9, {});
    std::vector<unsigned char> tall = {0x36, 0x04, 0x00, 40};
    // The data is complete for 256 glyphs of 40 rows, so only the height can be refused.
    tall.resize(4 + 256 * 40);
    const Case cases[] = {
        {"empty", {}, "not a PSF"},
        {"text file", {'h', 'e', 'l', 'l', 'o', '\n'}, "not a PSF"},
        {"one glyph short", truncated, "truncated"},
        {"9 pixels wide", wide, "wider than 8"},
        {"40 rows", tall, "height"},
    };
    for (const Case& c : cases) {
        CanvasFont font;
        char err[200] = "";
        EXPECT_EQ(psf_parse(c.data.data(), c.data.size(), &font, err, sizeof err), -1) << c.what;
        EXPECT_NE(std::string(err).find(c.reason), std::string::npos) << c.what << ": " << err;
    }
}

}  // namespace
