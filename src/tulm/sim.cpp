// tulm/sim.cpp -- the simulated-subject backend. Each device has two inputs (A, B) and two
// outputs; its per-channel 32-bit buffers are filled by the model of sim/sim_model.cpp when a
// segment is reported done. Pacing comes from the monotonic clock, or, in fast mode, one segment
// completes at each poll. Nothing here runs on another thread.
#include "tulm/sim.h"

#include <time.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "config/ini.h"
#include "tulm/backend.h"

namespace {

constexpr const char* kNames[SIM_KIND_COUNT] = {"Simulated subject", "Simulated coupler"};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == SIM_KIND_COUNT, "one name per simulated device");

constexpr int kChannels = 2;                  // inputs A and B, outputs 1 and 2
constexpr int kOpenRefused = 1;               // channels the device does not have
constexpr int kModelRefused = 2;              // a rate or constants the model cannot use

struct SimDevice {
    int     open;                  // 1 between open and close
    int     running;               // 1 between start and stop
    int     model_ready;           // 1 once the model was initialised
    SimConfig model_cfg;           // constants the model was initialised with
    double  model_rate;            // rate the model was initialised with, Hz
    SimModel model;                // the subject or coupler; carries on across transfers
    int64_t lifetime;              // segments processed since the model started
    int     nseg;                  // slots in the ring
    int64_t seq[IO_MAX_NSEG];      // running number queued in each slot
    int64_t end_frame[IO_MAX_NSEG];// frame count at the end of the segment in each slot
    int64_t queued;                // segments queued in this transfer
    int64_t frames_queued;         // frames queued in this transfer
    int64_t completed;             // segments reported done in this transfer
    timespec started;              // monotonic time of start
    double  shift_s;               // device time gained by injected xruns, s
    int     fast_gave;             // fast mode: the previous answer was a completion
    int     burst;                 // fast mode: answers still forced to "done" by an xrun
    int64_t injected;              // lifetime segment whose xrun was injected (-1: none yet)
    std::atomic<int> unplugged;    // 1 from sim_unplug_for_test (any thread) to the next open
    std::vector<int32_t> in[kChannels];   // model output before it is copied to the slot
    std::vector<int32_t> silence;  // an output channel the caller did not open
};

struct SimState {
    SimConfig cfg;                 // constants the next open takes
    int     cfg_set;               // 1 once cfg holds something (else defaults are loaded)
    SimDevice dev[SIM_KIND_COUNT]; // one per simulated device
};

SimState g_sim;

void ensure_cfg() {
    if (!g_sim.cfg_set) {
        sim_config_defaults(&g_sim.cfg);
        g_sim.cfg_set = 1;
    }
}

int local_index(int dev) {
    int first = io_backend_first(&sim_backend);
    int k = first < 0 ? -1 : dev - first;
    return k >= 0 && k < SIM_KIND_COUNT ? k : -1;
}

double seconds_since(const timespec& t0) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - t0.tv_sec) + (double)(now.tv_nsec - t0.tv_nsec) * 1e-9;
}

const char* sim_dev_name(int dev) {
    int k = local_index(dev);
    return k >= 0 ? kNames[k] : "";
}

int sim_dev_count() { return SIM_KIND_COUNT; }

}  // namespace

int io_names_simulated(const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    for (const char* name : kNames)
        if (strcasestr(name, text) != nullptr) return 1;
    return 0;
}

