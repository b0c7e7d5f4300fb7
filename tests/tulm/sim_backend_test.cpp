// The simulated devices through the library interface alone, driven the way the acquisition
// adapter drives a card: 2 in / 2 out, 32-bit per-channel buffers, a ring of 2 segments, one sweep
// per segment, stimulus counts x 65537 out, input samples / 256 in.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tulm/backend.h"
#include "tulm/fake_backend.h"
#include "tulm/sim.h"

namespace {

constexpr double kRef = 2e-5;

// What the callbacks work on (they are plain functions of the segment number).
struct Transfer {
    int n = 0;                                   // samples per sweep
    std::vector<int16_t> stim;                   // stimulus of output 1, 16-bit counts
    int32_t buf_in[2][2][8192];                  // [slot][channel][sample]
    int32_t buf_out[2][2][8192];
    void* in_arr[4];
    void* out_arr[4];
    int32_t sizes[2];
    std::vector<int64_t> sum[2];                 // sums of input counts per channel
    std::vector<std::vector<int32_t>> sweeps_b;  // input B counts of every sweep, when kept
    bool keep_b = false;
    int sweeps_in = 0;
};
Transfer* g_run = nullptr;

void on_output(int seg) {
    Transfer& r = *g_run;
    int slot = seg % 2;
    for (int i = 0; i < r.n; i++) {
        double d = std::trunc((double)r.stim[(size_t)i] * 65537.0);
        r.buf_out[slot][0][i] = (int32_t)std::clamp(d, -2147483648.0, 2147483647.0);
        r.buf_out[slot][1][i] = 0;
    }
}

void on_input(int seg) {
    Transfer& r = *g_run;
    int slot = seg % 2;
    for (int c = 0; c < 2; c++)
        for (int i = 0; i < r.n; i++) r.sum[c][(size_t)i] += (int32_t)((float)r.buf_in[slot][c][i] * 0.00390625f);
    if (r.keep_b) {
        std::vector<int32_t> b((size_t)r.n);
        for (int i = 0; i < r.n; i++) b[(size_t)i] = (int32_t)((float)r.buf_in[slot][1][i] * 0.00390625f);
        r.sweeps_b.push_back(std::move(b));
    }
    r.sweeps_in++;
}

class SimBackend : public ::testing::Test {
protected:
    Transfer* run_ = nullptr;
    SimConfig cfg_{};

    void SetUp() override {
        setenv("TULM.CFG", "/nonexistent/tulm.cfg", 1);
        fake_reset();
        sim_reset_for_test();
        // The simulated devices alone: the real backends' probes (a JACK server's client
        // handshake, ALSA's cards) have nothing to do with these tests and only slow them down.
        static const io_backend* const sim_only[1] = {&sim_backend};
        io_set_backends_for_test(sim_only, 1);
        sim_config_defaults(&cfg_);
        cfg_.fast = 1;
        run_ = new Transfer();
        g_run = run_;
    }
    void TearDown() override {
        io_close_all();
        io_set_backends_for_test(nullptr, 0);
        sim_reset_for_test();
        fake_reset();
        unsetenv("TULM.CFG");
        g_run = nullptr;
        delete run_;
    }

    int device(const char* name) {
        int dev = io_find_name(name);
        EXPECT_GE(dev, 0) << name;
        return dev;
    }

    // Opens dev the adapter's way and prepares an endless ring of two n-sample segments.
    void open_ring(int dev, double rate, int n) {
        Transfer& r = *run_;
        r.n = n;
        if (r.stim.size() != (size_t)n) r.stim.assign((size_t)n, 0);
        for (int c = 0; c < 2; c++) r.sum[c].assign((size_t)n, 0);
        r.sweeps_b.clear();
        r.sweeps_in = 0;
        for (int s = 0; s < 2; s++)
            for (int c = 0; c < 2; c++) {
                r.in_arr[s * 2 + c] = r.buf_in[s][c];
                r.out_arr[s * 2 + c] = r.buf_out[s][c];
            }
        r.sizes[0] = r.sizes[1] = n;
        const int32_t fmt[2] = {IO_FMT_INT32, 0};
        ASSERT_EQ(io_set_fmt(dev, fmt), 0);
        ASSERT_EQ(io_open(dev, 2, 2, 0, 0, rate), 0);
        ASSERT_EQ(io_set_callbacks(dev, on_input, on_output), 0);
        ASSERT_EQ(io_prepare(dev, r.in_arr, r.out_arr, r.sizes, 2, 0), 0);
        ASSERT_EQ(io_start(dev), 0);
    }

