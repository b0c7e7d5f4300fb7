// tulm/cards.cpp -- card types: the built-in table of sound-card models and the tulm.cfg reader.
// The table is module-global (g_cards) and lives for the whole process.
#include "tulm/cards.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
// character (an "x", say) is ignored, so "0x1FFFF" and "1FFFF" give the same mask.
int32_t parse_gdsr(const char* s) {
    while (*s && static_cast<unsigned char>(*s) <= 32) ++s;
    uint32_t v = 0;
    for (; *s; ++s) {
        const char c = *s;
        if (c >= '0' && c <= '9') v = v * 16 + static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v = v * 16 + static_cast<uint32_t>(c - 'A' + 10);
    }
    return static_cast<int32_t>(v);
}

// Up to 8 millivolt values; channels after the last value repeat it.
void parse_mv(const char* s, double* vfs) {
    int n = 0;
    double last = 0.0;
    while (n < IO_NVFS) {
        while (*s == ' ' || *s == '\t') ++s;
        char* end = nullptr;
        const long mv = std::strtol(s, &end, 10);
        if (end == s) break;
        last = static_cast<double>(mv) * 0.001;
        vfs[n++] = last;
        s = end;
    }
    if (n == 0) return;
    for (int j = n; j < IO_NVFS; ++j) vfs[j] = last;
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
    FILE* f = open_regular(path, "r");
    if (f == nullptr) {
        // A missing file is the normal case; anything else under the name is worth a word.
        if (errno != ENOENT)
            std::fprintf(stderr, "tulm: card configuration file %s: %s; the built-in card table is used\n",
                         path, file_error_text(errno));
        return -1;
    }
    io_card work{};
    int place = -1;
    char raw[1024];
    bool continuation = false;       // the rest of a line longer than the read buffer
    while (std::fgets(raw, sizeof raw, f) != nullptr) {
        const size_t got = std::strlen(raw);
        const bool whole = got > 0 && raw[got - 1] == '\n';
        const bool skip = continuation;
        continuation = !whole && !std::feof(f);
        if (skip) continue;          // a very long line counts once, by its first characters
        char line[LINE_CHARS + 1];
        copy_cut(line, sizeof line, raw);
        size_t len = std::strlen(line);
        while (len > 0 && static_cast<unsigned char>(line[len - 1]) <= 32) line[--len] = '\0';

        if (starts_with_nocase(line, "[CardType")) {
            place = std::atoi(value_at(line, 9));
            work = io_card{};        // the previous section is NOT stored by a new header
        } else if (starts_with_nocase(line, "Name")) {
            std::memset(work.Name, 0, sizeof work.Name);
            copy_cut(work.Name, sizeof work.Name, value_at(line, 5));
        } else if (starts_with_nocase(line, "bits")) {
            work.bits = std::atoi(value_at(line, 5));
        } else if (starts_with_nocase(line, "left")) {
            work.left = std::atoi(value_at(line, 5));
        } else if (starts_with_nocase(line, "nbps")) {
            work.nbps = std::atoi(value_at(line, 5));
        } else if (starts_with_nocase(line, "ncad")) {
            work.ncad = std::atoi(value_at(line, 5));
        } else if (starts_with_nocase(line, "ncda")) {
            work.ncda = std::atoi(value_at(line, 5));
        } else if (starts_with_nocase(line, "gdsr")) {
            work.gdsr = parse_gdsr(value_at(line, 5));
        } else if (starts_with_nocase(line, "ad_mv_fs")) {
            parse_mv(value_at(line, 9), work.ad_vfs);
        } else if (starts_with_nocase(line, "da_mv_fs")) {
            parse_mv(value_at(line, 9), work.da_vfs);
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
