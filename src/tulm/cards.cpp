// tulm/cards.cpp -- card types: the built-in table of sound-card models and the tulm.cfg reader.
// The table is module-global (g_cards) and lives for the whole process.
#include "tulm/cards.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/line_reader.h"
#include "config/regular_file.h"

static_assert(sizeof(io_card) == 192, "io_card keeps its 192-byte layout");

namespace {

struct BuiltinCard {
    const char* name;
    int32_t bits, left, nbps, ncad, ncda, gdsr;
    double ad_vfs0;                  // V, channel 0; the other channels are filled by the tidy step
    double da_vfs0;                  // V
};

// The models the library knows without any configuration. The negative input full scale of
// "Gina3G" is deliberate: that card inverts its inputs.
const BuiltinCard k_builtin[] = {
    {"Default",            16, 0, 2, 2, 2, 0, 2.66,   2.56},
    {"M-Audio Delta",      24, 8, 4, 2, 2, 0, 1.826,  1.767},
    {"CardDeluxe Analog",  24, 8, 4, 2, 2, 0, 10.2,   4.875},
    {"Indigo io",          24, 8, 4, 2, 2, 0, 2.357,  2.19},
    {"Gina24",             24, 8, 4, 2, 8, 0, 10.37,  10.25},
    {"Gina3G",             24, 8, 4, 2, 6, 0, -8.183, 7.849},
    {"Layla3G",            24, 8, 4, 8, 8, 0, 4.292,  7.995},
    {"LynxTWO-B",          24, 8, 4, 2, 6, 0, 11.06,  11.009},
    {"MOTU UltraLite mk3", 24, 8, 4, 6, 8, 0, 10.0,   10.0},
    {"Analog 1 (1) ASIO",  24, 8, 4, 2, 2, 0, 12.734, 4.454},
    {"Babyface",           24, 8, 4, 2, 2, 0, 12.734, 4.454},
};
static_assert(sizeof k_builtin / sizeof k_builtin[0] == 11, "eleven built-in card types");

const char k_default_path[] = "/etc/tulm/tulm.cfg";
enum {
    LINE_CHARS = 79,                 // characters of a configuration line that are looked at
    PATH_CHARS = 255,                // characters of the path taken from the environment
};

// What the file may set (docs/sound-cards.md). Zero is always allowed: it is what a field left
// out holds.
enum : long {
    BITS_MAX = 32,                   // valid bits per sample
    LEFT_MAX = 31,                   // left shift of a sample in its container
    NBPS_MAX = 8,                    // bytes per sample
    CHANNELS_MAX = 32,               // input or output channels (the device masks have 32 bits)
    MV_LIMIT = 100000,               // full scale, mV either sign (100 V)
};

struct Cards {
    io_card table[IO_CARD_PLACES];
};
Cards g_cards;

// Copy at most size-1 characters and terminate.
void copy_cut(char* dst, size_t size, const char* src) {
    size_t i = 0;
    for (; i + 1 < size && src[i] != '\0'; ++i) dst[i] = src[i];
    dst[i] = '\0';
}

void set_builtin() {
    std::memset(g_cards.table, 0, sizeof g_cards.table);
    int i = 0;
    for (const BuiltinCard& b : k_builtin) {
        io_card& c = g_cards.table[i++];
        copy_cut(c.Name, sizeof c.Name, b.name);
        c.bits = b.bits;
        c.left = b.left;
        c.nbps = b.nbps;
        c.ncad = b.ncad;
        c.ncda = b.ncda;
        c.gdsr = b.gdsr;
        c.ad_vfs[0] = b.ad_vfs0;
        c.da_vfs[0] = b.da_vfs0;
    }
}

// Case-insensitive "does text begin with key" over the key's length.
bool starts_with_nocase(const char* text, const char* key) {
    for (; *key; ++key, ++text) {
        if (*text == '\0') return false;
        if (std::tolower(static_cast<unsigned char>(*text)) !=
            std::tolower(static_cast<unsigned char>(*key)))
            return false;
    }
    return true;
}

// The value of a key line starts one character after the key (the "=" is not examined); a line
// that ends before that has an empty value.
const char* value_at(const char* line, size_t pos) {
    return std::strlen(line) >= pos ? line + pos : "";
}

// Hexadecimal as tulm.cfg writes it: blanks first, then every hex digit counts and every other
// character (an "x", say) is ignored, so "0x1FFFF" and "1FFFF" give the same mask. A mask of more
// than 32 bits does not fit the field: false then (*mask untouched).
bool parse_gdsr(const char* s, int32_t* mask) {
    while (*s && static_cast<unsigned char>(*s) <= 32) ++s;
    uint64_t v = 0;
    for (; *s; ++s) {
        const char c = *s;
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) continue;
        v = v * 16 + static_cast<uint64_t>(digit);
        if (v > UINT32_MAX) return false;
    }
    *mask = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

// The decimal integer at the start of s (blanks, sign and digits as usual; what follows the
// digits is ignored). Returns false, with *end at s, when s holds no number; a number that does
// not fit a long is returned as LONG_MIN or LONG_MAX, which every range below refuses.
bool parse_long(const char* s, long* value, const char** end) {
    char* stop = nullptr;
    errno = 0;
    *value = std::strtol(s, &stop, 10);
    *end = stop;
    if (stop == s) return false;
    if (errno == ERANGE) *value = *value < 0 ? LONG_MIN : LONG_MAX;
    return true;
}

// A whole-number key: no number gives 0 (as a field left out); a number outside lo..hi is not
// taken (the field keeps 0) and the operator is told, since the card would otherwise be run with
// a value nobody wrote.
int32_t parse_field(const char* value, long lo, long hi, const char* path, int line_no,
                    const char* line) {
    long v = 0;
    const char* end;
    if (!parse_long(value, &v, &end)) return 0;
    if (v < lo || v > hi) {
        std::fprintf(stderr, "%s: line %d: \"%s\": value out of range (%ld to %ld); not used\n",
                     path, line_no, line, lo, hi);
        return 0;
    }
    return static_cast<int32_t>(v);
}

// Up to 8 millivolt values; channels after the last value repeat it. A list with a value beyond
// +-MV_LIMIT is not taken at all. Returns false then.
bool parse_mv(const char* s, double* vfs) {
    double got[IO_NVFS];
    int n = 0;
    while (n < IO_NVFS) {
        while (*s == ' ' || *s == '\t') ++s;
        long mv = 0;
        const char* end;
        if (!parse_long(s, &mv, &end)) break;
        if (mv < -MV_LIMIT || mv > MV_LIMIT) return false;
        got[n++] = static_cast<double>(mv) * 0.001;
        s = end;
    }
    if (n == 0) return true;
    for (int j = 0; j < IO_NVFS; ++j) vfs[j] = got[j < n ? j : n - 1];
    return true;
}

void fill_vfs(double* vfs, int32_t count) {
    if (vfs[0] == 0.0) return;
    const int n = count < IO_NVFS ? count : IO_NVFS;
    for (int j = 1; j < n; ++j)
        if (vfs[j] == 0.0) vfs[j] = vfs[0];
}

}  // namespace

