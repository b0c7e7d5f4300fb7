// The simulated subject driven directly, the way the acquisition adapter drives a device: 16-bit
// stimuli leave as 32-bit samples (x 65537), inputs come back as counts (/ 256, truncated).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "signal/fft.h"
#include "sim/sim_model.h"

namespace {

constexpr double kRef = 2e-5;

// A stand-in for the adapter's two routines around one model.
struct Rig {
    SimModel m{};
    std::vector<int32_t> out1, out2, in1, in2;
    ~Rig() { sim_model_free(&m); }
};

int32_t play(int16_t s) {
    double d = std::trunc((double)s * 65537.0);
    return (int32_t)std::clamp(d, -2147483648.0, 2147483647.0);
}

int32_t count_of(int32_t d) { return (int32_t)((float)d * 0.00390625f); }

// Plays stim1 (and stim2) once per segment for `segments` segments of stim1.size() samples and
// hands each segment's input counts (A, B) to `take`.
void run(Rig& r, const std::vector<int16_t>& stim1, const std::vector<int16_t>& stim2, int segments,
         const std::function<void(int, const std::vector<int32_t>&, const std::vector<int32_t>&)>& take) {
    size_t n = stim1.size();
    r.out1.resize(n);
    r.out2.assign(n, 0);
    r.in1.resize(n);
    r.in2.resize(n);
    for (size_t i = 0; i < n; i++) r.out1[i] = play(stim1[i]);
    for (size_t i = 0; i < stim2.size() && i < n; i++) r.out2[i] = play(stim2[i]);
    std::vector<int32_t> a(n), b(n);
    for (int k = 0; k < segments; k++) {
        sim_model_process(&r.m, r.out1.data(), r.out2.data(), r.in1.data(), r.in2.data(), (int)n);
        for (size_t i = 0; i < n; i++) {
            a[i] = count_of(r.in1[i]);
            b[i] = count_of(r.in2[i]);
        }
        take(k, a, b);
    }
}

// A click of 0.1 ms at sample `at`, its peak at `nhl` dB nHL with the config's sensitivities.
std::vector<int16_t> click(const SimConfig& c, double rate, int n, double nhl, int at = 0) {
    std::vector<int16_t> s((size_t)n, 0);
    double pa = kRef * std::pow(10.0, (nhl + c.NHL_level) / 20.0);
    double counts = std::round(pa * c.DA1_sensitivity * c.LS1_sensitivity);
    int w = (int)(0.1 * 0.001 * rate);
    for (int i = at; i < at + w && i < n; i++) s[(size_t)i] = (int16_t)counts;
    return s;
}

// Averages the EEG input (B) over `sweeps` sweeps, in volts at the electrodes.
std::vector<double> average_eeg(const SimConfig& c, int kind, double rate, const std::vector<int16_t>& stim,
                                int sweeps) {
    Rig r;
    EXPECT_EQ(sim_model_init(&r.m, &c, kind, rate), 0);
    std::vector<int64_t> sum(stim.size(), 0);
    run(r, stim, {}, sweeps, [&](int, const std::vector<int32_t>&, const std::vector<int32_t>& b) {
        for (size_t i = 0; i < b.size(); i++) sum[i] += b[i];
    });
    std::vector<double> avg(stim.size());
    for (size_t i = 0; i < avg.size(); i++) avg[i] = (double)sum[i] / sweeps / (c.AD_sensitivity * c.amp_gain);
    return avg;
}

struct Peak {
    double latency_ms;   // position of the maximum
    double p2p;          // maximum minus the minimum within 2 ms after it
};

Peak find_wave_v(const std::vector<double>& x, double rate, double from_ms, double to_ms) {
    int a = (int)(from_ms * 0.001 * rate), b = (int)(to_ms * 0.001 * rate);
    int best = a;
    for (int i = a; i <= b; i++)
        if (x[(size_t)i] > x[(size_t)best]) best = i;
    double low = x[(size_t)best];
    for (int i = best; i <= best + (int)(0.002 * rate) && i < (int)x.size(); i++) low = std::min(low, x[(size_t)i]);
    return Peak{best * 1000.0 / rate, x[(size_t)best] - low};
}

SimConfig defaults() {
    SimConfig c;
    sim_config_defaults(&c);
    return c;
}

}  // namespace

