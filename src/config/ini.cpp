// config/ini.cpp -- finding and reading the INI file into the settings store.
#include "config/ini.h"
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include "config/line_reader.h"
#include "config/paths.h"
#include "config/regular_file.h"

namespace {

// How a key's value text becomes a setting.
enum class IniKind : uint8_t {
    Float,       // float field, x rounded to single precision
    Int16,       // int16_t field, x truncated toward zero
    Int32,       // int32_t field, x truncated toward zero
    Text,        // char array, the value token as it is
    Label,       // char array, the rest of the line (blanks kept)
    Words,       // MenuChoice, the token compared with the choice texts (case-insensitive)
    Phrase,      // MenuChoice, the rest of the line compared with the choice texts, ignoring
                 // case and blanks, "colour" read as "color" (choices of several words)
    Letters,     // MenuChoice, the token's first character looked up in `letters`
    Index,       // MenuChoice, the truncated x used as the index
    Percent,     // float field, x / 100 (percent in the file, fraction in the program)
    Flag,        // int field, 1 when x > 0, else 0
    WtAv,        // MenuChoice, the weighting rule (character tests, see set_wt_av)
    DspSign,     // int field, the input polarity sign
    MpChannel,   // int field, 0 for "A", 1 for "B"
    EpChannel,   // int field, channel mask from the letters "A" and "B"
    Ignored,     // recognised, no effect
};

// Which values a key accepts; others leave the setting unchanged. Integer settings are tested
// after truncation, float settings after rounding to single precision (what is actually stored).
enum class IniRule : uint8_t {
    Any,
    Positive,        // v > 0
    NonNegative,     // v >= 0
    AtLeast,         // v >= lo
    Between,         // lo <= v <= hi
    Open,            // lo < v < hi
    NonEmpty,        // text: a token must be present
    MaxChars,        // text: at most hi characters; a longer name is refused with a message
    PowerOfTwo,      // lo <= v <= hi and a power of two (the FFT and the filters need one);
                     // another value is refused with a message
};

struct IniKey {
    const char* name;                // the key as written in the file; matched case-insensitively
    IniKind kind;
    size_t offset = 0;               // of the field in Settings
    size_t size = 0;                 // bytes of the field
    IniRule rule = IniRule::Any;
    double lo = 0;                   // bounds for AtLeast / Between / Open
    double hi = 0;                   // also: Words considers only the first hi choices when > 0
    const char* letters = nullptr;   // Letters: the first letter of each choice, in index order
    bool fold = false;               // Letters: compare case-insensitively
};

struct IniSection {
    const char* name;        // with its brackets
    const IniKey* keys;      // key table, or null when a handler reads the section
    int nkeys;
    IniHandler handler;      // null for key-table sections
};

#define FIELD(m) offsetof(Settings, m), sizeof(Settings::m)

constexpr IniKey kSystemKeys[] = {
    {"MP_sensitivity",  IniKind::Float, FIELD(MP_sensitivity), IniRule::Positive},
    {"AD_sensitivity",  IniKind::Float, FIELD(AD_sensitivity), IniRule::Positive},
    {"DA1_sensitivity", IniKind::Float, FIELD(DA1_sensitivity), IniRule::Positive},
    {"DA2_sensitivity", IniKind::Float, FIELD(DA2_sensitivity), IniRule::Positive},
    {"LS1_sensitivity", IniKind::Float, FIELD(LS1_sensitivity), IniRule::Positive},
    {"LS2_sensitivity", IniKind::Float, FIELD(LS2_sensitivity), IniRule::Positive},
    {"Refresh",         IniKind::Float, FIELD(Refresh), IniRule::Open, 0, 600},
    {"GREG",            IniKind::Ignored},
    {"AD_type",         IniKind::Ignored},
    {"DSP_code",        IniKind::Text, FIELD(DSP_code), IniRule::Any},
    {"DSP",             IniKind::DspSign, FIELD(DSP), IniRule::Any},
    {"MP_channel",      IniKind::MpChannel, FIELD(MP_channel), IniRule::Any},
    {"EP_channel",      IniKind::EpChannel, FIELD(EP_channel), IniRule::Any},
    {"EP_start",        IniKind::Float, FIELD(EP_start), IniRule::Any},
};

constexpr IniKey kPrinterKeys[] = {
    {"Port",   IniKind::Text, FIELD(Port), IniRule::NonEmpty},
    // Every type the Printer dialog offers: "PostScript", "PCL", "Color PostScript", "PNG".
    {"Type",   IniKind::Phrase, FIELD(Type), IniRule::Any},
    {"Orient", IniKind::Words, FIELD(Orient), IniRule::Any},
    {"Label",  IniKind::Label, FIELD(Label), IniRule::Any},
};

constexpr IniKey kAbrKeys[] = {
    {"rate",          IniKind::Int32, FIELD(rate), IniRule::AtLeast, 100},
    {"sweeps",        IniKind::Int16, FIELD(sweeps), IniRule::AtLeast, 1},
    {"sets",          IniKind::Int16, FIELD(sets), IniRule::AtLeast, 1},
    // The working buffers hold sweeps of at most 8192 points; a longer one would overrun them.
    {"size",          IniKind::Int16, FIELD(size), IniRule::PowerOfTwo, 1, 8192},
    // The stimulus label holds STIMULUS_LABEL_CHARS characters: a longer name would be cut to the
    // name of some other file.
    {"stimulus",      IniKind::Text, FIELD(stimulus), IniRule::MaxChars, 0, STIMULUS_LABEL_CHARS},
    {"limit",         IniKind::Float, FIELD(limit), IniRule::Positive},
    {"Time1",         IniKind::Float, FIELD(Time1), IniRule::Positive},
    {"Time2",         IniKind::Float, FIELD(Time2), IniRule::Positive},
    {"Target",        IniKind::Float, FIELD(Target), IniRule::Any},
    {"FFTkHz",        IniKind::Int16, FIELD(FFTkHz), IniRule::AtLeast, 1},
    {"FFTdB",         IniKind::Int16, FIELD(FFTdB), IniRule::AtLeast, 1},
    {"Tolerance",     IniKind::Float, FIELD(Tolerance), IniRule::Positive},
    {"chk_swps",      IniKind::Int16, FIELD(chk_swps), IniRule::AtLeast, 1},
    {"chk_atten",     IniKind::Float, FIELD(chk_atten), IniRule::NonNegative},
    {"F1",            IniKind::Float, FIELD(F1), IniRule::Any},
    {"F2",            IniKind::Float, FIELD(F2), IniRule::Any},
    {"MAX_level",     IniKind::Float, FIELD(MAX_level), IniRule::Positive},
    {"Xrange",        IniKind::Float, FIELD(Xrange), IniRule::Positive},
    {"Yrange",        IniKind::Float, FIELD(Yrange), IniRule::Positive},
    {"Wt_Av",         IniKind::WtAv, FIELD(Wt_Av), IniRule::Any},
    {"Reject_Mode",   IniKind::Letters, FIELD(Reject_Mode), IniRule::Any, 0, 0, "NMR", false},
    {"Min_Sets",      IniKind::Int32, FIELD(Min_Sets), IniRule::AtLeast, 1},
    {"VR1",           IniKind::Float, FIELD(VR1), IniRule::Positive},
    {"VR2",           IniKind::Float, FIELD(VR2), IniRule::Positive},
    {"repr1",         IniKind::Percent, FIELD(repr1), IniRule::Positive},
    {"repr2",         IniKind::Percent, FIELD(repr2), IniRule::Positive},
    {"Tone_Freq",     IniKind::Float, FIELD(Tone_Freq), IniRule::Positive},
    {"Tone_Level",    IniKind::Float, FIELD(Tone_Level), IniRule::Any},
    {"Run_mode",      IniKind::Index, FIELD(Run_mode), IniRule::Between, 0, 2},
    {"Record_File",   IniKind::Text, FIELD(Record_File), IniRule::Any},
    {"AQM",           IniKind::Words, FIELD(AQM), IniRule::Any},
    {"PQM",           IniKind::Words, FIELD(PQM), IniRule::Any},
    // The choice texts are "none" and "zero-phase", so the letter is taken in either case.
    {"Filter",        IniKind::Letters, FIELD(Filter), IniRule::Any, 0, 0, "NZ", true},
    {"Nmp",           IniKind::Int32, FIELD(Nmp), IniRule::Between, 1, 31},
    {"NHL_level",     IniKind::Float, FIELD(NHL_level), IniRule::Positive},
    {"EPA_HPF",       IniKind::Words, FIELD(EPA_HPF), IniRule::Any},
    {"EPA_LPF",       IniKind::Words, FIELD(EPA_LPF), IniRule::Any},
    {"EPA_AGN",       IniKind::Words, FIELD(EPA_AGN), IniRule::Any},
    {"EPA_PGN",       IniKind::Words, FIELD(EPA_PGN), IniRule::Any},
    {"EPA_ACC",       IniKind::Words, FIELD(EPA_ACC), IniRule::Any},
    {"EPA_NTF",       IniKind::Words, FIELD(EPA_NTF), IniRule::Any},
    {"PQM_Stop",      IniKind::Index, FIELD(PQM_Stop), IniRule::Between, 0, 4},
    {"OK_Stop",       IniKind::Index, FIELD(OK_Stop), IniRule::Between, 0, 1},
    // What the Display Options dialog calls "Show Quality Measure": a lab that judges its tests
    // by the quality figures wants them on screen from the start.
    {"Show_Quality",  IniKind::Words, FIELD(show_quality_measure), IniRule::Any},
    {"Make_Template", IniKind::Flag, FIELD(Make_Template), IniRule::Any},
    {"List",          IniKind::Text, FIELD(List), IniRule::Any},
    {"cal_atten",     IniKind::Float, FIELD(cal_atten), IniRule::NonNegative},
    {"polarity",      IniKind::Letters, FIELD(polarity), IniRule::Any, 0, 0, "NR", true},
    {"cal_type",      IniKind::Int32, FIELD(cal_type), IniRule::NonNegative},
    {"cal_swps",      IniKind::Int16, FIELD(cal_swps), IniRule::AtLeast, 1},
    {"chk_size",      IniKind::Int16, FIELD(chk_size), IniRule::Between, 1, 8192},
    {"check_signal",  IniKind::Int32, FIELD(check_signal), IniRule::Any},
    {"EPA_FLAG",      IniKind::Int32, FIELD(EPA_FLAG), IniRule::Any},
};

constexpr IniKey kToneKeys[] = {
    {"rate",      IniKind::Int32, FIELD(tone_rate), IniRule::Positive},
    // The Tone test itself limits its buffer to 8192 points.
    {"size",      IniKind::Int16, FIELD(tone_size), IniRule::Positive},
    {"frequency", IniKind::Float, FIELD(Tone_Freq), IniRule::Positive},
    {"level",     IniKind::Float, FIELD(Tone_Level), IniRule::Positive},
    {"duration",  IniKind::Float, FIELD(tone_duration), IniRule::Positive},
    {"ramp",      IniKind::Ignored},
};

#undef FIELD

// Catches a table row whose kind does not match the type of the field it names.
constexpr bool keys_fit(const IniKey* keys, int n) {
    for (int i = 0; i < n; i++) {
        const IniKey& k = keys[i];
        size_t want = 0;
        switch (k.kind) {
            case IniKind::Float: case IniKind::Percent: want = sizeof(float); break;
            case IniKind::Int16: want = sizeof(int16_t); break;
            case IniKind::Int32: want = sizeof(int32_t); break;
            case IniKind::Flag: case IniKind::DspSign:
            case IniKind::MpChannel: case IniKind::EpChannel: want = sizeof(int); break;
            case IniKind::Words: case IniKind::Phrase: case IniKind::Letters:
            case IniKind::Index: case IniKind::WtAv: want = sizeof(MenuChoice); break;
            case IniKind::Text: case IniKind::Label: if (k.size < 2) return false; continue;
            case IniKind::Ignored: continue;
        }
        if (k.size != want) return false;
    }
    return true;
}
#define KEYS(t) t, static_cast<int>(sizeof t / sizeof t[0])
static_assert(keys_fit(KEYS(kSystemKeys)));
static_assert(keys_fit(KEYS(kPrinterKeys)));
static_assert(keys_fit(KEYS(kAbrKeys)));
static_assert(keys_fit(KEYS(kToneKeys)));

const IniSection kSections[] = {
    {"[SYSTEM]", KEYS(kSystemKeys), nullptr},
    {"[PRINTER]", KEYS(kPrinterKeys), nullptr},
    {"[ABR]", KEYS(kAbrKeys), nullptr},
    {"[TONE]", KEYS(kToneKeys), nullptr},
};
#undef KEYS
constexpr int kFixedSections = 4;
static_assert(sizeof kSections / sizeof kSections[0] == kFixedSections);

constexpr int kMaxAddedSections = 4;
struct IniState {
    IniSection added[kMaxAddedSections];     // sections registered by other modules
    int nadded;
};
IniState g_ini{};

const IniSection* section_at(int number) {
    if (number >= 1 && number <= kFixedSections) return &kSections[number - 1];
    int i = number - kFixedSections - 1;
    if (i >= 0 && i < g_ini.nadded) return &g_ini.added[i];
    return nullptr;
}

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=' || c == ':';
}

