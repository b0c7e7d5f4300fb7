// Stimulus synthesis: the waveforms sample by sample where their timing matters, the level rules,
// the set-up from the dialog settings, and the properties the calibration relies on (the chirp's
// flat spectrum, the tone's calibrated amplitude).
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "signal/fft.h"
#include "stimuli/stim_display.h"
#include "stimuli/stim_fixture.h"

namespace {

using Synthesis = StimTest;

// Puts stimulus `index` into a known state for a waveform test.
void set_stim(int index, int16_t type, float atten, float freq = 1000.0f, float dur = 0.0f) {
    StimulusParams& p = g_stim.p;
    p.type[index] = type;
    p.attenuation[index] = atten;
    p.frequency[index] = freq;
    p.duration[index] = dur;
    p.start[index] = 0.0f;
    p.phase[index] = 0.0f;
    p.ramp[index] = 0.0f;
    p.window[index] = 0;
}

TEST_F(Synthesis, CheckLevelAtMaxLevelIsFullScaleAndHigherLevelsAreLimited) {
    g_settings.MAX_level = 70.0f;
    g_settings.signal_type.index = 1;                 // Click
    g_settings.masker_type.index = 0;
    geo = SweepGeometry{g_settings.size, 32000, 20, 2};
    stim_setup();

    stim_set_level(70.0f, geo);
    EXPECT_FLOAT_EQ(g_stim.p.attenuation[0], 0.0f);
    EXPECT_FLOAT_EQ(g_stim.test_atten_db[0], 0.0f);
    EXPECT_FLOAT_EQ(g_stim.check_level_db, 70.0f);
    stim_make(0, geo);
    std::vector<int16_t> b = buffer();
    EXPECT_EQ(b[0], 32767);
    EXPECT_EQ(peak_of(b), 32767);

    stim_set_level(80.0f, geo);
    EXPECT_FLOAT_EQ(g_stim.check_level_db, 70.0f) << "80 dB is limited to MAX_level";
    EXPECT_FLOAT_EQ(g_stim.p.attenuation[0], 0.0f);
    EXPECT_FLOAT_EQ(g_stim.p.attenuation[1], 0.0f);

    stim_set_level(40.0f, geo);
    EXPECT_FLOAT_EQ(g_stim.p.attenuation[0], 30.0f);
    stim_make(0, geo);
    EXPECT_EQ(buffer()[0], 1036);                     // nearest(32767 * 10^(-1.5)) = 1036.16

    // The silence key: no upper limit, so 160 dB.
    stim_set_level(-90.0f, geo);
    EXPECT_FLOAT_EQ(g_stim.p.attenuation[0], 160.0f);
    EXPECT_FLOAT_EQ(g_stim.test_atten_db[1], 160.0f);
}

TEST_F(Synthesis, AttenuationOf160DbSilencesEveryWaveform) {
    // The reference buffer holds a loud waveform so the file type has something to scale.
    for (int i = 0; i < 1024; i++) stim_reference()[i] = static_cast<int16_t>(i % 2 ? 32767 : -32767);
    const struct { int16_t type; float duration; } cases[] = {
        {STIM_FILE, 0}, {STIM_CLICK, 1}, {STIM_TONE_BURST, 5}, {STIM_RAMP_TONE, 5},
        {STIM_CONT_TONE, 0}, {STIM_CHIRP, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(stim_type_labels[c.type]);
        std::fill(stim_buffer(), stim_buffer() + 1024, int16_t{555});
        set_stim(0, c.type, 160.0f, 1000.0f, c.duration);
        g_stim.p.ramp[0] = 1.0f;
        if (c.type == STIM_FILE) std::snprintf(g_stim.label, sizeof g_stim.label, "%s", "");
        stim_make(0, geo);
        EXPECT_EQ(nonzero_count(buffer()), 0);
        // The same waveform at 0 dB is far from silent: the 160 dB case is not silent by accident.
        set_stim(0, c.type, 0.0f, 1000.0f, c.duration);
        g_stim.p.ramp[0] = 1.0f;
        stim_make(0, geo);
        EXPECT_GT(peak_of(buffer()), 30000);
    }
}

TEST_F(Synthesis, ClickWidthIsTruncatedToWholeSamples) {
    const struct { float ms; int width; } cases[] = {
        {0.1f, 3},       // 3.2 samples
        {0.03f, 0},      // shorter than one sample: silence
        {1.0f, 32},
        {-1.0f, 0},
        {500.0f, 1024},  // longer than the sweep: the whole buffer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        set_stim(0, STIM_CLICK, 20.0f, 0.0f, c.ms);
        stim_make(0, geo);
        std::vector<int16_t> b = buffer();
        for (int i = 0; i < 1024; i++)
            ASSERT_EQ(b[(size_t)i], i < c.width ? 3277 : 0) << "sample " << i;   // 3276.7 rounded
    }
}

TEST_F(Synthesis, TwoMillisecondBurstCoversSamples0To64WithCentredPhase) {
    // Square window: zero outside 0..64, and the burst really reaches sample 64.
    set_stim(0, STIM_TONE_BURST, 0.0f, 1000.0f, 2.0f);
    g_stim.p.phase[0] = 90.0f;                        // cosine phase at the burst's centre
    stim_make(0, geo);
    std::vector<int16_t> b = buffer();
    for (int i = 65; i < 1024; i++) ASSERT_EQ(b[(size_t)i], 0) << "sample " << i;
    // Centred phase: sample 32 is the centre, where the phase is 90 degrees, and the burst is
    // even about it. sin(64 w + phi) at the end is cos(32 w) = cos(2 pi) -> full scale.
    EXPECT_EQ(b[32], 32767);
    EXPECT_EQ(b[0], 32767);
    EXPECT_EQ(b[64], 32767);
    for (int k = 0; k <= 32; k++) ASSERT_EQ(b[(size_t)(32 + k)], b[(size_t)(32 - k)]) << k;

    // Blackman: the ends are 0, the envelope peaks at 32, and the first and last samples are the
    // only zeros inside (the window is positive in between).
    g_stim.p.window[0] = 1;
    stim_make(0, geo);
    b = buffer();
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[64], 0);
    EXPECT_EQ(b[32], 32767);
    EXPECT_EQ(peak_of(b), 32767);
    for (int k = 0; k <= 32; k++) ASSERT_EQ(b[(size_t)(32 + k)], b[(size_t)(32 - k)]) << k;
    for (int i = 65; i < 1024; i++) ASSERT_EQ(b[(size_t)i], 0) << "sample " << i;

    // Starting at 1 ms moves the burst by 32 samples and keeps the phase at the centre.
    g_stim.p.start[0] = 1.0f;
    stim_make(0, geo);
    std::vector<int16_t> moved = buffer();
    for (int i = 0; i < 32; i++) ASSERT_EQ(moved[(size_t)i], 0);
    for (int i = 0; i <= 64; i++) ASSERT_EQ(moved[(size_t)(i + 32)], b[(size_t)i]) << i;
}

TEST_F(Synthesis, ToneTypesWithoutFrequencyOrDurationAreSilent) {
    const struct { int16_t type; float freq, dur; } cases[] = {
        {STIM_TONE_BURST, 0.0f, 5.0f}, {STIM_TONE_BURST, 1000.0f, 0.0f},
        {STIM_TONE_BURST, -500.0f, 5.0f}, {STIM_RAMP_TONE, 1000.0f, 0.0f},
        {STIM_RAMP_TONE, 0.0f, 5.0f}, {STIM_CONT_TONE, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << " " << c.freq << " " << c.dur);
        std::fill(stim_buffer(), stim_buffer() + 1024, int16_t{7});
        set_stim(1, c.type, 0.0f, c.freq, c.dur);
        stim_make(1, geo);
        EXPECT_EQ(nonzero_count(buffer()), 0);
    }
}

TEST_F(Synthesis, RampedToneRisesHoldsAndFalls) {
    // 1 ms ramps around a 5 ms plateau end: 32-sample rise, fall from 160 to 192, silence after.
    set_stim(1, STIM_RAMP_TONE, 0.0f, 1000.0f, 5.0f);
    g_stim.p.ramp[1] = 1.0f;
    g_stim.p.phase[1] = 90.0f;                        // cosine: every 32nd sample is a crest
    stim_make(1, geo);
    std::vector<int16_t> b = buffer();
    EXPECT_EQ(b[0], 0);                               // the rise starts from nothing
    EXPECT_NEAR(b[16], -16383.5, 1.0);                // half way up, trough of the cosine
    EXPECT_EQ(b[32], 32767);                          // plateau
    EXPECT_EQ(b[160], 32767);                         // last plateau crest
    EXPECT_NEAR(b[176], -16383.5, 1.0);               // half way down
    for (int i = 192; i < 1024; i++) ASSERT_EQ(b[(size_t)i], 0) << "sample " << i;
    EXPECT_NE(b[191], 0);
}

TEST_F(Synthesis, ContinuousToneFillsTheSweepAtItsPhase) {
    set_stim(1, STIM_CONT_TONE, 6.0f, 1000.0f);
    g_stim.p.phase[1] = 180.0f;
    stim_make(1, geo);
    std::vector<int16_t> b = buffer();
    const double a = 32767 * std::pow(10.0, -6.0 / 20.0);
    for (int i = 0; i < 1024; i++)
        ASSERT_NEAR(b[(size_t)i], -a * std::sin(2 * M_PI * 1000.0 * i / 32000.0), 0.5001) << i;
    EXPECT_EQ(b[8], -std::lround(a));
}

TEST_F(Synthesis, ChirpIsFullScaleWithAFlatSpectrum) {
    set_stim(0, STIM_CHIRP, 0.0f);
    stim_make(0, geo);
    std::vector<int16_t> b = buffer();
    std::vector<int16_t> r = reference();
    EXPECT_EQ(peak_of(b), 32767);
    EXPECT_EQ(b, r) << "at 0 dB the stimulus is the full-scale reference";

    std::vector<float> x(b.begin(), b.end());
    fast(x.data(), 1024);
    std::vector<double> mag;
    for (int k = 1; k < 512; k++) mag.push_back(std::hypot(x[(size_t)(2 * k)], x[(size_t)(2 * k + 1)]));
    const double mean = std::accumulate(mag.begin(), mag.end(), 0.0) / mag.size();
    for (size_t k = 0; k < mag.size(); k++) ASSERT_NEAR(mag[k] / mean, 1.0, 1e-3) << "bin " << k + 1;
    EXPECT_NEAR(std::fabs(x[0]) / mean, 1.0, 1e-3);   // DC and Nyquist carry the same magnitude
    EXPECT_NEAR(std::fabs(x[1]) / mean, 1.0, 1e-3);

    // 20 dB down the stimulus is a tenth of the reference, which stays at full scale.
    g_stim.p.attenuation[0] = 20.0f;
    stim_make(0, geo);
    EXPECT_EQ(peak_of(buffer()), 3277);
    EXPECT_EQ(peak_of(reference()), 32767);
}

TEST_F(Synthesis, ChirpSweepsUpwardFromTheStart) {
    // The group delay grows with frequency: low frequencies early, high ones late. Compare the
    // zero-crossing density of the first and last eighths of the sweep.
    set_stim(0, STIM_CHIRP, 0.0f);
    stim_make(0, geo);
    std::vector<int16_t> b = buffer();
    auto crossings = [&b](int from, int to) {
        int c = 0;
        for (int i = from + 1; i < to; i++) c += (b[(size_t)i - 1] < 0) != (b[(size_t)i] < 0);
        return c;
    };
    EXPECT_LT(crossings(0, 128) * 4, crossings(896, 1024));
}

TEST_F(Synthesis, ToneMakeGivesTheCalibratedAmplitudePerChannel) {
    g_settings.Tone_Level = 65.0f;
    // 10^(65/20) * sqrt(2) * 2e-5 Pa * 1700 counts/V * 2 V/Pa
    const double expected = 1778.2794 * 1.4142136 * 2e-5 * 1700 * 2;
    EXPECT_NEAR(tone_make(0, 1000.0f, geo), expected, 0.01);
    EXPECT_NEAR(expected, 171.01, 0.01);
    std::vector<int16_t> b = buffer();
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[8], 171);                             // the crest of 1 kHz at 32 kHz
    EXPECT_EQ(peak_of(b), 171);