// Wave V of the averaged EEG must sit at the published click latency and amplitude (the
// latency counted from the click's arrival at the ear, one acoustic delay after it is played).
// The subject is the default one (noisy episodes, artifacts), averaged as the program averages:
// each sweep weighted by its inverse variance. With 2 uV of EEG a 2000-sweep average keeps about
// 45 nV of noise, which moves a peak-to-trough reading by some 10 %, so each seed is held to
// 30 % and the mean of four seeds to 10 %; the latency holds to 0.2 ms in every run.
TEST(SimModel, ClickWaveVMatchesTheTableAfter2000Sweeps) {
    struct Case { double nhl, latency_ms, amplitude_nv; };
    const Case cases[] = {{20, 7.6, 256}, {40, 6.6, 368}, {60, 5.9, 407}};
    const double rate = 32000;
    const int n = 1024;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.nhl);
        double amp_sum = 0;
        const int seeds = 4;
        for (int seed = 1; seed <= seeds; seed++) {
            SCOPED_TRACE(seed);
            SimConfig c = defaults();
            c.seed = (uint64_t)seed;
            Rig r;
            ASSERT_EQ(sim_model_init(&r.m, &c, SIM_SUBJECT, rate), 0);
            std::vector<double> sum((size_t)n, 0.0);
            double wsum = 0;
            run(r, click(c, rate, n, k.nhl), {}, 2000, [&](int, const std::vector<int32_t>&, const std::vector<int32_t>& b) {
                double sq = 0;
                for (int32_t v : b) sq += (double)v * v;
                double w = n / std::max(sq, 1.0);
                for (int i = 0; i < n; i++) sum[(size_t)i] += w * b[(size_t)i];
                wsum += w;
            });
            std::vector<double> avg((size_t)n);
            for (int i = 0; i < n; i++) avg[(size_t)i] = sum[(size_t)i] / wsum / (c.AD_sensitivity * c.amp_gain);
            double expect = k.latency_ms + c.acoustic_delay_ms;
            Peak p = find_wave_v(avg, rate, expect - 1.0, expect + 1.0);
            EXPECT_NEAR(p.latency_ms, expect, 0.2);
            EXPECT_NEAR(p.p2p * 1e9, k.amplitude_nv, 0.30 * k.amplitude_nv);
            amp_sum += p.p2p * 1e9;
        }
        EXPECT_NEAR(amp_sum / seeds, k.amplitude_nv, 0.10 * k.amplitude_nv);
    }
}

// Below threshold the EEG is exactly what silence gives; a raised threshold shifts the whole
// latency-intensity function (a 60 dB click then looks like a 20 dB one in a normal ear).
TEST(SimModel, NothingBelowThreshold) {
    const double rate = 32000;
    SimConfig c = defaults();
    std::vector<int16_t> silence(1024, 0);
    std::vector<double> quiet = average_eeg(c, SIM_SUBJECT, rate, silence, 200);
    std::vector<double> soft = average_eeg(c, SIM_SUBJECT, rate, click(c, rate, 1024, c.threshold_nhl - 3), 200);
    EXPECT_EQ(soft, quiet);
    std::vector<double> heard = average_eeg(c, SIM_SUBJECT, rate, click(c, rate, 1024, c.threshold_nhl + 10), 200);
    EXPECT_NE(heard, quiet);

    c.threshold_nhl = 50;
    std::vector<double> quiet2 = average_eeg(c, SIM_SUBJECT, rate, silence, 300);
    EXPECT_EQ(average_eeg(c, SIM_SUBJECT, rate, click(c, rate, 1024, 45), 300), quiet2);
    std::vector<double> loud = average_eeg(c, SIM_SUBJECT, rate, click(c, rate, 1024, 60), 300);
    std::vector<double> diff(loud.size());
    for (size_t i = 0; i < diff.size(); i++) diff[i] = loud[i] - quiet2[i];
    Peak p = find_wave_v(diff, rate, 6.0, 10.0);
    EXPECT_NEAR(p.latency_ms, 7.6 + c.acoustic_delay_ms, 0.1);
    EXPECT_NEAR(p.p2p * 1e9, 256, 256 * 0.05);
}

