// tulm/alsa.cpp -- the ALSA backend (type 3). A device is a capture PCM and a playback PCM under
// one number: each PCM device of a sound card that opens both ways (named after the card), then
// "default" and the PCMs listed in KEDRO_ALSA_PCMS, kept when they open both ways. Samples are
// 32-bit interleaved; a mono side is opened as stereo. While running, one I/O thread per device
// reads the capture PCM and keeps the playback PCM filled, walking the ring of slots with
// tulm/duplex; it polls with timeouts so that a vanished device never blocks stop or close.
// Overruns, underruns and a suspend are recovered by a restart (counted as xruns); a device that
// is gone (-ENODEV), refuses the restart, or moves no frame for AL_STALL_MS is lost (is_done < 0).
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tulm/alsa.h"
#include "tulm/backend.h"
#include "tulm/duplex.h"
#include "tulm/probe.h"
#include "config/notify.h"

namespace {

enum {
    AL_MAX_DEV = IO_MAX_DEVICES,     // devices the backend lists
    AL_PCM = 64,                     // bytes of an ALSA PCM name
    AL_NAME = 80,                    // bytes of a device name shown to the operator
    AL_WAIT_MS = 100,                // longest single wait of the I/O thread
    AL_PERIODS = 6,                  // periods in the ALSA buffer
    AL_PREFILL_PERIODS = 3,          // periods written ahead of the capture
    AL_READINGS = 9,                 // latency readings after each start, one per period
    AL_WATCH = 3,                    // agreeing readings that prove a slip while running
    AL_UNSURE_MAX = 8,               // periods without a clear reading before slots are let go
    AL_STALL_MS = 10000,             // a running device that moves no frame this long is lost
};

struct AlsaEntry {
    char pcm[AL_PCM];                // what snd_pcm_open gets ("plughw:0,0", "default", ...)
    char name[AL_NAME];              // what the operator sees
    int32_t rate_mask;               // rates both directions accept without resampling
};

// One open device. After start the I/O thread owns the PCMs and the walk's private part; the
// main thread touches only `quit` and the walk's atomics until it has joined the thread.
struct AlsaDev {
    snd_pcm_t* cap;                  // capture PCM, null without input
    snd_pcm_t* play;                 // playback PCM, null without output
    io_device* dev;                  // the core's record while open
    int32_t cap_ch, play_ch;         // channels the PCMs were opened with
    int32_t ad_off, da_off;          // PCM channel of device channel 0
    snd_pcm_uframes_t period;        // frames per transfer of the I/O thread
    snd_pcm_uframes_t prefill;       // playback frames written ahead of the capture
    int32_t linked;                  // 1: snd_pcm_link holds capture and playback together
    int32_t measuring;               // latency readings still to take; output is filler meanwhile
    int32_t nread;                   // readings taken
    int64_t readings[AL_READINGS];   // capture-behind-playback readings, frames
    int64_t watch[AL_WATCH];         // the latest readings while running, frames
    int32_t nwatch;                  // readings in watch
    int32_t unsure;                  // periods in a row without a reading that agrees
    std::vector<int32_t> in_tmp;     // period x cap_ch samples
    std::vector<int32_t> out_tmp;    // period x play_ch samples
    std::thread io;                  // the I/O thread while running
    std::atomic<int> quit;           // asks the I/O thread to leave
    std::atomic<int> lost;           // set by the I/O thread: the device is gone until reopened
    std::atomic<int> inject;         // test hook: an ALSA error taken as the next transfer's result
    Duplex walk;                     // the ring walk (tulm/duplex.h)
};

// One probe of a PCM on a thread of its own (tulm/probe.h): a PCM in front of a sound server that
// never answers must not hold the program. Shared by the probe's thread and the list below.
struct AlsaProbe {
    char pcm[AL_PCM];
    std::atomic<int> finished;       // the probe returned
    std::atomic<int> ok;             // both directions opened
    std::atomic<int32_t> mask;       // their common rates
};

struct AlsaState {
    int ndev;                        // entries found by the last count
    std::vector<std::shared_ptr<AlsaProbe>> hung;   // probes that overran, until they return
    AlsaEntry list[AL_MAX_DEV];
    AlsaDev devs[AL_MAX_DEV];
    char name_buf[AL_NAME];          // dev_name's answer
};
AlsaState g_alsa;

int al_index(int dev) {
    const int first = io_backend_first(&alsa_backend);
    return first < 0 ? -1 : dev - first;
}

AlsaDev* al_open_dev(int dev) {
    const int i = al_index(dev);
    if (i < 0 || i >= g_alsa.ndev || g_alsa.devs[i].dev == nullptr) return nullptr;
    return &g_alsa.devs[i];
}

// ---- listing ---------------------------------------------------------------------------------

// The rates one direction accepts as they are: a rate converter is not the card's own rate.
int32_t al_rates(snd_pcm_t* pcm) {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0) return 0;
    snd_pcm_hw_params_set_rate_resample(pcm, hw, 0);
    int32_t mask = 0;
    for (int i = 0; i < IO_NRATES; ++i)
        if (snd_pcm_hw_params_test_rate(pcm, hw, static_cast<unsigned>(io_rate_table[i]), 0) == 0)
            mask |= int32_t{1} << i;
    return mask;
}