    // Polls until `sweeps` input segments arrived, then stops and closes.
    void collect(int dev, int sweeps) {
        int guard = 0;
        while (run_->sweeps_in < sweeps && guard++ < sweeps * 4 + 100) io_poll(dev);
        ASSERT_EQ(run_->sweeps_in, sweeps);
        io_stop(dev);
        io_close(dev);
    }

    std::vector<int16_t> click(double rate, int n, double nhl) {
        std::vector<int16_t> s((size_t)n, 0);
        double counts = std::round(kRef * std::pow(10.0, (nhl + cfg_.NHL_level) / 20.0) *
                                   cfg_.DA1_sensitivity * cfg_.LS1_sensitivity);
        for (int i = 0; i < (int)(0.0001 * rate); i++) s[(size_t)i] = (int16_t)counts;
        return s;
    }
};

double seconds_since(const timespec& t0) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - t0.tv_sec) + (double)(now.tv_nsec - t0.tv_nsec) * 1e-9;
}

}  // namespace

// The simulated devices come after every real device, keep their names, and are never the
// automatic choice; a name finds them.
TEST_F(SimBackend, ListedLastAndNeverChosenAutomatically) {
    fake(0).names = {"Gina24 one", "Card two"};
    fake_install(1);
    const io_backend* list[2] = {fake_backend(0), &sim_backend};
    io_set_backends_for_test(list, 2);
    ASSERT_EQ(io_devices(), 4);
    char name[80];
    ASSERT_EQ(io_dev_name(2, name, sizeof name), 0);
    EXPECT_STREQ(name, "Simulated subject");
    ASSERT_EQ(io_dev_name(3, name, sizeof name), 0);
    EXPECT_STREQ(name, "Simulated coupler");
    EXPECT_EQ(io_find_name("simulated COUPLER"), 3);
    EXPECT_EQ(sim_owns_device(2), 1);
    EXPECT_EQ(sim_owns_device(0), 0);
    for (int sel : {IO_TYPE_ANY, IO_TYPE_JACK, IO_TYPE_ALSA, IO_TYPE_SIM}) {
        int d = io_find_card(sel);
        EXPECT_TRUE(d < 2) << sel << " chose " << d;
    }

    // The build's own list: whatever real backends find, the simulated pair is last.
    io_set_backends_for_test(nullptr, 0);
    int n = io_devices();
    ASSERT_GE(n, 2);
    ASSERT_EQ(io_dev_name(n - 2, name, sizeof name), 0);
    EXPECT_STREQ(name, "Simulated subject");
    ASSERT_EQ(io_dev_name(n - 1, name, sizeof name), 0);
    EXPECT_STREQ(name, "Simulated coupler");
}

// Any rate is simulated as asked, every rate of the table is offered, the device side is 32-bit
// per channel; channels the device lacks and rates the model cannot run are open errors 190.
TEST_F(SimBackend, OpenRateAndFormat) {
    int dev = device("Simulated subject");
    const int32_t fmt[2] = {IO_FMT_INT32, 0};
    ASSERT_EQ(io_set_fmt(dev, fmt), 0);
    ASSERT_EQ(io_open(dev, 2, 2, 30000.0), 0);
    EXPECT_DOUBLE_EQ(io_rate(dev), 30000.0);
    EXPECT_EQ(io_rate_mask(dev), (1 << IO_NRATES) - 1);
    int32_t got[2] = {0, 0};
    ASSERT_EQ(io_get_fmt(dev, got), 0);
    EXPECT_EQ(got[0], 4);
    EXPECT_EQ(got[1], 0);
    EXPECT_EQ(io_nearest_rate(dev, 30000.0), 32000.0);
    io_close(dev);

    EXPECT_EQ(io_open(dev, 2, 2, 1, 0, 32000.0), IO_ERR_SIM_OPEN);   // a third input
    EXPECT_EQ(io_open(dev, 2, 3, 32000.0), IO_ERR_SIM_OPEN);         // a third output
    EXPECT_EQ(io_open(dev, 2, 2, 900000.0), IO_ERR_SIM_OPEN);        // beyond the model
    EXPECT_STREQ(io_errtext(IO_ERR_SIM_OPEN), "io_open - SIM open error");
    EXPECT_EQ(io_xruns(dev), -2);                                    // not open after failures
}

