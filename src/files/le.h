// files/le.h -- little-endian field access for the program's binary files (token files, BIN and
// CAL files, sweep and stimulus files). Every function works on a caller-owned byte buffer; the
// caller checks that offset + field size lies inside it. No state, no allocation.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Our files are little-endian whatever the host is, so every multi-byte field goes through these
// byte-wise helpers instead of memcpy'ing host integers or whole structs.
inline void le_put16(uint8_t* p, int16_t v) {
    uint16_t u = static_cast<uint16_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
}

inline void le_put32(uint8_t* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

inline void le_putf(uint8_t* p, float v) { le_put32(p, std::bit_cast<int32_t>(v)); }

inline int16_t le_get16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline int32_t le_get32(const uint8_t* p) {
    uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(u);
}

inline float le_getf(const uint8_t* p) { return std::bit_cast<float>(le_get32(p)); }

// Texts in our files are fixed-size byte arrays padded with NULs; a text that fills its field
// has no terminator. le_put_text copies at most `field` bytes of `src` and pads with NULs.
inline void le_put_text(uint8_t* p, size_t field, const char* src) {
    size_t n = src ? strnlen(src, field) : 0;
    if (n) std::memcpy(p, src, n);
    std::memset(p + n, 0, field - n);
}

// Copies a `field`-byte text into `dst`, which holds `cap` bytes, always terminating it: a text
// longer than cap - 1 is cut there (cap >= field + 1 keeps every byte).
inline void le_get_text(const uint8_t* p, size_t field, char* dst, size_t cap) {
    if (cap == 0) return;
    size_t n = strnlen(reinterpret_cast<const char*>(p), field);
    if (n > cap - 1) n = cap - 1;
    std::memcpy(dst, p, n);
    std::memset(dst + n, 0, cap - n);
}