// Opens the PCM both ways; true (and its rate mask) when both work.
bool al_probe(const char* pcm, int32_t* mask) {
    snd_pcm_t* p = nullptr;
    snd_pcm_t* c = nullptr;
    bool ok = snd_pcm_open(&p, pcm, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) == 0;
    ok = ok && snd_pcm_open(&c, pcm, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) == 0;
    if (ok) *mask = al_rates(p) & al_rates(c);
    if (c) snd_pcm_close(c);
    if (p) snd_pcm_close(p);
    return ok;
}

void al_tell_hung(const char* pcm) {
    char line[AL_PCM + 64];
    std::snprintf(line, sizeof line, "The sound device \"%s\" does not answer.", pcm);
    notify_lines(NOTIFY_WARNING, line, "It is left out.");
}

// al_probe within IO_PROBE_LIMIT_MS; a PCM whose earlier probe has not returned yet is not
// probed again.
bool al_probe_limited(const char* pcm, int32_t* mask) {
    AlsaState& g = g_alsa;
    for (size_t i = 0; i < g.hung.size();) {
        if (g.hung[i]->finished.load()) {
            g.hung.erase(g.hung.begin() + static_cast<long>(i));
            continue;
        }
        if (std::strcmp(g.hung[i]->pcm, pcm) == 0) {
            al_tell_hung(pcm);
            return false;
        }
        ++i;
    }
    auto p = std::make_shared<AlsaProbe>();
    std::snprintf(p->pcm, AL_PCM, "%s", pcm);
    const bool in_time = io_run_limited([p] {
        int32_t m = 0;
        p->ok = al_probe(p->pcm, &m) ? 1 : 0;
        p->mask = m;
        p->finished = 1;
    }, IO_PROBE_LIMIT_MS);
    if (!in_time || !p->finished.load()) {
        g.hung.push_back(p);
        al_tell_hung(pcm);
        return false;
    }
    *mask = p->mask.load();
    return p->ok.load() != 0;
}

void al_add(const char* pcm, const char* name) {
    AlsaState& g = g_alsa;
    if (g.ndev >= AL_MAX_DEV) return;
    for (int i = 0; i < g.ndev; ++i)
        if (std::strcmp(g.list[i].pcm, pcm) == 0) return;
    int32_t mask = 0;
    if (!al_probe_limited(pcm, &mask)) return;
    AlsaEntry& e = g.list[g.ndev++];
    std::snprintf(e.pcm, AL_PCM, "%s", pcm);
    std::snprintf(e.name, AL_NAME, "%s", name);
    e.rate_mask = mask;
}

// Each card's PCM devices that have both a capture and a playback stream.
void al_list_cards() {
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        char hw[16];
        std::snprintf(hw, sizeof hw, "hw:%d", card);
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open(&ctl, hw, SND_CTL_NONBLOCK) < 0) continue;
        snd_ctl_card_info_t* info = nullptr;
        snd_ctl_card_info_alloca(&info);
        const char* card_name = snd_ctl_card_info(ctl, info) == 0 ? snd_ctl_card_info_get_name(info) : hw;
        int pdev = -1;
        while (snd_ctl_pcm_next_device(ctl, &pdev) == 0 && pdev >= 0) {
            snd_pcm_info_t* pi = nullptr;
            snd_pcm_info_alloca(&pi);
            snd_pcm_info_set_device(pi, static_cast<unsigned>(pdev));
            snd_pcm_info_set_subdevice(pi, 0);
            snd_pcm_info_set_stream(pi, SND_PCM_STREAM_CAPTURE);
            if (snd_ctl_pcm_info(ctl, pi) < 0) continue;
            snd_pcm_info_set_stream(pi, SND_PCM_STREAM_PLAYBACK);
            if (snd_ctl_pcm_info(ctl, pi) < 0) continue;
            char pcm[AL_PCM];
            char name[AL_NAME];
            // plughw: the card's own rates (no resampling, see al_rates) but any sample layout.
            std::snprintf(pcm, sizeof pcm, "plughw:%d,%d", card, pdev);
            std::snprintf(name, sizeof name, "%s: %s (hw:%d,%d)", card_name,
                          snd_pcm_info_get_name(pi), card, pdev);
            al_add(pcm, name);
        }
        snd_ctl_close(ctl);
    }
}

