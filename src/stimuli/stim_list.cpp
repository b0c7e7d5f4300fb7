// stimuli/stim_list.cpp -- stimulus list files and their entries (see stim_list.h).
#include "stimuli/stim_list.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/ini.h"
#include "config/line_reader.h"

namespace {

// x truncated into an int field: a number outside its range is held at the range's end and NaN
// gives 0, never a conversion that overflows.
int to_int(double x) {
    // A NaN is the only value that is not equal to itself, so it gives 0 here. Every other value
    // is truncated and held within ±2147483647, so the conversion to int is always defined: 3e9
    // gives 2147483647 and -2.9 gives -2.
    if (!(x == x)) return 0;
    return int(std::fmax(-2147483647.0, std::fmin(2147483647.0, std::trunc(x))));
}

// x into a float field, held within the float range (NaN gives 0).
float to_float(double x) {
    if (!(x == x)) return 0.0f;
    return float(std::fmax(-3.0e38, std::fmin(3.0e38, x)));
}

}  // namespace

namespace {

// Numbers on an entry line, and the shortest line that counts as one, by list type.
constexpr int kFields[3] = {3, 6, 8};
// Both tables are indexed by list type 0..2. entry() rejects any other type before it indexes
// them.
constexpr int kMinChars[3] = {7, 13, 17};

// The caller has replaced the leading ';' with a blank, so the first token is the key. The key is
// copied because the second ini_token call reuses line.token for the value. A key matching none of
// the names below is ignored.
void directive(const char* text, StimList* l) {
    IniLine line{text, 0, {}};
    if (ini_token(line, true) == 0) return;
    char key[kIniTokenMax + 1];
    std::snprintf(key, sizeof key, "%s", line.token);
    ini_token(line, false);
    const double x = ini_number(line.token);
    if (strcasecmp(key, "repeat") == 0) {
        // Only a positive value replaces repeat, and the same holds for sweeps_per_set and size.
        // Zero or a negative value leaves the earlier setting.
        if (x > 0) l->repeat = to_int(x);
    } else if (strcasecmp(key, "Stimulus_Type") == 0) {
        l->type = to_int(x);
    } else if (strcasecmp(key, "Items") == 0) {
        l->items = to_int(x);
    } else if (strcasecmp(key, "Masker_Ramp") == 0) {
        l->masker_ramp = to_float(x);
    } else if (strcasecmp(key, "Window_Type") == 0) {
        // Any value other than 1 gives 0, so window_a is -1 only when no Window_Type line was
        // read.
        l->window_a = to_int(x) == 1 ? 1 : 0;
    } else if (strcasecmp(key, "Signal_Phase") == 0) {
        l->phase_set = true;
        l->phase_a = to_float(x);
    } else if (strcasecmp(key, "Sweeps_per_Set") == 0) {
        if (x > 0) l->sweeps_per_set = to_int(x);
    } else if (strcasecmp(key, "Size") == 0) {
        if (x > 0) l->size = to_int(x);
    }
}

void entry(const char* text, StimList* l) {
    if (l->type < 0 || l->type > 2) return;
    if (int(std::strlen(text)) < kMinChars[l->type]) return;
    double v[8] = {};
    const int n = kFields[l->type];
    const char* p = text;
    for (int i = 0; i < n; i++) {
        char* end = nullptr;
        const double x = std::strtod(p, &end);
        // A number that strtod reads as infinite or NaN is stored as 0, as is every field missing
        // from the line.
        if (end == p) break;                  // fields not on the line stay 0
        v[i] = std::isfinite(x) ? x : 0.0;
        p = end;
    }
    ListEntry e{};
    switch (l->type) {
    case 0:
        e.level[0] = to_float(v[0]);
        e.duration[0] = to_float(v[1]);
        break;
    case 1:
        e.frequency[0] = to_float(v[0]);
        e.level[0] = to_float(v[1]);
        e.duration[0] = to_float(v[2]);
        e.frequency[1] = to_float(v[3]);
        e.level[1] = to_float(v[4]);
        break;
    default:
        e.frequency[0] = to_float(v[0]);
        e.level[0] = to_float(v[1]);
        e.duration[0] = to_float(v[2]);
        e.onset_a = to_float(v[3]);
        e.frequency[1] = to_float(v[4]);
        e.level[1] = to_float(v[5]);
        e.duration[1] = to_float(v[6]);
        break;
    }
    // Sweeps is always the type's last field (v[2], v[5] or v[7]), so a short line yields 0
    // sweeps. "2000.7" gives 2000 and -5 gives 0.
    const double sweeps = std::trunc(v[n - 1]);
    e.sweeps = int16_t(std::fmax(0.0, std::fmin(sweeps, 32767.0)));
    // The entry is dropped once the list holds 32767 entries, which keeps this 1-based int16_t
    // position from overflowing.
    e.param_number = int16_t(l->entries.size() + 1);
    if (l->entries.size() < 32767) l->entries.push_back(e);
}

}  // namespace

