// tulm/convert.cpp -- the 2 x 64 sample converters and their selection.
// Index layout: index mod 8 = device sample size (bit 2: 4 bytes) and caller type (bits 0-1:
// int16, int32, float, double); index div 8: bit 0 caller interleaved, bit 1 device per channel,
// bit 2 channel counts differ. The routines are generated from one template per direction so
// that every entry does exactly the same arithmetic for its pair of types.
#include "tulm/convert.h"

#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

struct ConvState {
    double s_in;                     // input full scale of float samples (1.0 when unset)
    double s_out;                    // output full scale of float samples (1.0 when unset)
};
ConvState g_conv = {1.0, 1.0};

template <int T> struct CallerType;
template <> struct CallerType<0> { using type = int16_t; };
template <> struct CallerType<1> { using type = int32_t; };
template <> struct CallerType<2> { using type = float; };
template <> struct CallerType<3> { using type = double; };

template <typename D> constexpr double full_scale() {
    return std::is_same_v<D, int16_t> ? 32767.0 : 2147483647.0;
}

// Rounded output values are floored doubles. Beyond the int32 range the conversion would be
// undefined, so it saturates there; the caller is expected to stay within full scale anyway.
inline int32_t to_i32(double x) {
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return 2147483647;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// A 16-bit device keeps the low 16 bits of the 32-bit value: no clipping, as the hardware would.
template <typename D> inline D store(int32_t v) {
    if constexpr (std::is_same_v<D, int16_t>)
        return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
    else
        return v;
}

// Per-call factors, computed once per slot.
template <typename D, typename C> struct InFactor {
    float f;                         // float factor, rounded once to float
    double d;                        // double factor
    InFactor() {
        d = g_conv.s_in / full_scale<D>();
        f = static_cast<float>(d);
    }
};

template <typename D, typename C> inline C in_value(D v, const InFactor<D, C>& k) {
    if constexpr (std::is_same_v<D, int16_t>) {
        if constexpr (std::is_same_v<C, int16_t>) return v;
        else if constexpr (std::is_same_v<C, int32_t>) return static_cast<int32_t>(v) * 65536;
        else if constexpr (std::is_same_v<C, float>) return static_cast<float>(v) * k.f;
        else return static_cast<double>(v) * k.d;
    } else {
        if constexpr (std::is_same_v<C, int16_t>) return static_cast<int16_t>(v >> 16);
        else if constexpr (std::is_same_v<C, int32_t>) return v;
        else if constexpr (std::is_same_v<C, float>) return static_cast<float>(v) * k.f;
        else return static_cast<double>(v) * k.d;
    }
}

template <typename D, typename C> struct OutFactor {
    float f;                         // full scale / s_out, rounded once to float
    double d;
    OutFactor() {
        d = full_scale<D>() / g_conv.s_out;
        f = static_cast<float>(d);
    }
};

template <typename D, typename C> inline D out_value(C v, const OutFactor<D, C>& k) {
    if constexpr (std::is_same_v<C, int16_t>) {
        if constexpr (std::is_same_v<D, int16_t>) return v;
        else return static_cast<int32_t>(v) * 65536;
    } else if constexpr (std::is_same_v<C, int32_t>) {
        if constexpr (std::is_same_v<D, int16_t>) return static_cast<int16_t>(v >> 16);
        else return v;
    } else if constexpr (std::is_same_v<C, float>) {
        const float w = v * k.f;
        return store<D>(to_i32(std::floor(static_cast<double>(w) + 0.5)));
    } else {
        return store<D>(to_i32(std::floor(k.d * v + 0.5)));
    }
}

// Device -> caller for one slot. CIL: caller interleaved; DIL: device interleaved; DIFF: the
// channel counts may differ (caller channels past the device's get zeros, device channels past
// the caller's are not read).
template <typename D, typename C, bool CIL, bool DIL, bool DIFF>
void in_conv(io_device* d, int slot) {
    const int n = d->sizes[slot];
    const int nd = d->ad_dev_count;
    const int nc = DIFF ? d->ad_count : nd;
    const InFactor<D, C> k;
    if constexpr (!DIFF && CIL == DIL) {
        // Same layout, same counts: flat loops.
        if constexpr (CIL) {
            C* cb = static_cast<C*>(d->ad_bufs[slot]);
            const D* db = static_cast<const D*>(d->ad_dev_bufs[slot]);
            if (cb == nullptr) return;
            const int m = n * nd;
            for (int i = 0; i < m; ++i) cb[i] = in_value<D, C>(db[i], k);
        } else {
            for (int j = 0; j < nd; ++j) {
                C* cb = static_cast<C*>(d->ad_bufs[slot * nc + j]);
                const D* db = static_cast<const D*>(d->ad_dev_bufs[slot * nd + j]);
                if (cb == nullptr) continue;
                for (int i = 0; i < n; ++i) cb[i] = in_value<D, C>(db[i], k);
            }
        }
        return;
    }
    if constexpr (CIL) {
        C* cb = static_cast<C*>(d->ad_bufs[slot]);
        if (cb == nullptr) return;
        for (int j = 0; j < nc; ++j) {
            if (j >= nd) {
                for (int i = 0; i < n; ++i) cb[i * nc + j] = 0;
            } else if constexpr (DIL) {
                const D* db = static_cast<const D*>(d->ad_dev_bufs[slot]);
                for (int i = 0; i < n; ++i) cb[i * nc + j] = in_value<D, C>(db[i * nd + j], k);
            } else {
                const D* db = static_cast<const D*>(d->ad_dev_bufs[slot * nd + j]);
                for (int i = 0; i < n; ++i) cb[i * nc + j] = in_value<D, C>(db[i], k);
            }
        }
    } else {
        for (int j = 0; j < nc; ++j) {
            C* cb = static_cast<C*>(d->ad_bufs[slot * nc + j]);
            if (cb == nullptr) continue;
            if (j >= nd) {
                for (int i = 0; i < n; ++i) cb[i] = 0;
            } else if constexpr (DIL) {
                const D* db = static_cast<const D*>(d->ad_dev_bufs[slot]);
                for (int i = 0; i < n; ++i) cb[i] = in_value<D, C>(db[i * nd + j], k);
            } else {
                const D* db = static_cast<const D*>(d->ad_dev_bufs[slot * nd + j]);
                for (int i = 0; i < n; ++i) cb[i] = in_value<D, C>(db[i], k);
            }
        }
    }
}

// Caller -> device for one slot. Every device sample of the slot is written: zeros when the slot
// is silent, for device channels past the caller's, and where the caller's buffer is null.
template <typename D, typename C, bool CIL, bool DIL, bool DIFF>
void out_conv(io_device* d, int slot, int silent) {
    const int n = d->sizes[slot];
    const int nd = d->da_dev_count;
    const int nc = DIFF ? d->da_count : nd;
    const OutFactor<D, C> k;
    if constexpr (!DIFF && CIL == DIL) {
        if constexpr (CIL) {
            const C* cb = static_cast<const C*>(d->da_bufs[slot]);
            D* db = static_cast<D*>(d->da_dev_bufs[slot]);
            const int m = n * nd;
            if (silent || cb == nullptr) {
                std::memset(db, 0, sizeof(D) * static_cast<size_t>(m));
                return;
            }
            for (int i = 0; i < m; ++i) db[i] = out_value<D, C>(cb[i], k);
        } else {
            for (int j = 0; j < nd; ++j) {
                const C* cb = static_cast<const C*>(d->da_bufs[slot * nc + j]);
                D* db = static_cast<D*>(d->da_dev_bufs[slot * nd + j]);
                if (silent || cb == nullptr) {
                    std::memset(db, 0, sizeof(D) * static_cast<size_t>(n));
                    continue;
                }
                for (int i = 0; i < n; ++i) db[i] = out_value<D, C>(cb[i], k);
            }
        }
        return;
    }
    for (int j = 0; j < nd; ++j) {
        const C* cb = nullptr;
        if (!silent && j < nc) cb = static_cast<const C*>(CIL ? d->da_bufs[slot]
                                                              : d->da_bufs[slot * nc + j]);
        const int cstep = CIL ? nc : 1;
        const int coff = CIL ? j : 0;
        D* db;
        int dstep, doff;
        if constexpr (DIL) {
            db = static_cast<D*>(d->da_dev_bufs[slot]);
            dstep = nd;
            doff = j;
        } else {
            db = static_cast<D*>(d->da_dev_bufs[slot * nd + j]);
            dstep = 1;
            doff = 0;
        }
        if (cb == nullptr) {
            for (int i = 0; i < n; ++i) db[i * dstep + doff] = 0;
        } else {
            for (int i = 0; i < n; ++i) db[i * dstep + doff] = out_value<D, C>(cb[i * cstep + coff], k);
        }
    }
}

template <int K> void in_k(io_device* d, int slot) {
    using D = std::conditional_t<(K & 4) != 0, int32_t, int16_t>;
    using C = typename CallerType<K & 3>::type;
    in_conv<D, C, ((K >> 3) & 1) != 0, ((K >> 4) & 1) == 0, ((K >> 5) & 1) != 0>(d, slot);
}

template <int K> void out_k(io_device* d, int slot, int silent) {
    using D = std::conditional_t<(K & 4) != 0, int32_t, int16_t>;
    using C = typename CallerType<K & 3>::type;
    out_conv<D, C, ((K >> 3) & 1) != 0, ((K >> 4) & 1) == 0, ((K >> 5) & 1) != 0>(d, slot, silent);
}

template <int... K> constexpr auto make_in(std::integer_sequence<int, K...>) {
    return std::array<io_in_conv, sizeof...(K)>{&in_k<K>...};
}
template <int... K> constexpr auto make_out(std::integer_sequence<int, K...>) {
    return std::array<io_out_conv, sizeof...(K)>{&out_k<K>...};
}

}  // namespace