// ALSA prints its complaints (a missing card behind "default", ...) on stderr by itself; the
// library reports through its return codes instead.
void al_silent(const char*, int, const char*, int, const char*, ...) {}

int al_dev_count() {
    snd_lib_error_set_handler(al_silent);
    g_alsa.ndev = 0;
    al_list_cards();
    al_add("default", "default");
    if (const char* env = std::getenv("KEDRO_ALSA_PCMS")) {
        char word[AL_PCM];
        const char* s = env;
        while (*s) {
            while (*s == ' ' || *s == '\t') ++s;
            int n = 0;
            while (*s && *s != ' ' && *s != '\t') {
                if (n < AL_PCM - 1) word[n++] = *s;
                ++s;
            }
            word[n] = '\0';
            if (n > 0) al_add(word, word);
        }
    }
    return g_alsa.ndev;
}

const char* al_dev_name(int dev) {
    const int i = al_index(dev);
    g_alsa.name_buf[0] = '\0';
    if (i >= 0 && i < g_alsa.ndev) std::snprintf(g_alsa.name_buf, AL_NAME, "%s", g_alsa.list[i].name);
    return g_alsa.name_buf;
}

int al_rate_mask(int dev) {
    const int i = al_index(dev);
    return i >= 0 && i < g_alsa.ndev ? g_alsa.list[i].rate_mask : 0;
}

// ---- open and close --------------------------------------------------------------------------

int lowest_bit(int32_t mask) {
    for (int b = 0; b < 32; ++b)
        if (mask & (1 << b)) return b;
    return 0;
}

int highest_bit(int32_t mask) {
    for (int b = 31; b >= 0; --b)
        if (mask & (1 << b)) return b;
    return 0;
}

// Sets one direction up. *rate is the wish on entry and what the device gives on return;
// *period likewise (0: choose). *buffer is the ring size the device settled on, frames.
bool al_setup(snd_pcm_t* pcm, int channels, unsigned* rate, snd_pcm_uframes_t* period,
              snd_pcm_uframes_t* buffer) {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0) return false;
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
    if (snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S32) < 0) return false;
    if (snd_pcm_hw_params_set_channels(pcm, hw, static_cast<unsigned>(channels)) < 0) return false;
    snd_pcm_hw_params_set_rate_resample(pcm, hw, 0);
    if (snd_pcm_hw_params_set_rate_near(pcm, hw, rate, nullptr) < 0) return false;
    snd_pcm_uframes_t p = *period ? *period : (*rate / 200 > 32 ? *rate / 200 : 32);
    if (snd_pcm_hw_params_set_period_size_near(pcm, hw, &p, nullptr) < 0) return false;
    snd_pcm_uframes_t buf = p * AL_PERIODS;
    if (snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buf) < 0) return false;
    if (snd_pcm_hw_params(pcm, hw) < 0) return false;
    snd_pcm_hw_params_get_period_size(hw, &p, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &buf);
    *period = p;
    *buffer = buf;

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) < 0) return false;
    snd_pcm_uframes_t boundary = 0;
    snd_pcm_sw_params_get_boundary(sw, &boundary);
    // Nothing starts by itself: start releases both directions at once.
    snd_pcm_sw_params_set_start_threshold(pcm, sw, boundary);
    snd_pcm_sw_params_set_avail_min(pcm, sw, p);
    return snd_pcm_sw_params(pcm, sw) >= 0;
}

void al_release(AlsaDev& a) {
    if (a.cap && a.play && a.linked) snd_pcm_unlink(a.cap);
    if (a.cap) snd_pcm_close(a.cap);
    if (a.play) snd_pcm_close(a.play);
    a.cap = a.play = nullptr;
    a.dev = nullptr;
    a.linked = 0;
    a.in_tmp.clear();
    a.out_tmp.clear();
}

