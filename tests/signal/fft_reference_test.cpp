// The transform written the plain way, one statement of the published program after another:
// rotations computed per group, reordering by bit-reversal loops, the sign flip as its own pass.
// fast() and fsst() are tuned (rotation table, vector kernels, fused and reshaped reordering)
// under the rule that every output bit stays the same; this test holds them to that rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "signal/fft.h"

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace reference {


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

// bits-wide bit reversal of v.
idx reverse_bits(idx v, int bits) {
    idx r = 0;
    for (int i = 0; i < bits; ++i) {
        r = (r << 1) | (v & 1);
        v >>= 1;
    }
    return r;
}

// Radix-2 pass over the two halves of length len (the same for analysis and synthesis).
void radix2(float* b0, float* b1, idx len) {
    for (idx k = 0; k < len; ++k) {
        float t = b0[k] + b1[k];
        b1[k] = b0[k] - b1[k];
        b0[k] = t;
    }
}

struct Twiddles {
    float c1, s1, c2, s2, c3, s3;  // rotation by 1, 2 and 3 times the group angle
};

// cos and sin of arg, 2 arg and 3 arg, computed in double and rounded to single.
Twiddles twiddles(double arg, double sign) {
    double c1 = std::cos(arg);
    double s1 = sign * std::sin(arg);
    double c2 = c1 * c1 - s1 * s1;
    double s2 = c1 * s1 + c1 * s1;
    double c3 = c1 * c2 - s1 * s2;
    double s3 = c2 * s1 + s2 * c1;
    return {float(c1), float(s1), float(c2), float(s2), float(c3), float(s3)};
}

// Walks the butterfly groups of one radix-4 pass in the published order: group g has the
// twiddle angle 2 pi reverse(g) / nn and pairs block jr (real parts) with block ji (imaginary
// parts), each block 4 len floats long; group 0 covers blocks 0 and 1 and is handled apart.
template <typename Body>
void for_each_group(idx nn, Body body) {
    idx groups = nn / 8;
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

// One radix-4 analysis pass: nn blocks in all, quarter sequences of len floats.
void radix4_analysis(float* b, idx len, idx nn) {
    float* b0 = b;
    float* b1 = b + len;
    float* b2 = b + 2 * len;
    float* b3 = b + 3 * len;
    for (idx k = 0; k < len; ++k) {
        float t0 = b0[k] + b2[k];
        float t1 = b1[k] + b3[k];
        b2[k] = b0[k] - b2[k];
        b3[k] = b1[k] - b3[k];
        b0[k] = t0 + t1;
        b1[k] = t0 - t1;
    }
    if (nn <= 4) return;
    const float p7 = float(kSqrtHalf);
    for (idx k = 4 * len; k < 5 * len; ++k) {
        float pr = p7 * (b1[k] - b3[k]);
        float pi = p7 * (b1[k] + b3[k]);
        b3[k] = b2[k] + pi;
        b1[k] = pi - b2[k];
        b2[k] = b0[k] - pr;
        b0[k] = b0[k] + pr;
    }
    const double pi_over_nn = kPi / double(nn);
    for_each_group(nn, [&](idx th2, idx jr, idx ji) {
        Twiddles w = twiddles(double(th2) * pi_over_nn, 1.0);
        idx j0 = jr * 4 * len;
        idx k0 = ji * 4 * len;
        for (idx i = 0; i < len; ++i) {
            idx j = j0 + i, k = k0 + i;
            float r1 = b1[j] * w.c1 - b1[k] * w.s1;
            float r5 = b1[j] * w.s1 + b1[k] * w.c1;
            float t2 = b2[j] * w.c2 - b2[k] * w.s2;
            float t6 = b2[j] * w.s2 + b2[k] * w.c2;
            float t3 = b3[j] * w.c3 - b3[k] * w.s3;
            float t7 = b3[j] * w.s3 + b3[k] * w.c3;
            float t0 = b0[j] + t2;
            float t4 = b0[k] + t6;
            t2 = b0[j] - t2;
            t6 = b0[k] - t6;
            float t1 = r1 + t3;
            float t5 = r5 + t7;
            t3 = r1 - t3;
            t7 = r5 - t7;
            b0[j] = t0 + t1;
            b3[k] = t4 + t5;
            b2[k] = t0 - t1;
            b1[j] = t5 - t4;
            b2[j] = t2 - t7;
            b1[k] = t6 + t3;
            b0[k] = t2 + t7;
            b3[j] = t3 - t6;
        }
    });
}

// One radix-4 synthesis pass, the inverse of radix4_analysis up to a factor of 4.
void radix4_synthesis(float* b, idx len, idx nn) {
    float* b0 = b;
    float* b1 = b + len;
    float* b2 = b + 2 * len;
    float* b3 = b + 3 * len;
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
    if (nn <= 4) return;
    const float p7two = float(kSqrtTwo);
    for (idx k = 4 * len; k < 5 * len; ++k) {
        float t2 = b0[k] - b2[k];
        float t3 = b1[k] + b3[k];
        b0[k] = (b0[k] + b2[k]) * 2.0f;
        b2[k] = (b3[k] - b1[k]) * 2.0f;
        b1[k] = (t2 + t3) * p7two;
        b3[k] = (t3 - t2) * p7two;
    }
    const double pi_over_nn = kPi / double(nn);
    for_each_group(nn, [&](idx th2, idx jr, idx ji) {
        Twiddles w = twiddles(double(th2) * pi_over_nn, -1.0);
        idx j0 = jr * 4 * len;
        idx k0 = ji * 4 * len;
        for (idx i = 0; i < len; ++i) {
            idx j = j0 + i, k = k0 + i;
            float t0 = b0[j] + b2[k];
            float t1 = b3[k] - b1[j];
            float t2 = b0[j] - b2[k];
            float t3 = b3[k] + b1[j];
            float t4 = b2[j] + b0[k];
            float t5 = b1[k] - b3[j];
            float t6 = b1[k] + b3[j];
            float t7 = b0[k] - b2[j];
            b0[j] = t0 + t4;
            b0[k] = t1 + t5;
            b1[j] = (t2 + t6) * w.c1 - (t3 + t7) * w.s1;
            b1[k] = (t2 + t6) * w.s1 + (t3 + t7) * w.c1;
            b2[j] = (t0 - t4) * w.c2 - (t1 - t5) * w.s2;
            b2[k] = (t0 - t4) * w.s2 + (t1 - t5) * w.c2;
            b3[j] = (t2 - t6) * w.c3 - (t3 - t7) * w.s3;
            b3[k] = (t2 - t6) * w.s3 + (t3 - t7) * w.c3;
        }
    });
}

// First reordering pass: exchanges single values (1-based positions j and k of the textbook
// formulation, kept here so the sequence of exchanges is easy to check against it).
void reorder_values(float* b, idx n) {
    idx k = 4, kl = 2;
    for (idx j = 4; j <= n; j += 2) {
        if (k > j) {
            float t = b[j - 1];
            b[j - 1] = b[k - 1];
            b[k - 1] = t;
        }
        k -= 2;
        if (k <= kl) {
            k = 2 * j;
            kl = j;
        }
    }
}

// Second reordering pass: exchanges the pairs (b[2i], b[2i+1]) and (b[2j], b[2j+1]) where j is
// i with its m-1 low bits reversed.
void reorder_pairs(float* b, idx n, int m) {
    idx pairs = n / 2;
    for (idx i = 0; i < pairs; ++i) {
        idx j = reverse_bits(i, m - 1);
        if (i < j) {
            float t = b[2 * i];
            b[2 * i] = b[2 * j];
            b[2 * j] = t;
            t = b[2 * i + 1];
            b[2 * i + 1] = b[2 * j + 1];
            b[2 * j + 1] = t;
        }
    }
}

// The transform keeps imaginary parts with the opposite sign internally.
void negate_imaginary(float* b, idx n) {
    for (idx i = 3; i < n; i += 2) b[i] = -b[i];
}

void fast_reference(float* b, int n) {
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
        radix4_analysis(b, idx(n) / nn, nn);
    }
    reorder_values(b, n);
    reorder_pairs(b, n, m);
    negate_imaginary(b, n);
}

void fsst_reference(float* b, int n) {
    int m = log2_of(n);
    if (m == 0) {
        std::fputs("fsst: n is not a power of two", stderr);
        std::exit(1);
    }
    const float fn = float(n);
    for (idx i = 0; i < n; ++i) b[i] = b[i] / fn;
    negate_imaginary(b, n);
    reorder_pairs(b, n, m);
    reorder_values(b, n);
    idx nn = idx(4) * n;
    for (int it = 0; it < m / 2; ++it) {
        nn /= 4;
        radix4_synthesis(b, idx(n) / nn, nn);
    }
    if (m % 2 == 1) radix2(b, b + n / 2, n / 2);
}
}  // namespace reference