// The microphone input, read with the program's own arithmetic (counts / AD / MP), gives back
// the level of a tone made the Tone test's way, on either wiring and in both devices.
TEST(SimModel, MicrophoneReproducesTonePressure) {
    struct Case { int kind; int mic; double hz; double db; };
    const Case cases[] = {
        {SIM_SUBJECT, SIM_WIRE_A, 1000, 65}, {SIM_SUBJECT, SIM_WIRE_A, 500, 40},
        {SIM_SUBJECT, SIM_WIRE_B, 1000, 90}, {SIM_COUPLER, SIM_WIRE_A, 1000, 65},
        {SIM_COUPLER, SIM_WIRE_A, 2000, 75},
    };
    const double rate = 32000;
    const int n = 1024;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.hz);
        SCOPED_TRACE(k.kind);
        SimConfig c = defaults();
        c.mic_input = k.mic;
        c.eeg_input = k.mic == SIM_WIRE_A ? SIM_WIRE_B : SIM_WIRE_A;
        double amp = std::pow(10.0, k.db / 20.0) * std::sqrt(2.0) * kRef * c.DA1_sensitivity * c.LS1_sensitivity;
        std::vector<int16_t> tone((size_t)n);
        for (int i = 0; i < n; i++) tone[(size_t)i] = (int16_t)std::lround(std::sin(k.hz * 2 * M_PI / rate * i) * amp);
        Rig r;
        ASSERT_EQ(sim_model_init(&r.m, &c, k.kind, rate), 0);
        double sq = 0;
        long count = 0;
        run(r, tone, {}, 12, [&](int seg, const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
            if (seg < 2) return;   // the delay and the ear's response settle first
            const std::vector<int32_t>& mic = k.mic == SIM_WIRE_A ? a : b;
            for (int32_t v : mic) {
                double pa = v / (c.AD_sensitivity * c.MP_sensitivity);
                sq += pa * pa;
                count++;
            }
        });
        double level = 20 * std::log10(std::sqrt(sq / count) / kRef);
        EXPECT_NEAR(level, k.db, 0.5);
    }
}

// The check-fit reading: a click's peak pressure comes back on the microphone near the level
// that was played (the example of 1 Pa peak: 5 V/Pa x 9400 counts/V = 47000 counts a sweep).
TEST(SimModel, MicrophonePeakOfAClick) {
    const double rate = 32000;
    SimConfig c = defaults();
    c.acoustic_delay_ms = 0.5;
    std::vector<int16_t> stim(1024, 0);
    for (int i = 0; i < 32; i++) stim[(size_t)i] = (int16_t)std::lround(1.0 * c.DA1_sensitivity * c.LS1_sensitivity);
    Rig r;
    ASSERT_EQ(sim_model_init(&r.m, &c, SIM_COUPLER, rate), 0);
    int64_t peak_sum = 0;
    int first_loud = -1;
    run(r, stim, {}, 20, [&](int, const std::vector<int32_t>& a, const std::vector<int32_t>&) {
        int32_t pk = 0;
        for (size_t i = 0; i < a.size(); i++) {
            if (first_loud < 0 && a[i] > 20000) first_loud = (int)i;
            pk = std::max(pk, a[i]);
        }
        peak_sum += pk;
    });
    EXPECT_NEAR(peak_sum / 20.0, 47000.0, 47000.0 * 0.06);   // within half a dB
    EXPECT_EQ(first_loud, 16);                                  // 0.5 ms at 32 kHz
}

