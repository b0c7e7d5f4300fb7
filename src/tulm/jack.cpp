// tulm/jack.cpp -- the JACK backend (type 2): one device for the JACK server the environment
// names (JACK_DEFAULT_SERVER, else "default") when that server answers. An open device is a JACK
// client with two input and two output ports; its process callback, on JACK's own thread, copies
// between the float ports (full scale 1.0) and the core's 32-bit per-channel slot buffers (full
// scale 2^31 - 1), walking the ring with tulm/duplex so that input slot k lines up with output
// slot k across the round-trip latency the ports report. Completions go to the main thread
// through atomics; the callback never calls into the core. A server that shuts down under a
// running device makes the device lost (is_done < 0).
#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "tulm/backend.h"
#include "tulm/duplex.h"
#include "tulm/jack.h"
#include "tulm/probe.h"
#include "tulm/stderr_hold.h"
#include "config/notify.h"

namespace {

enum {
    JK_MAX_DEV = 1,                  // one server: the one the environment names
    JK_PORTS = 2,                    // input and output ports per client
    JK_SCRATCH = 4096,               // frames of input copied aside per piece of a period
    JK_NAME = 80,                    // bytes of a device or server name
    JK_STOP_WAIT_MS = 2000,          // longest wait for a running callback to leave the buffers
};

// One open device. The callback reads `running` and the walk; everything else is main thread.
struct JackDev {
    jack_client_t* client;                // null when closed
    jack_port_t* in_port[JK_PORTS];       // our inputs in_1, in_2
    jack_port_t* out_port[JK_PORTS];      // our outputs out_1, out_2
    io_device* dev;                       // the core's record while open
    int32_t ad_off, da_off;               // port of device channel 0 (lowest bit of the mask)
    int32_t adjust;                       // latency adjustment, frames (io_control)
    std::atomic<int> running;             // the callback moves slot data only while set
    std::atomic<int> busy;                // set while the callback is inside its work
    std::atomic<int> dead;                // the server went away
    Duplex walk;                          // the ring walk (tulm/duplex.h)
    float scratch[JK_PORTS][JK_SCRATCH];  // input copied aside before the outputs are written
    char client_name[JK_NAME];            // as the server gave it
};

// One connection attempt on a thread of its own (tulm/probe.h): a server that accepts the
// connection and never answers must not hold the program. Whoever comes last frees it.
struct JackAttempt {
    char client_name[JK_NAME];
    char server[JK_NAME];
    bool probe_only;                      // count: read the rate and close again at once
    std::mutex lock;                      // guards the fields below
    bool finished;                        // the attempt returned
    bool abandoned;                       // the caller stopped waiting: a late client is closed
    jack_client_t* client;                // the connection, handed over when not abandoned
    int32_t rate;                         // the server's rate, Hz (probe_only)
};

struct JackState {
    int ndev;                             // devices found by the last count
    std::shared_ptr<JackAttempt> hung;    // an attempt that overran its limit, until it returns
    char server[JK_MAX_DEV][JK_NAME];     // server name per device
    char name[JK_MAX_DEV][JK_NAME];       // "JACK <server>"
    int32_t rate[JK_MAX_DEV];             // the server's rate, Hz, seen when counting
    JackDev devs[JK_MAX_DEV];
    char name_buf[JK_NAME];               // dev_name's answer
    bool quiet;                           // JACK's own messages are silenced
    bool told_db;                         // the damaged metadata database was reported
};
JackState g_jack;

// JACK prints its complaints (no server, ...) on stderr by itself; the library reports through
// its return codes instead.
void jk_silent(const char*) {}

void jk_quiet() {
    if (g_jack.quiet) return;
    jack_set_error_function(jk_silent);
    jack_set_info_function(jk_silent);
    g_jack.quiet = true;
}

void jk_default_server(char* out) {
    const char* s = std::getenv("JACK_DEFAULT_SERVER");
    if (s == nullptr || *s == '\0') s = "default";
    std::snprintf(out, JK_NAME, "%s", s);
}

struct JkOpen {
    const char* client_name;
    const char* server;
    jack_client_t* client;
};

void jk_open_call(void* arg) {
    JkOpen* o = static_cast<JkOpen*>(arg);
    jack_status_t status{};
    // Never start a server from here: an absent server must fail at once, not after a spawn.
    const int options = JackNoStartServer | JackServerName;
    o->client = jack_client_open(o->client_name, static_cast<jack_options_t>(options), &status, o->server);
}

// Every jack_client_open also opens libjack's metadata database (Berkeley DB, in
// /dev/shm/jack_db-<uid>, shared by all JACK servers of the user). A region file left short by a
// server that was killed while it wrote makes Berkeley DB print "BDB1546 unable to join the
// environment" on stderr by itself, at every start; the client opens all the same and nothing
// here uses metadata, so those lines are held back. Only when the client then fails is the
// operator told, in words of our own, what to clear.
jack_client_t* jk_connect(const char* client_name, const char* server) {
    jk_quiet();
    JkOpen o = {client_name, server, nullptr};
    const int dropped = stderr_hold(jk_open_call, &o, "BDB");
    if (!o.client && dropped > 0 && !g_jack.told_db) {
        g_jack.told_db = true;
        std::fprintf(stderr, "kedro: JACK server \"%s\" cannot be used: libjack's metadata database "
                             "/dev/shm/jack_db-%u is damaged; stop the JACK servers of this user, "
                             "remove that folder and start the server again\n",
                     server, unsigned(getuid()));
    }
    return o.client;
}

// Connects within IO_PROBE_LIMIT_MS: true when the server answered. A probe only reads its rate
// (*rate) and closes again; otherwise *client is the connection. False when the server is absent,
// or does not answer in time (*hung is then set, and the attempt's record stays in g_jack.hung
// until it returns).
bool jk_connect_limited(const char* client_name, const char* server, bool probe_only,
                        jack_client_t** client, int32_t* rate, bool* hung) {
    JackState& g = g_jack;
    *hung = false;
    if (g.hung) {
        std::lock_guard<std::mutex> l(g.hung->lock);
        if (!g.hung->finished) {
            *hung = true;     // still waiting from an earlier attempt: no second one behind it
            return false;
        }
    }
    g.hung.reset();
    jk_quiet();               // before the thread: it sets the library's handlers
    auto a = std::make_shared<JackAttempt>();
    std::snprintf(a->client_name, JK_NAME, "%s", client_name);
    std::snprintf(a->server, JK_NAME, "%s", server);
    a->probe_only = probe_only;
    io_run_limited([a] {
        jack_client_t* c = jk_connect(a->client_name, a->server);
        int32_t r = 0;
        if (c && a->probe_only) {
            r = static_cast<int32_t>(jack_get_sample_rate(c));
            jack_client_close(c);
            c = nullptr;
        }
        std::lock_guard<std::mutex> l(a->lock);
        a->finished = true;
        a->rate = r;
        if (a->abandoned) {
            if (c) jack_client_close(c);
        } else {
            a->client = c;
        }
    }, IO_PROBE_LIMIT_MS);
    std::lock_guard<std::mutex> l(a->lock);
    if (!a->finished) {
        a->abandoned = true;
        g.hung = a;
        *hung = true;
        return false;
    }
    if (rate) *rate = a->rate;
    if (client) *client = a->client;
    // A probe's answer is the rate; a zero rate means the server was not there.
    return probe_only ? a->rate > 0 : a->client != nullptr;
}

void jk_tell_hung(const char* server) {
    char line[JK_NAME + 64];
    std::snprintf(line, sizeof line, "The JACK server \"%s\" does not answer.", server);
    notify_lines(NOTIFY_WARNING, line, "Its device is left out.");
}

int jk_index(int dev) {
    const int first = io_backend_first(&jack_backend);
    return first < 0 ? -1 : dev - first;
}

JackDev* jk_open_dev(int dev) {
    const int i = jk_index(dev);
    if (i < 0 || i >= JK_MAX_DEV || g_jack.devs[i].client == nullptr) return nullptr;
    return &g_jack.devs[i];
}

int32_t to_int32(float s) {
    const double v = static_cast<double>(s) * 2147483647.0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    if (!(v == v)) return 0;   // NaN from a misbehaving client upstream
    return static_cast<int32_t>(std::lrint(v));
}

float to_float(int32_t v) { return static_cast<float>(static_cast<double>(v) / 2147483647.0); }

// ---- the process callback (JACK's thread) ----------------------------------------------------

void jk_piece(JackDev& j, float* const* in, float* const* out, int off, int len) {
    const io_device* d = j.dev;
    Duplex& x = j.walk;
    // Inputs first: an input fed only by our own output shares that port's buffer, so writing
    // the outputs first would overwrite what came back.
    if (x.has_in)
        for (int c = 0; c < JK_PORTS; ++c) std::memcpy(j.scratch[c], in[c] + off, len * sizeof(float));
    for (int k = 0; k < len;) {
        int slot = -1, pos = 0;
        const int n = x.has_out ? dx_out_take(x, len - k, &slot, &pos) : len - k;
        for (int c = 0; c < JK_PORTS; ++c) {
            float* o = out[c] + off + k;
            const int jd = c - j.da_off;
            if (slot < 0 || jd < 0 || jd >= d->da_dev_count) {
                std::memset(o, 0, n * sizeof(float));
                continue;
            }
            const int32_t* src = static_cast<const int32_t*>(d->da_dev_bufs[slot * d->da_dev_count + jd]) + pos;
            for (int i = 0; i < n; ++i) o[i] = to_float(src[i]);
        }
        k += n;
    }
    if (!x.has_in) {
        dx_publish(x);   // the output slots this piece finished have been read
        return;
    }
    for (int k = 0; k < len;) {
        int slot = -1, pos = 0;
        const int n = dx_in_take(x, len - k, &slot, &pos);
        if (slot >= 0) {
            for (int jd = 0; jd < d->ad_dev_count; ++jd) {
                const int c = jd + j.ad_off;
                int32_t* dst = static_cast<int32_t*>(d->ad_dev_bufs[slot * d->ad_dev_count + jd]) + pos;
                if (c >= JK_PORTS) {
                    std::memset(dst, 0, n * sizeof(int32_t));
                    continue;
                }
                const float* src = j.scratch[c] + k;
                for (int i = 0; i < n; ++i) dst[i] = to_int32(src[i]);
            }
        }
        k += n;
    }
    dx_publish(x);   // only now is every slot this piece finished completely written
}

int jk_process(jack_nframes_t nframes, void* arg) {
    JackDev& j = *static_cast<JackDev*>(arg);
    const int n = static_cast<int>(nframes);
    float* in[JK_PORTS];
    float* out[JK_PORTS];
    for (int c = 0; c < JK_PORTS; ++c) {
        in[c] = static_cast<float*>(jack_port_get_buffer(j.in_port[c], nframes));
        out[c] = static_cast<float*>(jack_port_get_buffer(j.out_port[c], nframes));
    }
    // busy before running, both sequentially consistent: stop clears running and then waits for
    // busy, so either we see the clear or stop sees us working.
    j.busy.store(1);
    if (!j.running.load()) {
        for (int c = 0; c < JK_PORTS; ++c) std::memset(out[c], 0, n * sizeof(float));
        j.busy.store(0);
        return 0;
    }
    for (int off = 0; off < n; off += JK_SCRATCH) {
        const int len = n - off < JK_SCRATCH ? n - off : JK_SCRATCH;
        jk_piece(j, in, out, off, len);
    }
    j.busy.store(0);
    return 0;
}

void jk_shutdown(void* arg) {
    JackDev& j = *static_cast<JackDev*>(arg);
    j.dead.store(1);
}

// ---- latency ---------------------------------------------------------------------------------

int jk_latency(JackDev& j) {
    const io_device* d = j.dev;
    if (j.dead.load()) return 0;
    jack_latency_range_t r{};
    uint32_t cap = 0, play = 0;
    bool feedback = false;
    for (int jd = 0; jd < d->ad_dev_count && jd + j.ad_off < JK_PORTS; ++jd) {
        jack_port_t* p = j.in_port[jd + j.ad_off];
        jack_port_get_latency_range(p, JackCaptureLatency, &r);
        if (r.max > cap) cap = r.max;
        for (int c = 0; c < JK_PORTS; ++c)
            if (jack_port_connected_to(p, jack_port_name(j.out_port[c]))) feedback = true;
    }
    for (int jd = 0; jd < d->da_dev_count && jd + j.da_off < JK_PORTS; ++jd) {
        jack_port_get_latency_range(j.out_port[jd + j.da_off], JackPlaybackLatency, &r);
        if (r.max > play) play = r.max;
    }
    // JACK does not count a loop back into the same client: what we write in one cycle reaches
    // our own input in the next.
    const uint32_t cycle = feedback ? jack_get_buffer_size(j.client) : 0;
    return static_cast<int>(cap + play + cycle);
}

int lowest_bit(int32_t mask) {
    for (int b = 0; b < 32; ++b)
        if (mask & (1 << b)) return b;
    return 0;
}

void jk_release(JackDev& j) {
    if (j.client != nullptr) jack_client_close(j.client);   // also deactivates
    j.client = nullptr;
    j.dev = nullptr;
    j.running.store(0);
    j.busy.store(0);
    j.dead.store(0);
    j.client_name[0] = '\0';
}

// Physical ports in JACK's order: our in_c listens to capture port c, out_c feeds playback c.
// KEDRO_JACK_CONNECT=none leaves the ports unconnected; =loopback wires our out_c to our in_c
// before anything plays (a self-test of the whole road, with no cable and no sound card).
void jk_connect_physical(JackDev& j) {
    const char* how = std::getenv("KEDRO_JACK_CONNECT");
    if (how != nullptr && std::strcmp(how, "none") == 0) return;
    if (how != nullptr && std::strcmp(how, "loopback") == 0) {
        for (int c = 0; c < JK_PORTS; ++c)
            jack_connect(j.client, jack_port_name(j.out_port[c]), jack_port_name(j.in_port[c]));
        return;
    }
    const char** cap = jack_get_ports(j.client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                      JackPortIsPhysical | JackPortIsOutput);
    for (int c = 0; cap != nullptr && c < JK_PORTS && cap[c] != nullptr; ++c)
        jack_connect(j.client, cap[c], jack_port_name(j.in_port[c]));
    if (cap != nullptr) jack_free(cap);
    const char** play = jack_get_ports(j.client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                       JackPortIsPhysical | JackPortIsInput);
    for (int c = 0; play != nullptr && c < JK_PORTS && play[c] != nullptr; ++c)
        jack_connect(j.client, jack_port_name(j.out_port[c]), play[c]);
    if (play != nullptr) jack_free(play);
}

int32_t jk_rate_mask_of(int32_t rate) {
    for (int i = 0; i < IO_NRATES; ++i)
        if (io_rate_table[i] == rate) return int32_t{1} << i;
    return 0;   // a rate outside the table: every table rate is offered and io_rate tells
}

// ---- the slots -------------------------------------------------------------------------------

int jk_dev_count() {
    JackState& g = g_jack;
    g.ndev = 0;
    char server[JK_NAME];
    jk_default_server(server);
    bool hung = false;
    int32_t rate = 0;
    const bool answered = jk_connect_limited("kedro-probe", server, true, nullptr, &rate, &hung);
    if (hung) jk_tell_hung(server);
    if (!answered) return 0;
    g.rate[0] = rate;
    std::snprintf(g.server[0], JK_NAME, "%s", server);
    std::snprintf(g.name[0], JK_NAME, "JACK %.70s", server);
    g.ndev = 1;
    return g.ndev;
}

const char* jk_dev_name(int dev) {
    const int i = jk_index(dev);
    g_jack.name_buf[0] = '\0';
    if (i >= 0 && i < g_jack.ndev) std::snprintf(g_jack.name_buf, JK_NAME, "%s", g_jack.name[i]);
    return g_jack.name_buf;
}

int jk_rate_mask(int dev) {
    const int i = jk_index(dev);
    if (i < 0 || i >= g_jack.ndev) return 0;
    return jk_rate_mask_of(g_jack.rate[i]);
}

int jk_open(int dev) {
    const int i = jk_index(dev);
    io_device* d = io_dev_record(dev);
    if (i < 0 || i >= g_jack.ndev || d == nullptr) return IO_ERR_JACK_OPEN;
    JackDev& j = g_jack.devs[i];
    jk_release(j);
    j.ad_off = lowest_bit(d->ad_dev_mask);
    j.da_off = lowest_bit(d->da_dev_mask);
    if ((d->ad_dev_count > 0 && j.ad_off + d->ad_dev_count > JK_PORTS) ||
        (d->da_dev_count > 0 && j.da_off + d->da_dev_count > JK_PORTS))
        return IO_ERR_JACK_OPEN;

    bool hung = false;
    j.client = nullptr;
    jk_connect_limited("kedro", g_jack.server[i], false, &j.client, nullptr, &hung);
    if (hung) jk_tell_hung(g_jack.server[i]);
    if (j.client == nullptr) return IO_ERR_JACK_OPEN;
    std::snprintf(j.client_name, JK_NAME, "%s", jack_get_client_name(j.client));
    bool ok = true;
    for (int c = 0; c < JK_PORTS && ok; ++c) {
        char pn[16];
        std::snprintf(pn, sizeof pn, "in_%d", c + 1);
        j.in_port[c] = jack_port_register(j.client, pn, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        std::snprintf(pn, sizeof pn, "out_%d", c + 1);
        j.out_port[c] = jack_port_register(j.client, pn, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        ok = j.in_port[c] != nullptr && j.out_port[c] != nullptr;
    }
    j.dev = d;
    j.adjust = 0;
    j.running.store(0);
    j.busy.store(0);
    j.dead.store(0);
    ok = ok && jack_set_process_callback(j.client, jk_process, &j) == 0;
    if (ok) jack_on_shutdown(j.client, jk_shutdown, &j);
    ok = ok && jack_activate(j.client) == 0;
    if (!ok) {
        jk_release(j);
        return IO_ERR_JACK_OPEN;
    }
    jk_connect_physical(j);

    d->nbps = 4;
    d->dev_interleave = 0;
    d->actual_rate = static_cast<int32_t>(jack_get_sample_rate(j.client));
    if (d->rate_mask == 0) d->rate_mask = jk_rate_mask_of(d->actual_rate);
    return 0;
}

// Clears the running flag and waits (bounded) until the callback has left the slot buffers.
void jk_halt(JackDev& j) {
    j.running.store(0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(JK_STOP_WAIT_MS);
    while (j.busy.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void jk_stop(int dev) {
    if (JackDev* j = jk_open_dev(dev)) jk_halt(*j);
}

void jk_close(int dev) {
    JackDev* j = jk_open_dev(dev);
    if (j == nullptr) return;
    jk_halt(*j);
    jk_release(*j);
}

int jk_prepare(int dev) {
    JackDev* j = jk_open_dev(dev);
    if (j == nullptr || j->dead.load()) return -1;
    jk_halt(*j);
    dx_reset(j->walk, j->dev, 0);
    return 0;
}

void jk_start(int dev) {
    JackDev* j = jk_open_dev(dev);
    if (j == nullptr) return;
    // The connections may have changed since open: the skip is measured now.
    const int skip = jk_latency(*j) - j->adjust;
    j->walk.skip = j->walk.has_out && skip > 0 ? skip : 0;
    j->running.store(1);
}

int jk_queue(int dev, int) {
    JackDev* j = jk_open_dev(dev);
    if (j == nullptr) return -1;
    dx_queue(j->walk);
    return 0;
}

int jk_is_done(int dev, int) {
    JackDev* j = jk_open_dev(dev);
    if (j == nullptr || !j->running.load()) return 0;
    if (dx_is_done(j->walk, j->dev)) return 1;
    // A server that died (or threw the client out) finishes nothing more: once the slots that
    // did finish are reported, the device is lost.
    return j->dead.load() ? -1 : 0;
}

int jk_control(int dev, int value) {
    JackDev* j = jk_open_dev(dev);
    if (j == nullptr) return 0;
    if (value == 9999) return j->adjust;
    const int lat = jk_latency(*j);
    j->adjust = value < lat ? value : lat;
    return j->adjust;
}

}  // namespace

const io_backend jack_backend = {
    jk_dev_name, jk_dev_count, jk_stop,  jk_close,   jk_open,      jk_prepare,
    jk_start,    jk_queue,     jk_is_done, jk_control, jk_rate_mask, nullptr,
    IO_TYPE_JACK, 0, "JACK",
};

const char* io_jack_client_name(int dev) {
    JackDev* j = jk_open_dev(dev);
    return j ? j->client_name : nullptr;
}

int io_jack_latency(int dev) {
    JackDev* j = jk_open_dev(dev);
    return j ? jk_latency(*j) : -1;
}