    g_settings.DA2_sensitivity = 3400.0f;             // output 2 has its own sensitivities
    EXPECT_NEAR(tone_make(1, 1000.0f, geo), 2 * expected, 0.02);

    g_settings.Tone_Level = 200.0f;                   // limited to full scale
    EXPECT_DOUBLE_EQ(tone_make(0, 1000.0f, geo), 32767.0);
    EXPECT_EQ(peak_of(buffer()), 32767);
}

TEST_F(Synthesis, BinFrequencyHasWholeCyclesInTheSweep) {
    const struct { double in, out; } cases[] = {
        {1000.0, 1000.0}, {1010.0, 1000.0}, {1020.0, 1031.25}, {0.0, 0.0}, {15.0, 0.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(bin_frequency(c.in, geo), c.out) << c.in;
}

TEST_F(Synthesis, SetupMapsTheDialogChoicesToCodesLevelsAndLabel) {
    const struct {
        int signal, masker;
        int16_t type_a, type_b;
        float level_a;
        const char* label;
    } cases[] = {
        {0, 0, STIM_FILE, STIM_NONE, 55.0f, "tone1k.ils"},
        {1, 1, STIM_CLICK, STIM_CONT_TONE, 45.0f, "Click:0.1ms"},
        {2, 2, STIM_TONE_BURST, STIM_RAMP_TONE, 35.0f, "Tone:5.0ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        settings_defaults();
        std::snprintf(g_settings.stimulus, sizeof g_settings.stimulus, "%s", "tone1k.ils");
        g_settings.stimulus_level = 55.0f;
        g_settings.click_level = 45.0f;
        g_settings.signal_level = 35.0f;
        g_settings.signal_type.index = c.signal;
        g_settings.masker_type.index = c.masker;
        g_settings.window_type.index = 1;
        g_settings.signal_start = 1.5f;
        g_settings.masker_ramp = 2;
        geo = SweepGeometry{g_settings.size, 44100, 20, 2};
    stim_setup();
        const StimulusParams& p = g_stim.p;
        EXPECT_EQ(p.type[0], c.type_a);
        EXPECT_EQ(p.type[1], c.type_b);
        EXPECT_FLOAT_EQ(p.level[0], c.level_a);
        EXPECT_STREQ(g_stim.label, c.label);
        EXPECT_FLOAT_EQ(g_stim.check_level_db, 55.0f) << "the Stimulus Level in every case";
        EXPECT_EQ(p.size, 1024);
        EXPECT_EQ(p.window[0], 1);
        EXPECT_EQ(p.window[1], 0);
        EXPECT_FLOAT_EQ(p.start[0], 1.5f);
        EXPECT_FLOAT_EQ(p.start[1], 0.0f);
        EXPECT_FLOAT_EQ(p.ramp[0], 0.0f);
        EXPECT_FLOAT_EQ(p.ramp[1], 2.0f);
        EXPECT_FLOAT_EQ(p.attenuation[0], STIM_START_ATTEN_DB);
    }
    // The mapping tables themselves, as the dialogs list the choices.
    EXPECT_STREQ(stim_type_labels[signal_type_codes[2]], "Tone Burst");
    EXPECT_STREQ(stim_type_labels[masker_type_codes[1]], "Cont. Tone");
    EXPECT_STREQ(stim_type_labels[masker_type_codes[2]], "Ramp. Tone");
    EXPECT_STREQ(stim_type_labels[masker_type_codes[0]], "Not Present");
}

// In a single test the masker takes the Masker form's level and duration: the operator set them.
TEST_F(Synthesis, SingleTestMaskerTakesTheMaskerFormsLevelAndDuration) {
    g_settings.MAX_level = 70.0f;
    g_settings.calibration_type.index = 0;            // Cavity
    g_settings.masker_type.index = 2;                 // Ramp. Tone
    g_settings.masker_level = 50.0f;
    g_settings.masker_duration = 4;
    g_settings.masker_ramp = 1;
    geo = SweepGeometry{g_settings.size, 32000, 20, 2};
    stim_setup();
    EXPECT_FLOAT_EQ(g_stim.p.level[1], 50.0f);
    EXPECT_FLOAT_EQ(g_stim.p.duration[1], 4.0f);
    EXPECT_FLOAT_EQ(g_stim.p.attenuation[1], 20.0f);
    EXPECT_FLOAT_EQ(g_stim.test_atten_db[1], 20.0f);

    // The check-fit keys move the signal; the masker stays at 50 dB SPL ...
    stim_set_level(70.0f, geo);
    EXPECT_FLOAT_EQ(g_stim.p.attenuation[0], 0.0f);
    EXPECT_FLOAT_EQ(g_stim.p.attenuation[1], 20.0f);
    stim_make(1, geo);
    std::vector<int16_t> b = buffer();
    EXPECT_NEAR(peak_of(b), 3277, 1);                 // 20 dB below full scale
    for (int i = 160; i < 1024; i++) ASSERT_EQ(b[(size_t)i], 0) << "ends after 1 + 4 ms";
    // ... until the operator asks for silence, which silences both.
    stim_set_level(-90.0f, geo);
    EXPECT_FLOAT_EQ(g_stim.p.attenuation[1], 160.0f);
}

TEST_F(Synthesis, LevelToAttenuationRules) {
    g_settings.MAX_level = 70.0f;
    g_settings.AD_sensitivity = 9400.0f;
    g_settings.MP_sensitivity = 5.0f;
    g_stim.p.frequency[0] = 1000.0f;
    g_stim.p.type[0] = STIM_TONE_BURST;

    // Cavity: MAX_level - level, limited to 0..120; a level that is not a number plays nothing
    // rather than full scale.
    g_settings.calibration_type.index = 0;
    const struct { float level, atten; } cavity[] = {
        {50, 20}, {70, 0}, {100, 0}, {-60, 120}, {NAN, 120},
    };
    for (const auto& c : cavity) {
        g_stim.p.level[0] = c.level;
        stim_level_atten(0);
        EXPECT_FLOAT_EQ(g_stim.p.attenuation[0], c.atten) << c.level;
    }

    // In the ear with a measured transfer of 0.5 counts per count at every bin.
    g_settings.calibration_type.index = 1;
    g_stim.p.level[0] = 60.0f;
    stim_level_atten(0);
    EXPECT_FLOAT_EQ(g_stim.p.attenuation[0], 10.0f) << "no calibration yet: the Cavity rule";

    std::vector<float> t(512, 0.5f);
    InEarTransfer cal = {1024, 32000, t.data()};
    stim_set_in_ear(1, &cal);
    stim_level_atten(0);
    const double p = 1000.0 * std::sqrt(2.0) * 2e-5 * 9400 * 5 / 0.5;   // 10^(60/20) ...
    EXPECT_NEAR(g_stim.p.attenuation[0], 20 * std::log10(32767 / p), 1e-4);
    // The bin is the frequency's nearest: only bin 32 (1000 Hz) changes the result.
    t[32] = 0.05f;
    stim_level_atten(0);
    EXPECT_NEAR(g_stim.p.attenuation[0], 20 * std::log10(32767 / (p * 10)), 1e-4);
    // Clicks, files and chirps keep the Cavity rule; so does stimulus B without its own table.
    g_stim.p.type[0] = STIM_CLICK;
    stim_level_atten(0);
    EXPECT_FLOAT_EQ(g_stim.p.attenuation[0], 10.0f);
    g_stim.p.type[1] = STIM_CONT_TONE;
    g_stim.p.level[1] = 40.0f;
    stim_level_atten(1);
    EXPECT_FLOAT_EQ(g_stim.p.attenuation[1], 30.0f);
    // A level beyond what the ear's transfer allows plays at full scale ...
    g_stim.p.type[0] = STIM_TONE_BURST;
    g_stim.p.level[0] = 150.0f;
    stim_level_atten(0);
    EXPECT_FLOAT_EQ(g_stim.p.attenuation[0], 0.0f);
    // ... but neither a level that is not a number ...
    g_stim.p.level[0] = NAN;
    stim_level_atten(0);
    EXPECT_FLOAT_EQ(g_stim.p.attenuation[0], STIM_MAX_ATTEN_DB);
    // ... nor a frequency the calibration did not measure (a dead bin, or above fs/2) does.
    g_stim.p.level[0] = 60.0f;
    t[32] = 0.0f;
    stim_level_atten(0);
    EXPECT_FLOAT_EQ(g_stim.p.attenuation[0], STIM_MAX_ATTEN_DB);
    g_stim.p.frequency[0] = 20000.0f;
    stim_level_atten(0);
    EXPECT_FLOAT_EQ(g_stim.p.attenuation[0], STIM_MAX_ATTEN_DB);
}

TEST_F(Synthesis, RoundingIsNearestWithHalvesAwayFromZeroAndSaturates) {
    const struct { double x; int16_t r; } cases[] = {
        {0.5, 1}, {-0.5, -1}, {1.4999, 1}, {-2.5, -3}, {32766.5, 32767},
        {40000.0, 32767}, {-40000.0, -32767}, {NAN, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(stim_round(c.x), c.r) << c.x;
}

TEST_F(Synthesis, PreviewSelectsStimulusAByName) {
    stim_preview(STIM_CHIRP_NAME, geo);
    EXPECT_EQ(g_stim.p.type[0], STIM_CHIRP);
    EXPECT_STREQ(g_stim.label, "*chirp*");
    EXPECT_FLOAT_EQ(g_stim.p.attenuation[0], 0.0f);
    EXPECT_EQ(peak_of(buffer()), 32767);
    EXPECT_EQ(peak_of(reference()), 32767);

    stim_preview("", geo);
    EXPECT_EQ(g_stim.p.type[0], STIM_NONE);
    EXPECT_EQ(nonzero_count(buffer()), 0);
}

}  // namespace