bool list_type_codes(int list_type, int16_t codes[2]) {
    switch (list_type) {
    case 0: codes[0] = STIM_CLICK; codes[1] = STIM_NONE; return true;
    case 1: codes[0] = STIM_TONE_BURST; codes[1] = STIM_CONT_TONE; return true;
    case 2: codes[0] = STIM_TONE_BURST; codes[1] = STIM_RAMP_TONE; return true;
    default: return false;
    }
}

void list_parse_line(const char* line, StimList* l) {
    char text[kStimListLineMax + 1];
    // A longer line is cut to kStimListLineMax characters.
    std::snprintf(text, sizeof text, "%s", line);
    if (text[0] == ';') {
        text[0] = ' ';
        directive(text, l);
        return;
    }
    size_t n = std::strlen(text);
    while (n > 0 && (unsigned char)text[n - 1] <= ' ') text[--n] = 0;
    if (n > 6) entry(text, l);
}

int list_parse_file(const char* path, StimList* l) {
    *l = StimList{};
    FILE* f = open_text_file(path);
    if (!f) return -1;
    char line[kStimListLineMax + 1];
    while (read_text_line(f, line, sizeof line)) list_parse_line(line, l);
    std::fclose(f);
    // The count read replaces any Items directive.
    l->items = int(l->entries.size());
    return 0;
}

int list_set_pairs(int sweeps, int sweeps_per_set) {
    if (sweeps_per_set < 1 || sweeps < 1) return 0;
    // In 64 bits: a list may ask for sweeps per set up to the largest int.
    const int64_t per_pair = 2 * int64_t{sweeps_per_set};
    // This is a ceiling division. For sweeps 1000 at 300 per set, per_pair is 600 and (600 + 999)
    // / 600 gives 2 pairs.
    return static_cast<int>((per_pair + sweeps - 1) / per_pair);
}

void list_entry_params(const ListEntry& e, const StimList& l, const SweepGeometry& g,
                       StimulusParams* p) {
    for (int i = 0; i < 2; i++) {
        p->frequency[i] = to_float(bin_frequency(e.frequency[i], g));
        p->level[i] = e.level[i];
        p->duration[i] = e.duration[i];
    }
    p->start[0] = e.onset_a;
    p->ramp[1] = l.masker_ramp;
    // The window and phase of A are overwritten only when the list set them; otherwise p keeps its
    // values.
    if (l.window_a >= 0) p->window[0] = int16_t(l.window_a);
    if (l.phase_set) p->phase[0] = l.phase_a;
}

void list_apply(const ListEntry& e, const StimList& l, const SweepGeometry& g) {
    list_entry_params(e, l, g, &g_stim.p);
    // The attenuations are computed after the new levels are in place, and they are copied into
    // the test attenuations before stim_load synthesises with them.
    stim_level_atten(0);
    stim_level_atten(1);
    g_stim.check_level_db = e.level[0];
    g_stim.test_atten_db[0] = g_stim.p.attenuation[0];
    g_stim.test_atten_db[1] = g_stim.p.attenuation[1];
    stim_load(g);
}
