/*
 * Tests the canvas layer: opening and closing, the fixed palette and defaults, box fills, line
 * drawing, XOR mode, clipping of huge end points, text placement and cutting, panels and the
 * window save stack. Before opening, each test resets the global canvas state and installs a block
 * font, so metrics and text cells come from known numbers. snapshot calls flush_lines before
 * copying, so lines still pending are counted in the pixels. Checks go through get_pixel, pixel
 * counts, canvas_take_invalid and a text observer callback.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "screen/canvas.h"

namespace {

// Every glyph is a solid block over the rows above the baseline, so a test can see exactly
// which cells text covered.
CanvasFont block_font() {
    CanvasFont f;
    // Zeroing first leaves glyph rows from ascent to height blank, and any other font fields zero.
    std::memset(&f, 0, sizeof f);
    f.width = 8;
    f.height = 13;
    f.ascent = 11;
    for (int c = 0; c < 256; c++)
        for (int r = 0; r < f.ascent; r++) f.glyph[c][r] = 0xFF;
    return f;
}

class CanvasTest : public ::testing::Test {
protected:
    // canvas_set_font receives a pointer to this member, so the font lives exactly as long as the
    // fixture.
    CanvasFont font = block_font();
    void SetUp() override {
        // The font is installed before canvas_open; the first test checks that the opened metrics
        // come from it.
        canvas_reset_for_test();
        canvas_set_font(&font);
        screen_defaults();
        canvas_open();
        clear_screen(0);
    }
    // Resetting again keeps global canvas state from one test out of the next.
    void TearDown() override { canvas_reset_for_test(); }

    std::vector<uint8_t> snapshot() {
        flush_lines();
        int w, h;
        canvas_size(&w, &h);
        // One byte per pixel, each a palette index; the size_t cast makes w * h multiply in
        // size_t, not int.
        return std::vector<uint8_t>(canvas_pixels(), canvas_pixels() + (size_t)w * h);
    }
    int count(int colour) {
        int n = 0;
        for (uint8_t p : snapshot()) n += p == colour;
        return n;
    }
};

TEST_F(CanvasTest, OpensAtClientSizeWithMetricsFromTheFont) {
    int w, h;
    canvas_size(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(screen_metrics.char_width, 8);
    // With the block font: row height 13 + 6 = 19 and text offset 13 + 3 = 16.
    EXPECT_EQ(screen_metrics.row_height, 13 + 6);
    EXPECT_EQ(screen_metrics.text_offset, 13 + 3);
    EXPECT_EQ(screen_metrics.field_chars, 34);
    canvas_close();
    canvas_size(&w, &h);
    EXPECT_EQ(w, 0);
    // After close the size reads 0, and drawing and get_pixel must still be callable.
    fill_box(0, 0, 10, 10, 3);              // drawing on a closed canvas is harmless
    draw_text(10, 20, "x");
    EXPECT_EQ(get_pixel(0, 0), 0);
}

TEST_F(CanvasTest, FixedTablesHaveTheirValues) {
    EXPECT_EQ(palette[9].r, 0x55);
    EXPECT_EQ(palette[9].b, 0xFF);
    EXPECT_EQ(palette[6].g, 0x55);
    EXPECT_EQ(palette[1].b, 0xAA);
    const uint8_t expect[DISPLAY_COLOUR_COUNT] = {9, 7, 12, 5, 15, 14, 3, 14, 3, 15, 7, 14, 6, 10, 12, 11, 1, 14, 15,
                                                  2, 15, 14, 12, 9, 15, 12, 9, 14, 10, 11, 13, 15, 1, 12, 15, 9, 14, 10};
    EXPECT_EQ(0, std::memcmp(display_colours, expect, sizeof expect));
    // Spoil a scheme colour and field_chars so screen_defaults has to put both back.
    colour_scheme.background = 4;
    screen_metrics.field_chars = 3;
    screen_defaults();
    EXPECT_EQ(colour_scheme.background, 1);
    EXPECT_EQ(colour_scheme.high_fg, 15);
    EXPECT_EQ(colour_scheme.high_bg, 2);
    EXPECT_EQ(colour_scheme.msg_fg, 5);
    EXPECT_EQ(screen_metrics.field_chars, 34);
}

TEST_F(CanvasTest, FillBoxCoversTheInclusiveBoxWhateverTheCornerOrder) {
    // Four corner orders of the same box, x 5..10 and y 8..20; the loop also checks a 2-pixel
    // margin stays 0.
    const int corners[][4] = {{10, 20, 5, 8}, {5, 8, 10, 20}, {10, 8, 5, 20}, {5, 20, 10, 8}};
    for (const auto& c : corners) {
        clear_screen(0);
        fill_box(c[0], c[1], c[2], c[3], 6);
        for (int y = 6; y <= 22; y++)
            for (int x = 3; x <= 12; x++) {
                const bool inside = x >= 5 && x <= 10 && y >= 8 && y <= 20;
                ASSERT_EQ(get_pixel(x, y), inside ? 6 : 0) << "corners " << c[0] << "," << c[1] << " at " << x << "," << y;
            }
    }
}

TEST_F(CanvasTest, LinesIncludeBothEndsAndBreakAtGapsAndColourChanges) {
    draw_line(0, 5, 10, 5, 3);
    draw_line(20, 5, 30, 5, 3);                // does not start where the last one ended
    draw_line(30, 5, 30, 9, 4);                // same point, other colour
    EXPECT_EQ(get_pixel(0, 5), 3);
    EXPECT_EQ(get_pixel(10, 5), 3);
    EXPECT_EQ(get_pixel(11, 5), 0);
    EXPECT_EQ(get_pixel(20, 5), 3);
    EXPECT_EQ(get_pixel(29, 5), 3);
    EXPECT_EQ(get_pixel(30, 5), 4);
    EXPECT_EQ(get_pixel(30, 9), 4);
    // 11 pixels for x 0..10, 10 for x 20..29 (x 30 was repainted in colour 4), and 5 for y 5..9 at
    // x 30: 26 in all.
    EXPECT_EQ(count(3) + count(4), 11 + 10 + 5);
}

// A zig-zag of 300 segments, 4 pixels each: it needs two polylines, which must share their joint.
void draw_zigzag(int colour) {
    // Segment i runs from x 10 + 2i to 12 + 2i with y switching between 100 and 104, and each
    // starts at the last one's end, so each adds 4 new pixels to the single start pixel: 1201.
    for (int i = 0; i < 300; i++)
        draw_line(10 + 2 * i, 100 + 4 * (i % 2), 12 + 2 * i, 100 + 4 * ((i + 1) % 2), colour);
    // Flush so the last pending polyline reaches the pixels before the caller reads them.
    flush_lines();
}

TEST_F(CanvasTest, ChainOf300SegmentsIsOneContinuousLine) {
    draw_zigzag(5);
    // 301 vertices for 300 segments, each one an endpoint shared by two segments.
    for (int i = 0; i <= 300; i++) ASSERT_EQ(get_pixel(10 + 2 * i, 100 + 4 * (i % 2)), 5) << "vertex " << i;
    EXPECT_EQ(count(5), 300 * 4 + 1);
}

TEST_F(CanvasTest, ChainInXorModeTouchesEveryPixelOnce) {
    // A joint drawn by both polylines would be XORed twice and vanish.
    set_xor(1);
    draw_zigzag(5);
    // The second pass XORs colour 5 onto the same 1201 pixels, and 5 ^ 5 = 0, so the whole canvas
    // must read 0.
    EXPECT_EQ(count(5), 300 * 4 + 1);
    draw_zigzag(5);
    set_xor(0);
    EXPECT_EQ(count(0), 640 * 480);
}

TEST_F(CanvasTest, XorLineDrawnTwiceRestoresTheCanvas) {
    // Sixteen 40-pixel stripes in colours 0..15, so the XOR line and frame cross every colour.
    for (int i = 0; i < 16; i++) fill_box(i * 40, 0, i * 40 + 39, 479, i);
    draw_line(0, 0, 639, 300, 11);              // an ordinary line first, in another colour
    draw_frame(50, 50, 400, 200, 2);
    const std::vector<uint8_t> before = snapshot();
    set_xor(1);
    draw_line(3, 470, 600, 10, 13);
    draw_frame(100, 100, 300, 300, 13);
    EXPECT_NE(snapshot(), before);
    draw_line(3, 470, 600, 10, 13);
    draw_frame(100, 100, 300, 300, 13);
    EXPECT_EQ(snapshot(), before);
    set_xor(0);
    // Outside XOR mode, drawing the same line twice leaves it in its colour.
    draw_line(0, 10, 100, 10, 13);
    draw_line(0, 10, 100, 10, 13);
    EXPECT_EQ(get_pixel(0, 10), 13);
    EXPECT_EQ(get_pixel(50, 10), 13);
}

TEST_F(CanvasTest, FarAwayEndPointsAreClippedNotWalked) {
    // Only the 640 pixels on row 240 may change, however far apart the end points are.
    draw_line(-2000000000, 240, 2000000000, 240, 7);
    EXPECT_EQ(get_pixel(0, 240), 7);
    EXPECT_EQ(get_pixel(639, 240), 7);
    EXPECT_EQ(count(7), 640);
}

// A curve point that overflowed when scaled comes out as the most negative int. The part of such
// a line that lies on the canvas must still be the straight line, not pixels scattered by an
// overflow in the step arithmetic.
TEST_F(CanvasTest, ExtremeDiagonalStillDrawsItsVisiblePartStraight) {
    // INT_MIN is written this way because the literal 2147483648 is not an int.
    const int far = -2147483647 - 1;
    draw_line(far, far, 10, 10, 9);
    for (int i = 0; i <= 10; i++) EXPECT_EQ(get_pixel(i, i), 9) << i;
    EXPECT_EQ(count(9), 11);
    clear_screen(0);
    draw_line(far, 2147483647, 20, 20, 9);   // both axes at the int limits, opposite signs
    EXPECT_EQ(get_pixel(20, 20), 9);
    // From (INT_MIN, INT_MAX) to (20, 20) the slope is about -1, so y is near 40 - x and x = 0
    // gives y near 40.
    EXPECT_EQ(count(9), 21);                 // one pixel per column 0..20, near y = 40 - x
    int y0 = -1;
    for (int y = 35; y <= 45; y++)
        if (get_pixel(0, y) == 9) y0 = y;
    EXPECT_NEAR(y0, 40, 1);
}

TEST_F(CanvasTest, GetPixelGivesThePaletteIndex) {
    put_pixel(3, 4, 9);
    EXPECT_EQ(get_pixel(3, 4), 9);
    draw_line(7, 7, 20, 7, 9);                  // pending until something flushes it
    EXPECT_EQ(get_pixel(20, 7), 9);
    // Coordinates off the canvas read as 0.
    EXPECT_EQ(get_pixel(-1, 4), 0);
    EXPECT_EQ(get_pixel(640, 4), 0);
}

TEST_F(CanvasTest, InvalidRectangleCoversWhatWasDrawn) {
    int x1, y1, x2, y2;
    // The first call drops whatever SetUp left; the second proves nothing is pending.
    canvas_take_invalid(&x1, &y1, &x2, &y2);
    EXPECT_EQ(canvas_take_invalid(&x1, &y1, &x2, &y2), 0);
    draw_line(30, 25, 10, 20, 4);
    draw_line(10, 20, 12, 40, 4);
    flush_lines();
    ASSERT_EQ(canvas_take_invalid(&x1, &y1, &x2, &y2), 1);
    // The union of both lines: x 10..30, y 20..40.
    EXPECT_EQ(x1, 10); EXPECT_EQ(y1, 20); EXPECT_EQ(x2, 30); EXPECT_EQ(y2, 40);
    set_colours(15, 1);
    draw_text(100, 50, "ab");
    ASSERT_EQ(canvas_take_invalid(&x1, &y1, &x2, &y2), 1);
    EXPECT_EQ(x1, 100); EXPECT_EQ(x2, 116);
    // Two 8-pixel cells give x 100 to 116; the rectangle runs from y 36 to 51.
    EXPECT_EQ(y1, 50 - 14); EXPECT_EQ(y2, 50 - 14 + 16 - 1);
}

TEST_F(CanvasTest, TextCellSitsAboveTheReferenceLine) {
    fill_box(0, 0, 639, 479, 6);
    set_colours(14, 1);
    draw_text(100, 50, "AB");
    // Cell top at y - (ascent + 2) - 1 = y - 14; glyph rows 0..10 ink, rows 11..12 background.
    for (int x = 100; x < 116; x++) {
        // The row just above the cell keeps the fill colour.
        EXPECT_EQ(get_pixel(x, 50 - 15), 6);
        EXPECT_EQ(get_pixel(x, 50 - 14), 14);
        EXPECT_EQ(get_pixel(x, 50 - 4), 14);     // baseline 3 pixels above y: last ink row is y - 4
        // Glyph rows 11 and 12 are blank in the block font, so they take the background colour 1.
        EXPECT_EQ(get_pixel(x, 50 - 3), 1);
        EXPECT_EQ(get_pixel(x, 50 - 2), 1);
        EXPECT_EQ(get_pixel(x, 50 - 1), 6);
        EXPECT_EQ(get_pixel(x, 50), 6);
    }
    // x 116 lies past the second cell.
    EXPECT_EQ(get_pixel(116, 45), 6);
}

struct SeenText { int x, y, fg, bg; std::string text; };
std::vector<SeenText> g_seen;
// Copies each call's position, colours and text into g_seen.
void remember(int x, int y, int fg, int bg, const char* text) { g_seen.push_back({x, y, fg, bg, text}); }

TEST_F(CanvasTest, TextPrintfClipsToFieldCharsWithThreeDots) {
    g_seen.clear();
    set_text_observer(remember);
    screen_metrics.field_chars = 5;
    set_colours(14, 1);
    const int x = 200, y = 100;
    // With 8-pixel cells and field_chars 5, the dots sit on row y at x + 34, + 36 and + 38.
    const int dots[3] = {x + 8 * 4 + 2, x + 8 * 4 + 4, x + 8 * 4 + 6};

    // "ABCD7" is exactly five characters, so it is not cut and gets no dots.
    EXPECT_EQ(text_printf(x, y, "%s%d", "ABCD", 7), 5);           // exactly field_chars
    EXPECT_EQ(get_pixel(x + 8 * 5 - 1, y - 5), 14);               // last cell written
    EXPECT_EQ(get_pixel(x + 8 * 5, y - 5), 0);
    for (int d : dots) EXPECT_NE(get_pixel(d, y), 14);

    // Six characters are cut to five, the return value is 5, and the observer sees "ABCDE".
    EXPECT_EQ(text_printf(x, y + 40, "ABCDEF"), 5);               // one more
    EXPECT_EQ(get_pixel(x + 8 * 5 - 1, y + 40 - 5), 14);
    EXPECT_EQ(get_pixel(x + 8 * 5, y + 40 - 5), 0);               // sixth cell not drawn
    for (int d : dots) EXPECT_EQ(get_pixel(d, y + 40), 14);
    // The pixels between the dots stay 0.
    EXPECT_EQ(get_pixel(dots[0] + 1, y + 40), 0);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].text, "ABCDE");

    // A full-length text written over a cut one takes the dots away.
    EXPECT_EQ(text_printf(x, y + 40, "VWXYZ"), 5);
    // The dots are redrawn in background colour 1, not the canvas's 0.
    for (int d : dots) EXPECT_EQ(get_pixel(d, y + 40), 1);
    // Clear the observer so later tests do not append to g_seen.
    set_text_observer(nullptr);
}

TEST_F(CanvasTest, TextObserverSeesPositionColoursAndText) {
    g_seen.clear();
    set_text_observer(remember);
    set_colours(7, 1);
    // Trailing spaces must reach the observer unchanged.
    draw_text(530, 16, "ABR   ");
    set_text_observer(nullptr);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].x, 530);
    EXPECT_EQ(g_seen[0].y, 16);
    EXPECT_EQ(g_seen[0].fg, 7);
    EXPECT_EQ(g_seen[0].bg, 1);
    EXPECT_EQ(g_seen[0].text, "ABR   ");
}

TEST_F(CanvasTest, DrawPanelFillsFramesAndSetsFieldChars) {
    Panel p = {100, 50, 300, 120, 0, 0};
    set_panel_colours(&p, 0, 15);
    EXPECT_EQ(draw_panel(&p), 104);
    // (300 - 100 - 7) / 8 = 24 characters fit inside the panel.
    EXPECT_EQ(screen_metrics.field_chars, (300 - 100 - 7) / 8);
    // Corners and edges take colour 8, the inside takes 15, and x 301 is outside the panel.
    EXPECT_EQ(get_pixel(100, 50), 8);
    EXPECT_EQ(get_pixel(300, 120), 8);
    EXPECT_EQ(get_pixel(200, 50), 8);
    EXPECT_EQ(get_pixel(200, 80), 15);
    EXPECT_EQ(get_pixel(301, 80), 0);
    int fg, bg;
    // After draw_panel the text colours are the panel's 0 and 15.
    get_colours(&fg, &bg);
    EXPECT_EQ(fg, 0);
    EXPECT_EQ(bg, 15);
}

TEST_F(CanvasTest, WindowStackHolds32AndRestoresWhatPanelsCovered) {
    // Sixteen 30-row bands cover all 480 rows, so any restore error changes a visible colour.
    for (int i = 0; i < 16; i++) fill_box(0, i * 30, 639, i * 30 + 29, i);
    const std::vector<uint8_t> before = snapshot();
    Panel panels[33];
    // Each panel is shifted 5 pixels from the one before, so each overlaps the ones under it.
    for (int i = 0; i < 33; i++) panels[i] = Panel{10 + 5 * i, 10 + 5 * i, 300 + 5 * i, 200 + 5 * i, 0, (i % 15) + 1};
    for (int i = 0; i < 32; i++) {
        ASSERT_EQ(push_window(&panels[i]), 1) << i;
        draw_panel(&panels[i]);
    }
    const std::vector<uint8_t> full = snapshot();
    // The 33rd push is refused and must leave both depth and screen as they were.
    EXPECT_EQ(push_window(&panels[32]), 0);
    EXPECT_EQ(window_depth(), 32);
    EXPECT_EQ(snapshot(), full);
    // Popping in reverse order restores each saved area in turn, down to the first screen.
    for (int i = 0; i < 32; i++) pop_window();
    EXPECT_EQ(window_depth(), 0);
    EXPECT_EQ(snapshot(), before);
    pop_window();                                  // empty stack: nothing happens
    EXPECT_EQ(snapshot(), before);
}

TEST_F(CanvasTest, PanelPartlyOffTheCanvasIsSavedAndRestored) {
    fill_box(600, 440, 639, 479, 12);
    const std::vector<uint8_t> before = snapshot();
    // The panel runs past the right edge (700 > 639) and the bottom edge (520 > 479).
    Panel p = {580, 430, 700, 520, 0, 3};
    ASSERT_EQ(push_window(&p), 1);
    draw_panel(&p);
    pop_window();
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