bool file_present(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

// dir + '/' (unless dir is empty or already ends in a separator) + name, when it fits.
bool join_path(char* out, size_t cap, const char* dir, size_t dirlen, const char* name) {
    bool slash = dirlen > 0 && dir[dirlen - 1] != '/' && dir[dirlen - 1] != '\\';
    size_t need = dirlen + (slash ? 1 : 0) + std::strlen(name) + 1;
    if (need > cap) return false;
    std::memcpy(out, dir, dirlen);
    size_t at = dirlen;
    if (slash) out[at++] = '/';
    std::strcpy(out + at, name);
    return true;
}

// Checks the rule of a key against the value that would be stored.
bool accepted(const IniKey& k, double v) {
    switch (k.rule) {
        case IniRule::Any: return true;
        case IniRule::Positive: return v > 0;
        case IniRule::NonNegative: return v >= 0;
        case IniRule::AtLeast: return v >= k.lo;
        case IniRule::Between: return v >= k.lo && v <= k.hi;
        case IniRule::Open: return v > k.lo && v < k.hi;
        case IniRule::NonEmpty: return true;
        case IniRule::MaxChars: return true;
        case IniRule::PowerOfTwo: {
            if (!(v >= k.lo && v <= k.hi)) return false;
            const long long n = static_cast<long long>(v);
            if (n > 0 && (n & (n - 1)) == 0) return true;
            std::fprintf(stderr, "kedro: INI key %s: %lld is not a power of two, not used\n", k.name, n);
            return false;
        }
    }
    return false;
}

// Truncated x when it fits [lo, hi], so that a huge number cannot wrap into a small one.
bool truncate_to(double x, double lo, double hi, long long* out) {
    double t = std::trunc(x);
    if (!(t >= lo && t <= hi)) return false;
    *out = static_cast<long long>(t);
    return true;
}

// Weighting: character tests, case-sensitive, in this order, so that "SPVAR" gives 3 and
// "SPRMS" 4; any other token leaves the value.
void set_wt_av(MenuChoice& c, const char* t) {
    size_t n = std::strlen(t);
    char first = t[0];
    char third = n >= 3 ? t[2] : '\0';
    if (first == '0' || first == 'N') c.index = 0;
    else if (first == '1' || first == 'R') c.index = 1;
    else if (first == '2' || first == 'V') c.index = 2;
    else if (first == '3' || third == 'V') c.index = 3;
    else if (first == '4' || third == 'R') c.index = 4;
}

// The rest of the line after the key and its separators, without the line end.
void take_rest_of_line(IniLine& l, char* out, size_t cap) {
    const char* p = l.text + l.pos;
    while (*p && is_separator(*p)) p++;
    size_t n = std::strlen(p);
    while (n > 0 && (p[n - 1] == '\n' || p[n - 1] == '\r')) n--;
    if (n > cap - 1) n = cap - 1;
    std::memcpy(out, p, n);
    out[n] = '\0';
}

// A choice text as a phrase is compared: lower case, without blanks, "colour" spelt "color".
void phrase_key(const char* text, char* out, size_t cap) {
    size_t n = 0;
    for (const char* p = text; *p && n + 1 < cap; p++) {
        if (*p == ' ' || *p == '\t') continue;
        out[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        if (n >= 6 && std::memcmp(out + n - 6, "colour", 6) == 0) {
            out[n - 2] = 'r';
            n--;
        }
    }
    out[n] = '\0';
}

void set_phrase(MenuChoice& c, IniLine& l) {
    char value[kIniLineMax + 1];
    take_rest_of_line(l, value, sizeof value);
    char want[kIniLineMax + 1], have[kIniLineMax + 1];
    phrase_key(value, want, sizeof want);
    if (!want[0]) return;
    for (int i = 0; i < 8 && c.choices[i]; i++) {
        phrase_key(c.choices[i], have, sizeof have);
        if (std::strcmp(want, have) == 0) {
            c.index = i;
            return;
        }
    }
}

void apply_key(const IniKey& k, IniLine& l, Settings& s) {
    char* field = reinterpret_cast<char*>(&s) + k.offset;
    if (k.kind == IniKind::Ignored) return;
    if (k.kind == IniKind::Label) {
        take_rest_of_line(l, field, k.size);
        return;
    }
    if (k.kind == IniKind::Phrase) {
        set_phrase(*reinterpret_cast<MenuChoice*>(field), l);
        return;
    }
    int len = ini_token(l, false);
    const char* t = l.token;
    double x = ini_number(t);
    long long iv = 0;
    switch (k.kind) {
        case IniKind::Float: {
            float f = static_cast<float>(x);
            if (std::isfinite(f) && accepted(k, f)) *reinterpret_cast<float*>(field) = f;
            break;
        }
        case IniKind::Percent: {
            float f = static_cast<float>(x / 100.0);
            if (std::isfinite(f) && accepted(k, f)) *reinterpret_cast<float*>(field) = f;
            break;
        }
        case IniKind::Int16:
            if (truncate_to(x, INT16_MIN, INT16_MAX, &iv) && accepted(k, static_cast<double>(iv)))
                *reinterpret_cast<int16_t*>(field) = static_cast<int16_t>(iv);
            break;
        case IniKind::Int32:
            if (truncate_to(x, INT32_MIN, INT32_MAX, &iv) && accepted(k, static_cast<double>(iv)))
                *reinterpret_cast<int32_t*>(field) = static_cast<int32_t>(iv);
            break;
        case IniKind::Text:
            if (k.rule == IniRule::NonEmpty && len == 0) break;
            if (k.rule == IniRule::MaxChars && len > k.hi) {
                std::fprintf(stderr, "kedro: INI key %s: name longer than %d characters, not used: %s\n",
                             k.name, static_cast<int>(k.hi), t);
                break;
            }
            std::snprintf(field, k.size, "%s", t);
            break;
        case IniKind::Words: {
            MenuChoice& c = *reinterpret_cast<MenuChoice*>(field);
            int limit = k.hi > 0 ? static_cast<int>(k.hi) : 8;
            for (int i = 0; i < limit && c.choices[i]; i++)
                if (strcasecmp(t, c.choices[i]) == 0) { c.index = i; break; }
            break;
        }
        case IniKind::Letters: {
            MenuChoice& c = *reinterpret_cast<MenuChoice*>(field);
            for (int i = 0; len > 0 && k.letters[i]; i++) {
                char first = k.fold ? static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])))
                                    : t[0];
                bool same = first == k.letters[i];
                if (same) { c.index = i; break; }
            }
            break;
        }
        case IniKind::Index:
            if (truncate_to(x, INT32_MIN, INT32_MAX, &iv) && accepted(k, static_cast<double>(iv)))
                reinterpret_cast<MenuChoice*>(field)->index = static_cast<int32_t>(iv);
            break;
        case IniKind::Flag:
            *reinterpret_cast<int*>(field) = x > 0 ? 1 : 0;
            break;
        case IniKind::WtAv:
            set_wt_av(*reinterpret_cast<MenuChoice*>(field), t);
            break;
        case IniKind::DspSign: {
            int sign;
            if (t[0] == 'P') sign = -1;
            else if (t[0] && std::strchr("ADWMT", t[0])) sign = 1;
            else sign = x == 2 ? -1 : 1;
            *reinterpret_cast<int*>(field) = sign;
            break;
        }
        case IniKind::MpChannel:
            if (t[0] == 'A' || t[0] == 'a') *reinterpret_cast<int*>(field) = 0;
            else if (t[0] == 'B' || t[0] == 'b') *reinterpret_cast<int*>(field) = 1;
            break;
        case IniKind::EpChannel: {
            int mask = (std::strchr(t, 'A') ? 1 : 0) | (std::strchr(t, 'B') ? 2 : 0);
            *reinterpret_cast<int*>(field) = mask ? mask : 3;
            break;
        }
        case IniKind::Label:
        case IniKind::Phrase:
        case IniKind::Ignored:
            break;
    }
}

}  // namespace

