// tests/acquisition/dsp_support.h -- what the adapter tests share: a message capture for the
// operator channel, writing a run's block and stimuli the way the tests of the program do, reading
// the sums back, and polling a run to its end.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/dsp.h"
#include "config/notify.h"
#include "tulm/sim.h"
#include "tulm/backend.h"
#include "tulm/tulm.h"

namespace dsp_support {

// Every message box the adapter asked for, one vector of lines per box.
// The simulated devices as the only backend, completing segments as soon as they are polled;
// artifact_rate per minute (the defaults' random bumps unless a test turns them off).
inline void use_fast_simulator(double artifact_rate = -1.0) {
    dsp_reset_for_test();
    sim_reset_for_test();
    static const io_backend* const list[1] = {&sim_backend};
    io_set_backends_for_test(list, 1);
    SimConfig c;
    sim_config_defaults(&c);
    c.fast = 1;
    if (artifact_rate >= 0.0) c.artifact_rate = artifact_rate;
    sim_set_config(&c);
}

inline std::vector<std::vector<std::string>>& boxes() {
    static std::vector<std::vector<std::string>> b;
    return b;
}
// The operator channel's sink for the adapter tests: each notice becomes one box of lines.
inline void capture(const Notice& notice) {
    std::vector<std::string> box;
    for (int i = 0; i < notice.count; i++) box.emplace_back(notice.lines[i]);
    boxes().push_back(box);
}

inline int param(int word) {
    int16_t w[DSP_PARAM_WORDS];
    dsp_read(dsp_map().param_addr, DSP_PARAM_WORDS, w);
    return word >= DSP_P_STIM1_ADDR && word <= DSP_P_SUM2_ADDR ? (int)(uint16_t)w[word] : w[word];
}

// A run as a test sets it up: block by dsp_setup, then the stimuli, then the gains.
struct RunSpec {
    int out_channels = 2;
    int npts = 64;
    int sweeps = 4;
    int skip = 0;
    int set = 0;
    int trace_point = 0;
    int rate = 32000;
    std::vector<int16_t> stim1;          // npts samples (empty: zeros)
    std::vector<int16_t> stim2;
};

inline void setup(const RunSpec& r) {
    dsp_set_trace_point(r.trace_point);
    dsp_setup(SweepGeometry{r.npts, r.rate, r.sweeps, 2}, r.out_channels, r.skip, r.set);
    std::vector<int16_t> s1 = r.stim1, s2 = r.stim2;
    s1.resize((size_t)r.npts, 0);
    s2.resize((size_t)r.npts, 0);
    dsp_write(param(DSP_P_STIM1_ADDR), r.npts, s1.data());
    dsp_write(param(DSP_P_STIM2_ADDR), r.npts, s2.data());
}

// Sum 1 (which 0) or sum 2 (which 1) as 32-bit values, low word first in DSP memory.
inline std::vector<int32_t> sums(int which, int n) {
    std::vector<int16_t> w((size_t)(2 * n));
    dsp_read(param(which == 0 ? DSP_P_SUM1_ADDR : DSP_P_SUM2_ADDR), 2 * n, w.data());
    std::vector<int32_t> v((size_t)n);
    for (int i = 0; i < n; i++)
        v[(size_t)i] = (int32_t)((uint32_t)(uint16_t)w[(size_t)(2 * i)] |
                                 ((uint32_t)(uint16_t)w[(size_t)(2 * i + 1)] << 16));
    return v;
}

inline std::vector<int16_t> block(int32_t addr, int n) {
    std::vector<int16_t> w((size_t)n);
    dsp_read(addr, n, w.data());
    return w;
}

// What polling a run to its end saw.
struct Polled {
    int polls = 0;                       // polls until the device stopped
    int poll_at_zero = -1;               // the poll after which dsp_take first reported 0
    int remaining = -1;                  // the last value dsp_take stored
    int takes = 0;                       // polls that reported new sweeps
};

// Polls the way the ABR run does (dsp_poll; dsp_take when it reports sweeps) until the adapter's
// device has stopped, at most max_polls times.
inline Polled poll_to_end(int max_polls) {
    Polled p;
    while (p.polls < max_polls && dsp_probe().device_running) {
        const int n = dsp_poll();
        p.polls++;
        if (n > 0) {
            int16_t left = -1;
            dsp_take(&left);
            p.remaining = left;
            p.takes++;
            if (left < 1 && p.poll_at_zero < 0) p.poll_at_zero = p.polls;
        }
    }
    return p;
}

}  // namespace dsp_support