// The library hands over exactly what the model computes: the same config gives the same
// samples through io_ as when the model is driven directly.
TEST_F(SimBackend, SamplesEqualTheModelDrivenDirectly) {
    const double rate = 32000;
    const int n = 512;
    cfg_.seed = 3;
    cfg_.artifact_rate = 120;
    sim_set_config(&cfg_);
    run_->stim = click(rate, n, 50);
    open_ring(device("Simulated subject"), rate, n);
    collect(device("Simulated subject"), 40);

    SimModel m{};
    ASSERT_EQ(sim_model_init(&m, &cfg_, SIM_SUBJECT, rate), 0);
    std::vector<int32_t> out((size_t)n), zero((size_t)n, 0), a((size_t)n), b((size_t)n);
    for (int i = 0; i < n; i++) out[(size_t)i] = (int32_t)(run_->stim[(size_t)i] * 65537.0);
    std::vector<int64_t> sa((size_t)n, 0), sb((size_t)n, 0);
    for (int k = 0; k < 40; k++) {
        sim_model_process(&m, out.data(), zero.data(), a.data(), b.data(), n);
        for (int i = 0; i < n; i++) {
            sa[(size_t)i] += (int32_t)((float)a[(size_t)i] * 0.00390625f);
            sb[(size_t)i] += (int32_t)((float)b[(size_t)i] * 0.00390625f);
        }
    }
    sim_model_free(&m);
    EXPECT_EQ(run_->sum[0], sa);
    EXPECT_EQ(run_->sum[1], sb);
}

// The headline measurement through the library: a 60 dB nHL click, 2000 sweeps averaged on the
// EEG input, wave V where the table puts it; below threshold the sums equal silence's.
TEST_F(SimBackend, ClickResponseThroughTheLibrary) {
    const double rate = 32000;
    const int n = 1024;
    cfg_.nonstat_fraction = 0;   // plain averaging: no weighting here
    cfg_.artifact_rate = 0;
    cfg_.seed = 2;
    sim_set_config(&cfg_);
    int dev = device("Simulated subject");
    run_->stim = click(rate, n, 60);
    open_ring(dev, rate, n);
    collect(dev, 2000);
    std::vector<double> avg((size_t)n);
    for (int i = 0; i < n; i++) avg[(size_t)i] = run_->sum[1][(size_t)i] / 2000.0 / (cfg_.AD_sensitivity * cfg_.amp_gain);
    double expect = 5.9 + cfg_.acoustic_delay_ms;
    int a = (int)((expect - 1) * 0.001 * rate), b = (int)((expect + 1) * 0.001 * rate);
    int best = (int)(std::max_element(avg.begin() + a, avg.begin() + b + 1) - avg.begin());
    double low = *std::min_element(avg.begin() + best, avg.begin() + best + (int)(0.002 * rate));
    EXPECT_NEAR(best * 1000.0 / rate, expect, 0.2);
    EXPECT_NEAR((avg[(size_t)best] - low) * 1e9, 407, 0.15 * 407);

    // Below threshold: the same stretch of EEG with a soft click and with silence.
    sim_restart();
    run_->stim = click(rate, n, cfg_.threshold_nhl - 2);
    open_ring(dev, rate, n);
    collect(dev, 300);
    std::vector<int64_t> soft = run_->sum[1];
    sim_restart();
    run_->stim.assign((size_t)n, 0);
    open_ring(dev, rate, n);
    collect(dev, 300);
    EXPECT_EQ(soft, run_->sum[1]);
}

// The microphone input gives back the Tone test's level, on whichever input it is wired to.
TEST_F(SimBackend, MicrophoneLevelOfATone) {
    const double rate = 32000;
    const int n = 1024;
    for (int mic : {SIM_WIRE_A, SIM_WIRE_B}) {
        SCOPED_TRACE(mic);
        cfg_.mic_input = mic;
        cfg_.eeg_input = mic == SIM_WIRE_A ? SIM_WIRE_B : SIM_WIRE_A;
        sim_set_config(&cfg_);
        double amp = std::pow(10.0, 65 / 20.0) * std::sqrt(2.0) * kRef * cfg_.DA1_sensitivity * cfg_.LS1_sensitivity;
        run_->stim.resize((size_t)n);
        for (int i = 0; i < n; i++) run_->stim[(size_t)i] = (int16_t)std::lround(std::sin(2 * M_PI * 1000 * i / rate) * amp);
        int dev = device("Simulated subject");
        open_ring(dev, rate, n);
        collect(dev, 20);
        // The sum over 20 sweeps of a periodic tone is 20 times one sweep; noise averages away.
        double sq = 0;
        for (int i = 0; i < n; i++) {
            double pa = run_->sum[mic][(size_t)i] / 20.0 / (cfg_.AD_sensitivity * cfg_.MP_sensitivity);
            sq += pa * pa;
        }
        EXPECT_NEAR(20 * std::log10(std::sqrt(sq / n) / kRef), 65.0, 0.5);
    }
}

