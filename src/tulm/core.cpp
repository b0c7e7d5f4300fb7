// tulm/core.cpp -- the library core: device numbering over the backends, the device records, the
// ring of segments (the segment engine), the error table and the device lookup.
// All state is in g_tulm. The core owns every io_device and every buffer it allocated; it never
// frees the caller's buffers. Everything but the one-time initialisation runs on one thread.
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tulm/backend.h"
#include "tulm/cards.h"
#include "tulm/convert.h"

const int32_t io_rate_table[IO_NRATES] = {
    4000,  5512,  6000,  8000,  8269,   10000,  11025,  12000,  16000,
    16538, 20000, 22050, 24000, 25000,  32000,  33075,  44100,  48000,
    50000, 64000, 88200, 96000, 100000, 128000, 176400, 192000, 200000,
};
static_assert(sizeof io_rate_table / sizeof io_rate_table[0] == IO_NRATES, "27 rates");

namespace {

struct ErrorText {
    int code;
    const char* text;
};

// The first row is only the fallback: a lookup starts at the second, so -1 is "unknown" too.
const ErrorText k_errors[] = {
    {-1, "unknown error code"},
    {0, "no errors"},
    {1, "device identifier out of range"},
    {2, "device not open"},
    {101, "io_open - MMSYSERR = unspecified error"},
    {102, "io_open - MMSYSERR = device ID out of range"},
    {103, "io_open - MMSYSERR = driver enable failed"},
    {104, "io_open - MMSYSERR = device already allocated"},
    {105, "io_open - MMSYSERR = unknown error"},
    {106, "io_open - MMSYSERR = no device driver present"},
    {107, "io_open - MMSYSERR = memory allocation error"},
    {108, "io_open - WAVERR = unsupported wave format"},
    {109, "io_open - WIND unknown device identifier"},
    {110, "io_open - WIND open error"},
    {120, "io_open - ASIO open error"},
    {140, "io_open - ALSA open error"},
    {160, "io_open - OS X open error"},
    {180, "io_open - JACK open error"},
    {190, "io_open - SIM open error"},
    {201, "io_prepare - device not opened"},
    {202, "io_prepare - unsupported data format conversion"},
    {203, "io_prepare - size matters"},
    {204, "io_prepare - too many segments per sweep"},
    {205, "io_prepare - too many sweeps"},
    {206, "io_prepare - failed low level prepare"},
    {301, "io_start - device not prepared"},
    {401, "io_set_fmt - NULL format"},
    {402, "io_set_fmt - unsupported bytes per sample"},
    {403, "io_set_fmt - unsupported interleave"},
    {404, "io_set_fmt - unsupported format conversion"},
    {501, "io_poll - device lost"},
};
static_assert(sizeof k_errors / sizeof k_errors[0] == 31, "error table rows");

// Caller format codes 0..8: bytes per sample and converter group; 0 bytes = unsupported.
const int32_t k_code_bytes[9] = {0, 0, 2, 0, 4, 0, 4, 0, 8};
const int32_t k_code_group[9] = {0, 0, 1, 0, 2, 0, 3, 0, 4};

const char k_version[] = "TULM version 0.59, 16-Mar-20";

struct Tulm {
    const io_backend* backends[IO_MAX_BACKENDS];  // installed, in numbering order
    int nbackends;                                // installed backends
    int ndevices;                                 // numbered devices
    int types[IO_MAX_BACKENDS];                   // type code per installed backend
    int first[IO_MAX_BACKENDS];                   // first device number per backend
    int count[IO_MAX_BACKENDS];                   // numbered devices per backend
    int dev_backend[IO_MAX_DEVICES];              // device -> backend index
    io_device* dev[IO_MAX_DEVICES];               // null when not open
    io_format fmt[IO_MAX_DEVICES];                // caller formats, kept across close
    io_in_conv in_conv[IO_MAX_DEVICES];           // input converter, null: none
    io_out_conv out_conv[IO_MAX_DEVICES];         // output converter, null: none
    bool direct[IO_MAX_DEVICES];                  // caller's arrays serve as device arrays
    unsigned serial[IO_MAX_DEVICES];              // bumped whenever buffers or records go away
    bool lost[IO_MAX_DEVICES];                    // the backend reported the device gone; cleared
                                                  // by io_stop (and so by prepare and close)
    int init_count;                               // initialisations so far
    int last_selector;                            // last io_find_card selector
    void* notify_window;                          // io_notify_window, kept for backends
    const io_backend* test_list[IO_MAX_BACKENDS]; // backends installed by the test hook
    int test_n;                                   // entries of test_list; 0: built-in list
    bool real_off;                                // only simulated backends are numbered
    bool real_never;                              // ... and that stays so (io_real_devices_never)
    std::atomic<bool> initialised;                // set once the numbering exists
    std::mutex init_lock;                         // makes the first initialisation one step
};
Tulm g_tulm;

// The first operation initialises; if two threads race for it, the second waits for the first.
void init_locked() {
    Tulm& g = g_tulm;
    g.nbackends = 0;
    g.ndevices = 0;
    cards_load();
    const io_backend* const* list = g.test_n > 0 ? g.test_list : io_builtin_backends();
    const int n = g.test_n > 0 ? g.test_n : IO_MAX_BACKENDS;
    for (int i = 0; i < n; ++i) {
        const io_backend* b = list[i];
        if (b == nullptr || g.nbackends >= IO_MAX_BACKENDS || g.ndevices >= IO_MAX_DEVICES) continue;
        if (g.real_off && !b->simulated) continue;   // never asked: it could wait on a server
        int k = b->dev_count();
        if (k <= 0) continue;
        // Devices beyond the 40th are dropped; the numbering stays fixed until a reset.
        if (k > IO_MAX_DEVICES - g.ndevices) k = IO_MAX_DEVICES - g.ndevices;
        const int bi = g.nbackends++;
        g.backends[bi] = b;
        g.types[bi] = b->type;
        g.first[bi] = g.ndevices;
        g.count[bi] = k;
        for (int d = 0; d < k; ++d) g.dev_backend[g.ndevices + d] = bi;
        g.ndevices += k;
    }
    ++g.init_count;
}

void ensure_init() {
    if (g_tulm.initialised.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(g_tulm.init_lock);
    if (g_tulm.initialised.load(std::memory_order_relaxed)) return;
    init_locked();
    g_tulm.initialised.store(true, std::memory_order_release);
}

bool good_device(int dev) { return dev >= 0 && dev < g_tulm.ndevices; }

const io_backend* backend_of(int dev) { return g_tulm.backends[g_tulm.dev_backend[dev]]; }

void copy_text(char* dst, int len, const char* src) {
    if (dst == nullptr || len <= 0) return;
    if (src == nullptr) src = "";
    // Like strncpy, but always terminated: a cut name must not run into the next bytes.
    int i = 0;
    for (; i < len - 1 && src[i] != '\0'; ++i) dst[i] = src[i];
    dst[i] = '\0';
}

const char* device_name(int dev) {
    const char* s = backend_of(dev)->dev_name(dev);
    return s ? s : "";
}

bool contains_nocase(const char* hay, const char* needle) {
    const size_t n = std::strlen(needle);
    for (; *hay; ++hay) {
        size_t i = 0;
        while (i < n && hay[i] &&
               std::tolower(static_cast<unsigned char>(hay[i])) ==
                   std::tolower(static_cast<unsigned char>(needle[i])))
            ++i;
        if (i == n) return true;
    }
    return false;
}

bool prefix_nocase(const char* text, const char* prefix) {
    for (; *prefix; ++prefix, ++text)
        if (*text == '\0' || std::tolower(static_cast<unsigned char>(*text)) !=
                                 std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    return true;
}

int map_open_error(int type, int code) {
    switch (type) {
    case IO_TYPE_ALSA: return IO_ERR_ALSA_OPEN;
    case IO_TYPE_JACK: return IO_ERR_JACK_OPEN;
    case IO_TYPE_SIM: return IO_ERR_SIM_OPEN;
    default: return code;
    }
}

void free_side(void** arr, int nbuf) {
    if (arr == nullptr) return;
    for (int i = 0; i < nbuf; ++i) std::free(arr[i]);
    std::free(arr);
}

// Free the device-side buffers this library allocated (never the caller's) and forget the
// converters.
void free_buffers(int dev) {
    Tulm& g = g_tulm;
    io_device* d = g.dev[dev];
    ++g.serial[dev];
    if (d == nullptr) return;
    if (!g.direct[dev]) {
        free_side(d->ad_dev_bufs, d->ad_nbuf);
        free_side(d->da_dev_bufs, d->da_nbuf);
    }
    d->ad_dev_bufs = d->da_dev_bufs = nullptr;
    d->ad_nbuf = d->da_nbuf = 0;
    g.in_conv[dev] = nullptr;
    g.out_conv[dev] = nullptr;
    g.direct[dev] = false;
}

// Does a caller array give a buffer for every slot (and channel) the device side will use?
bool caller_complete(const io_device* d, void** bufs, int count, int interleave) {
    if (bufs == nullptr) return false;
    const int per_slot = interleave ? 1 : count;
    for (int s = 0; s < d->nseg; ++s)
        for (int j = 0; j < per_slot; ++j)
            if (bufs[s * per_slot + j] == nullptr) return false;
    return true;
}

// Allocate one side: nseg interleaved buffers or nseg x c per-channel buffers, all zeroed.
bool alloc_side(io_device* d, int c, void*** arr_out, int32_t* nbuf_out) {
    const int per_slot = d->dev_interleave ? 1 : c;
    const int nbuf = d->nseg * per_slot;
    void** arr = static_cast<void**>(std::calloc(static_cast<size_t>(nbuf), sizeof(void*)));
    if (arr == nullptr) return false;
    *arr_out = arr;
    *nbuf_out = nbuf;
    for (int s = 0; s < d->nseg; ++s) {
        const size_t bytes = static_cast<size_t>(d->sizes[s]) * static_cast<size_t>(d->nbps) *
                             static_cast<size_t>(d->dev_interleave ? c : 1);
        for (int j = 0; j < per_slot; ++j) {
            void* p = std::calloc(bytes > 0 ? bytes : 1, 1);
            if (p == nullptr) return false;
            arr[s * per_slot + j] = p;
        }
    }
    return true;
}

// Buffer arrangement: caller's arrays used directly when formats and channel counts agree,
// else zeroed device-side buffers and a converter pair. false: no conversion fits.
bool arrange(int dev) {
    Tulm& g = g_tulm;
    io_device* d = g.dev[dev];
    const io_format& f = g.fmt[dev];
    free_buffers(dev);
    if (f.group == 0 || f.bytes == 0) return false;   // no io_set_fmt yet: nothing to convert to

    const bool ad_ok = d->ad_dev_count == 0 ||
                       (d->ad_count == d->ad_dev_count &&
                        caller_complete(d, d->ad_bufs, d->ad_count, f.interleave));
    const bool da_ok = d->da_dev_count == 0 ||
                       (d->da_count == d->da_dev_count &&
                        caller_complete(d, d->da_bufs, d->da_count, f.interleave));
    if (ad_ok && da_ok && f.code == d->nbps && f.interleave == d->dev_interleave) {
        d->ad_dev_bufs = d->ad_dev_count ? d->ad_bufs : nullptr;
        d->da_dev_bufs = d->da_dev_count ? d->da_bufs : nullptr;
        g.direct[dev] = true;
        return true;
    }
    if (d->nbps != 2 && d->nbps != 4) return false;
    bool ok = true;
    if (d->ad_dev_count > 0) ok = alloc_side(d, d->ad_dev_count, &d->ad_dev_bufs, &d->ad_nbuf);
    if (ok && d->da_dev_count > 0)
        ok = alloc_side(d, d->da_dev_count, &d->da_dev_bufs, &d->da_nbuf);
    if (ok) ok = io_select_converters(d, &f, &g.in_conv[dev], &g.out_conv[dev]) == 0;
    if (!ok) {
        free_buffers(dev);
        return false;
    }
    return true;
}

// Zero the output slot when the caller's own buffers go to the hardware and the slot is silent.
void zero_direct_output(io_device* d, int slot) {
    if (d->da_dev_bufs == nullptr) return;
    const int c = d->da_dev_count;
    const size_t n = static_cast<size_t>(d->sizes[slot]) * static_cast<size_t>(d->nbps);
    if (d->dev_interleave) {
        std::memset(d->da_dev_bufs[slot], 0, n * static_cast<size_t>(c));
    } else {
        for (int j = 0; j < c; ++j) std::memset(d->da_dev_bufs[slot * c + j], 0, n);
    }
}

// The segment engine. completed: a segment has just finished; queueing: hand slots to the
// backend. -1 when the backend refused a slot, or when a callback stopped or closed the device
// (its buffers are gone, so the pass must end).
int advance(int dev, bool completed, bool queueing) {
    Tulm& g = g_tulm;
    io_device* d = g.dev[dev];
    if (d == nullptr || d->done < 0) return 0;
    const unsigned serial = g.serial[dev];
    const io_backend* b = backend_of(dev);
    if (completed) {
        const bool skip = (d->total != 0 && d->done >= d->total) || d->ad_bufs == nullptr;
        if (!skip) {
            if (g.in_conv[dev]) g.in_conv[dev](d, d->done % d->nseg);
            if (d->input_ready) {
                d->input_ready(d->done);
                if (g.serial[dev] != serial) return -1;
            }
        }
        ++d->done;
        if (d->total != 0 && d->done >= d->total) queueing = false;
    }
    while (d->queued < d->done + d->nseg) {
        const int slot = d->queued % d->nseg;
        const bool silent = (d->total != 0 && d->queued >= d->total) || d->da_bufs == nullptr;
        if (!silent && d->output_needed) {
            d->output_needed(d->queued);
            if (g.serial[dev] != serial) return -1;
        }
        if (g.out_conv[dev]) g.out_conv[dev](d, slot, silent ? 1 : 0);
        else if (g.direct[dev] && silent) zero_direct_output(d, slot);
        ++d->queued;
        if (queueing && b->queue(dev, slot) < 0) return -1;
    }
    return 0;
}

void close_device(int dev) {
    Tulm& g = g_tulm;
    io_device* d = g.dev[dev];
    if (d == nullptr) return;
    io_stop(dev);
    backend_of(dev)->close(dev);
    free_buffers(dev);
    delete d;
    g.dev[dev] = nullptr;
    ++g.serial[dev];
}

// The numbering and the per-number formats forgotten (a number may stand for another device next
// time); the caller holds the init lock with every device closed.
void forget_numbering(Tulm& g) {
    for (int i = 0; i < IO_MAX_BACKENDS; ++i) {
        g.backends[i] = nullptr;
        g.types[i] = g.first[i] = g.count[i] = 0;
    }
    g.nbackends = g.ndevices = 0;
    for (int i = 0; i < IO_MAX_DEVICES; ++i) {
        g.dev_backend[i] = 0;
        g.dev[i] = nullptr;
        g.fmt[i] = io_format{};
        g.in_conv[i] = nullptr;
        g.out_conv[i] = nullptr;
        g.direct[i] = false;
        g.lost[i] = false;
        ++g.serial[i];
    }
}

// Closes every device and forgets the numbering; the next operation counts the devices again.
void renumber() {
    Tulm& g = g_tulm;
    if (g.initialised.load()) io_close_all();
    std::lock_guard<std::mutex> lock(g.init_lock);
    forget_numbering(g);
    g.initialised.store(false);
}

void reset_state(const io_backend* const* list, int n) {
    Tulm& g = g_tulm;
    if (g.initialised.load()) io_close_all();
    std::lock_guard<std::mutex> lock(g.init_lock);
    for (int i = 0; i < IO_MAX_BACKENDS; ++i)
        g.test_list[i] = (list != nullptr && i < n) ? list[i] : nullptr;
    g.test_n = list != nullptr ? (n < IO_MAX_BACKENDS ? n : IO_MAX_BACKENDS) : 0;
    if (g.test_n < 0) g.test_n = 0;
    forget_numbering(g);
    g.init_count = 0;
    g.real_off = g.real_never = false;
    g.last_selector = 0;
    g.notify_window = nullptr;
    io_conv_reset_for_test();
    cards_reset_for_test();
    g.initialised.store(false);
}

}  // namespace

// ---- backend side ----------------------------------------------------------------------------

io_device* io_dev_record(int dev) {
    return dev >= 0 && dev < IO_MAX_DEVICES ? g_tulm.dev[dev] : nullptr;
}

int io_backend_first(const io_backend* backend) {
    for (int i = 0; i < g_tulm.nbackends; ++i)
        if (g_tulm.backends[i] == backend) return g_tulm.first[i];
    return -1;
}

int io_last_selector() { return g_tulm.last_selector; }

void io_set_backends_for_test(const io_backend* const* list, int n) {
    reset_state(n > 0 ? list : nullptr, n);
}

void io_reset_for_test() {
    Tulm& g = g_tulm;
    const io_backend* keep[IO_MAX_BACKENDS];
    for (int i = 0; i < IO_MAX_BACKENDS; ++i) keep[i] = g.test_list[i];
    const int n = g.test_n;
    reset_state(n > 0 ? keep : nullptr, n);
}

// ---- which backends ----------------------------------------------------------------------------

int io_real_devices(int on) {
    Tulm& g = g_tulm;
    const bool off = on == 0 || g.real_never;
    if (on >= 0 && off != g.real_off) {
        renumber();
        g.real_off = off;
    }
    return g.real_off ? 0 : 1;
}

void io_real_devices_never() {
    g_tulm.real_never = true;
    io_real_devices(0);
}

// ---- lookup ----------------------------------------------------------------------------------

int io_devices() {
    ensure_init();
    return g_tulm.ndevices;
}

int io_dev_name(int dev, char* text, int len) {
    ensure_init();
    if (!good_device(dev)) return IO_ERR_BAD_DEVICE;
    copy_text(text, len, device_name(dev));
    return IO_OK;
}

int io_dev_simulated(int dev) {
    ensure_init();
    if (!good_device(dev)) return 0;
    return backend_of(dev)->simulated ? 1 : 0;
}

int io_find_name(const char* text) {
    ensure_init();
    const Tulm& g = g_tulm;
    if (g.ndevices == 0) return -1;
    if (text == nullptr || *text == '\0') return 0;
    for (int b = 0; b < g.nbackends; ++b)
        for (int k = 0; k < g.count[b]; ++k) {
            const int dev = g.first[b] + k;
            if (contains_nocase(device_name(dev), text)) return dev;
        }
    return -1;
}

int io_find_card(int selector) {
    ensure_init();
    Tulm& g = g_tulm;
    g.last_selector = selector;
    if (g.ndevices == 0) return -1;
    // The low byte names the backend type; its bit 0x20 only says which side names the devices.
    const int type = selector & 0xFF & ~IO_SELECT_INPUT_NAMES;
    const io_card* cards = cards_table();
    cards_tidy();
    int result = 0;
    for (int b = 0; b < g.nbackends; ++b) {
        const io_backend* be = g.backends[b];
        if (g.count[b] == 0) continue;
        // A simulated subject is never chosen automatically: only an explicit number or name
        // opens it, so a real recording can never silently run on a model.
        if (be->simulated) continue;
        if (g.types[b] == type || type == IO_TYPE_ANY) {
            for (int k = 0; k < g.count[b]; ++k) {
                const int dev = g.first[b] + k;
                const char* name = device_name(dev);
                for (int c = 0; c < IO_CARD_PLACES && cards[c].bits != 0; ++c) {
                    if (cards[c].bits < 24 || cards[c].Name[0] == '\0') continue;
                    if (prefix_nocase(name, cards[c].Name)) return dev;
                }
            }
        }
        if (be->default_dev) {
            const int r = be->default_dev(type);
            if (r >= 0 && r < g.count[b]) result = g.first[b] + r;
        }
    }
    return result;
}

const char* io_errtext(int code) {
    constexpr int n = sizeof k_errors / sizeof k_errors[0];
    for (int i = 1; i < n; ++i)
        if (k_errors[i].code == code) return k_errors[i].text;
    return k_errors[0].text;
}

char* io_errstr(int code, char* text, int len) {
    copy_text(text, len, io_errtext(code));
    return text;
}

const char* io_version() { return k_version; }

void io_notify_window(void* window) { g_tulm.notify_window = window; }

// ---- rates -----------------------------------------------------------------------------------

double io_nearest_rate(int dev, double rate_hz) {
    const Tulm& g = g_tulm;
    if (!good_device(dev)) return 0.0;
    int mask = g.dev[dev] ? g.dev[dev]->rate_mask : 0;
    if (mask == 0) mask = (1 << IO_NRATES) - 1;
    int best = IO_DEFAULT_RATE_INDEX;
    double best_dist = std::fabs(std::log10(rate_hz / io_rate_table[best]));
    for (int i = 0; i < IO_NRATES; ++i) {
        if ((mask & (1 << i)) == 0) continue;
        const double dist = std::fabs(std::log10(rate_hz / io_rate_table[i]));
        if (dist < best_dist) {
            best = i;
            best_dist = dist;
        }
    }
    return io_rate_table[best];
}

double io_rate(int dev) {
    ensure_init();
    if (!good_device(dev) || g_tulm.dev[dev] == nullptr) return 0.0;
    return g_tulm.dev[dev]->actual_rate;
}

int io_rate_mask(int dev) {
    ensure_init();
    if (!good_device(dev)) return 0;
    const io_device* d = g_tulm.dev[dev];
    if (d != nullptr && d->rate_mask != 0) return d->rate_mask;
    const io_backend* b = backend_of(dev);
    return b->rate_mask ? b->rate_mask(dev) : 0;
}

// ---- open and close --------------------------------------------------------------------------

int io_open(int dev, int nad, int nda, int ad_first, int da_first, double rate_hz) {
    ensure_init();
    Tulm& g = g_tulm;
    if (!good_device(dev)) return IO_ERR_BAD_DEVICE;
    close_device(dev);
    const io_backend* b = backend_of(dev);
    const int type = g.types[g.dev_backend[dev]];
    // Channel masks are 32 bits wide; anything outside them cannot be a real request.
    if (nad < 0 || nda < 0 || ad_first < 0 || da_first < 0 || nad + ad_first > 32 ||
        nda + da_first > 32)
        return map_open_error(type, -1);

    io_device* d = new io_device{};
    d->rate = rate_hz > 1000.0 ? rate_hz : 44100.0;
    d->ad_mask = static_cast<int32_t>(((uint64_t{1} << nad) - 1) << ad_first);
    d->da_mask = static_cast<int32_t>(((uint64_t{1} << nda) - 1) << da_first);
    d->ad_first = ad_first;
    d->da_first = da_first;
    d->ad_count = nad;
    d->da_count = nda;
    const io_card& card = cards_table()[cards_match(device_name(dev))];
    d->bits = card.bits;
    d->left = card.left;
    d->nbps = card.nbps;
    std::memcpy(d->ad_vfs, card.ad_vfs, sizeof d->ad_vfs);
    std::memcpy(d->da_vfs, card.da_vfs, sizeof d->da_vfs);
    d->ad_dev_mask = d->ad_mask;
    d->da_dev_mask = d->da_mask;
    d->ad_dev_count = nad;
    d->da_dev_count = nda;
    d->device = dev;
    d->done = d->queued = -1;
    d->opened = 1;
    g.dev[dev] = d;   // installed first: the backend's open may use io_nearest_rate
    ++g.serial[dev];

    const int rc = b->open(dev);
    if (rc == 0) return IO_OK;
    g.dev[dev] = nullptr;
    delete d;
    return map_open_error(type, rc);
}

int io_open(int dev, int nad, int nda, double rate_hz) {
    return io_open(dev, nad, nda, 0, 0, rate_hz);
}

int io_open_out(int dev, int nda, int da_first, double rate_hz) {
    return io_open(dev, 0, nda, 0, da_first, rate_hz);
}

int io_stop(int dev) {
    ensure_init();
    if (!good_device(dev)) return IO_ERR_BAD_DEVICE;
    io_device* d = g_tulm.dev[dev];
    if (d == nullptr) return IO_OK;
    d->running = 0;
    g_tulm.lost[dev] = false;
    if (d->prepared) {
        backend_of(dev)->stop(dev);
        free_buffers(dev);
        d->prepared = 0;
    }
    return IO_OK;
}

int io_close(int dev) {
    ensure_init();
    if (!good_device(dev)) return IO_ERR_BAD_DEVICE;
    close_device(dev);
    return IO_OK;
}

void io_close_all() {
    for (int dev = 0; dev < g_tulm.ndevices; ++dev) close_device(dev);
}

// ---- format ----------------------------------------------------------------------------------

int io_set_fmt(int dev, const int32_t* code_and_interleave) {
    ensure_init();
    Tulm& g = g_tulm;
    if (!good_device(dev)) return IO_ERR_BAD_DEVICE;
    if (code_and_interleave == nullptr) {
        io_stop(dev);
        return IO_ERR_FMT_NULL;
    }
    const int32_t code = code_and_interleave[0];
    const int32_t il = code_and_interleave[1];
    if (code < 0 || code > 8 || k_code_bytes[code] == 0) {
        io_stop(dev);
        return IO_ERR_FMT_BYTES;
    }
    if (il != 0 && il != 1) {
        io_stop(dev);
        return IO_ERR_FMT_INTERLEAVE;
    }
    io_format& f = g.fmt[dev];
    if (code == f.code && il == f.interleave) return IO_OK;
    f.code = code;
    f.group = k_code_group[code];
    f.bytes = k_code_bytes[code];
    f.interleave = il;
    io_device* d = g.dev[dev];
    if (d != nullptr && d->prepared) {
        // The backend still holds the old buffers, so they are not re-arranged underneath it:
        // the device is stopped and prepared afresh with the same arguments in the new format.
        if (io_prepare(dev, d->ad_bufs, d->da_bufs, d->sizes, d->nseg, d->total) != 0) {
            io_stop(dev);
            return IO_ERR_FMT_CONVERSION;
        }
    }
    return IO_OK;
}

int io_get_fmt(int dev, int32_t* nbps_and_interleave) {
    ensure_init();
    if (!good_device(dev)) return IO_ERR_BAD_DEVICE;
    const io_device* d = g_tulm.dev[dev];
    if (d == nullptr) return IO_ERR_NOT_OPEN;
    if (nbps_and_interleave) {
        nbps_and_interleave[0] = d->nbps;
        nbps_and_interleave[1] = d->dev_interleave;
    }
    return IO_OK;
}

int io_set_callbacks(int dev, io_callback input_ready, io_callback output_needed) {
    ensure_init();
    if (!good_device(dev)) return IO_ERR_BAD_DEVICE;
    io_device* d = g_tulm.dev[dev];
    if (d == nullptr) return IO_ERR_NOT_OPEN;
    d->input_ready = input_ready;
    d->output_needed = output_needed;
    return IO_OK;
}

int io_set_scale(int dev, const double* in_scale, const double* out_scale) {
    ensure_init();
    if (!good_device(dev)) return IO_ERR_BAD_DEVICE;
    if (in_scale) g_tulm.fmt[dev].in_scale = *in_scale;
    if (out_scale) g_tulm.fmt[dev].out_scale = *out_scale;
    return IO_OK;
}

int io_get_scale(int dev, double* in_scale, double* out_scale) {
    ensure_init();
    if (!good_device(dev)) return IO_ERR_BAD_DEVICE;
    if (in_scale) *in_scale = g_tulm.fmt[dev].in_scale;
    if (out_scale) *out_scale = g_tulm.fmt[dev].out_scale;
    return IO_OK;
}

// ---- transfer --------------------------------------------------------------------------------

int io_prepare(int dev, void** ad_bufs, void** da_bufs, const int32_t* sizes, int nseg,
               int total) {
    ensure_init();
    Tulm& g = g_tulm;
    if (!good_device(dev)) return IO_ERR_BAD_DEVICE;
    if (g.dev[dev] == nullptr) return IO_ERR_PREP_NOT_OPEN;
    if (sizes == nullptr) return IO_ERR_PREP_SIZES;
    if (nseg < 1 || nseg > IO_MAX_NSEG) return IO_ERR_PREP_NSEG;   // 0 would divide by zero
    if (total < 0 || total > IO_MAX_TOTAL) return IO_ERR_PREP_TOTAL;
    for (int s = 0; s < nseg; ++s)
        if (sizes[s] < 0) return IO_ERR_PREP_SIZES;
    io_stop(dev);

    io_device* d = g.dev[dev];
    d->nseg = nseg;
    d->total = total;
    d->sizes = sizes;
    d->ad_bufs = d->ad_count != 0 ? ad_bufs : nullptr;
    d->da_bufs = d->da_count != 0 ? da_bufs : nullptr;
    if (!arrange(dev)) return IO_ERR_PREP_FORMAT;

    const io_backend* b = backend_of(dev);
    if (b->prepare(dev) < 0) {
        // The device counts as closed from here on; release the backend's side of it too, so
        // that nothing stays allocated for a device nobody can stop.
        free_buffers(dev);
        b->close(dev);
        delete d;
        g.dev[dev] = nullptr;
        return IO_ERR_PREP_LOW_LEVEL;
    }
    d->done = 0;
    d->queued = 0;
    d->prepared = 1;   // set before priming so that a refusal can be stopped like any transfer
    d->running = 0;
    if (advance(dev, false, true) < 0) {
        io_stop(dev);   // the backend gives back the slots it took; the device stays open
        return -1;
    }
    return IO_OK;
}

int io_prepare_sweeps(int dev, void** ad_bufs, void** da_bufs, const int32_t* sizes, int nseg,
                      int sweeps) {
    int64_t total = static_cast<int64_t>(nseg) * sweeps;
    if (sweeps < 0 || total > IO_MAX_TOTAL) total = int64_t{IO_MAX_TOTAL} + 1;
    return io_prepare(dev, ad_bufs, da_bufs, sizes, nseg, static_cast<int>(total));
}

int io_prepare_out(int dev, void** da_bufs, const int32_t* sizes, int nseg, int total) {
    return io_prepare(dev, nullptr, da_bufs, sizes, nseg, total);
}

int io_start(int dev) {
    Tulm& g = g_tulm;
    if (!good_device(dev)) return IO_ERR_BAD_DEVICE;
    io_device* d = g.dev[dev];
    if (d == nullptr) return IO_ERR_NOT_OPEN;
    if (!d->prepared || d->running) return IO_ERR_START_NOT_PREP;
    backend_of(dev)->start(dev);
    d->xruns = 0;
    d->running = 1;
    return IO_OK;
}

int io_poll(int dev) {
    ensure_init();
    Tulm& g = g_tulm;
    if (!good_device(dev)) return -2;
    io_device* d = g.dev[dev];
    if (d == nullptr || !d->running) return -1;
    // A lost device finishes nothing more; the backend is not asked again until a stop.
    if (g.lost[dev]) return -IO_ERR_POLL_LOST;
    const io_backend* b = backend_of(dev);
    const unsigned serial = g.serial[dev];
    int found = 0;
    for (int k = 0; k < d->nseg; ++k) {
        // Past the total nothing was queued, so nothing more can finish: stop asking.
        if (d->total != 0 && d->done >= d->total) break;
        const int finished = b->is_done(dev, d->done % d->nseg);
        if (finished < 0) {
            // What finished before the loss has been serviced above; from here on only the
            // loss is reported.
            g.lost[dev] = true;
            return -IO_ERR_POLL_LOST;
        }
        if (finished == 0) break;
        ++found;
        if (advance(dev, true, true) < 0) break;
    }
    if (g.serial[dev] != serial) {
        // A callback stopped or closed the device during the pass.
        d = g.dev[dev];
        return d ? d->done : -1;
    }
    if (found == d->nseg) ++d->xruns;
    return d->done;
}

int io_refresh(int dev) {
    ensure_init();
    if (!good_device(dev)) return IO_ERR_BAD_DEVICE;
    io_device* d = g_tulm.dev[dev];
    if (d == nullptr) return IO_ERR_NOT_OPEN;
    // Only a prepared ring has buffers to rewrite.
    if (d->prepared && d->nseg > 2) {
        d->queued = d->done + 2;
        advance(dev, false, false);
    }
    return IO_OK;
}

int io_xruns(int dev) {
    ensure_init();
    if (!good_device(dev)) return -1;
    const io_device* d = g_tulm.dev[dev];
    return d ? d->xruns : -2;
}

int io_control(int dev, int value) {
    ensure_init();
    if (!good_device(dev) || g_tulm.dev[dev] == nullptr) return 0;
    const io_backend* b = backend_of(dev);
    return b->control ? b->control(dev, value) : 0;
}

// ---- card types ------------------------------------------------------------------------------

namespace {
// A number outside the range has no name, so like a device with an unknown name it gets entry 0.
int card_index(int dev) { return cards_match(good_device(dev) ? device_name(dev) : ""); }
}  // namespace

int io_card_info(int dev, io_card* card) {
    ensure_init();
    const int i = card_index(dev);
    if (card) *card = cards_table()[i];
    return i;
}

int io_get_vfs(int dev, double* da_vfs8, double* ad_vfs8) {
    ensure_init();
    const io_card& c = cards_table()[card_index(dev)];
    if (da_vfs8) std::memcpy(da_vfs8, c.da_vfs, sizeof c.da_vfs);
    if (ad_vfs8) std::memcpy(ad_vfs8, c.ad_vfs, sizeof c.ad_vfs);
    return IO_OK;
}

int io_set_vfs(int dev, const double* da_vfs8, const double* ad_vfs8) {
    ensure_init();
    io_card& c = cards_table()[card_index(dev)];
    if (da_vfs8) std::memcpy(c.da_vfs, da_vfs8, sizeof c.da_vfs);
    if (ad_vfs8) std::memcpy(c.ad_vfs, ad_vfs8, sizeof c.ad_vfs);
    return IO_OK;
}