namespace {

struct InputKind {
    const char* name;
    float scale;  // of normal random values
};

// Every size from 2 to 2^17 (past the precomputed rotations), values from subnormal to huge.
TEST(FftReference, BitIdenticalToThePlainTransform) {
    const InputKind kinds[] = {{"unit", 1.0f}, {"subnormal", 1e-40f}, {"tiny", 1e-30f},
                               {"large", 1e4f}, {"huge", 1e30f}};
    std::mt19937 rng(42);
    std::normal_distribution<float> g(0.0f, 1.0f);
    for (int m = 1; m <= 17; ++m) {
        const int n = 1 << m;
        for (const InputKind& k : kinds) {
            if (m > 14 && k.scale != 1.0f) continue;  // the long sizes once is enough
            std::vector<float> x(n);
            for (float& v : x) v = g(rng) * k.scale;
            x[n - 1] = -0.0f;
            std::vector<float> a = x, b = x;
            fast(a.data(), n);
            reference::fast_reference(b.data(), n);
            ASSERT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * n), 0)
                << "fast n = " << n << " " << k.name;
            fsst(a.data(), n);
            reference::fsst_reference(b.data(), n);
            ASSERT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * n), 0)
                << "fsst n = " << n << " " << k.name;
            // The inverse on its own input too (not only on the forward's output).
            a = x;
            b = x;
            fsst(a.data(), n);
            reference::fsst_reference(b.data(), n);
            ASSERT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * n), 0)
                << "fsst alone n = " << n << " " << k.name;
        }
    }
}

}  // namespace