int ini_token(IniLine& l, bool from_start) {
    if (from_start) l.pos = 0;
    const char* p = l.text + l.pos;
    while (*p && is_separator(*p)) p++;
    int n = 0;
    while (*p && !is_separator(*p) && n < kIniTokenMax) l.token[n++] = *p++;
    l.token[n] = '\0';
    l.pos = static_cast<size_t>(p - l.text);
    return n;
}

double ini_number(const char* token) {
    // Accept [sign] digits [. digits] [e [sign] digits] with at least one digit, like the C
    // conversion but without its hexadecimal, "inf" and "nan" forms.
    const char* p = token;
    char buf[kIniTokenMax + 1];
    size_t n = 0;
    if (*p == '+' || *p == '-') buf[n++] = *p++;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && n < kIniTokenMax) { buf[n++] = *p++; digits++; }
    if (*p == '.' && n < kIniTokenMax) {
        buf[n++] = *p++;
        while (*p >= '0' && *p <= '9' && n < kIniTokenMax) { buf[n++] = *p++; digits++; }
    }
    if (digits == 0) return 0.0;
    if ((*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') q++;
        if (*q >= '0' && *q <= '9') {
            while (p < q && n < kIniTokenMax) buf[n++] = *p++;
            while (*p >= '0' && *p <= '9' && n < kIniTokenMax) buf[n++] = *p++;
        }
    }
    buf[n] = '\0';
    return std::strtod(buf, nullptr);
}