// A mono side is opened as stereo; returns the PCM channel count for the side.
int al_side_channels(int32_t* count, int32_t* mask, int32_t* off) {
    if (*count == 1) {
        *count = 2;
        *mask = 3;
    }
    *off = lowest_bit(*mask);
    return highest_bit(*mask) + 1;
}

int al_open(int dev) {
    const int i = al_index(dev);
    io_device* d = io_dev_record(dev);
    if (i < 0 || i >= g_alsa.ndev || d == nullptr) return IO_ERR_ALSA_OPEN;
    AlsaDev& a = g_alsa.devs[i];
    const AlsaEntry& e = g_alsa.list[i];
    if (d->rate_mask == 0) d->rate_mask = e.rate_mask;
    unsigned rate = static_cast<unsigned>(io_nearest_rate(dev, d->rate));
    a.period = 0;
    a.linked = 0;
    a.cap_ch = a.play_ch = 0;
    if (d->ad_dev_count > 0) a.cap_ch = al_side_channels(&d->ad_dev_count, &d->ad_dev_mask, &a.ad_off);
    if (d->da_dev_count > 0) a.play_ch = al_side_channels(&d->da_dev_count, &d->da_dev_mask, &a.da_off);
    d->nbps = 4;
    d->dev_interleave = 1;

    bool ok = true;
    snd_pcm_uframes_t play_buf = 0, cap_buf = 0;
    if (a.play_ch > 0) {
        ok = snd_pcm_open(&a.play, e.pcm, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) == 0 &&
             al_setup(a.play, a.play_ch, &rate, &a.period, &play_buf);
    }
    if (ok && a.cap_ch > 0) {
        // The capture side must run at exactly the playback side's rate and period.
        unsigned want = rate;
        ok = snd_pcm_open(&a.cap, e.pcm, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) == 0 &&
             al_setup(a.cap, a.cap_ch, &rate, &a.period, &cap_buf) && (a.play == nullptr || rate == want);
    }
    if (!ok) {
        a.dev = d;   // so that release finds what was opened
        al_release(a);
        return IO_ERR_ALSA_OPEN;
    }
    a.dev = d;
    d->actual_rate = static_cast<int32_t>(rate);
    // The lead written before start must fit the playback ring with a period to spare: a card
    // that grants fewer periods than asked would otherwise never take the last of it, and start
    // would wait for room for ever (the stream it waits on only moves once started).
    a.prefill = a.period * AL_PREFILL_PERIODS;
    if (a.play && a.prefill + a.period > play_buf)
        a.prefill = play_buf > a.period ? play_buf - a.period : 0;
    a.in_tmp.assign(a.period * a.cap_ch, 0);
    a.out_tmp.assign(a.period * a.play_ch, 0);
    if (a.cap && a.play) {
        const int rc = snd_pcm_link(a.cap, a.play);
        a.linked = rc == 0;
        if (!a.linked)
            std::fprintf(stderr,
                         "tulm: ALSA device \"%s\" cannot link capture and playback (%s); "
                         "they are started back to back\n",
                         e.name, snd_strerror(rc));
    }
    a.quit.store(0);
    a.lost.store(0);
    a.inject.store(0);
    return 0;
}

// ---- the I/O thread --------------------------------------------------------------------------

// Writes n output frames taken from the walk into out_tmp (zeros for filler).
void al_gather(AlsaDev& a, int n) {
    const io_device* d = a.dev;
    int32_t* o = a.out_tmp.data();
    if (a.measuring > 0) {
        std::memset(o, 0, static_cast<size_t>(n) * a.play_ch * sizeof(int32_t));
        dx_out_filler(a.walk, n);
        return;
    }
    for (int k = 0; k < n;) {
        int slot = -1, pos = 0;
        const int r = dx_out_take(a.walk, n - k, &slot, &pos);
        int32_t* dst = o + static_cast<size_t>(k) * a.play_ch;
        if (slot < 0) {
            std::memset(dst, 0, static_cast<size_t>(r) * a.play_ch * sizeof(int32_t));
        } else {
            const int32_t* src = static_cast<const int32_t*>(d->da_dev_bufs[slot]) +
                                 static_cast<size_t>(pos) * d->da_dev_count;
            for (int f = 0; f < r; ++f) {
                int32_t* frame = dst + static_cast<size_t>(f) * a.play_ch;
                std::memset(frame, 0, a.play_ch * sizeof(int32_t));
                for (int j = 0; j < d->da_dev_count; ++j)
                    frame[j + a.da_off] = src[static_cast<size_t>(f) * d->da_dev_count + j];
            }
        }
        k += r;
    }
    dx_publish(a.walk);   // the output slots finished here have been copied out
}

