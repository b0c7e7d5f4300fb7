// sim/sim_model.cpp -- the simulated subject: acoustics, presentation detection, ABR waves and
// EEG. See sim_model.h for the scale chain. Everything here is deterministic given the config.
#include "sim/sim_model.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRefPa = 2e-5;               // reference pressure of dB SPL
constexpr double kOutFactor = 65537.0;        // the adapter's 16-bit -> 32-bit output factor
constexpr double kInFactor = 256.0;           // the adapter reads input samples / 256
constexpr int kChunk = 8192;                  // samples handled in one detection pass
constexpr double kMaxEventMs = 40.0;          // a sound longer than this is continuous
constexpr double kGapMs = 1.5;                // silence that ends a presentation
constexpr double kPendingMs = 45.0;           // how far ahead waves and artifacts may reach
constexpr double kNoisyEpisodeS = 0.6;        // mean length of a noisy EEG episode
constexpr double kEpisodeBlockMs = 10.0;      // noisy episodes start and end on this grid

// ---- click wave V against level (Elberling, Callo & Don 2010), table level in dB nHL ----
struct LevelRow {
    double nhl;            // dB nHL of a normal-hearing adult (threshold 10 dB nHL)
    double latency_ms;     // wave V latency from the click at the ear, ms
    double amplitude_nv;   // wave V to the following trough, nV
};
constexpr LevelRow kClickTable[] = {
    {20.0, 7.6, 256.0},
    {40.0, 6.6, 368.0},
    {60.0, 5.9, 407.0},
    {80.0, 5.5, 420.0},
};
constexpr int kClickRows = 4;
static_assert(sizeof(kClickTable) / sizeof(kClickTable[0]) == kClickRows, "click table rows");
constexpr double kTableThreshold = 10.0;      // threshold the table was measured with, dB nHL

// ---- tone bursts: later and smaller at low frequencies (relative to the click) ----
struct FreqRow {
    double hz;             // tone frequency, Hz
    double extra_ms;       // added wave V latency, ms
    double factor;         // wave V amplitude relative to the click
};
constexpr FreqRow kToneTable[] = {
    {250.0, 3.6, 0.45}, {500.0, 2.6, 0.55}, {1000.0, 1.6, 0.65},
    {2000.0, 0.9, 0.75}, {4000.0, 0.4, 0.85}, {8000.0, 0.2, 0.80},
};
constexpr int kToneRows = 6;
static_assert(sizeof(kToneTable) / sizeof(kToneTable[0]) == kToneRows, "tone table rows");

constexpr double kChirpFactor = 1.6;          // a chirp synchronises more fibres than a click
constexpr double kIntervalIV_ms = 4.0;        // wave I to wave V
constexpr double kIntervalIIIV_ms = 2.0;      // wave III to wave V

// ---- wave shapes: a positive peak and the trough after it, in ms ----
struct WaveShape {
    double peak_sigma_ms;   // width of the positive peak
    double trough_ms;       // trough centre after the peak centre
    double trough_sigma_ms; // width of the trough
    double trough_ratio;    // trough depth relative to the peak
};
constexpr WaveShape kShapes[2] = {
    {0.28, 0.95, 0.45, 0.75},   // wave V with its slow negativity
    {0.18, 0.60, 0.30, 0.60},   // waves I and III
};
constexpr double kShapeFrom_ms = -1.5;   // support of a shape around its origin
constexpr double kShapeTo_ms = 3.0;

// Shape constants worked out once: where the peak lies and the peak-to-trough height.
struct ShapeNorm {
    double peak_ms;         // position of the maximum relative to the origin
    double norm;            // 1 / (maximum - following minimum)
};
// Module state: the shape constants, worked out on first use (they do not depend on the rate).
struct Shapes {
    ShapeNorm norm[2];      // per shape in kShapes
    bool ready;             // true once norm is filled
};
Shapes g_shapes;

double shape_value(int k, double t_ms) {
    const WaveShape& s = kShapes[k];
    double a = t_ms / s.peak_sigma_ms;
    double b = (t_ms - s.trough_ms) / s.trough_sigma_ms;
    return std::exp(-0.5 * a * a) - s.trough_ratio * std::exp(-0.5 * b * b);
}

void shapes_prepare() {
    if (g_shapes.ready) return;
    for (int k = 0; k < 2; k++) {
        double best = -1e9, best_t = 0;
        for (double t = kShapeFrom_ms; t <= kShapeTo_ms; t += 0.0005) {
            double v = shape_value(k, t);
            if (v > best) { best = v; best_t = t; }
        }
        double low = 1e9;
        for (double t = best_t; t <= kShapeTo_ms; t += 0.0005) low = std::fmin(low, shape_value(k, t));
        g_shapes.norm[k].peak_ms = best_t;
        g_shapes.norm[k].norm = 1.0 / (best - low);
    }
    g_shapes.ready = true;
}

