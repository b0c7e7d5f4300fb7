// signal/fft.cpp -- Bergland-Dolan real-valued FFT: radix-4 passes (plus one radix-2 pass when
// log2 n is odd) followed by two in-place reordering passes; the inverse runs the same stages
// backwards. Butterflies are single precision; twiddles are computed in double and rounded once,
// so the results do not depend on how the compiler evaluates the angle.
#include "signal/fft.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A fused multiply-add would round differently from the separate multiply and add the
// transform's results are defined by, so keep the compiler from contracting them. The butterfly
// loops have trip counts unknown at compile time; GCC's default -O2 cost model then leaves them
// scalar, the dynamic one vectorizes them (element-wise, so the results are the same).
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off", "vect-cost-model=dynamic")
#endif

namespace {

using idx = std::ptrdiff_t;

// The constants the transform has always used; they are slightly off in the last digits
// (sqrt 2 especially) but only their single-precision roundings reach the butterflies.
constexpr double kPi = 3.1415926535898;
constexpr double kSqrtHalf = 0.70710678118655;
constexpr double kSqrtTwo = 1.414213562731;

// m with 2^m == n for 1 <= m <= 31, else 0.
int log2_of(int n) {
    for (int m = 1; m <= 31; ++m)
        if ((std::int64_t{1} << m) == n) return m;
    return 0;
}

// Byte-wise bit reversal table, so that reversing an index costs four lookups and no branches
// (the carry loop of a reversed counter mispredicts on every other step).
struct ByteReversal {
    std::uint8_t r[256];
    constexpr ByteReversal() : r() {
        for (int v = 0; v < 256; ++v) {
            int x = 0;
            for (int i = 0; i < 8; ++i) x |= ((v >> i) & 1) << (7 - i);
            r[v] = std::uint8_t(x);
        }
    }
};
constexpr ByteReversal kByteReversal;

// v with its lowest bits bits reversed (v < 2^bits, bits <= 31).
inline idx reverse_bits(idx v, int bits) {
    if (bits == 0) return 0;
    const std::uint32_t u = std::uint32_t(v);
    const std::uint32_t r = std::uint32_t(kByteReversal.r[u & 0xff]) << 24 |
                            std::uint32_t(kByteReversal.r[(u >> 8) & 0xff]) << 16 |
                            std::uint32_t(kByteReversal.r[(u >> 16) & 0xff]) << 8 |
                            std::uint32_t(kByteReversal.r[u >> 24]);
    return idx(r >> (32 - bits));
}

// Radix-2 pass over the two halves of length len (the same for analysis and synthesis).
void radix2(float* __restrict b0, float* __restrict b1, idx len) {
    for (idx k = 0; k < len; ++k) {
        float t = b0[k] + b1[k];
        b1[k] = b0[k] - b1[k];
        b0[k] = t;
    }
}

struct Twiddles {
    float c1, s1, c2, s2, c3, s3;  // rotation by 1, 2 and 3 times the group angle
};

// cos and sin of arg, 2 arg and 3 arg, computed in double and rounded to single; sign -1 gives
// the conjugate rotations of the synthesis.
Twiddles twiddles(double arg, double sign) {
    double c1 = std::cos(arg);
    double s1 = sign * std::sin(arg);
    double c2 = c1 * c1 - s1 * s1;
    double s2 = c1 * s1 + c1 * s1;
    double c3 = c1 * c2 - s1 * s2;
    double s3 = c2 * s1 + s2 * c1;
    return {float(c1), float(s1), float(c2), float(s2), float(c3), float(s3)};
}

// The sines and cosines cost as much as the butterflies, so the rotations of every pass up to
// kTableBlocks blocks are computed once, by the same double-precision formula. A pass of nn
// blocks needs angle 2 pi r / nn = 2 pi (r s) / kTableBlocks with s = kTableBlocks / nn a power
// of two; the double argument (2 r s) * (pi / kTableBlocks) equals (2 r) * (pi / nn) bit for
// bit, so the table holds exactly the values the direct computation gives. The table is
// immutable once built (thread-safe static initialisation) and holds no per-call state.
constexpr idx kTableBlocks = 8192;  // covers the longest sweep

struct TwiddleTable {
    Twiddles w[kTableBlocks / 8];  // entry i: angle 2 pi i / kTableBlocks
    TwiddleTable() {
        for (idx i = 0; i < kTableBlocks / 8; ++i)
            w[i] = twiddles(double(2 * i) * (kPi / double(kTableBlocks)), 1.0);
    }
};

const TwiddleTable& twiddle_table() {
    static const TwiddleTable table;
    return table;
}

// Rotations of the passes with nn blocks: from the table when it covers nn, else computed.
struct PassTwiddles {
    const Twiddles* table;  // null: compute each group's rotations directly
    idx stride;             // table entries per step of r
    idx nn;                 // blocks of the pass
    double sign;            // +1 analysis, -1 synthesis (conjugate rotations)