// Per-sweep EEG RMS at the electrodes follows eeg_uv; the noisy episodes take about the
// configured share of sweeps at about the configured factor.
TEST(SimModel, EegRmsPerSweep) {
    struct Case { double rate; double uv; double fraction; };
    const Case cases[] = {{32000, 2.0, 0.0}, {48000, 5.0, 0.0}, {16000, 1.0, 0.0}, {32000, 2.0, 0.1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rate);
        SimConfig c = defaults();
        c.eeg_uv = k.uv;
        c.nonstat_fraction = k.fraction;
        c.artifact_rate = 0;
        c.seed = 11;
        int n = (int)(0.032 * k.rate);
        Rig r;
        ASSERT_EQ(sim_model_init(&r.m, &c, SIM_SUBJECT, k.rate), 0);
        std::vector<double> rms;
        run(r, std::vector<int16_t>((size_t)n, 0), {}, 3000,
            [&](int, const std::vector<int32_t>&, const std::vector<int32_t>& b) {
                double sq = 0;
                for (int32_t v : b) {
                    double uv = v / (c.AD_sensitivity * c.amp_gain) * 1e6;
                    sq += uv * uv;
                }
                rms.push_back(std::sqrt(sq / n));
            });
        std::vector<double> sorted = rms;
        std::sort(sorted.begin(), sorted.end());
        double median = sorted[sorted.size() / 2];
        EXPECT_NEAR(median, k.uv, 0.1 * k.uv);
        long loud = std::count_if(rms.begin(), rms.end(), [&](double v) { return v > 2.5 * k.uv; });
        double share = (double)loud / rms.size();
        if (k.fraction == 0) {
            EXPECT_LT(share, 0.002);
        } else {
            EXPECT_GT(share, k.fraction * 0.5);
            EXPECT_LT(share, k.fraction * 2.0);
            double loud_sq = 0;
            for (double v : rms)
                if (v > 2.5 * k.uv) loud_sq += v * v;
            EXPECT_NEAR(std::sqrt(loud_sq / loud), c.nonstat_factor * k.uv, 0.15 * c.nonstat_factor * k.uv);
        }
    }
}

// Artifacts come at about the configured rate, far above the EEG.
TEST(SimModel, ArtifactsAtTheConfiguredRate) {
    const double rate = 16000;
    SimConfig c = defaults();
    c.nonstat_fraction = 0;
    c.artifact_rate = 30;   // per minute
    Rig r;
    ASSERT_EQ(sim_model_init(&r.m, &c, SIM_SUBJECT, rate), 0);
    int hits = 0;
    const int n = 1600;     // 0.1 s segments, 2 minutes
    run(r, std::vector<int16_t>(n, 0), {}, 1200, [&](int, const std::vector<int32_t>&, const std::vector<int32_t>& b) {
        double pk = 0;
        for (int32_t v : b) pk = std::max(pk, std::fabs(v / (c.AD_sensitivity * c.amp_gain) * 1e6));
        if (pk > 30) hits++;
    });
    EXPECT_GE(hits, 40);    // 60 expected
    EXPECT_LE(hits, 85);
}

// The same seed gives the same samples on both inputs; another seed gives other EEG and
// microphone noise.
TEST(SimModel, SeedMakesRunsReproducible) {
    auto capture = [](uint64_t seed) {
        SimConfig c = defaults();
        c.seed = seed;
        c.artifact_rate = 60;
        c.mains_uv = 1.0;
        Rig r;
        EXPECT_EQ(sim_model_init(&r.m, &c, SIM_SUBJECT, 32000), 0);
        std::vector<int32_t> all;
        run(r, click(c, 32000, 1024, 60), {}, 300, [&](int, const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
            all.insert(all.end(), a.begin(), a.end());
            all.insert(all.end(), b.begin(), b.end());
        });
        return all;
    };
    std::vector<int32_t> one = capture(5), again = capture(5), other = capture(6);
    EXPECT_EQ(one, again);
    ASSERT_EQ(one.size(), other.size());
    size_t differ = 0;
    for (size_t i = 0; i < one.size(); i++) differ += one[i] != other[i];
    EXPECT_GT(differ, one.size() / 2);
}