// Hands n input frames from in_tmp to the walk.
void al_scatter(AlsaDev& a, int n) {
    const io_device* d = a.dev;
    const int32_t* in = a.in_tmp.data();
    for (int k = 0; k < n;) {
        int slot = -1, pos = 0;
        const int r = dx_in_take(a.walk, n - k, &slot, &pos);
        if (slot >= 0) {
            int32_t* dst = static_cast<int32_t*>(d->ad_dev_bufs[slot]) +
                           static_cast<size_t>(pos) * d->ad_dev_count;
            for (int f = 0; f < r; ++f) {
                const int32_t* frame = in + static_cast<size_t>(k + f) * a.cap_ch;
                for (int j = 0; j < d->ad_dev_count; ++j)
                    dst[static_cast<size_t>(f) * d->ad_dev_count + j] = frame[j + a.ad_off];
            }
        }
        k += r;
    }
    dx_publish(a.walk);   // the input slots finished here are completely written
}

// Writes all n frames of out_tmp, waiting (bounded) for room. < 0: an ALSA error.
int al_write_all(AlsaDev& a, int n) {
    int done = 0;
    while (done < n && !a.quit.load()) {
        const snd_pcm_sframes_t w =
            snd_pcm_writei(a.play, a.out_tmp.data() + static_cast<size_t>(done) * a.play_ch, n - done);
        if (w == -EAGAIN) {
            const int rc = snd_pcm_wait(a.play, AL_WAIT_MS);
            if (rc < 0) return rc;
            continue;
        }
        if (w < 0) return static_cast<int>(w);
        done += static_cast<int>(w);
    }
    return 0;
}

// Fills the playback buffer ahead of the capture and releases both directions.
int al_go(AlsaDev& a) {
    if (a.play) {
        for (snd_pcm_uframes_t left = a.prefill; left > 0;) {
            const int n = static_cast<int>(left < a.period ? left : a.period);
            al_gather(a, n);
            const int rc = al_write_all(a, n);
            if (rc < 0) return rc;
            left -= n;
        }
    }
    if (a.linked) return snd_pcm_start(a.cap);
    // Not linked: as close together as two calls allow, capture first so that it cannot miss
    // the first output frames.
    int rc = a.cap ? snd_pcm_start(a.cap) : 0;
    if (rc == 0 && a.play) rc = snd_pcm_start(a.play);
    return rc;
}

// How far the capture stream runs behind the playback stream, in frames: the capture frame being
// recorded now minus the playback frame being heard now, both counted from their starts. Started
// back to back (or through a plugin with buffering of its own), the two streams need not begin on
// the same frame, so this is measured after every start and becomes the walk's skip. A reading
// can fall between the moments the two directions' positions move within one period and then be
// a period off; so one reading is taken per period while the output plays filler, and the
// middle one wins. Slot data starts to play only once the skip is known.
// One reading of how far capture runs behind playback; false when a period boundary passed
// between the calls (the capture delay then jumps by about a period).
bool al_reading(AlsaDev& a, int64_t* v) {
    snd_pcm_sframes_t c1 = 0, p = 0, c2 = 0;
    if (snd_pcm_delay(a.cap, &c1) < 0 || snd_pcm_delay(a.play, &p) < 0 ||
        snd_pcm_delay(a.cap, &c2) < 0)
        return false;
    const snd_pcm_sframes_t jump = c1 > c2 ? c1 - c2 : c2 - c1;
    if (jump > static_cast<snd_pcm_sframes_t>(a.period / 4)) return false;
    *v = (a.walk.t_in + (c1 + c2) / 2) - (a.walk.t_out - p);
    return true;
}

void al_take_reading(AlsaDev& a) {
    int64_t v = 0;
    if (!al_reading(a, &v)) return;   // try again next period
    a.readings[a.nread++] = v;
    if (a.nread < AL_READINGS) return;
    // The median: odd readings (a period off, or jitter) fall to either end.
    std::sort(a.readings, a.readings + a.nread);
    a.walk.skip = a.readings[a.nread / 2];
    a.measuring = 0;
}