    PassTwiddles(idx blocks, double sgn)
        : table(blocks <= kTableBlocks ? twiddle_table().w : nullptr),
          stride(blocks <= kTableBlocks ? kTableBlocks / blocks : 0), nn(blocks), sign(sgn) {}

    // Rotations of group angle 2 pi r / nn (th2 = 2 r).
    Twiddles operator()(idx th2) const {
        if (!table) return twiddles(double(th2) * (kPi / double(nn)), sign);
        Twiddles w = table[th2 / 2 * stride];
        if (sign < 0) {
            // Negation is exact in double and in the rounding to single, so this is the same
            // value the direct computation with -sin gives.
            w.s1 = -w.s1;
            w.s2 = -w.s2;
            w.s3 = -w.s3;
        }
        return w;
    }
};

// Walks the butterfly groups of one radix-4 pass in the published order: group g has the
// twiddle angle 2 pi reverse(g) / nn and pairs block jr (real parts) with block ji (imaginary
// parts), each block 4 len floats long; group 0 covers blocks 0 and 1 and is handled apart.
template <typename Body>
void for_each_group(idx nn, Body body) {
    const idx groups = nn / 8;
    int bits = 0;
    while ((idx{1} << bits) < groups) ++bits;
    idx jr = 2, ji = 3, jl = 2;
    for (idx g = 1; g < groups; ++g) {
        body(2 * reverse_bits(g, bits), jr, ji);
        jr += 2;
        ji -= 2;
        if (ji <= jl) {
            ji = 2 * jr - 1;
            jl = jr;
        }
    }
}

// The kernels below take each quarter sequence as its own restrict pointer: within one call
// they never overlap, and saying so lets the compiler run the element loop on vector registers
// (the same single-precision operations per element, so the same results).
using fp = float* __restrict;

void analysis_group0(fp b0, fp b1, fp b2, fp b3, idx len) {
    for (idx k = 0; k < len; ++k) {
        float t0 = b0[k] + b2[k];
        float t1 = b1[k] + b3[k];
        b2[k] = b0[k] - b2[k];
        b3[k] = b1[k] - b3[k];
        b0[k] = t0 + t1;
        b1[k] = t0 - t1;
    }
}

// The 45 degree rotation of the second block of group 0.
void analysis_group0_45(fp b0, fp b1, fp b2, fp b3, idx len) {
    const float p7 = float(kSqrtHalf);
    for (idx k = 0; k < len; ++k) {
        float pr = p7 * (b1[k] - b3[k]);
        float pi = p7 * (b1[k] + b3[k]);
        b3[k] = b2[k] + pi;
        b1[k] = pi - b2[k];
        b2[k] = b0[k] - pr;
        b0[k] = b0[k] + pr;
    }
}

// p: the four quarters of block jr (real parts), q: those of block ji (imaginary parts).
// Fixed > 0 is the length known at compile time: the last passes (len 1, 2 and 4) have
// thousands of groups, where a loop set up for vectors of unknown length would cost more than
// the butterfly itself.
template <idx Fixed>
void analysis_group(fp p0, fp p1, fp p2, fp p3, fp q0, fp q1, fp q2, fp q3, idx len,
                    const Twiddles& w) {
    const idx count = Fixed > 0 ? Fixed : len;
    for (idx i = 0; i < count; ++i) {
        float r1 = p1[i] * w.c1 - q1[i] * w.s1;
        float r5 = p1[i] * w.s1 + q1[i] * w.c1;
        float t2 = p2[i] * w.c2 - q2[i] * w.s2;
        float t6 = p2[i] * w.s2 + q2[i] * w.c2;
        float t3 = p3[i] * w.c3 - q3[i] * w.s3;
        float t7 = p3[i] * w.s3 + q3[i] * w.c3;
        float t0 = p0[i] + t2;
        float t4 = q0[i] + t6;
        t2 = p0[i] - t2;
        t6 = q0[i] - t6;
        float t1 = r1 + t3;
        float t5 = r5 + t7;
        t3 = r1 - t3;
        t7 = r5 - t7;
        p0[i] = t0 + t1;
        q3[i] = t4 + t5;
        q2[i] = t0 - t1;
        p1[i] = t5 - t4;
        p2[i] = t2 - t7;
        q1[i] = t6 + t3;
        q0[i] = t2 + t7;
        p3[i] = t3 - t6;
    }
}

void synthesis_group0(fp b0, fp b1, fp b2, fp b3, idx len) {
    for (idx k = 0; k < len; ++k) {
        float t0 = b0[k] + b1[k];
        float t1 = b0[k] - b1[k];
        float t2 = b2[k] * 2.0f;
        float t3 = b3[k] * 2.0f;
        b0[k] = t0 + t2;
        b2[k] = t0 - t2;
        b1[k] = t1 + t3;
        b3[k] = t1 - t3;
    }
}

void synthesis_group0_45(fp b0, fp b1, fp b2, fp b3, idx len) {
    const float p7two = float(kSqrtTwo);
    for (idx k = 0; k < len; ++k) {
        float t2 = b0[k] - b2[k];
        float t3 = b1[k] + b3[k];
        b0[k] = (b0[k] + b2[k]) * 2.0f;
        b2[k] = (b3[k] - b1[k]) * 2.0f;
        b1[k] = (t2 + t3) * p7two;
        b3[k] = (t3 - t2) * p7two;
    }
}

// Fixed > 0 is the length known at compile time: the last passes (len 1, 2 and 4) have
// thousands of groups, where a loop set up for vectors of unknown length would cost more than
// the butterfly itself.
template <idx Fixed>
void synthesis_group(fp p0, fp p1, fp p2, fp p3, fp q0, fp q1, fp q2, fp q3, idx len,
                     const Twiddles& w) {
    const idx count = Fixed > 0 ? Fixed : len;
    for (idx i = 0; i < count; ++i) {
        float t0 = p0[i] + q2[i];
        float t1 = q3[i] - p1[i];
        float t2 = p0[i] - q2[i];
        float t3 = q3[i] + p1[i];
        float t4 = p2[i] + q0[i];
        float t5 = q1[i] - p3[i];
        float t6 = q1[i] + p3[i];
        float t7 = q0[i] - p2[i];
        p0[i] = t0 + t4;
        q0[i] = t1 + t5;
        p1[i] = (t2 + t6) * w.c1 - (t3 + t7) * w.s1;
        q1[i] = (t2 + t6) * w.s1 + (t3 + t7) * w.c1;
        p2[i] = (t0 - t4) * w.c2 - (t1 - t5) * w.s2;
        q2[i] = (t0 - t4) * w.s2 + (t1 - t5) * w.c2;
        p3[i] = (t2 - t6) * w.c3 - (t3 - t7) * w.s3;
        q3[i] = (t2 - t6) * w.s3 + (t3 - t7) * w.c3;
    }
}

// One radix-4 pass: nn blocks in all, quarter sequences of len floats. The analysis pass and
// the synthesis pass (its inverse up to a factor of 4) walk the blocks the same way; they differ
// in their kernels and in the direction of the twiddle rotation.
template <bool Synthesis, idx Fixed>
void group_kernel(fp p0, fp p1, fp p2, fp p3, fp q0, fp q1, fp q2, fp q3, idx len,
                  const Twiddles& w) {
    if constexpr (Synthesis)
        synthesis_group<Fixed>(p0, p1, p2, p3, q0, q1, q2, q3, len, w);
    else
        analysis_group<Fixed>(p0, p1, p2, p3, q0, q1, q2, q3, len, w);
}

template <bool Synthesis>
void radix4_pass(float* b, idx len, idx nn) {
    if constexpr (Synthesis)
        synthesis_group0(b, b + len, b + 2 * len, b + 3 * len, len);
    else
        analysis_group0(b, b + len, b + 2 * len, b + 3 * len, len);
    if (nn <= 4) return;
    float* c = b + 4 * len;
    if constexpr (Synthesis)
        synthesis_group0_45(c, c + len, c + 2 * len, c + 3 * len, len);
    else
        analysis_group0_45(c, c + len, c + 2 * len, c + 3 * len, len);
    const PassTwiddles rot(nn, Synthesis ? -1.0 : 1.0);
    auto pass = [&](auto kernel) {
        for_each_group(nn, [&](idx th2, idx jr, idx ji) {
            Twiddles w = rot(th2);
            float* p = b + jr * 4 * len;
            float* q = b + ji * 4 * len;
            kernel(p, p + len, p + 2 * len, p + 3 * len, q, q + len, q + 2 * len, q + 3 * len, len, w);
        });
    };
    if (len == 1)
        pass([](auto... a) { group_kernel<Synthesis, 1>(a...); });
    else if (len == 2)
        pass([](auto... a) { group_kernel<Synthesis, 2>(a...); });
    else if (len == 4)
        pass([](auto... a) { group_kernel<Synthesis, 4>(a...); });
    else
        pass([](auto... a) { group_kernel<Synthesis, 0>(a...); });
}

// First reordering pass: exchanges single values. The published loop walks the 1-based even
// positions j = 4, 6, ... n with a second index k that runs down from 2 kl; what it does is
// reverse the order of the odd (0-based) values inside each octave kl+1 .. 2kl-1, kl = 4, 8,
// ... n/2. Written that way the loops carry no tests, and the exchanges are the same ones.
void reorder_values(float* b, idx n) {
    for (idx kl = 4; kl < n; kl *= 2) {
        for (idx lo = kl + 1, hi = 2 * kl - 1; lo < hi; lo += 2, hi -= 2) {
            float t = b[lo];
            b[lo] = b[hi];
            b[hi] = t;
        }
    }
}

// Reversal of 12-bit indices in one lookup: pair indices of transforms up to 8192 points.
constexpr int kPairTableBits = 12;
struct PairReversal {
    std::uint16_t r[1 << kPairTableBits];
    constexpr PairReversal() : r() {
        for (int v = 0; v < (1 << kPairTableBits); ++v) {
            int x = 0;
            for (int i = 0; i < kPairTableBits; ++i) x |= ((v >> i) & 1) << (kPairTableBits - 1 - i);
            r[v] = std::uint16_t(x);
        }
    }
};
constexpr PairReversal kPairReversal;

// Sign bit of the second float of a pair held as one 64-bit word.
constexpr std::uint64_t kSecondSign =
    std::endian::native == std::endian::little ? std::uint64_t{1} << 63 : std::uint64_t{1} << 31;

// Second reordering pass, exchanging the pairs (b[2i], b[2i+1]) and (b[2j], b[2j+1]) where j is
// i with its m-1 low bits reversed, fused with the sign flip of b[3], b[5], ... b[n-1] (the
// imaginary parts of pairs 1 and up). Pair 0 never moves and every other pair moves between
// positions 1 and up, so flipping on the way gives exactly what flipping before or after does.
//
// Only the pairs with i < j are visited, without a test per index: split i into its top half a,
// an optional middle bit and its bottom half c; then j = (reverse(c), middle, reverse(a)), and
// i < j exactly when a < reverse(c) (a == reverse(c) makes i a palindrome, j == i).
void reorder_pairs_and_negate(float* b, int m) {
    const int bits = m - 1;
    const int h = bits / 2;            // bits of each half
    const int mid = bits - 2 * h;      // 0 or 1 middle bit
    const int top = h + mid;           // position of the top half
    auto rev = [h](idx v) {
        return h <= kPairTableBits ? idx(kPairReversal.r[v] >> (kPairTableBits - h))
                                   : reverse_bits(v, h);
    };
    auto flip = [](float* pair) {
        std::uint64_t u;
        std::memcpy(&u, pair, sizeof u);
        u ^= kSecondSign;
        std::memcpy(pair, &u, sizeof u);
    };
    for (idx middle = 0; middle <= mid; ++middle) {
        for (idx c = 0; c < (idx{1} << h); ++c) {
            const idx rc = rev(c);
            const idx low_i = (middle << h) | c;
            const idx high_j = (rc << top) | (middle << h);
            for (idx a = 0; a < rc; ++a) {
                const idx i = (a << top) | low_i;
                const idx j = high_j | rev(a);
                // The pairs move as raw 8-byte words; the flip is the float sign bit, which is
                // what negating a float does.
                std::uint64_t u, v;
                std::memcpy(&u, b + 2 * i, sizeof u);
                std::memcpy(&v, b + 2 * j, sizeof v);
                u ^= kSecondSign;
                v ^= kSecondSign;
                std::memcpy(b + 2 * i, &v, sizeof v);
                std::memcpy(b + 2 * j, &u, sizeof u);
            }
            const idx p = (rc << top) | low_i;  // the palindrome of this c stays put
            if (p != 0) flip(b + 2 * p);
        }
    }
}

}  // namespace