// A click near the end of a segment evokes its waves in the next segment, exactly as if the two
// segments had been one.
TEST(SimModel, WavesContinueIntoTheNextSegment) {
    const double rate = 32000;
    const int n = 512;
    SimConfig c = defaults();
    c.artifact_rate = 0;
    std::vector<int16_t> two = click(c, rate, 2 * n, 60, n - 16);   // click 0.5 ms before the end
    auto split_run = [&](bool with_click) {
        Rig r;
        EXPECT_EQ(sim_model_init(&r.m, &c, SIM_SUBJECT, rate), 0);
        std::vector<int32_t> o((size_t)(2 * n)), ia((size_t)(2 * n)), ib((size_t)(2 * n));
        for (int i = 0; i < 2 * n; i++) o[(size_t)i] = with_click ? play(two[(size_t)i]) : 0;
        sim_model_process(&r.m, o.data(), nullptr, ia.data(), ib.data(), n);
        sim_model_process(&r.m, o.data() + n, nullptr, ia.data() + n, ib.data() + n, n);
        return ib;
    };
    Rig whole;
    ASSERT_EQ(sim_model_init(&whole.m, &c, SIM_SUBJECT, rate), 0);
    std::vector<int32_t> o((size_t)(2 * n)), ia((size_t)(2 * n)), ib((size_t)(2 * n));
    for (int i = 0; i < 2 * n; i++) o[(size_t)i] = play(two[(size_t)i]);
    sim_model_process(&whole.m, o.data(), nullptr, ia.data(), ib.data(), 2 * n);

    std::vector<int32_t> split = split_run(true), silent = split_run(false);
    EXPECT_EQ(split, ib);
    // The response lies in the second segment: wave V 5.9 ms after the click.
    int vpos = n - 16 + (int)std::lround((5.9 + c.acoustic_delay_ms) * 0.001 * rate);
    double dv = (split[(size_t)vpos] - silent[(size_t)vpos]) / (256.0 * c.AD_sensitivity * c.amp_gain);
    EXPECT_GT(dv, 150e-9);
    for (int i = 0; i < n; i++) ASSERT_EQ(split[(size_t)i], silent[(size_t)i]) << i;
}

// Response only (a run minus the same seed's silent run): tone bursts are later and smaller at
// low frequencies, a rising chirp gives about 1.6 times the click's wave V.
TEST(SimModel, StimulusKindsChangeTheResponse) {
    const double rate = 32000;
    const int n = 1024;
    SimConfig c = defaults();
    const double nhl = 60;
    const double peak = std::round(kRef * std::pow(10.0, (nhl + c.NHL_level) / 20.0) * c.DA1_sensitivity * c.LS1_sensitivity);
    auto burst = [&](double hz) {   // 4 ms Blackman burst
        std::vector<int16_t> s((size_t)n, 0);
        int len = (int)(0.004 * rate);
        for (int i = 0; i <= len; i++) {
            double v = 2 * M_PI * i / len;
            double w = 0.42 - 0.5 * std::cos(v) + 0.08 * std::cos(2 * v);
            s[(size_t)i] = (int16_t)std::lround(std::sin(2 * M_PI * hz / rate * (i - len / 2.0)) * w * peak);
        }
        return s;
    };
    std::vector<int16_t> chirp((size_t)n, 0);   // 6 ms, 200 Hz rising to 10 kHz
    {
        int len = (int)(0.006 * rate);
        double ph = 0;
        for (int i = 0; i < len; i++) {
            double f = 200.0 + (10000.0 - 200.0) * i / len;
            ph += 2 * M_PI * f / rate;
            double w = std::min(1.0, std::min(i, len - i) / (0.0005 * rate));
            chirp[(size_t)i] = (int16_t)std::lround(std::sin(ph) * w * peak);
        }
    }
    std::vector<double> quiet = average_eeg(c, SIM_SUBJECT, rate, std::vector<int16_t>(n, 0), 20);
    auto response = [&](const std::vector<int16_t>& s) {
        std::vector<double> x = average_eeg(c, SIM_SUBJECT, rate, s, 20);
        for (size_t i = 0; i < x.size(); i++) x[i] -= quiet[i];
        return find_wave_v(x, rate, 3.0, 16.0);
    };
    Peak clk = response(click(c, rate, n, nhl));
    Peak lo = response(burst(500)), hi = response(burst(4000)), ch = response(chirp);
    EXPECT_NEAR(clk.p2p * 1e9, 407, 10);
    EXPECT_GT(lo.latency_ms, hi.latency_ms + 1.0);
    EXPECT_LT(lo.p2p, hi.p2p);
    EXPECT_LT(hi.p2p, clk.p2p);
    EXPECT_NEAR(ch.p2p / clk.p2p, 1.6, 0.1);
    // A chirp's waves count from its end, where its high frequencies arrive.
    EXPECT_NEAR(ch.latency_ms, 6.0 + 5.9 + c.acoustic_delay_ms, 0.3);
}

