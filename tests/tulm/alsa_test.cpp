// Tests of the ALSA backend through the library, on ALSA's `jack` PCM plugin (wrapped in a `plug`
// PCM) over the test's JACK server, with an ALSA configuration the test writes itself: listing
// and naming, the transfer road with the back-to-back start the plugin forces, mono opened as
// stereo, a looped-back run whose echo sits at one fixed offset in every input slot, a device
// that disappears from the configuration (140), a device that goes away under a running transfer
// (an injected error, and the plugin's JACK server killed), and the error paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tulm/alsa.h"
#include "tulm/audio_server.h"
#include "tulm/backend.h"

namespace {

const char k_config[] =
    "pcm.kedro_jack {\n"
    "    type plug\n"
    "    slave.pcm {\n"
    "        type jack\n"
    "        playback_ports { 0 system:playback_1 1 system:playback_2 }\n"
    "        capture_ports { 0 system:capture_1 1 system:capture_2 }\n"
    "    }\n"
    "}\n";

// Interleaved int32 caller buffers: the device's own layout.
enum { MAX_SLOTS = 8, CH = 2, MAX_FRAMES = 4096 };
int32_t g_in[MAX_SLOTS][MAX_FRAMES * CH];
int32_t g_out[MAX_SLOTS][MAX_FRAMES * CH];
void* g_in_arr[MAX_SLOTS];
void* g_out_arr[MAX_SLOTS];
int32_t g_sizes[MAX_SLOTS];
int g_nseg = 0;
int g_ch = CH;                       // caller channels of the current run
// The impulse of running number k: its height tells the segments apart, so an echo filed into
// the wrong slot shows. JACK's floats keep 24 bits: it comes back within a few units.
int32_t pulse(int seg) { return 0x40000000 + (seg % 4096) * 256; }
bool is_pulse(int32_t v, int seg) { return std::abs(v - pulse(seg)) <= 8; }

struct Seen {
    int seg;
    int offset;                      // position of the only nonzero sample of channel 0
    int nonzero;                     // nonzero samples of channel 0
    int32_t value;                   // the last nonzero sample of channel 0
};
std::vector<Seen> g_seen;

void out_impulse(int seg) {
    const int s = seg % g_nseg;
    std::memset(g_out[s], 0, sizeof g_out[0]);
    for (int c = 0; c < g_ch; ++c) g_out[s][c] = pulse(seg);
}

void in_record(int seg) {
    const int s = seg % g_nseg;
    Seen e{seg, -1, 0, 0};
    for (int i = 0; i < g_sizes[s]; ++i)
        if (g_in[s][i * g_ch] != 0) {
            e.offset = i;
            e.value = g_in[s][i * g_ch];
            ++e.nonzero;
        }
    g_seen.push_back(e);
}

void prepare_buffers(int nseg, int frames, int channels) {
    g_nseg = nseg;
    g_ch = channels;
    for (int i = 0; i < MAX_SLOTS; ++i) {
        g_in_arr[i] = g_in[i];
        g_out_arr[i] = g_out[i];
        g_sizes[i] = frames;
    }
    std::memset(g_in, 0, sizeof g_in);
    std::memset(g_out, 0, sizeof g_out);
    g_seen.clear();
}

class AlsaBackend : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kedro-alsa-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        conf_ = dir_ + "/asound.conf";
        std::ofstream(conf_) << k_config;
        setenv("TULM.CFG", "/nonexistent/tulm.cfg", 1);
        // Only this file: no card-based "default" on a machine without cards.
        setenv("ALSA_CONFIG_PATH", conf_.c_str(), 1);
        setenv("KEDRO_ALSA_PCMS", "  kedro_jack\tkedro_missing ", 1);
        static const io_backend* const list[] = {&alsa_backend};
        io_set_backends_for_test(list, 1);
    }
    void TearDown() override {
        io_close_all();
        io_set_backends_for_test(nullptr, 0);
        unsetenv("KEDRO_ALSA_PCMS");
        unsetenv("ALSA_CONFIG_PATH");
        std::remove(conf_.c_str());
        std::remove((dir_ + "/other.conf").c_str());
        rmdir(dir_.c_str());
    }
    int server_rate() {
        jack_client_t* c = test_jack_client(nullptr);
        if (c == nullptr) return 0;
        const int r = static_cast<int>(jack_get_sample_rate(c));
        jack_client_close(c);
        return r;
    }
    // Device 0 opened two ways in interleaved int32 words, an endless ring of 4 x 1024 frames
    // started and run until 4 segments are done.
    void start_endless() {
        const int32_t fmt[2] = {IO_FMT_INT32, 1};
        ASSERT_EQ(io_set_fmt(0, fmt), 0);
        testing::internal::CaptureStderr();   // the back-to-back start note
        const int rc = io_open(0, 2, 2, 48000.0);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(rc, 0);
        prepare_buffers(4, 1024, CH);
        ASSERT_EQ(io_set_callbacks(0, in_record, out_impulse), 0);
        ASSERT_EQ(io_prepare(0, g_in_arr, g_out_arr, g_sizes, 4, 0), 0);
        ASSERT_EQ(io_start(0), 0);
        ASSERT_GE(test_run_until(0, 4), 4);
    }
    std::string dir_, conf_;
};