// ---- random numbers: xoshiro256** seeded through splitmix64, one stream per purpose ----
uint64_t splitmix(uint64_t* x) {
    uint64_t z = (*x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void rng_seed(uint64_t s[4], uint64_t seed, uint64_t stream) {
    uint64_t x = seed ^ (stream * 0xD1B54A32D192ED03ull);
    for (int i = 0; i < 4; i++) s[i] = splitmix(&x);
}

uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

uint64_t rng_next(uint64_t s[4]) {
    uint64_t result = rotl(s[1] * 5, 7) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

// Uniform in (0, 1].
double rng_uniform(uint64_t s[4]) { return (double)((rng_next(s) >> 11) + 1) * (1.0 / 9007199254740992.0); }

enum GaussStream { GS_EEG = 0, GS_MIC = 1, GS_AMP = 2 };

double gauss(SimModel* m, uint64_t s[4], int stream) {
    if (m->gauss_has[stream]) {
        m->gauss_has[stream] = 0;
        return m->gauss_spare[stream];
    }
    double u1 = rng_uniform(s), u2 = rng_uniform(s);
    double r = std::sqrt(-2.0 * std::log(u1));
    m->gauss_spare[stream] = r * std::sin(2.0 * kPi * u2);
    m->gauss_has[stream] = 1;
    return r * std::cos(2.0 * kPi * u2);
}

// ---- filter sections ----
SimBiquad bq_identity() { return SimBiquad{1, 0, 0, 0, 0, 0, 0, 0, 0}; }

double bq_run(SimBiquad* f, double x) {
    double y = f->b0 * x + f->b1 * f->x1 + f->b2 * f->x2 - f->a1 * f->y1 - f->a2 * f->y2;
    f->x2 = f->x1;
    f->x1 = x;
    f->y2 = f->y1;
    f->y1 = y;
    return y;
}

// First order (1 + s/wz) / (1 + s/wp) by the bilinear transform with prewarped corners; fz <= 0
// puts the zero at infinity (a plain low-pass at fp).
SimBiquad bq_shelf(double fp, double fz, double fs) {
    double ap = 1.0 / std::tan(kPi * fp / fs);
    double az = fz > 0 ? 1.0 / std::tan(kPi * fz / fs) : 0.0;
    SimBiquad f = bq_identity();
    f.b0 = (1.0 + az) / (1.0 + ap);
    f.b1 = (1.0 - az) / (1.0 + ap);
    f.a1 = (1.0 - ap) / (1.0 + ap);
    return f;
}

SimBiquad bq_highpass(double fc, double fs) {
    double k = std::tan(kPi * fc / fs);
    SimBiquad f = bq_identity();
    f.b0 = 1.0 / (1.0 + k);
    f.b1 = -f.b0;
    f.a1 = (k - 1.0) / (k + 1.0);
    return f;
}

// Peaking section (the audio cookbook's), gain in dB at f0.
SimBiquad bq_peak(double f0, double gain_db, double q, double fs) {
    double a = std::pow(10.0, gain_db / 40.0);
    double w0 = 2.0 * kPi * f0 / fs;
    double alpha = std::sin(w0) / (2.0 * q);
    double a0 = 1.0 + alpha / a;
    SimBiquad f = bq_identity();
    f.b0 = (1.0 + alpha * a) / a0;
    f.b1 = -2.0 * std::cos(w0) / a0;
    f.b2 = (1.0 - alpha * a) / a0;
    f.a1 = -2.0 * std::cos(w0) / a0;
    f.a2 = (1.0 - alpha / a) / a0;
    return f;
}

// Ear canal (probe in an occluded adult ear): a mild peak. The 2-cc coupler is the cavity the
// earphone sensitivities are stated in, so it passes the earphone's pressure unchanged: a tone
// read in it gives the level asked for at every frequency (a peak there made 4 kHz read high).
struct EarRow {
    double f0_hz;           // centre frequency
    double gain_db;         // gain at the centre
    double q;               // quality factor
};
constexpr EarRow kEar[SIM_KIND_COUNT] = {
    {3000.0, 2.0, 1.4},     // subject
    {6000.0, 0.0, 1.0},     // coupler: flat (0 dB)
};
static_assert(sizeof(kEar) / sizeof(kEar[0]) == SIM_KIND_COUNT, "one ear row per device kind");

// Energy of the impulse response of a chain of sections (the variance it gives white noise).
double chain_energy(const SimBiquad* chain, int count, double fs) {
    SimBiquad f[12];
    for (int i = 0; i < count; i++) {
        f[i] = chain[i];
        f[i].x1 = f[i].x2 = f[i].y1 = f[i].y2 = 0;
    }
    double e = 0;
    int n = (int)(fs * 2.0);
    for (int k = 0; k < n; k++) {
        double y = k == 0 ? 1.0 : 0.0;
        for (int i = 0; i < count; i++) y = bq_run(&f[i], y);
        e += y * y;
    }
    return e;
}

// NaN becomes lo: no setting that is not a number reaches the model.
double clampd(double x, double lo, double hi) { return !(x >= lo) ? lo : (x > hi ? hi : x); }

int32_t to_sample(double v) {
    double r = std::nearbyint(v);
    if (r > 2147483647.0) return 2147483647;
    if (r < -2147483648.0) return (int32_t)-2147483647 - 1;
    return (int32_t)r;
}

// ---- [SIMULATOR] keys ----
enum KeyKind { K_DOUBLE, K_WIRE, K_SEED, K_FLAG, K_XRUNS };
enum Bound { B_ANY, B_GE, B_GT };   // lower bound rule on x

struct KeyRow {
    const char* name;               // INI key, compared case-insensitively
    KeyKind kind;                   // how the value is read
    double SimConfig::*field;       // the double it sets (K_DOUBLE)
    Bound lower;                    // rule against lo
    double lo;                      // lower bound
    double hi;                      // upper bound, inclusive
};
constexpr KeyRow kKeys[] = {
    {"mic_input", K_WIRE, nullptr, B_ANY, 0, 0},
    {"eeg_input", K_WIRE, nullptr, B_ANY, 0, 0},
    {"seed", K_SEED, nullptr, B_ANY, 0, 0},
    {"threshold", K_DOUBLE, &SimConfig::threshold_nhl, B_ANY, 0, 200},
    {"wave_v_scale", K_DOUBLE, &SimConfig::wave_v_scale, B_GE, 0, 100},
    {"eeg_uv", K_DOUBLE, &SimConfig::eeg_uv, B_GE, 0, 1000},
    {"nonstat_fraction", K_DOUBLE, &SimConfig::nonstat_fraction, B_GE, 0, 1},
    {"nonstat_factor", K_DOUBLE, &SimConfig::nonstat_factor, B_GT, 0, 1000},
    {"artifact_rate", K_DOUBLE, &SimConfig::artifact_rate, B_GE, 0, 6000},
    {"mains_hz", K_DOUBLE, &SimConfig::mains_hz, B_GT, 0, 1000},
    {"mains_uv", K_DOUBLE, &SimConfig::mains_uv, B_GE, 0, 100000},
    {"fast", K_FLAG, nullptr, B_ANY, 0, 0},
    {"xruns", K_XRUNS, nullptr, B_ANY, 0, 0},
    {"band_hp", K_DOUBLE, &SimConfig::hp_hz, B_GE, 0, 100000},
    {"band_lp", K_DOUBLE, &SimConfig::lp_hz, B_GE, 0, 1000000},
    {"acoustic_delay", K_DOUBLE, &SimConfig::acoustic_delay_ms, B_GE, 0, 20},
    {"mic_noise", K_DOUBLE, &SimConfig::mic_noise_db, B_ANY, 0, 140},
    {"amp_noise", K_DOUBLE, &SimConfig::amp_noise_uv, B_GE, 0, 1000},
};
constexpr int kKeyCount = 18;
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == kKeyCount, "[SIMULATOR] key table");

int parse_wire(const char* t) {
    if (!t || !t[0]) return -1;
    if ((t[0] == 'A' || t[0] == 'a') && t[1] == 0) return SIM_WIRE_A;
    if ((t[0] == 'B' || t[0] == 'b') && t[1] == 0) return SIM_WIRE_B;
    if (strcasecmp(t, "none") == 0 || strcasecmp(t, "off") == 0 || strcmp(t, "-") == 0)
        return SIM_WIRE_NONE;
    return -1;
}

// "none" or "0": no xruns; else comma-separated segment numbers, "*N" meaning every N segments.
int parse_xruns(SimConfig* c, const char* t) {
    if (!t || !t[0]) return 0;
    if (strcasecmp(t, "none") == 0 || strcmp(t, "0") == 0) {
        c->xrun_every = 0;
        c->xrun_count = 0;
        return 1;
    }
    int every = 0, count = 0;
    int32_t at[SIM_XRUN_LIST_MAX];
    const char* p = t;
    while (*p) {
        bool star = *p == '*';
        if (star) p++;
        if (*p < '0' || *p > '9') return 0;
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (v < 0 || v > 1073741824L) return 0;
        if (star) {
            if (v < 1) return 0;
            every = (int)v;
        } else {
            if (count >= SIM_XRUN_LIST_MAX) return 0;
            at[count++] = (int32_t)v;
        }
        p = end;
        if (*p == ',') p++;
        else if (*p) return 0;
    }
    c->xrun_every = every;
    c->xrun_count = count;
    for (int i = 0; i < count; i++) c->xrun_at[i] = at[i];
    return 1;
}

// ---- presentations ----
void add_wave(SimModel* m, int shape, double peak_sample, double amplitude_v) {
    if (amplitude_v == 0) return;
    const ShapeNorm& sn = g_shapes.norm[shape];
    double fs = m->rate;
    double origin = peak_sample - sn.peak_ms * fs * 0.001;   // sample of the shape's origin
    int64_t from = (int64_t)std::ceil(origin + kShapeFrom_ms * fs * 0.001);
    int64_t to = (int64_t)std::floor(origin + kShapeTo_ms * fs * 0.001);
    if (from < m->now) from = m->now;                          // the past cannot be changed
    if (to >= m->now + m->pending_len) to = m->now + m->pending_len - 1;
    for (int64_t j = from; j <= to; j++) {
        double t_ms = (double)(j - origin) * 1000.0 / fs;
        m->pending[(size_t)(j % m->pending_len)] += amplitude_v * sn.norm * shape_value(shape, t_ms);
    }
}

// A finished presentation: classify it from its samples and schedule the waves it evokes.
void finish_event(SimModel* m) {
    SimEvent& ev = m->ev;
    ev.active = 0;
    m->presentations++;
    if (ev.overflow || m->kind != SIM_SUBJECT) return;
    int len = (int)(ev.last_loud - ev.start) + 1;
    if (len > ev.len) len = ev.len;
    const double* x = m->event_buf.data();
    double peak = 0;
    for (int i = 0; i < len; i++) peak = std::fmax(peak, std::fabs(x[i]));
    if (peak <= 0) return;
    int i0 = 0, i1 = len - 1, ih = 0;
    while (i0 < len && std::fabs(x[i0]) < 0.1 * peak) i0++;
    while (i1 > i0 && std::fabs(x[i1]) < 0.1 * peak) i1--;
    ih = i0;
    while (ih < i1 && std::fabs(x[ih]) < 0.5 * peak) ih++;
    double fs = m->rate;
    double dur_ms = (i1 - i0 + 1) * 1000.0 / fs;

    // Zero crossings of the loud part tell a tone burst (even spacing) from a rising chirp.
    int cls = SIM_CLICK;
    double freq = 0;
    double ref = (double)(ev.start + ih);
    if (dur_ms > 0.6) {
        int ncross = 0, first = -1, last = -1;
        double first_half = 0, second_half = 0;
        int nfirst = 0, nsecond = 0;
        int sign = 0, prev = -1;
        int mid = (i0 + i1) / 2;
        for (int i = i0; i <= i1; i++) {
            int s = x[i] > 0 ? 1 : (x[i] < 0 ? -1 : 0);
            if (s == 0) continue;
            if (sign != 0 && s != sign) {
                if (prev >= 0) {
                    if (i <= mid) { first_half += i - prev; nfirst++; }
                    else { second_half += i - prev; nsecond++; }
                }
                if (first < 0) first = i;
                last = i;
                prev = i;
                ncross++;
            }
            sign = s;
        }
        if (ncross >= 3 && last > first) {
            double mean1 = nfirst ? first_half / nfirst : 0;
            double mean2 = nsecond ? second_half / nsecond : 0;
            if (nfirst > 0 && nsecond > 0 && mean1 > 1.5 * mean2) {
                cls = SIM_CHIRP;
                ref = (double)(ev.start + i1);
            } else {
                cls = SIM_TONE_BURST;
                freq = fs * (ncross - 1) / (2.0 * (last - first));
            }
        }
    }
    double nhl = 20.0 * std::log10(peak / kRefPa) - m->cfg.NHL_level;
    SimWaveV v = sim_wave_v(&m->cfg, cls, nhl, freq);
    if (v.amplitude_v <= 0) return;
    m->responses++;
    double table_level = nhl - m->cfg.threshold_nhl + kTableThreshold;
    double amp_i = v.amplitude_v * 0.5 * clampd((table_level - 20.0) / 40.0, 0.0, 1.0);
    double amp_iii = v.amplitude_v * 0.7 * clampd((table_level - 10.0) / 30.0, 0.0, 1.0);
    double lat_v = ref + v.latency_ms * 0.001 * fs;
    add_wave(m, 0, lat_v, v.amplitude_v);
    add_wave(m, 1, lat_v - kIntervalIIIV_ms * 0.001 * fs, amp_iii);
    add_wave(m, 1, lat_v - kIntervalIV_ms * 0.001 * fs, amp_i);
}

// Follows the signal channel's pressure at the ear; presentations end after a quiet gap.
void detect(SimModel* m, const double* p, int n) {
    SimEvent& ev = m->ev;
    int cap = (int)m->event_buf.size();
    for (int i = 0; i < n; i++) {
        int64_t t = m->now + i;
        bool loud = std::fabs(p[i]) >= m->detect_pa;
        if (!ev.active) {
            if (!loud) continue;
            ev.active = 1;
            ev.start = t;
            ev.overflow = 0;
            ev.len = 0;
        }
        if (loud) ev.last_loud = t;
        if (ev.len < cap) m->event_buf[(size_t)ev.len++] = p[i];
        else ev.overflow = 1;
        if (t - ev.last_loud >= m->gap) finish_event(m);
    }
}

void add_artifact(SimModel* m, int64_t t) {
    double fs = m->rate;
    double dur = (3.0 + 12.0 * rng_uniform(m->rng_event)) * 0.001 * fs;
    double amp = (40.0 + 110.0 * rng_uniform(m->rng_event)) * 1e-6;
    if (rng_uniform(m->rng_event) < 0.5) amp = -amp;
    int n = (int)dur;
    if (n > m->pending_len - kChunk) n = m->pending_len - kChunk;
    for (int j = 0; j < n; j++) {
        double u = (double)j / n;
        m->pending[(size_t)((t + j) % m->pending_len)] += amp * 0.5 * (1.0 - std::cos(2.0 * kPi * u));
    }
}

int64_t artifact_gap(SimModel* m) {
    double per_s = m->cfg.artifact_rate / 60.0;
    if (per_s <= 0) return INT64_MAX / 4;
    double wait = -std::log(rng_uniform(m->rng_event)) / per_s;
    return 1 + (int64_t)(wait * m->rate);
}

// Switches between quiet and noisy EEG; the chance per block keeps the configured share of time.
void update_episode(SimModel* m) {
    double f = m->cfg.nonstat_fraction;
    if (f <= 0) { m->noisy = 0; return; }
    if (f >= 1) { m->noisy = 1; return; }
    double block_s = kEpisodeBlockMs * 0.001;
    double tau = m->noisy ? kNoisyEpisodeS : kNoisyEpisodeS * (1.0 - f) / f;
    if (rng_uniform(m->rng_event) < 1.0 - std::exp(-block_s / tau)) m->noisy = !m->noisy;
}

double eeg_sample(SimModel* m) {
    double y = gauss(m, m->rng_eeg, GS_EEG);
    for (int i = 0; i < m->eeg_shape_count; i++) y = bq_run(&m->eeg_shape[i], y);
    y = bq_run(&m->band[0], y);
    y = bq_run(&m->band[1], y);
    return y * m->eeg_scale;
}

double amp_sample(SimModel* m) {
    double y = gauss(m, m->rng_amp, GS_AMP);
    y = bq_run(&m->amp_band[0], y);
    y = bq_run(&m->amp_band[1], y);
    return y * m->amp_scale;
}

void process_chunk(SimModel* m, const int32_t* out1, const int32_t* out2, int32_t* in1, int32_t* in2,
                   int n) {
    double* sig = m->scratch.data();
    double* mix = m->mix.data();
    int dl = m->delay_len + 1;
    for (int i = 0; i < n; i++) {
        double p1 = out1 ? out1[i] * m->out_to_pa[0] : 0.0;
        double p2 = out2 ? out2[i] * m->out_to_pa[1] : 0.0;
        m->delay[(size_t)(2 * m->delay_pos)] = p1;
        m->delay[(size_t)(2 * m->delay_pos + 1)] = p2;
        int rd = (m->delay_pos + 1) % dl;
        sig[i] = m->delay[(size_t)(2 * rd)];
        mix[i] = sig[i] + m->delay[(size_t)(2 * rd + 1)];
        m->delay_pos = rd;
    }
    detect(m, sig, n);

    double fs = m->rate;
    int64_t block = (int64_t)std::llround(kEpisodeBlockMs * 0.001 * fs);
    if (block < 1) block = 1;
    double hum = m->cfg.mains_uv * 1e-6 * std::sqrt(2.0 / 1.09);
    double w = 2.0 * kPi * m->cfg.mains_hz / fs;
    bool subject = m->kind == SIM_SUBJECT;
    for (int i = 0; i < n; i++) {
        int64_t t = m->now + i;
        double pa = m->ear_on ? bq_run(&m->ear, mix[i]) : mix[i];
        pa += m->mic_noise_pa * gauss(m, m->rng_mic, GS_MIC);
        double volts;
        if (subject) {
            if (t % block == 0) update_episode(m);
            while (t >= m->next_artifact) {
                add_artifact(m, m->next_artifact);
                m->next_artifact += artifact_gap(m);
            }
            volts = eeg_sample(m) * (m->noisy ? m->cfg.nonstat_factor : 1.0);
            if (hum > 0) {
                double ph = w * (double)t;
                volts += hum * (std::sin(ph) + 0.3 * std::sin(3.0 * ph));
            }
        } else {
            volts = amp_sample(m);
        }
        double& slot = m->pending[(size_t)(t % m->pending_len)];
        volts += slot;
        slot = 0;
        double a = pa * m->pa_to_in, b = volts * m->v_to_in;
        double va = (m->cfg.mic_input == SIM_WIRE_A ? a : 0.0) + (m->cfg.eeg_input == SIM_WIRE_A ? b : 0.0);
        double vb = (m->cfg.mic_input == SIM_WIRE_B ? a : 0.0) + (m->cfg.eeg_input == SIM_WIRE_B ? b : 0.0);
        if (in1) in1[i] = to_sample(va);
        if (in2) in2[i] = to_sample(vb);
    }
    m->now += n;
}

}  // namespace

void sim_config_defaults(SimConfig* c) {
    *c = SimConfig{};
    c->DA1_sensitivity = 1700.0;
    c->DA2_sensitivity = 1700.0;
    c->LS1_sensitivity = 2.0;
    c->LS2_sensitivity = 2.0;
    c->MP_sensitivity = 5.0;
    c->AD_sensitivity = 9400.0;
    c->amp_gain = 150.0 * 1000.0;
    c->NHL_level = 35.0;
    c->mic_input = SIM_WIRE_A;
    c->eeg_input = SIM_WIRE_B;
    c->seed = 1;
    c->threshold_nhl = 10.0;
    c->wave_v_scale = 1.0;
    c->eeg_uv = 2.0;
    c->nonstat_fraction = 0.1;
    c->nonstat_factor = 5.0;
    c->artifact_rate = 2.0;
    c->mains_hz = 50.0;
    c->mains_uv = 0.0;
    c->fast = 0;
    c->xrun_every = 0;
    c->xrun_count = 0;
    c->hp_hz = 100.0;
    c->lp_hz = 3000.0;
    c->acoustic_delay_ms = 0.1;
    c->mic_noise_db = 20.0;
    c->amp_noise_uv = 0.2;
}

int sim_config_set(SimConfig* c, const char* key, const char* token, double x) {
    if (!c || !key) return 0;
    const KeyRow* row = nullptr;
    for (const KeyRow& r : kKeys)
        if (strcasecmp(r.name, key) == 0) { row = &r; break; }
    if (!row) return 0;
    switch (row->kind) {
    case K_DOUBLE: {
        bool ok = x <= row->hi && std::isfinite(x);
        if (row->lower == B_GE) ok = ok && x >= row->lo;
        if (row->lower == B_GT) ok = ok && x > row->lo;
        if (ok) c->*(row->field) = x;
        break;
    }
    case K_WIRE: {
        int w = parse_wire(token);
        if (w >= 0) (strcasecmp(row->name, "mic_input") == 0 ? c->mic_input : c->eeg_input) = w;
        break;
    }
    case K_SEED:
        if (token && token[0] >= '0' && token[0] <= '9') c->seed = std::strtoull(token, nullptr, 10);
        break;
    case K_FLAG:
        if (token && (strcasecmp(token, "yes") == 0 || strcasecmp(token, "on") == 0 ||
                      strcasecmp(token, "true") == 0))
            c->fast = 1;
        else if (token && (strcasecmp(token, "no") == 0 || strcasecmp(token, "off") == 0 ||
                           strcasecmp(token, "false") == 0))
            c->fast = 0;
        else
            c->fast = x != 0 ? 1 : 0;
        break;
    case K_XRUNS:
        parse_xruns(c, token);
        break;
    }
    return 1;
}

// Every field of SimConfig is compared below; a new field changes the size and stops the build
// here until it is added to the comparison.
static_assert(sizeof(SimConfig) == 264, "compare every SimConfig field in sim_config_same");

int sim_config_same(const SimConfig* a, const SimConfig* b) {
    if (a->xrun_count != b->xrun_count) return 0;
    for (int i = 0; i < a->xrun_count && i < SIM_XRUN_LIST_MAX; i++)
        if (a->xrun_at[i] != b->xrun_at[i]) return 0;
    return a->DA1_sensitivity == b->DA1_sensitivity && a->DA2_sensitivity == b->DA2_sensitivity &&
           a->LS1_sensitivity == b->LS1_sensitivity && a->LS2_sensitivity == b->LS2_sensitivity &&
           a->MP_sensitivity == b->MP_sensitivity && a->AD_sensitivity == b->AD_sensitivity &&
           a->amp_gain == b->amp_gain && a->NHL_level == b->NHL_level && a->mic_input == b->mic_input &&
           a->eeg_input == b->eeg_input && a->seed == b->seed && a->threshold_nhl == b->threshold_nhl &&
           a->wave_v_scale == b->wave_v_scale && a->eeg_uv == b->eeg_uv &&
           a->nonstat_fraction == b->nonstat_fraction && a->nonstat_factor == b->nonstat_factor &&
           a->artifact_rate == b->artifact_rate && a->mains_hz == b->mains_hz && a->mains_uv == b->mains_uv &&
           a->fast == b->fast && a->xrun_every == b->xrun_every && a->hp_hz == b->hp_hz &&
           a->lp_hz == b->lp_hz && a->acoustic_delay_ms == b->acoustic_delay_ms &&
           a->mic_noise_db == b->mic_noise_db && a->amp_noise_uv == b->amp_noise_uv;
}

int sim_config_xrun_due(const SimConfig* c, int64_t k) {
    if (c->xrun_every > 0 && k > 0 && k % c->xrun_every == 0) return 1;
    for (int i = 0; i < c->xrun_count && i < SIM_XRUN_LIST_MAX; i++)
        if (c->xrun_at[i] == k) return 1;
    return 0;
}

SimWaveV sim_wave_v(const SimConfig* c, int cls, double nhl, double freq_hz) {
    SimWaveV v{0, 0};
    double level = nhl - c->threshold_nhl + kTableThreshold;   // level for a normal ear
    double lat, amp;
    if (level < kClickTable[0].nhl) {
        lat = kClickTable[0].latency_ms + (kClickTable[0].nhl - level) * 0.04;
        amp = kClickTable[0].amplitude_nv * (level - kTableThreshold) / (kClickTable[0].nhl - kTableThreshold);
    } else if (level >= kClickTable[kClickRows - 1].nhl) {
        const LevelRow& r = kClickTable[kClickRows - 1];
        lat = std::fmax(5.2, r.latency_ms - 0.01 * (level - r.nhl));
        amp = r.amplitude_nv;
    } else {
        int i = 0;
        while (level >= kClickTable[i + 1].nhl) i++;
        const LevelRow& a = kClickTable[i];
        const LevelRow& b = kClickTable[i + 1];
        double u = (level - a.nhl) / (b.nhl - a.nhl);
        lat = a.latency_ms + u * (b.latency_ms - a.latency_ms);
        amp = a.amplitude_nv + u * (b.amplitude_nv - a.amplitude_nv);
    }
    if (cls == SIM_CHIRP) amp *= kChirpFactor;
    if (cls == SIM_TONE_BURST && freq_hz > 0) {
        double extra, factor;
        if (freq_hz <= kToneTable[0].hz) {
            extra = kToneTable[0].extra_ms;
            factor = kToneTable[0].factor;
        } else if (freq_hz >= kToneTable[kToneRows - 1].hz) {
            extra = kToneTable[kToneRows - 1].extra_ms;
            factor = kToneTable[kToneRows - 1].factor;
        } else {
            int i = 0;
            while (freq_hz >= kToneTable[i + 1].hz) i++;
            double u = std::log(freq_hz / kToneTable[i].hz) / std::log(kToneTable[i + 1].hz / kToneTable[i].hz);
            extra = kToneTable[i].extra_ms + u * (kToneTable[i + 1].extra_ms - kToneTable[i].extra_ms);
            factor = kToneTable[i].factor + u * (kToneTable[i + 1].factor - kToneTable[i].factor);
        }
        lat += extra;
        amp *= factor;
    }
    v.latency_ms = lat;
    v.amplitude_v = nhl > c->threshold_nhl && amp > 0 ? amp * c->wave_v_scale * 1e-9 : 0.0;
    return v;
}

int sim_model_init(SimModel* m, const SimConfig* c, int kind, double rate) {
    sim_model_free(m);
    if (!c || rate < 1000.0 || rate > 400000.0 || kind < 0 || kind >= SIM_KIND_COUNT) return 1;
    if (!(c->DA1_sensitivity > 0 && c->DA2_sensitivity > 0 && c->LS1_sensitivity > 0 &&
          c->LS2_sensitivity > 0 && c->MP_sensitivity > 0 && c->AD_sensitivity > 0 && c->amp_gain > 0))
        return 1;
    shapes_prepare();
    m->cfg = *c;
    m->kind = kind;
    m->rate = rate;
    m->now = 0;
    m->out_to_pa[0] = 1.0 / (kOutFactor * c->DA1_sensitivity * c->LS1_sensitivity);
    m->out_to_pa[1] = 1.0 / (kOutFactor * c->DA2_sensitivity * c->LS2_sensitivity);
    m->pa_to_in = kInFactor * c->MP_sensitivity * c->AD_sensitivity;
    m->v_to_in = kInFactor * c->amp_gain * c->AD_sensitivity;
    // Presentations more than 10 dB below threshold evoke nothing, so need not be found.
    m->detect_pa = kRefPa * std::pow(10.0, (c->NHL_level + c->threshold_nhl - 10.0) / 20.0);
    m->gap = (int)std::ceil(kGapMs * 0.001 * rate);

    m->delay_len = (int)std::lround(c->acoustic_delay_ms * 0.001 * rate);
    m->delay.assign((size_t)(2 * (m->delay_len + 1)), 0.0);
    m->delay_pos = 0;
    const EarRow& er = kEar[kind];
    m->ear_on = er.f0_hz < 0.45 * rate;
    m->ear = m->ear_on ? bq_peak(er.f0_hz, er.gain_db, er.q, rate) : bq_identity();

    m->scratch.assign(kChunk, 0.0);
    m->mix.assign(kChunk, 0.0);
    m->event_buf.assign((size_t)std::ceil(kMaxEventMs * 0.001 * rate), 0.0);
    m->ev = SimEvent{};
    m->pending_len = kChunk + (int)std::ceil(kPendingMs * 0.001 * rate);
    m->pending.assign((size_t)m->pending_len, 0.0);

    // EEG: a pole at 10 Hz (-20 dB/decade) and pole-zero pairs half a decade apart (-5 dB/decade
    // on average) give a power spectrum falling as about 1/f^2.5 over the recording band.
    m->eeg_shape_count = 0;
    m->eeg_shape[m->eeg_shape_count++] = bq_shelf(10.0, 0.0, rate);
    for (double fp = 20.0; fp * 1.3336 < 0.45 * rate && m->eeg_shape_count < 10; fp *= 3.16227766)
        m->eeg_shape[m->eeg_shape_count++] = bq_shelf(fp, fp * 1.33352143, rate);
    m->band[0] = c->hp_hz > 0 && c->hp_hz < 0.45 * rate ? bq_highpass(c->hp_hz, rate) : bq_identity();
    m->band[1] = c->lp_hz > 0 && c->lp_hz < 0.45 * rate ? bq_shelf(c->lp_hz, 0.0, rate) : bq_identity();
    m->amp_band[0] = m->band[0];
    m->amp_band[1] = m->band[1];
    SimBiquad chain[12];
    int nc = 0;
    for (int i = 0; i < m->eeg_shape_count; i++) chain[nc++] = m->eeg_shape[i];
    chain[nc++] = m->band[0];
    chain[nc++] = m->band[1];
    double e = chain_energy(chain, nc, rate);
    m->eeg_scale = e > 0 ? c->eeg_uv * 1e-6 / std::sqrt(e) : 0.0;
    double ea = chain_energy(m->band, 2, rate);
    m->amp_scale = ea > 0 ? c->amp_noise_uv * 1e-6 / std::sqrt(ea) : 0.0;
    m->mic_noise_pa = kRefPa * std::pow(10.0, c->mic_noise_db / 20.0);

    rng_seed(m->rng_eeg, c->seed, 1);
    rng_seed(m->rng_mic, c->seed, 2);
    rng_seed(m->rng_amp, c->seed, 3);
    rng_seed(m->rng_event, c->seed, 4 + (uint64_t)kind);
    for (int i = 0; i < 3; i++) m->gauss_has[i] = 0;
    m->noisy = rng_uniform(m->rng_event) < c->nonstat_fraction;
    m->next_artifact = artifact_gap(m);
    m->presentations = 0;
    m->responses = 0;

    // Let the noise filters settle so the first segment is as noisy as every other.
    int warm = (int)(0.3 * rate);
    for (int i = 0; i < warm; i++) {
        eeg_sample(m);
        amp_sample(m);
    }
    return 0;
}

void sim_model_free(SimModel* m) {
    m->delay.clear();
    m->delay.shrink_to_fit();
    m->scratch.clear();
    m->scratch.shrink_to_fit();
    m->mix.clear();
    m->mix.shrink_to_fit();
    m->event_buf.clear();
    m->event_buf.shrink_to_fit();
    m->pending.clear();
    m->pending.shrink_to_fit();
    m->pending_len = 0;
}

void sim_model_process(SimModel* m, const int32_t* out1, const int32_t* out2, int32_t* in1,
                       int32_t* in2, int n) {
    if (m->pending_len <= 0) return;
    int done = 0;
    while (done < n) {
        int k = n - done < kChunk ? n - done : kChunk;
        process_chunk(m, out1 ? out1 + done : nullptr, out2 ? out2 + done : nullptr,
                      in1 ? in1 + done : nullptr, in2 ? in2 + done : nullptr, k);
        done += k;
    }
}