// The coupler has no brainstem: its electrode input is amplifier noise, whatever is played.
TEST(SimModel, CouplerHasNoResponse) {
    const double rate = 32000;
    SimConfig c = defaults();
    std::vector<double> quiet = average_eeg(c, SIM_COUPLER, rate, std::vector<int16_t>(1024, 0), 100);
    std::vector<double> loud = average_eeg(c, SIM_COUPLER, rate, click(c, rate, 1024, 70), 100);
    EXPECT_EQ(loud, quiet);
    Rig r;
    ASSERT_EQ(sim_model_init(&r.m, &c, SIM_COUPLER, rate), 0);
    double sq = 0;
    long count = 0;
    run(r, std::vector<int16_t>(1024, 0), {}, 200, [&](int, const std::vector<int32_t>&, const std::vector<int32_t>& b) {
        for (int32_t v : b) {
            double uv = v / (c.AD_sensitivity * c.amp_gain) * 1e6;
            sq += uv * uv;
            count++;
        }
    });
    EXPECT_NEAR(std::sqrt(sq / count), c.amp_noise_uv, 0.1 * c.amp_noise_uv);
}

// Mains hum shows as a line at the mains frequency with the configured RMS.
TEST(SimModel, MainsHum) {
    const double rate = 16000;
    SimConfig c = defaults();
    c.eeg_uv = 0;
    c.artifact_rate = 0;
    c.mains_uv = 3.0;
    c.mains_hz = 60;
    Rig r;
    ASSERT_EQ(sim_model_init(&r.m, &c, SIM_SUBJECT, rate), 0);
    double re = 0, im = 0, sq = 0;
    long t = 0;
    run(r, std::vector<int16_t>(1600, 0), {}, 10, [&](int, const std::vector<int32_t>&, const std::vector<int32_t>& b) {
        for (int32_t v : b) {
            double uv = v / (c.AD_sensitivity * c.amp_gain) * 1e6;
            re += uv * std::cos(2 * M_PI * 60 * t / rate);
            im += uv * std::sin(2 * M_PI * 60 * t / rate);
            sq += uv * uv;
            t++;
        }
    });
    double fundamental_rms = std::hypot(re, im) * 2 / t / std::sqrt(2.0);
    EXPECT_NEAR(std::sqrt(sq / t), 3.0, 0.1);
    EXPECT_NEAR(fundamental_rms, 3.0 / std::sqrt(1.09), 0.1);
}

TEST(SimConfig, KeysAndValues) {
    SimConfig c = defaults();
    EXPECT_EQ(sim_config_set(&c, "Threshold", "35", 35), 1);
    EXPECT_DOUBLE_EQ(c.threshold_nhl, 35);
    EXPECT_EQ(sim_config_set(&c, "EEG_UV", "3.5", 3.5), 1);
    EXPECT_DOUBLE_EQ(c.eeg_uv, 3.5);
    EXPECT_EQ(sim_config_set(&c, "eeg_uv", "-1", -1), 1);   // recognised, refused
    EXPECT_DOUBLE_EQ(c.eeg_uv, 3.5);
    EXPECT_EQ(sim_config_set(&c, "nonstat_fraction", "1.5", 1.5), 1);
    EXPECT_DOUBLE_EQ(c.nonstat_fraction, 0.1);
    EXPECT_EQ(sim_config_set(&c, "nonstat_factor", "0", 0), 1);
    EXPECT_DOUBLE_EQ(c.nonstat_factor, 5);
    EXPECT_EQ(sim_config_set(&c, "mic_input", "b", 0), 1);
    EXPECT_EQ(sim_config_set(&c, "EEG_input", "A", 0), 1);
    EXPECT_EQ(c.mic_input, SIM_WIRE_B);
    EXPECT_EQ(c.eeg_input, SIM_WIRE_A);
    EXPECT_EQ(sim_config_set(&c, "eeg_input", "C", 0), 1);
    EXPECT_EQ(c.eeg_input, SIM_WIRE_A);
    EXPECT_EQ(sim_config_set(&c, "eeg_input", "none", 0), 1);
    EXPECT_EQ(c.eeg_input, SIM_WIRE_NONE);
    EXPECT_EQ(sim_config_set(&c, "seed", "18446744073709551615", 1.8e19), 1);
    EXPECT_EQ(c.seed, 18446744073709551615ull);
    EXPECT_EQ(sim_config_set(&c, "fast", "1", 1), 1);
    EXPECT_EQ(c.fast, 1);
    EXPECT_EQ(sim_config_set(&c, "FAST", "off", 0), 1);
    EXPECT_EQ(c.fast, 0);
    EXPECT_EQ(sim_config_set(&c, "MP_sensitivity", "3", 3), 0);   // a [SYSTEM] key, not ours
    EXPECT_EQ(sim_config_set(&c, "bogus", "1", 1), 0);
    EXPECT_DOUBLE_EQ(c.MP_sensitivity, 5);
}