void fast(float* b, int n) {
    int m = log2_of(n);
    if (m == 0) {
        std::fputs("fast: n is not a power of two\n", stderr);
        std::exit(1);
    }
    idx nn = 1;
    if (m % 2 == 1) {
        nn = 2;
        radix2(b, b + n / 2, n / 2);
    }
    for (int it = 0; it < m / 2; ++it) {
        nn *= 4;
        radix4_pass<false>(b, idx(n) / nn, nn);
    }
    reorder_values(b, n);
    // The imaginary parts are held with the opposite sign inside the passes; the flip comes
    // with the second reordering.
    reorder_pairs_and_negate(b, m);
}

void fsst(float* b, int n) {
    int m = log2_of(n);
    if (m == 0) {
        std::fputs("fsst: n is not a power of two", stderr);
        std::exit(1);
    }
    // n is a power of two, so 1/n is exact and b * (1/n) is the same correctly rounded number
    // as b / n, at a fraction of the cost of a division.
    const float inv_n = 1.0f / float(n);
    for (idx i = 0; i < n; ++i) b[i] = b[i] * inv_n;
    reorder_pairs_and_negate(b, m);
    reorder_values(b, n);
    idx nn = idx(4) * n;
    for (int it = 0; it < m / 2; ++it) {
        nn /= 4;
        radix4_pass<true>(b, idx(n) / nn, nn);
    }
    if (m % 2 == 1) radix2(b, b + n / 2, n / 2);
}
