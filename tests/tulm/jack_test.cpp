// Tests of the JACK backend through the library on a real JACK server (the test script starts a
// dummy-driver one): the whole transfer road, default wiring, the loopback alignment of input
// slots to output slots, the latency-adjustment control, a long run without losses, a server
// that disappears under a running device, and the error paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tulm/audio_server.h"
#include "tulm/backend.h"
#include "tulm/jack.h"

namespace {

using Clock = std::chrono::steady_clock;

// Frames the server has run, counted on its own thread by a side client.
std::atomic<long> g_server_frames{0};
int count_server_frames(jack_nframes_t n, void*) {
    g_server_frames += static_cast<long>(n);
    return 0;
}

// Per-channel int32 caller buffers, the device's own format, so what the callbacks see is what
// the backend moved. Runs that must show no losses use rings of a few hundred milliseconds: a
// loaded test machine may keep the polling thread off a core for tens of them.
enum { MAX_SLOTS = 64, CH = 2, MAX_FRAMES = 4096 };
int32_t g_in[MAX_SLOTS * CH][MAX_FRAMES];
int32_t g_out[MAX_SLOTS * CH][MAX_FRAMES];
void* g_in_arr[MAX_SLOTS * CH];
void* g_out_arr[MAX_SLOTS * CH];
int32_t g_sizes[MAX_SLOTS];
int g_nseg = 0;

// Impulse heights per channel and running number: different, so a swapped channel or an echo
// filed into the wrong slot shows. JACK's floats keep 24 bits: a height comes back within a
// few units, far closer than the 256 between neighbouring segments.
const int32_t k_pulse[CH] = {0x40000000, 0x20000000};
int32_t pulse(int c, int seg) { return k_pulse[c] + (seg % 4096) * 256; }
bool is_pulse(int32_t v, int c, int seg) { return std::abs(v - pulse(c, seg)) <= 8; }

struct Seen {
    int seg;                 // running number
    int offset[CH];          // position of the only nonzero sample, -1: none, -2: more than one
    int32_t value[CH];       // its value
};
std::vector<Seen> g_seen;

void out_impulse(int seg) {
    const int s = seg % g_nseg;
    for (int c = 0; c < CH; ++c) {
        std::memset(g_out[s * CH + c], 0, sizeof g_out[0]);
        g_out[s * CH + c][0] = pulse(c, seg);
    }
}

void in_record(int seg) {
    const int s = seg % g_nseg;
    Seen e{seg, {-1, -1}, {0, 0}};
    for (int c = 0; c < CH; ++c) {
        for (int i = 0; i < g_sizes[s]; ++i) {
            const int32_t v = g_in[s * CH + c][i];
            if (v == 0) continue;
            e.offset[c] = e.offset[c] == -1 ? i : -2;
            e.value[c] = v;
        }
    }
    g_seen.push_back(e);
}

// Every recorded segment holds, on each channel, exactly its own impulse `offset` frames into
// its slot; a failure describes the first few channels that do not.
testing::AssertionResult echoes_at(int offset) {
    int bad = 0;
    testing::AssertionResult wrong = testing::AssertionFailure();
    for (const Seen& e : g_seen)
        for (int c = 0; c < CH; ++c)
            if (e.offset[c] != offset || !is_pulse(e.value[c], c, e.seg)) {
                if (++bad <= 5)
                    wrong << "segment " << e.seg << " channel " << c << ": offset " << e.offset[c]
                          << " value " << e.value[c] << "\n";
            }
    if (bad == 0) return testing::AssertionSuccess();
    return wrong << bad << " channels wrong, expected the echo at offset " << offset;
}

void prepare_buffers(int nseg, int frames, int = CH) {
    g_nseg = nseg;
    for (int i = 0; i < MAX_SLOTS * CH; ++i) {
        g_in_arr[i] = g_in[i];
        g_out_arr[i] = g_out[i];
    }
    std::memset(g_in, 0, sizeof g_in);
    std::memset(g_out, 0, sizeof g_out);
    for (int s = 0; s < MAX_SLOTS; ++s) g_sizes[s] = frames;
    g_seen.clear();
}

class JackBackend : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TULM.CFG", "/nonexistent/tulm.cfg", 1);
        unsetenv("KEDRO_JACK_CONNECT");
        static const io_backend* const list[] = {&jack_backend};
        io_set_backends_for_test(list, 1);
    }
    void TearDown() override {
        io_close_all();
        io_set_backends_for_test(nullptr, 0);
        unsetenv("KEDRO_JACK_CONNECT");
        if (side_) jack_client_close(side_);
    }
    // Our outputs wired to our own inputs (out_c -> in_c), nothing else.
    void loop_back(int dev) {
        side_ = test_jack_client(nullptr);
        ASSERT_NE(side_, nullptr);
        const std::string client = io_jack_client_name(dev);
        for (int c = 1; c <= CH; ++c) {
            const std::string out = client + ":out_" + std::to_string(c);
            const std::string in = client + ":in_" + std::to_string(c);
            ASSERT_EQ(jack_connect(side_, out.c_str(), in.c_str()), 0) << out << " -> " << in;
        }
    }
    // Device 0 open two channels each way in 32-bit words, left unwired by the backend and then
    // looped back on itself.
    void open_looped_back() {
        setenv("KEDRO_JACK_CONNECT", "none", 1);
        const int32_t fmt[2] = {IO_FMT_INT32, 0};
        ASSERT_EQ(io_set_fmt(0, fmt), 0);
        ASSERT_EQ(io_open(0, 2, 2, 48000.0), 0);
        loop_back(0);
    }
    jack_client_t* side_ = nullptr;
};