TEST(SimConfig, XrunSchedule) {
    SimConfig c = defaults();
    EXPECT_FALSE(sim_config_xrun_due(&c, 10));
    EXPECT_EQ(sim_config_set(&c, "xruns", "10,25,*100", 10), 1);
    for (int k : {10, 25, 100, 200}) EXPECT_TRUE(sim_config_xrun_due(&c, k)) << k;
    for (int k : {0, 9, 11, 50, 101}) EXPECT_FALSE(sim_config_xrun_due(&c, k)) << k;
    EXPECT_EQ(sim_config_set(&c, "xruns", "10,x", 10), 1);   // malformed: schedule unchanged
    EXPECT_TRUE(sim_config_xrun_due(&c, 25));
    EXPECT_EQ(sim_config_set(&c, "xruns", "none", 0), 1);
    EXPECT_FALSE(sim_config_xrun_due(&c, 10));
    EXPECT_FALSE(sim_config_xrun_due(&c, 100));
}

TEST(SimModel, RefusesWhatItCannotSimulate) {
    SimConfig c = defaults();
    SimModel m{};
    EXPECT_EQ(sim_model_init(&m, &c, SIM_SUBJECT, 500), 1);
    EXPECT_EQ(sim_model_init(&m, &c, 7, 32000), 1);
    c.AD_sensitivity = 0;
    EXPECT_EQ(sim_model_init(&m, &c, SIM_SUBJECT, 32000), 1);
    sim_model_free(&m);
}

// The EEG's spectral shape (about 1/f^2.5 through the band) leaves about 5 independent values in
// a 10 ms window, which the published Fsp thresholds assume; white band-limited noise would
// leave some 80. Measured as N^2 / sum of squared correlations over the window.
TEST(SimModel, EegHasAboutFiveDegreesOfFreedomIn10ms) {
    const double rate = 32000;
    SimConfig c = defaults();
    c.nonstat_fraction = 0;
    c.artifact_rate = 0;
    Rig r;
    ASSERT_EQ(sim_model_init(&r.m, &c, SIM_SUBJECT, rate), 0);
    std::vector<double> x;
    run(r, std::vector<int16_t>(1024, 0), {}, 300, [&](int, const std::vector<int32_t>&, const std::vector<int32_t>& b) {
        x.insert(x.end(), b.begin(), b.end());
    });
    const int L = (int)(0.010 * rate);
    double v = 0;
    for (double s : x) v += s * s;
    v /= (double)x.size();
    std::vector<double> rho((size_t)L);
    for (int k = 0; k < L; k++) {
        double s = 0;
        for (size_t i = 0; i + (size_t)k < x.size(); i++) s += x[i] * x[i + (size_t)k];
        rho[(size_t)k] = s / (double)(x.size() - (size_t)k) / v;
    }
    double sum = 0;
    for (int i = 0; i < L; i++)
        for (int j = 0; j < L; j++) sum += rho[(size_t)std::abs(i - j)] * rho[(size_t)std::abs(i - j)];
    double dof = (double)L * L / sum;
    EXPECT_GT(dof, 3.0);
    EXPECT_LT(dof, 7.0);
}

