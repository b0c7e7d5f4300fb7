// The review screen drawn headless: the texts of a loaded recording, the four traces at the
// positions of the trace position table, the sum-and-difference display, the polarity rule, and
// files that cannot be shown (the screen stays as it was).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "review_fixture.h"

namespace {

using review_test::AbrSpec;
using review_test::ReviewScreenTest;
using review_test::notices;
using review_test::write_abr;

// Palette indexes of the four trace colours. trace_row searches a column for pixels of these
// colours.
constexpr int kPaletteA1 = 12, kPaletteA2 = 15, kPaletteB1 = 9, kPaletteB2 = 14;

// Rows of column x of the waveform panel drawn in palette colour c (mean of the run found).
double trace_row(int x, int c) {
    flush_lines();
    const Panel& p = *screen_panel(PANEL_WAVEFORM);
    double sum = 0;
    int n = 0;
    // Only interior rows between the panel borders are scanned. A colour absent from the column
    // returns −1, which tests use to show a trace was not drawn.
    for (int y = p.top + 1; y < p.bottom; y++)
        if (get_pixel(x, y) == c) {
            sum += y;
            n++;
        }
    return n ? sum / n : -1.0;
}

AbrSpec constant_traces() {
    AbrSpec a;
    // Flat traces at 500, 1000, 1500 and 2000. The rows they are drawn at then depend only on the
    // offset mode.
    for (int t = 0; t < 4; t++) a.wave[t].assign(256, 500.0f * (t + 1));
    return a;
}

AbrSpec ramp_traces() {
    AbrSpec a;
    a.wave[0] = review_test::ramp(256, 1000.0f, -128000.0f);   // A1 rises
    a.wave[1] = review_test::ramp(256, 1000.0f, -128000.0f);   // A2 the same: A- is flat
    // B1 falls by 500 per point from 64000 while B2 rises by 500 from −64000, so their sum is zero
    // at every point.
    a.wave[2] = review_test::ramp(256, -500.0f, 64000.0f);
    a.wave[3] = review_test::ramp(256, 500.0f, -64000.0f);
    return a;
}

TEST_F(ReviewScreenTest, ALoadedRecordingShowsItsPatientFileAndStopLines) {
    write_abr("a.abr", AbrSpec{});
    ASSERT_TRUE(open_abr("a.abr"));
    EXPECT_TRUE(notices().empty());
    EXPECT_NE(last_text_with("Name:  Doe, Jane"), nullptr);
    EXPECT_NE(last_text_with("Ear: R, ID: ID42"), nullptr);
    EXPECT_NE(last_text_with("Terminated because max. sweeps reached."), nullptr);
    EXPECT_NE(last_text_with("- No oper. O.K."), nullptr);
    EXPECT_NE(last_text_with("+ Max. sweeps at 42 s"), nullptr);
    EXPECT_NE(last_text_with(" a.abr"), nullptr);
    EXPECT_NE(last_text_with(" 77 sec"), nullptr);
    EXPECT_NE(last_text_with("Level= 60 dB"), nullptr);
    EXPECT_NE(last_text_with(" 400/420 95%"), nullptr);
    EXPECT_NE(last_text_with("Stim: click.stm"), nullptr);
    // The stop lines are on message rows 4 to 6, below the three patient rows.
    EXPECT_EQ(last_text_with("Terminated")->y, message_row_y(4));
    EXPECT_EQ(last_text_with("Name:")->y, message_row_y(1));
    // The loaded recording also becomes the review's current one.
    EXPECT_EQ(review_recording().kind, REC_ABR);
}

TEST_F(ReviewScreenTest, TracesSitAtThePositionTableInEveryOffsetMode) {
    write_abr("c.abr", constant_traces());
    ASSERT_TRUE(open_abr("c.abr"));
    const Panel& p = *screen_panel(PANEL_WAVEFORM);
    // c is the centre row. Expected rows are (1 − offset) × c, so an offset of 0.2 gives 0.8c,
    // above the centre because rows grow downward.
    const double c = (p.top + p.bottom) / 2.0;
    struct Case { int mode; double a1, a2, b1, b2; };
    // Offsets per mode for A1, A2, B1, B2. Mode 0 stacks all four, mode 1 pairs them by channel,
    // and mode 2 spreads them.
    const Case both[] = {{0, 0, 0, 0, 0}, {1, 0.2, 0.2, -0.2, -0.2}, {2, 0.3, 0.1, -0.1, -0.3}};
    for (const Case& k : both) {
        review_view().offset_mode = k.mode;
        draw_waveforms(false);
        const double want[4] = {k.a1, k.a2, k.b1, k.b2};
        const int colour[4] = {kPaletteA1, kPaletteA2, kPaletteB1, kPaletteB2};
        // Traces that share a line are covered by the one drawn after them (A1 last, B1 before
        // it): mode 0 shows A1 alone, mode 1 A1 and B1.
        for (int t = 0; t < 4; t++) {
            if ((k.mode == 0 && t != TRACE_A1) || (k.mode == 1 && (t == TRACE_A2 || t == TRACE_B2)))
                continue;
            // Column 260 is sampled; a tolerance of one row allows for rounding.
            EXPECT_NEAR(trace_row(260, colour[t]), (1 - want[t]) * c, 1.0) << "mode " << k.mode << " trace " << t;
        }
    }
    // One channel shown: mode 0 separates its two sub-averages by +-0.2.
    review_view().offset_mode = 0;
    // With B hidden, mode 0 no longer stacks: A1 and A2 move to +0.2 and −0.2.
    review_view().show_b = false;
    draw_waveforms(false);
    EXPECT_NEAR(trace_row(260, kPaletteA1), 0.8 * c, 1.0);
    EXPECT_NEAR(trace_row(260, kPaletteA2), 1.2 * c, 1.0);
    EXPECT_LT(trace_row(260, kPaletteB1), 0);               // channel B hidden
}

TEST_F(ReviewScreenTest, SumAndDifferenceAreDrawnAndTheSubAveragesKept) {
    write_abr("r.abr", ramp_traces());
    ASSERT_TRUE(open_abr("r.abr"));
    review_view().offset_mode = 2;
    const float* a1 = recording_trace(g_buffers.average, 256, TRACE_A1);
    // A1 is copied before drawing so the test can show afterwards that sum-and-difference drawing
    // leaves the stored sub-average as it was.
    const std::vector<float> kept(a1, a1 + 256);
    draw_waveforms(false);
    // Row at x=100 minus row at x=400. Rows grow downward, so a positive value means the trace is
    // higher on the right.
    const double rise = trace_row(100, kPaletteA1) - trace_row(400, kPaletteA1);
    ASSERT_GT(rise, 5.0);                                    // A1 rises to the right
    review_view().display_mode = VIEW_SUM_AND_DIFFERENCE;
    draw_waveforms(false);
    const double sum_rise = trace_row(100, kPaletteA1) - trace_row(400, kPaletteA1);
    // A1 and A2 are equal, so A+ has twice the slope and A− is flat at zero.
    EXPECT_NEAR(sum_rise, 2 * rise, 2.0);                    // A+ = A1 + A2
    EXPECT_NEAR(trace_row(100, kPaletteA2), trace_row(400, kPaletteA2), 1.0);   // A- = 0
    EXPECT_NE(last_text_with("A+"), nullptr);
    EXPECT_NE(last_text_with("A-"), nullptr);
    for (int i = 0; i < 256; i++) ASSERT_EQ(a1[i], kept[(size_t)i]) << i;
    review_view().display_mode = VIEW_SUM_ONLY;
    // Cleared so that the missing "A-" refers to this sum-only draw alone.
    drawn_texts().clear();
    draw_waveforms(false);
    EXPECT_LT(trace_row(100, kPaletteA2), 0);                // no second trace in sum-only mode
    EXPECT_EQ(last_text_with("A-"), nullptr);
}

TEST_F(ReviewScreenTest, DifferentElectrodeAndWaveformPolarityInvertTheTraces) {
    write_abr("r.abr", ramp_traces());
    ASSERT_TRUE(open_abr("r.abr"));
    g_settings.polarity.index = 0;                           // "Normal"
    g_settings.electrode_polarity.index = 1;                 // "Normal"
    // The draw is upright when the two polarities agree and inverted when exactly one is reversed.
    draw_waveforms(false);
    const double normal = trace_row(100, kPaletteA1) - trace_row(400, kPaletteA1);
    g_settings.electrode_polarity.index = 0;                 // "Reversed"
    draw_waveforms(false);
    const double reversed = trace_row(100, kPaletteA1) - trace_row(400, kPaletteA1);
    EXPECT_GT(normal, 5.0);
    EXPECT_NEAR(reversed, -normal, 2.0);
    g_settings.polarity.index = 1;                           // both reversed: upright again
    draw_waveforms(false);
    EXPECT_NEAR(trace_row(100, kPaletteA1) - trace_row(400, kPaletteA1), normal, 2.0);
}

TEST_F(ReviewScreenTest, FilesThatCannotBeShownLeaveTheScreenAsItWas) {
    write_abr("a.abr", AbrSpec{});
    ASSERT_TRUE(open_abr("a.abr"));
    // Pixels and current recording captured so the failed opens below can be compared against
    // them.
    const std::vector<uint8_t> before = snapshot();
    const Recording kept = review_recording();
    // 3000 bytes of 'x' under an ABR name: the file exists but is not a valid token file.
    dir_.write("junk.abr", std::string(3000, 'x'));
    EXPECT_FALSE(open_abr("junk.abr"));
    EXPECT_FALSE(open_abr("missing.abr"));
    ASSERT_EQ(notices().size(), 2u);
    // record_notice joins each notice's lines, ending each with '|'.
    EXPECT_EQ(notices()[0], "junk.abr|is not a valid ABR token file.|Press any key or mouse to continue.|");
    EXPECT_EQ(notices()[1], "Can't open the file:|missing.abr|");
    EXPECT_EQ(snapshot(), before);
    EXPECT_STREQ(review_recording().name, kept.name);
    // With true, the failure adds no notice, so the count stays at 2.
    EXPECT_FALSE(open_token("junk.abr", true));
    EXPECT_EQ(notices().size(), 2u);                         // quiet: nothing told
    // With false, a valid file opens normally.
    EXPECT_TRUE(open_token("a.abr", false));
}

TEST_F(ReviewScreenTest, LatencyLinesAndTheBatchReport) {
    AbrSpec a;
    a.marks[0] = 32;                                         // t0
    a.marks[5] = 224;                                        // A: V
    a.marks[1] = 20;                                         // A: I before t0
    write_abr("m.abr", a);
    ASSERT_TRUE(open_abr("m.abr"));
    latency_lines();
    EXPECT_NE(last_text_with(" t0,st= 1.00, 0.00 "), nullptr);
    // The '>' marks the active channel line.
    EXPECT_NE(last_text_with(" > A     0.00   0.00   0.00   0.00   6.00 "), nullptr);
    EXPECT_NE(last_text_with("   B     0.00"), nullptr);
    // 'b' moves the '>' marker to channel B.
    review_key('b');
    EXPECT_NE(last_text_with(" > B "), nullptr);
    // Cleared so the lookups below find only text from the batch report.
    drawn_texts().clear();
    batch_peak_report("m.abr");
    EXPECT_NE(last_text_with("           I     II    III     IV      V "), nullptr);
    EXPECT_NE(last_text_with("   Lat     A1     A2     B1     B2      S"), nullptr);
    EXPECT_NE(last_text_with("Fsp:"), nullptr);
    EXPECT_NE(last_text_with("Terminated because max. sweeps reached."), nullptr);
    // Row 8: the first shown point's time and the values there times 0.001.
    const DrawnText* row8 = last_text_with("  0.00 ");
    ASSERT_NE(row8, nullptr);
    EXPECT_EQ(row8->y, message_row_y(8));
    // Row 8 shows time 0.00, four zero values and −8. The −8 is in the S column, read from the
    // probe, which starts at −8000; times 0.001 that is −8.
    EXPECT_EQ(row8->text, "  0.00      0      0      0      0     -8");
}

TEST_F(ReviewScreenTest, ReviewKeysRedrawWhatChanged) {
    write_abr("m.abr", AbrSpec{});
    ASSERT_TRUE(open_abr("m.abr"));
    drawn_texts().clear();
    EXPECT_EQ(review_key('g'), VIEW_GOTO_PROMPT);
    EXPECT_NE(last_text_with("Go To:"), nullptr);
    // '#' returns a flag set that includes VIEW_POINTS_WORD. It steps points_displayed to index 1,
    // shown as "128".
    EXPECT_EQ(review_key('#') & VIEW_POINTS_WORD, VIEW_POINTS_WORD);
    EXPECT_EQ(g_settings.points_displayed.index, 1);
    EXPECT_NE(last_text_with("128"), nullptr);
    // F3 returns VIEW_QUALITY and advances first_track to index 1.
    EXPECT_EQ(review_key(KEY_F3), VIEW_QUALITY);
    EXPECT_EQ(g_settings.first_track.index, 1);
    EXPECT_EQ(review_key(VKEY_ESCAPE), VIEW_END);
}

}  // namespace