// Output plays filler until the latency readings are in (both directions only).
void al_begin_measuring(AlsaDev& a) {
    a.measuring = a.cap && a.play ? AL_READINGS : 0;
    a.nread = 0;
    a.nwatch = 0;
    a.unsure = 0;
}

// While running, the same reading is taken every period. Some PCMs let one direction lose or
// repeat a period without saying so (ALSA's jack plugin runs each direction as a JACK client of
// its own, and the server may skip one of them under load). A reading that agrees with the skip
// vouches for every input slot finished so far: only then are they reported (hold mode). Several
// readings in a row that agree with each other but not with the skip mean a slip: it is handled
// like an xrun, and the unconfirmed slots are recorded again.
enum { AL_AGREES, AL_UNSURE, AL_SLIPPED };
int al_check(AlsaDev& a) {
    int64_t v = 0;
    const int64_t half = static_cast<int64_t>(a.period / 2);
    const bool got = al_reading(a, &v);
    const int64_t off = v - a.walk.skip;
    if (got && off < half && -off < half) {
        a.nwatch = 0;
        a.unsure = 0;
        return AL_AGREES;
    }
    // Readings that never settle (a device whose delay jitters a lot) must not hold the slots
    // back for ever: after a while they count as agreeing.
    if (++a.unsure >= AL_UNSURE_MAX) {
        a.unsure = 0;
        a.nwatch = 0;
        return AL_AGREES;
    }
    if (!got) return AL_UNSURE;
    for (int i = AL_WATCH - 1; i > 0; --i) a.watch[i] = a.watch[i - 1];
    a.watch[0] = v;
    if (a.nwatch < AL_WATCH) ++a.nwatch;
    if (a.nwatch < AL_WATCH) return AL_UNSURE;
    for (int i = 1; i < AL_WATCH; ++i) {
        const int64_t d = a.watch[i] - v;
        if (d > half / 2 || -d > half / 2) return AL_UNSURE;
    }
    return AL_SLIPPED;
}

// After an overrun or underrun: both directions are dropped and restarted at the oldest
// unfinished slot (tulm/duplex.h, dx_rewind). False when the device no longer takes a restart.
bool al_recover(AlsaDev& a) {
    if (a.cap) snd_pcm_drop(a.cap);
    if (a.play) snd_pcm_drop(a.play);
    if (a.cap && snd_pcm_prepare(a.cap) < 0) return false;
    if (a.play && !a.linked && snd_pcm_prepare(a.play) < 0) return false;
    dx_rewind(a.walk, 0);
    al_begin_measuring(a);
    return al_go(a) == 0;
}

// The device is gone: nothing more finishes, is_done says so, and the thread stays idle
// (bounded waits) until stop.
void al_lose(AlsaDev& a) {
    a.lost.store(1);
    while (!a.quit.load()) std::this_thread::sleep_for(std::chrono::milliseconds(AL_WAIT_MS));
}