io_card* cards_table() { return g_cards.table; }

void cards_reset_for_test() { set_builtin(); }

const char* cards_config_path(char* buf, int len) {
    if (len <= 0) return buf;
    const char* env = std::getenv("TULM.CFG");
    if (env == nullptr || *env == '\0') env = std::getenv("TULM_CFG");
    if (env == nullptr || *env == '\0') env = k_default_path;
    const int n = len - 1 < PATH_CHARS ? len - 1 : PATH_CHARS;
    copy_cut(buf, static_cast<size_t>(n) + 1, env);
    return buf;
}

int cards_read_file(const char* path) {
    FILE* f = open_text_file(path);
    if (f == nullptr) {
        // A missing file is the normal case; anything else under the name is worth a word.
        if (errno != ENOENT)
            std::fprintf(stderr, "tulm: card configuration file %s: %s; the built-in card table is used\n",
                         path, text_file_error_text(errno));
        return -1;
    }
    io_card work{};
    int place = -1;
    int line_no = 0;
    // A line counts by its first LINE_CHARS characters, however long it is.
    char line[LINE_CHARS + 1];
    // Tells the operator that a line's value was not taken.
    auto refuse = [&](const char* why) {
        std::fprintf(stderr, "%s: line %d: \"%s\": %s; not used\n", path, line_no, line, why);
    };
    while (read_text_line(f, line, sizeof line)) {
        ++line_no;
        size_t len = std::strlen(line);
        while (len > 0 && static_cast<unsigned char>(line[len - 1]) <= 32) line[--len] = '\0';

        if (starts_with_nocase(line, "[CardType")) {
            // Only places of the table are read into it; a number that is missing, beyond the
            // table or too large for any integer must not land on some place by wrapping.
            long n = -1;
            const char* end;
            if (!parse_long(value_at(line, 9), &n, &end) || n < 0 || n >= IO_CARD_PLACES) {
                refuse("no card type place 0 to 19");
                n = -1;
            }
            place = static_cast<int>(n);
            work = io_card{};        // the previous section is NOT stored by a new header
        } else if (starts_with_nocase(line, "Name")) {
            std::memset(work.Name, 0, sizeof work.Name);
            copy_cut(work.Name, sizeof work.Name, value_at(line, 5));
        } else if (starts_with_nocase(line, "bits")) {
            work.bits = parse_field(value_at(line, 5), 0, BITS_MAX, path, line_no, line);
        } else if (starts_with_nocase(line, "left")) {
            work.left = parse_field(value_at(line, 5), 0, LEFT_MAX, path, line_no, line);
        } else if (starts_with_nocase(line, "nbps")) {
            work.nbps = parse_field(value_at(line, 5), 0, NBPS_MAX, path, line_no, line);
        } else if (starts_with_nocase(line, "ncad")) {
            work.ncad = parse_field(value_at(line, 5), 0, CHANNELS_MAX, path, line_no, line);
        } else if (starts_with_nocase(line, "ncda")) {
            work.ncda = parse_field(value_at(line, 5), 0, CHANNELS_MAX, path, line_no, line);
        } else if (starts_with_nocase(line, "gdsr")) {
            if (!parse_gdsr(value_at(line, 5), &work.gdsr)) refuse("mask wider than 32 bits");
        } else if (starts_with_nocase(line, "ad_mv_fs")) {
            if (!parse_mv(value_at(line, 9), work.ad_vfs))
                refuse("full scale beyond 100000 mV");
        } else if (starts_with_nocase(line, "da_mv_fs")) {
            if (!parse_mv(value_at(line, 9), work.da_vfs))
                refuse("full scale beyond 100000 mV");
        } else {
            // Any other line (an empty one by convention) closes the section and stores it.
            if (place >= 0 && place < IO_CARD_PLACES) g_cards.table[place] = work;
            place = -1;
        }
    }
    std::fclose(f);
    return 0;
}

void cards_load() {
    set_builtin();
    // No registry on this platform: the presence key is never found, so the file is read.
    char path[PATH_CHARS + 1];
    cards_config_path(path, sizeof path);
    cards_read_file(path);
}

int cards_tidy() {
    int length = IO_CARD_PLACES;
    for (int i = 0; i < IO_CARD_PLACES; ++i) {
        if (g_cards.table[i].Name[0] == '\0') {
            length = i;
            break;
        }
    }
    for (io_card& c : g_cards.table) {
        fill_vfs(c.ad_vfs, c.ncad);
        fill_vfs(c.da_vfs, c.ncda);
    }
    return length;
}

int cards_match(const char* device_name) {
    const int length = cards_tidy();
    if (device_name == nullptr) return 0;
    for (int i = 0; i < length; ++i) {
        const io_card& c = g_cards.table[i];
        if (c.Name[0] != '\0' && starts_with_nocase(device_name, c.Name)) return i;
    }
    return 0;
}