const std::array<io_in_conv, IO_NCONV> io_in_converters =
    make_in(std::make_integer_sequence<int, IO_NCONV>{});
const std::array<io_out_conv, IO_NCONV> io_out_converters =
    make_out(std::make_integer_sequence<int, IO_NCONV>{});

int io_conv_index(const io_device* d, const io_format* f) {
    int b;
    if (d->nbps == 2) b = -1;
    else if (d->nbps == 4) b = 3;
    else return -1;
    if (f->group < 1 || f->group > 4) return -1;
    return b + f->group + 8 * (f->interleave == 1 ? 1 : 0) + 16 * (d->dev_interleave == 0 ? 1 : 0);
}

int io_select_converters(const io_device* d, const io_format* f, io_in_conv* in, io_out_conv* out) {
    g_conv.s_in = f->in_scale > 0.0 ? f->in_scale : 1.0;
    g_conv.s_out = f->out_scale > 0.0 ? f->out_scale : 1.0;
    *in = nullptr;
    *out = nullptr;
    const int k = io_conv_index(d, f);
    if (k < 0) return -1;
    if (d->ad_bufs != nullptr && d->ad_count != 0)
        *in = io_in_converters[k + (d->ad_count != d->ad_dev_count ? 32 : 0)];
    if (d->da_bufs != nullptr && d->da_count != 0)
        *out = io_out_converters[k + (d->da_count != d->da_dev_count ? 32 : 0)];
    return 0;
}

void io_conv_scales(double* s_in, double* s_out) {
    if (s_in) *s_in = g_conv.s_in;
    if (s_out) *s_out = g_conv.s_out;
}

void io_conv_reset_for_test() { g_conv = {1.0, 1.0}; }