TEST_F(AlsaBackend, NamedPcmsAreListedWhenTheyOpenBothWays) {
    REQUIRE_JACK();
    // kedro_missing does not exist and "default" has no card behind it here: one device.
    ASSERT_EQ(io_devices(), 1);
    char name[80];
    ASSERT_EQ(io_dev_name(0, name, sizeof name), 0);
    EXPECT_STREQ(name, "kedro_jack");
    EXPECT_EQ(io_find_name("missing"), -1);
    // No resampling counts: the only rate is the server's.
    int want = 0;
    for (int i = 0; i < IO_NRATES; ++i)
        if (io_rate_table[i] == server_rate()) want = 1 << i;
    EXPECT_EQ(io_rate_mask(0), want);
}

TEST_F(AlsaBackend, TransferRoadThroughTheJackPlugin) {
    REQUIRE_JACK();
    ASSERT_EQ(io_devices(), 1);
    const int32_t fmt[2] = {IO_FMT_INT32, 1};
    ASSERT_EQ(io_set_fmt(0, fmt), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(io_open(0, 2, 2, 44100.0), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    // The plugin refuses snd_pcm_link: the backend says it starts the directions back to back.
    EXPECT_NE(log.find("back to back"), std::string::npos) << log;
    int32_t dev_fmt[2] = {0, 0};
    ASSERT_EQ(io_get_fmt(0, dev_fmt), 0);
    EXPECT_EQ(dev_fmt[0], 4);
    EXPECT_EQ(dev_fmt[1], 1);
    // 44100 was asked for; the device runs at the server's rate and says so.
    EXPECT_EQ(io_rate(0), static_cast<double>(server_rate()));

    prepare_buffers(4, 2048, CH);
    ASSERT_EQ(io_set_callbacks(0, in_record, out_impulse), 0);
    ASSERT_EQ(io_poll(0), -1);
    ASSERT_EQ(io_prepare(0, g_in_arr, g_out_arr, g_sizes, 4, 30), 0);
    ASSERT_EQ(io_start(0), 0);
    ASSERT_EQ(test_run_until(0, 30), 30);
    ASSERT_EQ(g_seen.size(), 30u);
    for (int k = 0; k < 30; ++k) EXPECT_EQ(g_seen[k].seg, k);
    EXPECT_EQ(io_stop(0), 0);
    EXPECT_EQ(io_stop(0), 0);
    EXPECT_EQ(io_poll(0), -1);

    // Prepared and started again on the same open device.
    g_seen.clear();
    ASSERT_EQ(io_prepare(0, g_in_arr, g_out_arr, g_sizes, 4, 6), 0);
    ASSERT_EQ(io_start(0), 0);
    EXPECT_EQ(test_run_until(0, 6), 6);
    EXPECT_EQ(io_close(0), 0);
    EXPECT_EQ(io_close(0), 0);
}

TEST_F(AlsaBackend, MonoSidesOpenAsStereo) {
    REQUIRE_JACK();
    ASSERT_EQ(io_devices(), 1);
    const int32_t fmt[2] = {IO_FMT_INT32, 1};
    ASSERT_EQ(io_set_fmt(0, fmt), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(io_open(0, 1, 1, 48000.0), 0);
    testing::internal::GetCapturedStderr();
    const io_device* d = io_dev_record(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ad_count, 1);
    EXPECT_EQ(d->ad_dev_count, 2);
    EXPECT_EQ(d->ad_dev_mask, 3);
    EXPECT_EQ(d->da_dev_count, 2);
    EXPECT_EQ(d->da_dev_mask, 3);
    prepare_buffers(4, 1024, 1);
    ASSERT_EQ(io_set_callbacks(0, in_record, out_impulse), 0);
    ASSERT_EQ(io_prepare(0, g_in_arr, g_out_arr, g_sizes, 4, 10), 0);
    ASSERT_EQ(io_start(0), 0);
    EXPECT_EQ(test_run_until(0, 10), 10);
}

// One-sided transfers: a capture-only or playback-only device paces itself on its one PCM.
TEST_F(AlsaBackend, OneSidedTransfersComplete) {
    REQUIRE_JACK();
    ASSERT_EQ(io_devices(), 1);
    struct Case {
        int nad, nda;
    };
    const Case cases[] = {{0, 2}, {2, 0}};
    const int32_t fmt[2] = {IO_FMT_INT32, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nad << " in, " << c.nda << " out");
        ASSERT_EQ(io_set_fmt(0, fmt), 0);
        ASSERT_EQ(io_open(0, c.nad, c.nda, 48000.0), 0);
        prepare_buffers(4, 1024, CH);
        ASSERT_EQ(io_set_callbacks(0, c.nad ? in_record : nullptr, c.nda ? out_impulse : nullptr), 0);
        ASSERT_EQ(io_prepare(0, c.nad ? g_in_arr : nullptr, c.nda ? g_out_arr : nullptr, g_sizes, 4, 12), 0);
        ASSERT_EQ(io_start(0), 0);
        EXPECT_EQ(test_run_until(0, 12), 12);
        if (c.nad) {
            EXPECT_EQ(g_seen.size(), 12u);
        }
        ASSERT_EQ(io_close(0), 0);
    }
}

// A relay client copies what the plugin plays back into what it records. Whatever the plugin's
// own latency, the echo of the impulse at sample 0 of output slot k must sit at one fixed offset
// of input slot k, in every slot.
struct Relay {
    jack_client_t* client = nullptr;
    jack_port_t* in[2] = {nullptr, nullptr};
    jack_port_t* out[2] = {nullptr, nullptr};
    static int process(jack_nframes_t n, void* arg) {
        Relay& r = *static_cast<Relay*>(arg);
        for (int c = 0; c < 2; ++c)
            std::memcpy(jack_port_get_buffer(r.out[c], n), jack_port_get_buffer(r.in[c], n),
                        n * sizeof(float));
        return 0;
    }
    bool open(const std::string& name) {
        jack_status_t st{};
        client = jack_client_open(name.c_str(),
                                  static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &st);
        if (client == nullptr) return false;
        for (int c = 0; c < 2; ++c) {
            in[c] = jack_port_register(client, ("in_" + std::to_string(c + 1)).c_str(),
                                       JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            out[c] = jack_port_register(client, ("out_" + std::to_string(c + 1)).c_str(),
                                        JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        }
        jack_set_process_callback(client, process, this);
        return jack_activate(client) == 0;
    }
    ~Relay() {
        if (client) jack_client_close(client);
    }
};

TEST_F(AlsaBackend, LoopedBackEchoSitsAtOneOffsetInEverySlot) {
    REQUIRE_JACK();
    Relay relay;
    const std::string rn = "kedro-relay-" + std::to_string(getpid());
    ASSERT_TRUE(relay.open(rn));
    const std::string other = dir_ + "/other.conf";
    std::ofstream(other) << "pcm.kedro_loop { type plug slave.pcm { type jack "
                            "playback_ports { 0 " << rn << ":in_1 1 " << rn << ":in_2 } "
                            "capture_ports { 0 " << rn << ":out_1 1 " << rn << ":out_2 } } }\n";
    setenv("ALSA_CONFIG_PATH", other.c_str(), 1);
    setenv("KEDRO_ALSA_PCMS", "kedro_loop", 1);
    io_reset_for_test();
    ASSERT_EQ(io_devices(), 1);
    const int32_t fmt[2] = {IO_FMT_INT32, 1};
    ASSERT_EQ(io_set_fmt(0, fmt), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(io_open(0, 2, 2, 48000.0), 0);
    testing::internal::GetCapturedStderr();

    enum { FRAMES = 3000, NSEG = 6, TOTAL = 120 };
    prepare_buffers(NSEG, FRAMES, CH);
    ASSERT_EQ(io_set_callbacks(0, in_record, out_impulse), 0);
    ASSERT_EQ(io_prepare(0, g_in_arr, g_out_arr, g_sizes, NSEG, TOTAL), 0);
    ASSERT_EQ(io_start(0), 0);
    // On a badly overloaded machine every slip costs a restart; what finishes must still be
    // right, and a fair share must finish.
    const int done = test_run_until(0, TOTAL);
    const int xruns = io_xruns(0);
    io_stop(0);
    EXPECT_GE(done, TOTAL / 4) << "xruns " << xruns;
    ASSERT_EQ(g_seen.size(), static_cast<size_t>(done));
    ASSERT_GT(done, 0);
    // The plugin runs its two directions as two JACK clients of their own, and a loaded server
    // may skip one of them for a cycle: the backend must notice the slip (an xrun) and record
    // the affected slots again. Either way every slot holds exactly its own echo, at one offset.
    const int offset = g_seen[0].offset;
    EXPECT_GE(offset, 0);
    EXPECT_LT(offset, FRAMES);
    int bad = 0;
    for (const Seen& e : g_seen)
        if (e.nonzero != 1 || e.offset != offset || !is_pulse(e.value, e.seg)) {
            if (++bad <= 5)
                ADD_FAILURE() << "segment " << e.seg << ": " << e.nonzero << " echoes, offset "
                              << e.offset << " (first " << offset << ", xruns " << xruns
                              << "), the echo of segment " << (e.value - pulse(0) + 128) / 256;
        }
    EXPECT_EQ(bad, 0);
}

TEST_F(AlsaBackend, PcmGoneFromTheConfigurationFailsWith140) {
    REQUIRE_JACK();
    ASSERT_EQ(io_devices(), 1);
    // The numbering stays; the PCM behind number 0 is no longer known to ALSA.
    const std::string other = dir_ + "/other.conf";
    std::ofstream(other) << "pcm.something_else { type null }\n";
    setenv("ALSA_CONFIG_PATH", other.c_str(), 1);
    EXPECT_EQ(io_open(0, 2, 2, 48000.0), IO_ERR_ALSA_OPEN);
    EXPECT_EQ(io_xruns(0), -2);   // left closed
    char text[80];
    EXPECT_STREQ(io_errstr(IO_ERR_ALSA_OPEN, text, sizeof text), "io_open - ALSA open error");
}

// What the I/O thread does with an error from the device. The jack plugin never answers -ENODEV
// (it does not hear of its server's death), so the error is handed to the thread through its
// test hook on a healthy PCM: an unplugged card (-ENODEV) makes the device lost, with no restart
// tried; overruns and underruns, a suspend and a stream in a bad state are restarted, counted as
// xruns, and the transfer goes on.
TEST_F(AlsaBackend, DeviceErrorsAreRestartedOrMakeTheDeviceLost) {
    REQUIRE_JACK();
    ASSERT_EQ(io_devices(), 1);
    struct Case {
        const char* what;
        int err;
        bool lost;
    };
    const Case cases[] = {
        {"overrun or underrun", -EPIPE, false},
        {"suspended", -ESTRPIPE, false},
        {"stream in a bad state", -EBADFD, false},
        {"card unplugged", -ENODEV, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_endless();
        const int before = io_poll(0);
        ASSERT_GE(before, 4);
        io_alsa_fail_for_test(0, c.err);
        if (c.lost) {
            EXPECT_EQ(test_run_until(0, 1 << 30), -IO_ERR_POLL_LOST);
            EXPECT_EQ(io_poll(0), -IO_ERR_POLL_LOST);
            EXPECT_EQ(io_stop(0), 0);
            EXPECT_EQ(io_poll(0), -1);
            EXPECT_EQ(io_close(0), 0);
            start_endless();          // the card is back: it opens and runs again
        } else {
            EXPECT_GE(test_run_until(0, before + 8), before + 8);
            EXPECT_GE(io_xruns(0), 1);
        }
        EXPECT_EQ(io_close(0), 0);
    }
}

// The plugin's JACK server killed under a running transfer: the plugin reports nothing and its
// streams stand still, which the backend takes as a lost device. With no server the device does
// not open; once a new server runs under the name, it opens and runs again.
TEST_F(AlsaBackend, JackServerKilledUnderThePluginMakesTheDeviceLost) {
    TestJackd server;
    REQUIRE_PRIVATE_JACKD(server);
    TestServerEnv env(server.name);
    io_reset_for_test();
    ASSERT_EQ(io_devices(), 1);
    start_endless();
    server.kill_now();
    EXPECT_EQ(test_run_until(0, 1 << 30), -IO_ERR_POLL_LOST);
    EXPECT_EQ(io_stop(0), 0);
    EXPECT_EQ(io_close(0), 0);
    EXPECT_EQ(io_open(0, 2, 2, 48000.0), IO_ERR_ALSA_OPEN);
    ASSERT_TRUE(server.start(48000, 256));
    start_endless();
    EXPECT_EQ(io_close(0), 0);
}

TEST_F(AlsaBackend, ErrorPaths) {
    REQUIRE_JACK();
    ASSERT_EQ(io_devices(), 1);
    int32_t sizes[2] = {256, 256};
    struct Case {
        const char* what;
        int got;
        int want;
    };
    const Case cases[] = {
        {"open beyond the devices", io_open(1, 2, 2, 48000.0), IO_ERR_BAD_DEVICE},
        {"prepare beyond the devices", io_prepare(4, nullptr, nullptr, sizes, 2, 0), IO_ERR_BAD_DEVICE},
        {"prepare a closed device", io_prepare(0, nullptr, nullptr, sizes, 2, 0), IO_ERR_PREP_NOT_OPEN},
        {"start a closed device", io_start(0), IO_ERR_NOT_OPEN},
        {"stop a closed device", io_stop(0), IO_OK},
        {"stop it again", io_stop(0), IO_OK},
        {"close beyond the devices", io_close(2), IO_ERR_BAD_DEVICE},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