namespace {

using review_test::AbrSpec;
using review_test::ReviewScreenTest;
using review_test::write_abr;

// Calls f(x, index into a snapshot) for every pixel inside panel p.
template <class F>
void each_pixel(const Panel& p, F f) {
    // The canvas width is the row stride of a snapshot, so pixel (x, y) is at y × w + x.
    int w = 0, h = 0;
    canvas_size(&w, &h);
    for (int y = p.top + 1; y < p.bottom; y++)
        for (int x = p.left + 1; x < p.right; x++) f(x, size_t(y) * size_t(w) + size_t(x));
}

// The cursor line stands on the trace's own point, also when only part of the sweep is shown.
TEST_F(ReviewScreenTest, TheCursorLineStandsWhereTheTraceDrawsItsPoint) {
    AbrSpec a;
    a.points = 1024;                             // 513 of 1024 points shown
    write_abr("c.abr", a);
    ASSERT_TRUE(open_abr("c.abr"));
    // 513 of 1024 points are shown.
    ASSERT_EQ(review_view().shown, 513);
    // 256 right presses move the cursor to point 256.
    for (int i = 0; i < 256; i++) review_key(KEY_RIGHT);
    const Panel& p = *screen_panel(PANEL_WAVEFORM);
    // Point 256 of 513 is 256/512 of the way across, half the plot width. Measured against all
    // 1024 points it would fall at a quarter.
    const int x = plot_point_x(p, 256, 513);
    EXPECT_NEAR(x, p.left + 1 + (p.right - p.left - 1) / 2, 1);   // half way, not a quarter
    const std::vector<uint8_t> with = snapshot();
    draw_cursor_line();                          // moved off and on again at the same place
    // Drawing the line twice in the same place gives back the same pixels.
    EXPECT_EQ(snapshot(), with);
    // XOR: the column differs from the screen drawn without the line.
    draw_waveforms(false);
    // With the line removed by a full redraw, only pixels in the cursor column may differ, and
    // more than half the panel's height must.
    const std::vector<uint8_t> without = snapshot();
    int changed = 0, elsewhere = 0;
    each_pixel(p, [&](int xx, size_t i) {
        if (with[i] != without[i]) (xx == x ? changed : elsewhere)++;
    });
    EXPECT_GT(changed, (p.bottom - p.top) / 2);
    EXPECT_EQ(elsewhere, 0);
}

TEST_F(ReviewScreenTest, MarksAreDrawnWithTheirLabelsWhenShown) {
    AbrSpec a;
    a.marks[0] = 32;
    // Mark 5 is the one labelled "V"; mark 0 is labelled "0".
    a.marks[5] = 100;
    write_abr("m.abr", a);
    ASSERT_TRUE(open_abr("m.abr"));
    auto label_drawn = [](const char* label) {
        for (const DrawnText& t : drawn_texts())
            if (t.text == label && t.x < screen_panel(PANEL_WAVEFORM)->right) return true;
        return false;
    };
    EXPECT_TRUE(label_drawn("0"));
    EXPECT_TRUE(label_drawn("V"));
    EXPECT_FALSE(label_drawn("III"));            // not set
    drawn_texts().clear();
    // 'm' turns the mark labels off.
    review_key('m');
    EXPECT_FALSE(label_drawn("V"));
}

TEST_F(ReviewScreenTest, LatencyReadoutTakesTheMeanOffAndChoosesTheUnit) {
    write_abr("m.abr", AbrSpec{});
    ASSERT_TRUE(open_abr("m.abr"));
    // The mean is added to each voltage because the readout takes it off. The rows then show 3,
    // 1.5 and −1.25 µV.
    const double m = trace_stats().mean;
    // The fourth column is the second value minus the third: 6.0 − 6.8 = −0.80 ms and 1.5 −
    // (−1.25) = 2.75 µV. The 1.0 gives "t0 = 1.000", and the final 1 selects the tone stimulus
    // line.
    latency_readout(2.5, 3e-6 + m, 6.0, 1.5e-6 + m, 6.8, -1.25e-6 + m, 1.0, 1);
    EXPECT_NE(last_text_with("Stim Type: Sig = Ramp Tone, Mask = Cont Tone"), nullptr);
    EXPECT_NE(last_text_with("t0 =    1.000"), nullptr);
    EXPECT_NE(last_text_with("Lat  (ms)    2.50    6.00    6.80   -0.80"), nullptr);
    // The exact voltage strings are only checked when the mean is below 1e-7.
    if (std::fabs(m) < 1e-7) {
        EXPECT_NE(last_text_with("Volts(uV)    3.00    1.50   -1.25    2.75"), nullptr);
        // One value below a microvolt makes the unit nanovolts.
        latency_readout(2.5, 3e-6 + m, 6.0, 0.5e-6 + m, 6.8, 0.0, 1.0, 1);
        EXPECT_NE(last_text_with("Volts(nV) 3000.00  500.00"), nullptr);
    }
    // All zeros give the click/no-mask stimulus line and the unit "V ".
    latency_readout(0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_NE(last_text_with("Stim Type: Sig = Click, Mask = No Mask"), nullptr);
    EXPECT_NE(last_text_with("Volts(V )"), nullptr);
}

TEST_F(ReviewScreenTest, ChannelSpectraDrawTheSelectedChannel) {
    write_abr("m.abr", review_test::AbrSpec{});
    ASSERT_TRUE(open_abr("m.abr"));
    const Panel& p = *screen_panel(PANEL_SPECTRUM);
    const std::vector<uint8_t> before = snapshot();
    channel_spectra();
    const std::vector<uint8_t> after = snapshot();
    int sum_colour = 0, diff_colour = 0;
    each_pixel(p, [&](int, size_t i) {
        // Both colours 33 and 34 of display_colours must appear inside the spectrum panel.
        if (after[i] == display_colours[33]) sum_colour++;
        if (after[i] == display_colours[34]) diff_colour++;
    });
    EXPECT_GT(sum_colour, 0);
    EXPECT_GT(diff_colour, 0);
    EXPECT_NE(before, after);
}

}  // namespace

#include "calib/bin_file.h"

namespace {

using review_test::ReviewScreenTest;

TEST_F(ReviewScreenTest, ABinFileShowsItsFirstEntryAsAListEntry) {
    const int n = 128;
    BinHeader h = bin_header_for_run(32000, n, 1, 2, "bursts.lst");
    ASSERT_EQ(bin_open(h), 0);
    for (int k = 1; k <= 2; k++) {
        BinEntry e{};
        // Entry 1 has level 60, which is shown on load as "LevSig= 60 dB".
        e.level[0] = 70.0f - 10 * k;
        e.level[1] = 40.0f;
        e.param_number = int16_t(k);
        e.sweeps_averaged = 400.0f;
        std::vector<float> w = review_test::ramp(n, 1.0f, 0.0f);
        ASSERT_EQ(bin_append(e, w.data(), w.data(), w.data(), w.data()), 0);
    }
    ASSERT_EQ(bin_close(h), 0);
    EXPECT_EQ(is_bin_file("out.bin"), 1);
    ASSERT_TRUE(bin_read("out.bin"));
    EXPECT_EQ(bin_entries(), 2);
    EXPECT_NE(last_text_with("LevSig= 60 dB"), nullptr);
    EXPECT_NE(last_text_with("LevMask= 40 dB"), nullptr);
    EXPECT_NE(last_text_with("Parameter #1"), nullptr);
    ASSERT_TRUE(open_bin_entry(2));
    EXPECT_NE(last_text_with("Parameter #2"), nullptr);
    // A number past the two entries is refused.
    EXPECT_FALSE(open_bin_entry(3));
    EXPECT_EQ(review_recording().kind, REC_BIN_ENTRY);
    // Only the recording channels are traces: with the electrodes on B, the probe's input A is
    // neither drawn nor labelled.
    struct Case { int ep_channel; bool a, b; };
    // EP_channel 2 shows only B, 1 only A and 3 both. The labels "A1" and "B1" follow the same
    // flags.
    for (const Case c : {Case{2, false, true}, Case{1, true, false}, Case{3, true, true}}) {
        SCOPED_TRACE(c.ep_channel);
        g_settings.EP_channel = c.ep_channel;
        drawn_texts().clear();
        ASSERT_TRUE(open_bin_entry(1));
        EXPECT_EQ(review_view().show_a, c.a);
        EXPECT_EQ(review_view().show_b, c.b);
        auto labelled = [](const char* label) {
            for (const DrawnText& t : drawn_texts())
                if (t.text == label) return true;
            return false;
        };
        EXPECT_EQ(labelled("A1"), c.a);
        EXPECT_EQ(labelled("B1"), c.b);
    }
    // Restored here because this fixture's TearDown does not reset settings or BIN state, and the
    // EP_channel change and out.bin state would otherwise reach later tests.
    settings_defaults();
    bin_reset_for_test();
}

}  // namespace
