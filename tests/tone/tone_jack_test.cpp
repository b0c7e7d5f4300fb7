// The Tone test on a real JACK server (the test script starts a dummy-driver one) with output 1
// wired straight back to input A: the recorded tone has the amplitude played, and a whole set of
// buffers played back to back shows no discontinuity at the buffer joins (every other spectral
// line at least 60 dB below the tone's).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "acquisition/dsp.h"
#include "config/notify.h"
#include "config/settings.h"
#include "scope/panels.h"
#include "scope/plot.h"
#include "screen/ui_fixture.h"
#include "signal/spectrum.h"
#include "stimuli/synthesis.h"
#include "tone/tone.h"
#include "tulm/audio_server.h"
#include "tulm/backend.h"
#include "tulm/jack.h"

namespace {

struct Measured {
    int segments;
    double amplitude;                        // of the tone's bin, input counts per segment
    double worst_other_db;                   // largest other line re the tone's, dB
};
std::vector<Measured>& measured() {
    static std::vector<Measured> m;
    return m;
}
double g_freq = 0;                           // the tone's frequency, Hz
int g_rate = 0;
std::vector<std::string>& notices() {
    static std::vector<std::string> n;
    return n;
}
void record_notice(const Notice& n) {
    for (int i = 0; i < n.count; i++) notices().emplace_back(n.lines[i]);
}

// One DFT line of x (n points) at bin k: its amplitude.
double line(const float* x, int n, int k) {
    double re = 0, im = 0;
    for (int i = 0; i < n; i++) {
        re += x[i] * std::cos(2 * M_PI * k * i / n);
        im -= x[i] * std::sin(2 * M_PI * k * i / n);
    }
    return 2 * std::hypot(re, im) / n;
}

void observe(int sets_shown, int segments, const float* sum, int n) {
    const int tone_bin = (int)std::lround(g_freq * n / g_rate);
    std::vector<float> avg(sum, sum + n);
    for (float& v : avg) v /= (float)segments;
    const double tone = line(avg.data(), n, tone_bin);
    double worst = 0;
    for (int k = 1; k < n / 2; k++)
        if (k != tone_bin) worst = std::max(worst, line(avg.data(), n, k));
    measured().push_back({segments, tone, 20 * std::log10(std::max(worst, 1e-12) / tone)});
    if (sets_shown >= 3) fifo_push_event(27);
}

class ToneJack : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        setenv("TULM.CFG", "/nonexistent/tulm.cfg", 1);
        setenv("KEDRO_JACK_CONNECT", "loopback", 1);   // out_c -> in_c before the start
        dsp_reset_for_test();
        static const io_backend* const list[] = {&jack_backend};
        io_set_backends_for_test(list, 1);
        settings_defaults();
        dsp_memory_map(3);
        layout_screen();
        plot_reset_for_test();
        tone_reset_for_test();
        tone_set_observer_for_test(observe);
        notify_set_sink(record_notice);
        notices().clear();
        measured().clear();
    }
    void TearDown() override {
        notify_set_sink(nullptr);
        tone_reset_for_test();
        dsp_reset_for_test();
        io_close_all();
        io_set_backends_for_test(nullptr, 0);
        unsetenv("KEDRO_JACK_CONNECT");
        spectrum_reset_for_test();
        plot_reset_for_test();
        settings_defaults();
        UiTest::TearDown();
    }
};

TEST_F(ToneJack, LoopbackGivesThePlayedToneBackWithoutJoins) {
    REQUIRE_JACK();
    g_settings.tone_rate = 48000;                // the dummy server's rate
    g_settings.Tone_Freq = 1000;                 // 21 cycles per 1024 points: 984.375 Hz
    g_settings.Tone_Level = 80;
    g_settings.tone_duration = 0.5f;             // 23 buffers a set
    g_rate = 48000;
    const SweepGeometry g = {1024, 48000, 1, 2};
    g_freq = bin_frequency(1000, g);
    keys({'S'});
    tone_test();
    ASSERT_EQ(g_settings.Tone_Freq, (float)g_freq);
    ASSERT_TRUE(notices().empty()) << notices()[0];
    ASSERT_EQ(measured().size(), 3u);

    // Played: tone_make's amplitude in stimulus counts; one stimulus count comes back as
    // 65537 / 256 input counts.
    const double played = tone_make(0, (float)g_freq, g) * 65537.0 / 256.0;
    for (size_t i = 0; i < measured().size(); i++) {
        const Measured& m = measured()[i];
        SCOPED_TRACE(testing::Message() << "set " << i + 1);
        std::printf("loopback set %zu: %d segments, amplitude %.1f of %.1f counts (%.3f dB), "
                    "largest other line %.1f dB\n", i + 1, m.segments, m.amplitude, played,
                    20 * std::log10(m.amplitude / played), m.worst_other_db);
        EXPECT_NEAR(20 * std::log10(m.amplitude / played), 0.0, 0.1);
        EXPECT_LT(m.worst_other_db, -60.0);
    }
}

}  // namespace