// Per-sweep RMS of the EEG input, at the electrodes, is the configured uV RMS.
TEST_F(SimBackend, EegRmsPerSweep) {
    const double rate = 32000;
    const int n = 1024;
    cfg_.eeg_uv = 3.0;
    sim_set_config(&cfg_);
    run_->keep_b = true;
    int dev = device("Simulated subject");
    open_ring(dev, rate, n);
    collect(dev, 1000);
    std::vector<double> rms;
    for (const auto& sw : run_->sweeps_b) {
        double sq = 0;
        for (int32_t v : sw) {
            double uv = v / (cfg_.AD_sensitivity * cfg_.amp_gain) * 1e6;
            sq += uv * uv;
        }
        rms.push_back(std::sqrt(sq / n));
    }
    std::sort(rms.begin(), rms.end());
    EXPECT_NEAR(rms[rms.size() / 2], 3.0, 0.3);
}

// One seed, one sequence: a restart repeats it exactly; another seed does not; and a transfer
// opened again without a restart carries on with fresh EEG (the adapter re-opens for every set).
TEST_F(SimBackend, SeedsAndContinuation) {
    const double rate = 16000;
    const int n = 256;
    int dev = device("Simulated subject");
    auto take = [&](uint64_t seed, bool restart) {
        cfg_.seed = seed;
        sim_set_config(&cfg_);
        if (restart) sim_restart();
        run_->keep_b = true;
        open_ring(dev, rate, n);
        collect(dev, 30);
        std::vector<int32_t> all;
        for (const auto& sw : run_->sweeps_b) all.insert(all.end(), sw.begin(), sw.end());
        return all;
    };
    std::vector<int32_t> first = take(9, true);
    std::vector<int32_t> next = take(9, false);      // same constants: carries on
    std::vector<int32_t> again = take(9, true);      // restarted from the seed
    std::vector<int32_t> other = take(10, false);    // new constants restart by themselves
    EXPECT_EQ(first, again);
    EXPECT_NE(first, next);
    EXPECT_NE(first, other);
    std::vector<int32_t> other_again = take(10, true);
    EXPECT_EQ(other, other_again);
}

// Fast mode: each poll completes exactly one segment, however little time has passed, with no
// xruns. Real time: a segment is never reported before its end time on the monotonic clock.
TEST_F(SimBackend, FastAndRealTimePacing) {
    int dev = device("Simulated coupler");
    sim_set_config(&cfg_);
    open_ring(dev, 8000, 400);   // 50 ms segments
    for (int k = 1; k <= 200; k++) ASSERT_EQ(io_poll(dev), k);
    EXPECT_EQ(io_xruns(dev), 0);
    io_stop(dev);
    io_close(dev);

    cfg_.fast = 0;
    sim_set_config(&cfg_);
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    open_ring(dev, 8000, 400);
    int done = 0;
    double seen_at = 0;
    while (done < 4 && seconds_since(t0) < 120.0) {   // 120 s: only a hang
        done = io_poll(dev);
        seen_at = seconds_since(t0);
        // Started after t0, so a segment reported by now must have ended by now.
        ASSERT_LE(done, (int)(seen_at / 0.050 + 1e-9)) << "at " << seen_at << " s";
        struct timespec nap = {0, 2000000};
        nanosleep(&nap, nullptr);
    }
    EXPECT_EQ(done, 4);
    EXPECT_GE(seen_at, 0.200);
}