void al_thread(AlsaDev* ap) {
    AlsaDev& a = *ap;
    snd_pcm_t* lead = a.cap ? a.cap : a.play;   // the direction that paces the loop
    using Clock = std::chrono::steady_clock;
    Clock::time_point moved = Clock::now();     // when frames last came or went
    while (!a.quit.load()) {
        const int w = snd_pcm_wait(lead, AL_WAIT_MS);
        snd_pcm_sframes_t avail = w < 0 ? w : snd_pcm_avail_update(lead);
        if (avail == 0) {
            // A running stream that stands still without an error is gone as well: ALSA's jack
            // plugin when its server dies, a card whose driver stopped answering. A busy machine
            // stalls a healthy stream too, but far less: ALSA's jack plugin on a dummy-driver
            // server, a 2-core machine at a load average of 21 (two busy loops and compilers
            // beside it), showed at most 0.8 s without a frame in 3 minutes
            // (bench/alsa_stall.sh); the limit is more than ten times that.
            if (Clock::now() - moved > std::chrono::milliseconds(AL_STALL_MS)) {
                al_lose(a);
                return;
            }
            // Woken with nothing to do (some plugins' poll descriptors do that): do not spin.
            if (w > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        moved = Clock::now();
        int rc = avail < 0 ? static_cast<int>(avail) : 0;
        if (rc == 0) {
            const int n = static_cast<int>(static_cast<snd_pcm_uframes_t>(avail) < a.period ? avail : a.period);
            if (a.measuring > 0) al_take_reading(a);
            else if (a.cap && a.play) {
                const int verdict = al_check(a);
                if (verdict == AL_AGREES) dx_confirm(a.walk);
                if (verdict == AL_SLIPPED) rc = -EPIPE;
            }
            if (rc < 0) {
                // handled below like any xrun
            } else if (a.cap) {
                const snd_pcm_sframes_t r = snd_pcm_readi(a.cap, a.in_tmp.data(), n);
                if (r < 0) {
                    rc = r == -EAGAIN ? 0 : static_cast<int>(r);
                } else if (r > 0) {
                    // The output for these frames is taken before the input is placed: the
                    // walk needs to know what played before it can file what came back.
                    if (a.play) {
                        al_gather(a, static_cast<int>(r));
                        rc = al_write_all(a, static_cast<int>(r));
                    }
                    al_scatter(a, static_cast<int>(r));
                }
            } else {
                al_gather(a, n);
                rc = al_write_all(a, n);
            }
        }
        if (rc == 0) rc = a.inject.exchange(0);
        if (rc < 0 && !a.quit.load()) {
            // An unplugged card answers -ENODEV to everything: no restart is tried. Any other
            // error (an overrun or underrun, a suspend, a stream in a bad state) is restarted
            // and counts as an xrun; a device that refuses the restart is gone too.
            if (rc == -ENODEV || !al_recover(a)) {
                al_lose(a);
                return;
            }
            moved = Clock::now();
        }
    }
}

// ---- the slots -------------------------------------------------------------------------------

void al_halt(AlsaDev& a) {
    a.quit.store(1);
    if (a.io.joinable()) a.io.join();
    if (a.cap) snd_pcm_drop(a.cap);
    if (a.play) snd_pcm_drop(a.play);
}

void al_stop(int dev) {
    if (AlsaDev* a = al_open_dev(dev)) al_halt(*a);
}

void al_close(int dev) {
    AlsaDev* a = al_open_dev(dev);
    if (a == nullptr) return;
    al_halt(*a);
    al_release(*a);
}

int al_prepare(int dev) {
    AlsaDev* a = al_open_dev(dev);
    if (a == nullptr) return -1;
    al_halt(*a);
    if (a->cap && snd_pcm_prepare(a->cap) < 0) return -1;
    if (a->play && !(a->cap && a->linked) && snd_pcm_prepare(a->play) < 0) return -1;
    dx_reset(a->walk, a->dev, 0);
    a->walk.hold = a->cap && a->play ? 1 : 0;
    a->quit.store(0);
    a->lost.store(0);
    return 0;
}

void al_start(int dev) {
    AlsaDev* a = al_open_dev(dev);
    if (a == nullptr) return;
    // The first frames go out and both directions start here, on the caller's thread; the I/O
    // thread then keeps them going. A refusal is handled there like any later failure.
    al_begin_measuring(*a);
    const int rc = al_go(*a);
    // After a refusal the thread meets an error at once and tries a restart; if that fails too
    // it stays idle until stop and nothing more finishes.
    // Both are dropped: a playback PCM left prepared but unstarted would only ever time out in
    // the thread's waits, never report an error, and so never be restarted.
    if (rc < 0) {
        if (a->cap) snd_pcm_drop(a->cap);
        if (a->play) snd_pcm_drop(a->play);
    }
    a->quit.store(0);
    a->io = std::thread(al_thread, a);
}

int al_queue(int dev, int) {
    AlsaDev* a = al_open_dev(dev);
    if (a == nullptr) return -1;
    dx_queue(a->walk);
    return 0;
}

int al_is_done(int dev, int) {
    AlsaDev* a = al_open_dev(dev);
    if (a == nullptr) return 0;
    if (dx_is_done(a->walk, a->dev)) return 1;
    return a->lost.load() ? -1 : 0;
}

}  // namespace

const io_backend alsa_backend = {
    al_dev_name, al_dev_count, al_stop,  al_close, al_open,      al_prepare,
    al_start,    al_queue,     al_is_done, nullptr, al_rate_mask, nullptr,
    IO_TYPE_ALSA, 0, "ALSA",
};

void io_alsa_fail_for_test(int dev, int err) {
    if (AlsaDev* a = al_open_dev(dev)) a->inject.store(err < 0 ? err : 0);
}