// The EEG background itself falls as about 1/f^2.5: 25 dB of power per decade. Measured with the
// recording band switched off (so only the shaping is seen) as the mean power density of 160-240 Hz
// against that of 1.6-2.4 kHz, from Hann-windowed periodograms of the raw electrode samples. A
// 1/f^2 background would give 20 dB, a 1/f^3 one 30 dB, white noise 0.
TEST(SimModel, EegSpectrumFallsAsOneOverFToThe2Point5) {
    const double rate = 32000;
    const int n = 4096;
    SimConfig c = defaults();
    c.nonstat_fraction = 0;
    c.artifact_rate = 0;
    c.hp_hz = 0;
    c.lp_hz = 0;
    SimModel m{};
    ASSERT_EQ(sim_model_init(&m, &c, SIM_SUBJECT, rate), 0);
    std::vector<int32_t> silent((size_t)n, 0), a((size_t)n), b((size_t)n);
    std::vector<double> psd((size_t)n / 2, 0.0);
    std::vector<float> w((size_t)n + 2);
    for (int seg = 0; seg < 200; seg++) {
        sim_model_process(&m, silent.data(), silent.data(), a.data(), b.data(), n);
        for (int i = 0; i < n; i++) w[(size_t)i] = (float)(b[(size_t)i] * 0.5 * (1.0 - std::cos(2.0 * M_PI * i / n)));
        fast(w.data(), n);
        for (int k = 1; k < n / 2; k++)
            psd[(size_t)k] += (double)w[(size_t)(2 * k)] * w[(size_t)(2 * k)] + (double)w[(size_t)(2 * k + 1)] * w[(size_t)(2 * k + 1)];
    }
    sim_model_free(&m);
    auto band = [&](double lo, double hi) {
        int k0 = (int)std::ceil(lo * n / rate), k1 = (int)std::floor(hi * n / rate);
        double s = 0;
        for (int k = k0; k <= k1; k++) s += psd[(size_t)k];
        return s / (k1 - k0 + 1);
    };
    const double drop_db = 10.0 * std::log10(band(160, 240) / band(1600, 2400));
    EXPECT_NEAR(drop_db, 25.0, 2.0);
}

// With the EEG, artifacts and noisy episodes switched off the electrode input carries the waves
// alone, so every row of the click table can be read exactly: wave V latency (from the click at
// the ear) and peak-to-trough amplitude, and wave I about 4 ms before wave V once it is present.
TEST(SimModel, NoiselessWavesFollowTheClickTable) {
    struct Case { double nhl, latency_ms, amplitude_nv; bool wave_i; };
    const Case cases[] = {
        {20, 7.6, 256, false}, {40, 6.6, 368, true}, {60, 5.9, 407, true}, {80, 5.5, 420, true},
    };
    const double rate = 48000;
    const int n = 1536;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.nhl);
        SimConfig c = defaults();
        c.eeg_uv = 0;
        c.artifact_rate = 0;
        c.nonstat_fraction = 0;
        std::vector<double> x = average_eeg(c, SIM_SUBJECT, rate, click(c, rate, n, k.nhl), 3);
        const double expect = k.latency_ms + c.acoustic_delay_ms;
        Peak v = find_wave_v(x, rate, expect - 1.0, expect + 1.0);
        EXPECT_NEAR(v.latency_ms, expect, 0.05);
        EXPECT_NEAR(v.p2p * 1e9, k.amplitude_nv, 0.03 * k.amplitude_nv);
        Peak i = find_wave_v(x, rate, v.latency_ms - 4.6, v.latency_ms - 3.4);
        if (k.wave_i) {
            EXPECT_NEAR(v.latency_ms - i.latency_ms, 4.0, 0.1);
            EXPECT_GT(i.p2p, 0.1 * v.p2p);
        } else {
            EXPECT_LT(i.p2p, 0.02 * v.p2p) << "no wave I this close to threshold";
        }
    }
}