int ini_section(const char* token) {
    for (int i = 1; section_at(i); i++)
        if (strcasecmp(token, section_at(i)->name) == 0) return i;
    return 0;
}

int ini_key(int section, const char* token) {
    const IniSection* s = section_at(section);
    if (!s || !s->keys) return 0;
    for (int i = 0; i < s->nkeys; i++)
        if (strcasecmp(token, s->keys[i].name) == 0) return i + 1;
    return 0;
}

int ini_add_section(const char* name, IniHandler handler) {
    if (!name || !handler || ini_section(name) || g_ini.nadded >= kMaxAddedSections) return 0;
    g_ini.added[g_ini.nadded++] = IniSection{name, nullptr, 0, handler};
    return kFixedSections + g_ini.nadded;
}

void ini_reset_for_test() { g_ini = IniState{}; }

int find_file(char* name, size_t cap) {
    if (!name[0]) return 0;
    if (file_present(name)) return 1;
    // A name with a directory part means exactly that file.
    if (std::strpbrk(name, "/\\")) return 0;

    char path[kPathMax];
    const char* dir = program_dir();
    if (dir[0] && join_path(path, sizeof path, dir, std::strlen(dir), name) && file_present(path)) {
        if (std::strlen(path) + 1 > cap) return 0;
        std::strcpy(name, path);
        return 1;
    }
    // Entries of any length are searched; only the result has to fit the caller's buffer.
    const char* env = std::getenv("PATH");
    for (const char* p = env; p;) {
        const char* end = std::strchr(p, ':');
        size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (join_path(path, sizeof path, p, len, name) && file_present(path) &&
            std::strlen(path) + 1 <= cap) {
            std::strcpy(name, path);
            return 1;
        }
        if (!end) break;
        p = end + 1;
    }
    // Last, the examples an installation brings (share/kedro beside bin): "kedro -i demo.ini"
    // starts the demonstration from any folder.
    const char* data = data_dir();
    if (data[0] && join_path(path, sizeof path, data, std::strlen(data), name) && file_present(path) &&
        std::strlen(path) + 1 <= cap) {
        std::strcpy(name, path);
        return 1;
    }
    return 0;
}