namespace {

void sim_stop(int dev) {
    int k = local_index(dev);
    if (k < 0) return;
    SimDevice& s = g_sim.dev[k];
    s.running = 0;
    s.burst = 0;
}

void sim_close(int dev) {
    int k = local_index(dev);
    if (k < 0) return;
    sim_stop(dev);
    g_sim.dev[k].open = 0;   // the model stays: the next open carries on where this one ended
}

int sim_open(int dev) {
    int k = local_index(dev);
    io_device* d = io_dev_record(dev);
    if (k < 0 || d == nullptr) return kOpenRefused;
    if (d->ad_first + d->ad_count > kChannels || d->da_first + d->da_count > kChannels) return kOpenRefused;
    ensure_cfg();
    SimDevice& s = g_sim.dev[k];
    if (!s.model_ready || s.model_rate != d->rate || !sim_config_same(&s.model_cfg, &g_sim.cfg)) {
        if (sim_model_init(&s.model, &g_sim.cfg, k, d->rate) != 0) {
            s.model_ready = 0;
            return kModelRefused;
        }
        s.model_ready = 1;
        s.model_cfg = g_sim.cfg;
        s.model_rate = d->rate;
        s.lifetime = 0;
    }
    d->nbps = 4;
    d->dev_interleave = 0;
    d->actual_rate = (int32_t)(d->rate + 0.5);   // any rate is simulated as asked
    if (d->rate_mask == 0) d->rate_mask = (int32_t)((1u << IO_NRATES) - 1);
    s.open = 1;
    s.running = 0;
    s.unplugged = 0;
    return 0;
}

int sim_prepare(int dev) {
    int k = local_index(dev);
    io_device* d = io_dev_record(dev);
    if (k < 0 || d == nullptr || d->nseg < 1 || d->nseg > IO_MAX_NSEG || d->sizes == nullptr) return -1;
    SimDevice& s = g_sim.dev[k];
    if (s.unplugged) return -1;
    int longest = 0;
    for (int i = 0; i < d->nseg; i++) {
        if (d->sizes[i] < 0) return -1;
        if (d->sizes[i] > longest) longest = d->sizes[i];
    }
    for (auto& v : s.in) v.assign((size_t)longest, 0);
    s.silence.assign((size_t)longest, 0);
    s.nseg = d->nseg;
    s.queued = 0;
    s.frames_queued = 0;
    s.completed = 0;
    s.shift_s = 0;
    s.fast_gave = 0;
    s.burst = 0;
    s.injected = -1;
    s.running = 0;
    return 0;
}

void sim_start(int dev) {
    int k = local_index(dev);
    if (k < 0) return;
    SimDevice& s = g_sim.dev[k];
    clock_gettime(CLOCK_MONOTONIC, &s.started);
    s.running = 1;
}

int sim_queue(int dev, int slot) {
    int k = local_index(dev);
    io_device* d = io_dev_record(dev);
    if (k < 0 || d == nullptr || slot < 0 || slot >= g_sim.dev[k].nseg) return -1;
    SimDevice& s = g_sim.dev[k];
    s.seq[slot] = s.queued++;
    s.frames_queued += d->sizes[slot];
    s.end_frame[slot] = s.frames_queued;
    return 0;
}

// Runs the model over the segment in `slot` and writes the slot's input buffers.
void simulate_slot(SimDevice& s, io_device* d, int slot) {
    int n = d->sizes[slot];
    const int32_t* out[kChannels] = {s.silence.data(), s.silence.data()};
    for (int j = 0; j < d->da_dev_count && d->da_dev_bufs; j++) {
        int ch = d->da_first + j;
        if (ch < kChannels) out[ch] = static_cast<const int32_t*>(d->da_dev_bufs[slot * d->da_dev_count + j]);
    }
    sim_model_process(&s.model, out[0], out[1], s.in[0].data(), s.in[1].data(), n);
    for (int j = 0; j < d->ad_dev_count && d->ad_dev_bufs; j++) {
        int ch = d->ad_first + j;
        auto* dst = static_cast<int32_t*>(d->ad_dev_bufs[slot * d->ad_dev_count + j]);
        if (ch < kChannels) std::memcpy(dst, s.in[ch].data(), (size_t)n * sizeof(int32_t));
        else std::memset(dst, 0, (size_t)n * sizeof(int32_t));
    }
}

int sim_is_done(int dev, int slot) {
    int k = local_index(dev);
    io_device* d = io_dev_record(dev);
    if (k < 0 || d == nullptr || slot < 0 || slot >= g_sim.dev[k].nseg) return 0;
    SimDevice& s = g_sim.dev[k];
    if (s.running && s.unplugged) return -1;
    if (!s.running || s.seq[slot] != s.completed || s.completed >= s.queued) return 0;

    // An injected xrun: the device runs a whole ring ahead of the caller, so the poll that
    // asks for the scheduled segment finds every slot finished and the core counts the xrun.
    bool due = sim_config_xrun_due(&s.model_cfg, s.lifetime) && s.injected != s.lifetime;
    bool done;
    if (s.burst > 0) {
        s.burst--;
        done = true;
    } else if (s.model_cfg.fast) {
        // One segment per poll: the core asks again straight after a completion, and that
        // second question within the same poll is answered "not yet".
        if (s.fast_gave) {
            s.fast_gave = 0;
            return 0;
        }
        if (due) {
            s.injected = s.lifetime;
            s.burst = s.nseg - 1;
        }
        done = true;
        s.fast_gave = s.burst == 0;
    } else {
        if (due) {
            // The clock jumps by the ring's length: what the caller has queued is all late.
            s.injected = s.lifetime;
            int64_t ring = 0;
            for (int i = 0; i < s.nseg; i++) ring += d->sizes[i];
            s.shift_s += (double)ring / d->rate;
        }
        double frames = (seconds_since(s.started) + s.shift_s) * d->rate;
        done = frames >= (double)s.end_frame[slot];
    }
    if (!done) return 0;
    simulate_slot(s, d, slot);
    s.completed++;
    s.lifetime++;
    return 1;
}

int sim_rate_mask(int) { return (int)((1u << IO_NRATES) - 1); }

}  // namespace

const io_backend sim_backend = {
    sim_dev_name, sim_dev_count, sim_stop, sim_close, sim_open, sim_prepare, sim_start,
    sim_queue, sim_is_done, nullptr, sim_rate_mask, nullptr,
    IO_TYPE_SIM, 1, "SIM",
};

void sim_set_config(const SimConfig* c) {
    if (c == nullptr) return;
    g_sim.cfg = *c;
    g_sim.cfg_set = 1;
}

void sim_restart() {
    for (SimDevice& s : g_sim.dev) s.model_ready = 0;
}

void sim_get_config(SimConfig* c) {
    if (c == nullptr) return;
    ensure_cfg();
    *c = g_sim.cfg;
}

namespace {
// The [SIMULATOR] handler: the backend keeps the only copy of the constants, and the adapter adds
// the sensitivities in force when it opens the device.
int simulator_key(const char* key, const char* token, double x) {
    SimConfig c;
    sim_get_config(&c);
    if (!sim_config_set(&c, key, token, x)) return 0;
    sim_set_config(&c);
    return 1;
}
}  // namespace

void sim_register_ini_section() {
    if (ini_section("[SIMULATOR]") == 0) ini_add_section("[SIMULATOR]", simulator_key);
}

int sim_owns_device(int dev) { return local_index(dev) >= 0 ? 1 : 0; }

int64_t sim_presentations(int dev) {
    int k = local_index(dev);
    return k >= 0 && g_sim.dev[k].model_ready ? g_sim.dev[k].model.presentations : -1;
}

void sim_unplug_for_test(int dev) {
    const int k = local_index(dev);
    if (k >= 0) g_sim.dev[k].unplugged = 1;
}

void sim_reset_for_test() {
    for (SimDevice& s : g_sim.dev) {
        sim_model_free(&s.model);
        s.open = s.running = s.model_ready = s.unplugged = 0;
        s.lifetime = 0;
    }
    g_sim.cfg_set = 0;
    ensure_cfg();
}