TEST_F(JackBackend, OneDeviceNamedAfterTheServer) {
    REQUIRE_JACK();
    ASSERT_EQ(io_devices(), 1);
    char name[80];
    ASSERT_EQ(io_dev_name(0, name, sizeof name), 0);
    const char* env = std::getenv("JACK_DEFAULT_SERVER");
    EXPECT_EQ(std::string(name), std::string("JACK ") + (env && *env ? env : "default"));
    EXPECT_EQ(io_find_name("jack"), 0);
    // The server runs at one rate: the mask has exactly that bit.
    const int mask = io_rate_mask(0);
    ASSERT_NE(mask, 0);
    EXPECT_EQ(mask & (mask - 1), 0);
}

TEST_F(JackBackend, TransferRoadWithDefaultWiring) {
    REQUIRE_JACK();
    const int32_t fmt[2] = {IO_FMT_INT32, 0};
    ASSERT_EQ(io_set_fmt(0, fmt), 0);
    ASSERT_EQ(io_open(0, 2, 2, 48000.0), 0);
    int32_t dev_fmt[2] = {0, 0};
    ASSERT_EQ(io_get_fmt(0, dev_fmt), 0);
    EXPECT_EQ(dev_fmt[0], 4);
    EXPECT_EQ(dev_fmt[1], 0);
    const double rate = io_rate(0);
    EXPECT_GT(rate, 1000.0);
    EXPECT_NE(io_rate_mask(0) & io_rate_mask(0), 0);

    // By default the ports are wired to the physical ports, in order.
    jack_client_t* side = test_jack_client(nullptr);
    ASSERT_NE(side, nullptr);
    const std::string client = io_jack_client_name(0);
    const char** cap = jack_get_ports(side, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
    const char** play = jack_get_ports(side, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    ASSERT_TRUE(cap && cap[0] && cap[1] && play && play[0] && play[1]);
    for (int c = 0; c < CH; ++c) {
        jack_port_t* in = jack_port_by_name(side, (client + ":in_" + std::to_string(c + 1)).c_str());
        jack_port_t* out = jack_port_by_name(side, (client + ":out_" + std::to_string(c + 1)).c_str());
        ASSERT_TRUE(in && out);
        EXPECT_TRUE(jack_port_connected_to(in, cap[c])) << c;
        EXPECT_TRUE(jack_port_connected_to(out, play[c])) << c;
    }
    jack_free(cap);
    jack_free(play);
    jack_client_close(side);

    prepare_buffers(4, 1000);
    ASSERT_EQ(io_set_callbacks(0, in_record, out_impulse), 0);
    ASSERT_EQ(io_poll(0), -1);   // not started yet
    ASSERT_EQ(io_prepare(0, g_in_arr, g_out_arr, g_sizes, 4, 40), 0);
    ASSERT_EQ(io_start(0), 0);
    EXPECT_EQ(io_start(0), IO_ERR_START_NOT_PREP);   // already running
    EXPECT_EQ(test_run_until(0, 40), 40);
    ASSERT_EQ(g_seen.size(), 40u);
    for (int k = 0; k < 40; ++k) EXPECT_EQ(g_seen[k].seg, k);
    EXPECT_EQ(io_stop(0), 0);
    EXPECT_EQ(io_stop(0), 0);    // stopping twice is harmless
    EXPECT_EQ(io_poll(0), -1);
    EXPECT_EQ(io_start(0), IO_ERR_START_NOT_PREP);

    // The same device prepares and runs again after a stop.
    g_seen.clear();
    ASSERT_EQ(io_prepare(0, g_in_arr, g_out_arr, g_sizes, 4, 8), 0);
    ASSERT_EQ(io_start(0), 0);
    EXPECT_EQ(test_run_until(0, 8), 8);
    EXPECT_EQ(io_close(0), 0);
    EXPECT_EQ(io_close(0), 0);
    EXPECT_EQ(io_poll(0), -1);
}

// Slots of 300 frames never line up with JACK's periods, so slot boundaries fall inside
// periods: the walk must still file every echo into the slot it belongs to.
TEST_F(JackBackend, LoopbackImpulseLandsAtSlotStartForAThousandSegments) {
    REQUIRE_JACK();
    ASSERT_NO_FATAL_FAILURE(open_looped_back());
    // A direct loop into the same client comes back one period later, which JACK itself
    // does not report: the backend adds it.
    const int lat = io_jack_latency(0);
    EXPECT_GT(lat, 0);

    enum { FRAMES = 300, NSEG = 64, TOTAL = 1000 };   // a ring of 400 ms at 48 kHz
    prepare_buffers(NSEG, FRAMES);
    ASSERT_EQ(io_set_callbacks(0, in_record, out_impulse), 0);
    ASSERT_EQ(io_prepare(0, g_in_arr, g_out_arr, g_sizes, NSEG, TOTAL), 0);
    ASSERT_EQ(io_start(0), 0);
    ASSERT_EQ(test_run_until(0, TOTAL), TOTAL);
    EXPECT_EQ(io_xruns(0), 0);
    ASSERT_EQ(g_seen.size(), static_cast<size_t>(TOTAL));
    EXPECT_TRUE(echoes_at(0));
    io_stop(0);

    // The adjustment shortens the skip: the echo then arrives that much later in the slot.
    EXPECT_EQ(io_control(0, 9999), 0);
    EXPECT_EQ(io_control(0, 100), 100);
    EXPECT_EQ(io_control(0, 9999), 100);
    prepare_buffers(NSEG, FRAMES);
    ASSERT_EQ(io_prepare(0, g_in_arr, g_out_arr, g_sizes, NSEG, 50), 0);
    ASSERT_EQ(io_start(0), 0);
    ASSERT_EQ(test_run_until(0, 50), 50);
    ASSERT_TRUE(echoes_at(100));
    io_stop(0);
    // The adjustment cannot exceed the latency itself.
    EXPECT_EQ(io_control(0, lat + 5000), lat);
    EXPECT_EQ(io_control(0, 9999), lat);
}

// A late caller: the output runs out of slots and plays filler. That is a loss (counted), and
// no input slot may be filed with what came back during the filler.
TEST_F(JackBackend, StarvedOutputIsCountedAndNeverShiftsTheSlots) {
    REQUIRE_JACK();
    ASSERT_NO_FATAL_FAILURE(open_looped_back());
    enum { FRAMES = 300, NSEG = 4, TOTAL = 60 };
    prepare_buffers(NSEG, FRAMES);
    ASSERT_EQ(io_set_callbacks(0, in_record, out_impulse), 0);
    ASSERT_EQ(io_prepare(0, g_in_arr, g_out_arr, g_sizes, NSEG, TOTAL), 0);
    ASSERT_EQ(io_start(0), 0);
    const auto until = Clock::now() + std::chrono::seconds(kTestHangGuardS);
    int done = 0;
    while (done < TOTAL && Clock::now() < until) {
        done = io_poll(0);
        // Every fifth segment the caller dawdles far longer than the whole ring lasts.
        std::this_thread::sleep_for(std::chrono::milliseconds(done % 5 == 4 ? 120 : 1));
    }
    ASSERT_EQ(done, TOTAL);
    EXPECT_GT(io_xruns(0), 0);
    ASSERT_TRUE(echoes_at(0));
}

// One-sided and mono transfers: completions then come from the side that exists.
TEST_F(JackBackend, OneSidedAndMonoTransfersComplete) {
    REQUIRE_JACK();
    struct Case {
        int nad, nda;
    };
    const Case cases[] = {{0, 2}, {2, 0}, {1, 1}, {0, 1}};
    const int32_t fmt[2] = {IO_FMT_INT32, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nad << " in, " << c.nda << " out");
        ASSERT_EQ(io_set_fmt(0, fmt), 0);
        ASSERT_EQ(io_open(0, c.nad, c.nda, 48000.0), 0);
        prepare_buffers(4, 4000, 2);   // slots off the period grid; a ring of 1/3 s
        ASSERT_EQ(io_set_callbacks(0, c.nad ? in_record : nullptr, c.nda ? out_impulse : nullptr), 0);
        ASSERT_EQ(io_prepare(0, c.nad ? g_in_arr : nullptr, c.nda ? g_out_arr : nullptr, g_sizes, 4, 12), 0);
        ASSERT_EQ(io_start(0), 0);
        EXPECT_EQ(test_run_until(0, 12), 12);
        EXPECT_EQ(io_xruns(0), 0);
        if (c.nad) {
            EXPECT_EQ(g_seen.size(), 12u);
        }
        ASSERT_EQ(io_close(0), 0);
    }
}

TEST_F(JackBackend, LongRunHasNoLosses) {
    REQUIRE_JACK();
    const char* s = std::getenv("KEDRO_JACK_LONG_S");
    const double seconds = s ? std::atof(s) : 10.0;
    // A side client counts the frames the server really runs, so that the device's pace is
    // judged against the server's, not against a wall clock that a loaded machine stretches.
    jack_client_t* side = test_jack_client(nullptr);
    ASSERT_NE(side, nullptr);
    g_server_frames = 0;
    ASSERT_EQ(jack_set_process_callback(side, count_server_frames, nullptr), 0);
    ASSERT_EQ(jack_activate(side), 0);
    const int32_t fmt[2] = {IO_FMT_FLOAT, 1};   // through the converters this time
    ASSERT_EQ(io_set_fmt(0, fmt), 0);
    ASSERT_EQ(io_open(0, 2, 2, 48000.0), 0);
    constexpr int NSEG = 32, FRAMES = 1024;   // a ring of 0.7 s at 48 kHz
    static float in[NSEG][FRAMES * CH], out[NSEG][FRAMES * CH];
    void* in_arr[NSEG];
    void* out_arr[NSEG];
    for (int i = 0; i < NSEG; ++i) {
        in_arr[i] = in[i];
        out_arr[i] = out[i];
    }
    int32_t sizes[NSEG];
    std::fill(sizes, sizes + NSEG, FRAMES);
    ASSERT_EQ(io_prepare(0, in_arr, out_arr, sizes, NSEG, 0), 0);
    ASSERT_EQ(io_start(0), 0);
    const long f0 = g_server_frames.load();
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    int done = 0;
    while (Clock::now() < until) {
        done = io_poll(0);
        ASSERT_GE(done, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done = io_poll(0);
    const long ran = g_server_frames.load() - f0;
    EXPECT_EQ(io_xruns(0), 0);
    // Segments kept coming at the server's pace the whole time: every server frame of the run
    // went into a segment, but for the ones still in the ring when it was counted.
    EXPECT_GE(done, static_cast<int>(ran / FRAMES) - NSEG);
    EXPECT_GT(ran, 0);
    EXPECT_EQ(io_stop(0), 0);
    jack_client_close(side);
}

TEST_F(JackBackend, ErrorPaths) {
    REQUIRE_JACK();
    ASSERT_EQ(io_devices(), 1);
    struct Case {
        const char* what;
        int got;
        int want;
    };
    int32_t sizes[2] = {256, 256};
    const Case cases[] = {
        {"open beyond the devices", io_open(1, 2, 2, 48000.0), IO_ERR_BAD_DEVICE},
        {"open a negative device", io_open(-1, 2, 2, 48000.0), IO_ERR_BAD_DEVICE},
        {"prepare beyond the devices", io_prepare(7, nullptr, nullptr, sizes, 2, 0), IO_ERR_BAD_DEVICE},
        {"prepare a closed device", io_prepare(0, nullptr, nullptr, sizes, 2, 0), IO_ERR_PREP_NOT_OPEN},
        {"start a closed device", io_start(0), IO_ERR_NOT_OPEN},
        {"poll beyond the devices", io_poll(3), -2},
        {"stop a closed device", io_stop(0), IO_OK},
        {"stop beyond the devices", io_stop(9), IO_ERR_BAD_DEVICE},
        {"three inputs on two ports", io_open(0, 3, 2, 48000.0), IO_ERR_JACK_OPEN},
        {"an output past the second port", io_open(0, 0, 2, 0, 1, 48000.0), IO_ERR_JACK_OPEN},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // A failed open leaves the device closed.
    EXPECT_EQ(io_xruns(0), -2);
    // Stopping twice, on an open and prepared device.
    const int32_t fmt[2] = {IO_FMT_INT32, 0};
    ASSERT_EQ(io_set_fmt(0, fmt), 0);
    ASSERT_EQ(io_open(0, 1, 1, 48000.0), 0);
    static int32_t a[2][256], b[2][256];
    void* in_arr[2] = {a[0], a[1]};
    void* out_arr[2] = {b[0], b[1]};
    ASSERT_EQ(io_prepare(0, in_arr, out_arr, sizes, 2, 0), 0);
    EXPECT_EQ(io_stop(0), 0);
    EXPECT_EQ(io_stop(0), 0);
    EXPECT_EQ(io_start(0), IO_ERR_START_NOT_PREP);
}

// A server that goes away, shut down or killed: nothing may hang, nothing more is reported done,
// polling reports the device lost, and opening again fails with the JACK open error at once; on
// a new server under the same name the device runs again.
TEST_F(JackBackend, VanishingServerIsLostAndReopeningWaitsForANewServer) {
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "shut down");
        TestJackd server;
        REQUIRE_PRIVATE_JACKD(server);
        TestServerEnv env(server.name);
        io_reset_for_test();
        ASSERT_EQ(io_devices(), 1);
        char name[80];
        io_dev_name(0, name, sizeof name);
        EXPECT_EQ(std::string(name), "JACK " + server.name);

        const int32_t fmt[2] = {IO_FMT_INT32, 0};
        ASSERT_EQ(io_set_fmt(0, fmt), 0);
        ASSERT_EQ(io_open(0, 2, 2, 48000.0), 0);
        prepare_buffers(4, 512);
        ASSERT_EQ(io_prepare(0, g_in_arr, g_out_arr, g_sizes, 4, 0), 0);
        ASSERT_EQ(io_start(0), 0);
        EXPECT_GT(test_run_until(0, 4), 0);
        if (killed) server.kill_now();
        else server.stop();

        // Polled until the loss shows (a device that never reports it fails at the hang guard).
        EXPECT_EQ(test_run_until(0, 1 << 30), -IO_ERR_POLL_LOST);
        EXPECT_EQ(io_poll(0), -IO_ERR_POLL_LOST);
        // Stop and close return, and a re-open fails while no server runs under the name
        // (a stop or close that waited on the dead server for ever would hang here).
        EXPECT_EQ(io_stop(0), 0);
        EXPECT_EQ(io_poll(0), -1);
        EXPECT_EQ(io_close(0), 0);
        EXPECT_EQ(io_open(0, 2, 2, 48000.0), IO_ERR_JACK_OPEN);
        char text[80];
        EXPECT_STREQ(io_errstr(IO_ERR_JACK_OPEN, text, sizeof text), "io_open - JACK open error");

        ASSERT_TRUE(server.start(48000, 256));
        ASSERT_EQ(io_open(0, 2, 2, 48000.0), 0);
        ASSERT_EQ(io_prepare(0, g_in_arr, g_out_arr, g_sizes, 4, 0), 0);
        ASSERT_EQ(io_start(0), 0);
        EXPECT_EQ(test_run_until(0, 8), 8);
        io_close(0);
        server.stop();

        // With no server under the name, the backend offers no device at all.
        io_reset_for_test();
        EXPECT_EQ(io_devices(), 0);
    }
}

}  // namespace