// An injected xrun: the poll that meets the scheduled segment finds the whole ring finished, and
// the library counts it, in fast mode and in real time.
TEST_F(SimBackend, InjectedXrunIsCounted) {
    int dev = device("Simulated subject");
    ASSERT_EQ(sim_config_set(&cfg_, "xruns", "5", 5), 1);
    sim_set_config(&cfg_);
    open_ring(dev, 8000, 80);
    std::vector<int> progress;
    for (int k = 0; k < 10; k++) progress.push_back(io_poll(dev));
    EXPECT_EQ(io_xruns(dev), 1);
    EXPECT_EQ(progress[4], 5);
    EXPECT_EQ(progress[5], 7);   // segments 5 and 6 arrive together
    EXPECT_EQ(progress[9], 11);
    io_stop(dev);
    io_close(dev);

    cfg_.fast = 0;
    ASSERT_EQ(sim_config_set(&cfg_, "xruns", "*4", 4), 1);
    sim_set_config(&cfg_);
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    open_ring(dev, 8000, 80);    // 10 ms segments
    while (io_poll(dev) < 6 && seconds_since(t0) < 10.0) {
        struct timespec nap = {0, 1000000};
        nanosleep(&nap, nullptr);
    }
    EXPECT_GE(io_xruns(dev), 1);
}

// A simulated card that is unplugged under a running transfer: io_poll reports the device lost
// instead of waiting for ever, a new prepare is refused (the device is closed), and the next open
// brings it back.
TEST_F(SimBackend, UnpluggedDeviceIsLostUntilOpenedAgain) {
    int dev = device("Simulated subject");
    sim_set_config(&cfg_);
    open_ring(dev, 8000, 80);
    for (int k = 0; k < 3; k++) io_poll(dev);
    ASSERT_EQ(run_->sweeps_in, 3);
    sim_unplug_for_test(dev);
    EXPECT_EQ(io_poll(dev), -IO_ERR_POLL_LOST);
    EXPECT_EQ(io_poll(dev), -IO_ERR_POLL_LOST);
    EXPECT_EQ(run_->sweeps_in, 3);
    EXPECT_EQ(io_prepare(dev, run_->in_arr, run_->out_arr, run_->sizes, 2, 0), IO_ERR_PREP_LOW_LEVEL);
    EXPECT_EQ(io_dev_record(dev), nullptr);
    open_ring(dev, 8000, 80);
    collect(dev, 4);
}

// A caller that opens one input from channel B gets the electrodes; from channel A the
// microphone; an output-only device runs without any input.
TEST_F(SimBackend, ChannelSelection) {
    const double rate = 16000;
    const int n = 320;
    sim_set_config(&cfg_);
    int dev = device("Simulated subject");
    std::vector<int16_t> tone((size_t)n);
    for (int i = 0; i < n; i++) tone[(size_t)i] = (int16_t)std::lround(10000 * std::sin(2 * M_PI * 500 * i / rate));
    auto one_input = [&](int first) {
        static int32_t in[2][320], out[2][320];
        void* in_arr[2] = {in[0], in[1]};
        void* out_arr[2] = {out[0], out[1]};
        int32_t sizes[2] = {n, n};
        for (int s = 0; s < 2; s++)
            for (int i = 0; i < n; i++) out[s][i] = tone[(size_t)i] * 65537;
        const int32_t fmt[2] = {IO_FMT_INT32, 0};
        EXPECT_EQ(io_set_fmt(dev, fmt), 0);
        EXPECT_EQ(io_open(dev, 1, 1, first, 0, rate), 0);
        EXPECT_EQ(io_prepare(dev, in_arr, out_arr, sizes, 2, 0), 0);
        EXPECT_EQ(io_start(dev), 0);
        for (int k = 0; k < 6; k++) io_poll(dev);
        double sq = 0;
        for (int i = 0; i < n; i++) sq += (double)in[1][i] * in[1][i];
        io_close(dev);
        return std::sqrt(sq / n) / 256.0;   // counts
    };
    double mic = one_input(0), eeg = one_input(1);
    double mic_expect = 10000.0 / (cfg_.DA1_sensitivity * cfg_.LS1_sensitivity) / std::sqrt(2.0) *
                        cfg_.MP_sensitivity * cfg_.AD_sensitivity;
    EXPECT_NEAR(mic, mic_expect, mic_expect * 0.06);
    EXPECT_LT(eeg, mic_expect / 10);

    static int32_t out2[2][320];
    void* out_arr[2] = {out2[0], out2[1]};
    int32_t sizes[2] = {n, n};
    ASSERT_EQ(io_open_out(dev, 2, 0, rate), 0);
    ASSERT_EQ(io_prepare_out(dev, out_arr, sizes, 1, 5), 0);
    ASSERT_EQ(io_start(dev), 0);
    for (int k = 0; k < 10; k++) io_poll(dev);
    EXPECT_EQ(io_poll(dev), 5);
}