int read_ini_file(const char* path, Settings& s) {
    FILE* f = open_text_file(path);
    if (!f) return 1;
    // Editors on other systems may begin the file with a UTF-8 byte-order mark; it is not text.
    unsigned char bom[3];
    if (std::fread(bom, 1, 3, f) != 3 || bom[0] != 0xEF || bom[1] != 0xBB || bom[2] != 0xBF)
        std::rewind(f);
    // A line's first kIniLineMax characters are interpreted; the rest of a longer line is
    // skipped rather than read as a line of its own.
    char buf[kIniLineMax + 1];
    int section = 0;
    while (read_text_line(f, buf, sizeof buf)) {
        IniLine l{buf, 0, {}};
        if (ini_token(l, true) == 0) continue;
        int sec = ini_section(l.token);
        if (sec) {
            section = sec;
            continue;
        }
        const IniSection* cur = section_at(section);
        if (!cur) continue;  // lines before the first section
        if (cur->handler) {
            char key[kIniTokenMax + 1];
            std::strcpy(key, l.token);
            ini_token(l, false);
            cur->handler(key, l.token, ini_number(l.token));
            continue;
        }
        int k = ini_key(section, l.token);
        if (k) apply_key(cur->keys[k - 1], l, s);
    }
    std::fclose(f);
    return 0;
}

int read_ini(const char* ini_name, FILE* err, bool required) {
    char name[kPathMax];
    std::snprintf(name, sizeof name, "%s", ini_name ? ini_name : "");
    if (!find_file(name, sizeof name)) {
        // The search passes over directories; one under the name as given is still refused.
        struct stat st;
        if (stat(name, &st) != 0) {
            if (!required) return 0;
            // A file the operator named and that is not there: starting on the defaults would
            // silently replace the calibration constants it holds.
            std::fprintf(err, "kedro: INI file %s: not found\n", name);
            return -1;
        }
        errno = EISDIR;
    } else if (read_ini_file(name, g_settings) == 0) {
        return 0;
    }
    if (errno == ENOENT && !required) return 0;   // gone since the search: the defaults stay
    // Anything that is there but cannot be read (a FIFO, a device, a directory) is not taken
    // for an empty INI file: the settings would be silently other than the operator's.
    std::fprintf(err, "kedro: INI file %s: %s\n", name, text_file_error_text(errno));
    return -1;
}
