// Stimulus files: the reader's header words and return codes, and the loader's dialogue (rate and
// length questions, the retype prompt, polarity) driven by scripted keys on the in-memory screen.
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "scope/panels.h"
#include "stimuli/stim_ask.h"
#include "stimuli/stim_display.h"
#include "stimuli/stim_fixture.h"
#include "support/temp_dir.h"

namespace {

constexpr int16_t kSentinel = 1234;                  // what the reference holds before a load

class StimFile : public StimTest {
protected:
    TempDir dir;
    std::vector<int16_t> good = pattern(1024);

    void SetUp() override {
        StimTest::SetUp();
        ASSERT_TRUE(dir.ok());
        StimFileContents s;
        s.samples = good;
        dir.write("good.ils", stim_file_bytes(s));
        s.signature = 0;
        dir.write("unsigned.ils", stim_file_bytes(s));
        s.signature = -32000;
        s.exponent = 2;
        s.mantissa = 441;                            // 44100 Hz
        dir.write("r44.ils", stim_file_bytes(s));
        s.exponent = 3;
        s.mantissa = 32;
        s.blocks = 32767;                            // holds 4
        dir.write("liar.ils", stim_file_bytes(s));
    }
    // A fresh dialogue: empty key queue, no quit, no texts, nothing loaded, a known reference.
    void fresh() {
        fifo_source_install();
        clear_quit();
        post_event(0);
        drawn_texts().clear();
        stim_file_reset_for_test();
        std::fill(stim_reference(), stim_reference() + STIM_MAX_POINTS, kSentinel);
        g_settings.stimulus_polarity.index = 0;
    }
    static bool drawn(const std::string& part) { return last_text_with(part) != nullptr; }
};

// Part of the loader's behaviour as a table: each row names the file, the sweep length and the
// operator's keys, and what must come of it.
TEST_F(StimFile, LoaderDialogue) {
    enum Ref { UNCHANGED, FILE_THEN_ZERO, NEGATED };
    const int kCtrlK = 11;                           // clears the field from the cursor (at 0)
    struct Case {
        const char* what;
        const char* name;
        int n;
        std::vector<int> keys;
        int result;
        const char* question;                        // nullptr: no question may be asked
        bool prompt;                                 // the retype prompt was shown
        Ref ref;
        const char* final_name;                      // the caller's name afterwards
    };
    const std::vector<int> retype_good = {kCtrlK, 'g', 'o', 'o', 'd', '.', 'i', 'l', 's', 13};
    const Case cases[] = {
        {"same rate and length: no questions", "good.ils", 1024, {}, 1024, nullptr, false,
         FILE_THEN_ZERO, "good.ils"},
        {"longer than the sweep, truncated", "good.ils", 512, {'y'}, 512,
         "The stimulus is longer than the token.", false, FILE_THEN_ZERO, "good.ils"},
        {"longer than the sweep, declined", "good.ils", 512, {'n'}, 0,
         "Do you want to truncate the stimulus?", false, UNCHANGED, "good.ils"},
        {"shorter than the sweep: zero tail", "good.ils", 2048, {}, 2048, nullptr, false,
         FILE_THEN_ZERO, "good.ils"},
        {"other rate, accepted", "r44.ils", 1024, {'y'}, 1024,
         "Stimulus uses a different sampling rate", false, FILE_THEN_ZERO, "r44.ils"},
        {"other rate, declined", "r44.ils", 1024, {'n'}, 0,
         "Do you still wish to use this stimulus?", false, UNCHANGED, "r44.ils"},
        {"word 62 = 0 refused, name emptied", "unsigned.ils", 1024, {kCtrlK, 13}, 0, nullptr,
         true, UNCHANGED, "unsigned.ils"},
        {"missing file, name emptied", "nothere.ils", 1024, {kCtrlK, 13}, 0, nullptr, true,
         UNCHANGED, "nothere.ils"},
        {"header claims 32767 blocks, holds 4: refused, no truncation asked", "liar.ils", 1024,
         {kCtrlK, 13}, 0, nullptr, true, UNCHANGED, "liar.ils"},
        {"missing file, Esc abandons", "nothere.ils", 1024, {27}, 0, nullptr, true, UNCHANGED,
         "nothere.ils"},
        {"missing file, retyped", "nothere.ils", 1024, retype_good, 1024, nullptr, true,
         FILE_THEN_ZERO, "good.ils"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        geo.rate_hz = 32000;
        for (int k : c.keys) fifo_push_event(k);
        char name[STIM_LABEL_CHARS + 1];
        std::snprintf(name, sizeof name, "%s", c.name);

        EXPECT_EQ(stim_file_ask(name, sizeof name, c.n, geo.rate_hz), c.result);
        EXPECT_EQ(fifo_count(), 0) << "every key was used";
        EXPECT_FALSE(quit_requested()) << "the dialogue did not ask for more keys than given";
        EXPECT_STREQ(name, c.final_name);
        if (c.question) {
            EXPECT_TRUE(drawn(c.question));
        } else {
            EXPECT_FALSE(drawn("sampling rate"));
            EXPECT_FALSE(drawn("longer than"));
        }
        EXPECT_EQ(drawn("Please retype stimulus file name: "), c.prompt);
        if (c.prompt) {
            const std::string shown = std::string("stimulus file '") + c.name + "' not found or open error.";
            EXPECT_TRUE(drawn(shown)) << shown;
            // Both rows lie in the prompt panel over the lower screen, one row apart.
            const Panel& panel = *screen_panel(PANEL_PROMPT);
            const DrawnText* row1 = last_text_with("not found or open error.");
            const DrawnText* row2 = last_text_with("Please retype");
            ASSERT_NE(row1, nullptr);
            ASSERT_NE(row2, nullptr);
            EXPECT_GT(row1->x, panel.left);
            EXPECT_GT(row1->y, panel.top);
            EXPECT_LT(row2->y, panel.bottom);
            EXPECT_EQ(row2->y - row1->y, screen_metrics.row_height);
            EXPECT_EQ(row2->fg, panel.fg);
        }
        EXPECT_EQ(window_depth(), 0) << "the prompt is closed again";

        const std::vector<int16_t> r = reference(STIM_MAX_POINTS);
        for (int i = 0; i < c.n; i++) {
            int16_t want = kSentinel;
            if (c.ref == FILE_THEN_ZERO) want = i < 1024 ? good[(size_t)i] : 0;
            ASSERT_EQ(r[(size_t)i], want) << "sample " << i;
        }
        for (int i = c.n; i < STIM_MAX_POINTS; i++) ASSERT_EQ(r[(size_t)i], kSentinel) << i;
    }
}

TEST_F(StimFile, ReversedPolarityNegatesTheLoadedSamples) {
    fresh();
    g_settings.stimulus_polarity.index = 1;
    char name[STIM_LABEL_CHARS + 1] = "good.ils";
    ASSERT_EQ(stim_file_ask(name, sizeof name, 2048, geo.rate_hz), 2048);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(stim_reference()[i], -good[(size_t)i]) << i;
    for (int i = 1024; i < 2048; i++) ASSERT_EQ(stim_reference()[i], 0) << i;
}

TEST_F(StimFile, PolarityToggledTwiceLeavesTheLoadedWaveform) {
    fresh();
    geo.points = 1024;
    char name[STIM_LABEL_CHARS + 1] = "good.ils";
    ASSERT_EQ(stim_file_ask(name, sizeof name, 1024, geo.rate_hz), 1024);
    MenuItem row = {"Stimulus &Polarity =", &g_settings.stimulus_polarity, FIELD_CHOICE, 9, 0, 1,
                    polarity_changed};
    EXPECT_EQ(row.action(row.value), 0) << "the form stays open";
    for (int i = 0; i < 1024; i++) ASSERT_EQ(stim_reference()[i], -good[(size_t)i]) << i;

    // The next synthesis of A plays the inverted waveform without reading the file again.
    std::snprintf(g_stim.label, sizeof g_stim.label, "%s", "good.ils");
    g_stim.p.type[0] = STIM_FILE;
    g_stim.p.attenuation[0] = 0.0f;
    stim_make(0, geo);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(stim_buffer()[i], -good[(size_t)i]) << i;

    stim_invert_polarity();
    for (int i = 0; i < 1024; i++) ASSERT_EQ(stim_reference()[i], good[(size_t)i]) << i;
}

TEST_F(StimFile, SynthesisScalesTheFileAndReloadsOnlyWhenNameOrLengthChange) {
    fresh();
    std::snprintf(g_stim.label, sizeof g_stim.label, "%s", "good.ils");
    g_settings.signal_type.index = 0;
    g_stim.p.signal_choice = 0;
    g_stim.p.type[0] = STIM_FILE;
    g_stim.p.attenuation[0] = 20.0f;
    stim_make(0, geo);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(stim_buffer()[i], stim_round(good[(size_t)i] * 0.1)) << i;

    // The file changes on disk: the same name and length are not read again ...
    StimFileContents other;
    other.samples = std::vector<int16_t>(1024, 99);
    dir.write("good.ils", stim_file_bytes(other));
    char name[STIM_LABEL_CHARS + 1] = "good.ils";
    EXPECT_EQ(stim_file_ask(name, sizeof name, 1024, geo.rate_hz), 0);
    EXPECT_EQ(stim_reference()[0], good[0]);
    // ... a new sweep length is.
    geo.points = 512;
    fifo_push_event('y');                            // 1024 samples into 512: truncate
    stim_prepare(geo);
    stim_make(0, geo);
    EXPECT_EQ(stim_reference()[0], 99);
    EXPECT_EQ(stim_buffer()[0], 10);                 // 9.9 rounded

    // The chirp overwrites the reference buffer, so the file is read again afterwards.
    g_stim.p.type[0] = STIM_CHIRP;
    stim_make(0, geo);
    g_stim.p.type[0] = STIM_FILE;
    fifo_push_event('y');
    stim_prepare(geo);
    stim_make(0, geo);
    EXPECT_EQ(stim_reference()[0], 99);
}

// A name retyped for the configured file becomes the configured file; a preview of another
// recording's stimulus file plays it but leaves the setting (and so the next test) alone.
// Synthesis never asks: a file that needs the operator's consent, or one that is missing, is
// left unloaded by stim_make, which draws no question, reads no key and plays what the reference
// buffer held; stim_prepare asks and loads it.
TEST_F(StimFile, SynthesisAsksNothing) {
    for (const char* name : {"r44.ils", "nothere.ils"}) {
        SCOPED_TRACE(name);
        fresh();
        fifo_push_event('y');
        std::snprintf(g_stim.label, sizeof g_stim.label, "%s", name);
        g_stim.p.type[0] = STIM_FILE;
        g_stim.p.attenuation[0] = 0.0f;
        stim_make(0, geo);
        EXPECT_EQ(fifo_count(), 1) << "no key was read";
        EXPECT_FALSE(drawn("sampling rate"));
        EXPECT_FALSE(drawn("Please retype"));
        EXPECT_EQ(window_depth(), 0);
        EXPECT_EQ(stim_reference()[0], kSentinel) << "the reference buffer kept what it held";
    }
    // The caller above asks: Esc abandons the retype prompt of the missing file ...
    fifo_push_event(27);
    EXPECT_EQ(stim_prepare(geo), 0) << "the missing file stays missing";
    EXPECT_TRUE(drawn("Please retype"));
    // ... and a key answers the rate question of the other, which then loads.
    fresh();
    fifo_push_event('y');
    std::snprintf(g_stim.label, sizeof g_stim.label, "%s", "r44.ils");
    g_stim.p.type[0] = STIM_FILE;
    EXPECT_EQ(stim_prepare(geo), 1);
    EXPECT_EQ(fifo_count(), 0);
    EXPECT_TRUE(drawn("Stimulus uses a different sampling rate"));
    EXPECT_NE(stim_reference()[0], kSentinel);
}

TEST_F(StimFile, RetypedNameReplacesOnlyTheConfiguredFile) {
    fresh();
    g_settings.signal_type.index = 0;                 // File
    std::snprintf(g_settings.stimulus, sizeof g_settings.stimulus, "%s", "nothere.ils");
    geo = SweepGeometry{g_settings.size, 32000, 20, 2};
    stim_setup();
    ASSERT_STREQ(g_stim.label, "nothere.ils");
    g_stim.p.attenuation[0] = 0.0f;
    for (int k : std::initializer_list<int>{11, 'g', 'o', 'o', 'd', '.', 'i', 'l', 's', 13}) fifo_push_event(k);
    stim_prepare(geo);
    stim_make(0, geo);
    EXPECT_EQ(fifo_count(), 0);
    EXPECT_STREQ(g_stim.label, "good.ils");
    EXPECT_STREQ(g_settings.stimulus, "good.ils");
    EXPECT_EQ(buffer(), good);

    fifo_push_event('y');                             // r44.ils runs at 44100 Hz: use it anyway
    stim_preview("r44.ils", geo);
    EXPECT_EQ(fifo_count(), 0);
    EXPECT_STREQ(g_stim.label, "r44.ils");
    EXPECT_EQ(buffer(), good) << "the previewed file is played";
    EXPECT_STREQ(g_settings.stimulus, "good.ils") << "the configured file is unchanged";
}

// A name longer than the 42 characters of the stimulus label, retyped at the prompt, is never cut
// to the name of another file: with a decoy of the cut name present, the prompt says the name is
// too long and asks again, and nothing is loaded.
TEST_F(StimFile, RetypedNameTooLongForTheLabelNeverLoadsTheCutName) {
    const std::string long_name = std::string(STIM_LABEL_CHARS, 'd') + "-real.ils";   // 51
    StimFileContents decoy;
    decoy.samples = std::vector<int16_t>(1024, 77);
    dir.write(long_name.substr(0, STIM_LABEL_CHARS), stim_file_bytes(decoy));
    fresh();
    fifo_push_event(11);                             // clear the field, type the long name
    for (char ch : long_name) fifo_push_event(static_cast<unsigned char>(ch));
    fifo_push_event(13);
    fifo_push_event(27);                             // asked again: give up
    char name[STIM_LABEL_CHARS + 1] = "nothere.ils";
    EXPECT_EQ(stim_file_ask(name, sizeof name, 1024, geo.rate_hz), 0);
    EXPECT_EQ(fifo_count(), 0);
    EXPECT_TRUE(drawn("stimulus file name over 42 characters: not used."));
    EXPECT_STREQ(name, "nothere.ils");
    for (int i = 0; i < 1024; i++) ASSERT_EQ(stim_reference()[i], kSentinel) << i;

    // A name that fits is still taken from the same prompt after a refused one.
    fresh();
    fifo_push_event(11);
    for (char ch : long_name) fifo_push_event(static_cast<unsigned char>(ch));
    fifo_push_event(13);
    for (int k : std::initializer_list<int>{11, 'g', 'o', 'o', 'd', '.', 'i', 'l', 's', 13}) fifo_push_event(k);
    std::snprintf(name, sizeof name, "%s", "nothere.ils");
    EXPECT_EQ(stim_file_ask(name, sizeof name, 1024, geo.rate_hz), 1024);
    EXPECT_STREQ(name, "good.ils");
    EXPECT_EQ(reference(1024), good);
}

TEST_F(StimFile, ReaderReturnCodes) {
    StimFileContents shortdata;
    shortdata.samples = pattern(300);                // header promises 1024
    dir.write("short.ils", stim_file_bytes(shortdata));
    dir.write("tiny.ils", std::string(100, '\0'));
    StimFileContents empty;
    empty.blocks = 0;
    dir.write("empty.ils", stim_file_bytes(empty));

    std::vector<int16_t> buf(2048, kSentinel);
    const int missing = stim_file_read("nothere.ils", buf.data(), 1024);
    EXPECT_LT(missing, 0);
    EXPECT_NE(missing, STIM_FILE_SIGNATURE);
    EXPECT_EQ(stim_file_read("unsigned.ils", buf.data(), 1024), STIM_FILE_SIGNATURE);
    EXPECT_EQ(stim_file_read("tiny.ils", buf.data(), 1024), STIM_FILE_SIGNATURE);
    EXPECT_EQ(stim_file_read("short.ils", buf.data(), 1024), STIM_FILE_DAMAGED);
    EXPECT_EQ(stim_file_read("empty.ils", buf.data(), 1024), 0);
    EXPECT_EQ(buf[0], 0) << "nothing read: the buffer is zeroed up to N";

    // A sweep length that is no multiple of 256 gets the samples of the partial block too.
    std::fill(buf.begin(), buf.end(), kSentinel);
    EXPECT_EQ(stim_file_read("good.ils", buf.data(), 1000), 4);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(buf[(size_t)i], good[(size_t)i]) << i;
    EXPECT_EQ(buf[1000], kSentinel) << "nothing beyond N is written";
    EXPECT_EQ(stim_file_read("good.ils", buf.data(), 100), 1);
    EXPECT_EQ(stim_file_info().length, 1024);
    EXPECT_DOUBLE_EQ(stim_file_info().rate_hz, 32000.0);
    EXPECT_EQ(stim_file_read("r44.ils", buf.data(), 1024), 4);
    EXPECT_DOUBLE_EQ(stim_file_info().rate_hz, 44100.0);
}

// Block counts that the file's length does not bear out: word 5 of a valid 4-block file changed,
// or the file cut or lengthened. Refused whatever part of it the sweep would read.
TEST_F(StimFile, BlockCountIsCheckedAgainstTheFile) {
    struct Case {
        const char* what;
        int blocks;                                  // word 5
        int samples;                                 // samples after the header
        int want;                                    // for every sweep length below
    } cases[] = {
        {"valid", 4, 1024, 4},
        {"32767 blocks, 4 held", 32767, 1024, STIM_FILE_DAMAGED},
        {"5 blocks, 4 held", 5, 1024, STIM_FILE_DAMAGED},
        {"4 blocks, a sample short", 4, 1023, STIM_FILE_DAMAGED},
        {"-1 blocks", -1, 1024, STIM_FILE_DAMAGED},
        {"-32768 blocks", -32768, 1024, STIM_FILE_DAMAGED},
        {"3 blocks, 4 held: the rest is not the stimulus", 3, 1024, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StimFileContents s;
        s.blocks = static_cast<int16_t>(c.blocks);
        s.samples = pattern(c.samples);
        dir.write("case.ils", stim_file_bytes(s));
        for (int n : {256, 1000, 2048}) {
            SCOPED_TRACE(n);
            std::vector<int16_t> buf(2048, kSentinel);
            const int got = stim_file_read("case.ils", buf.data(), n);
            if (c.want > 0) {
                const int used = std::min(n, c.want * 256);
                EXPECT_EQ(got, (used + 255) / 256);
                EXPECT_EQ(stim_file_info().length, c.want * 256);
                for (int i = 0; i < n; i++)
                    ASSERT_EQ(buf[(size_t)i], i < used ? s.samples[(size_t)i] : 0) << i;
            } else {
                EXPECT_EQ(got, c.want);
            }
        }
    }
}

TEST_F(StimFile, ExampleToneBurstFileIsValid) {
    std::vector<int16_t> buf(2048, kSentinel);
    ASSERT_EQ(stim_file_read(KEDRO_SOURCE_DIR "/examples/tone1k.ils", buf.data(), 2048), 4);
    EXPECT_EQ(stim_file_info().length, 1024);
    EXPECT_DOUBLE_EQ(stim_file_info().rate_hz, 32000.0);
    const auto top = std::max_element(buf.begin(), buf.end());
    EXPECT_EQ(*top, 32767);
    EXPECT_EQ(top - buf.begin(), 64) << "the burst's centre";
    EXPECT_EQ(buf[0], 0);
    for (int i = 129; i < 2048; i++) ASSERT_EQ(buf[(size_t)i], 0) << i;
    // One crest per 32 samples: 1 kHz at 32 kHz.
    EXPECT_GT(buf[32], 0);
    EXPECT_LT(buf[48], 0);
    EXPECT_GT(buf[96], 0);
}

}  // namespace
