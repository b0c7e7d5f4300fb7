// stimuli/stim_file.cpp -- reading stimulus files and the dialogue around loading one.
// The samples are read into a scratch buffer first and copied to the reference buffer only once
// the operator has agreed, so a declined or failed load leaves the stimulus that was playing.
#include "stimuli/stim_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "config/regular_file.h"
#include "files/le.h"
#include "frame/ini.h"
#include "frame/settings.h"
#include "review/panels.h"
#include "screen/canvas.h"
#include "screen/decide.h"
#include "screen/events.h"
#include "screen/form.h"
#include "stimuli/synthesis.h"

namespace {

constexpr int kNameMax = 256;                     // characters of a remembered name
constexpr char kRetypeText[] = "Please retype stimulus file name: ";

struct StimFileState {
    char last_name[kNameMax];                     // name of the file in the reference buffer
    int32_t last_points;                          // N it was loaded for, 0 = nothing loaded
    StimFileInfo info;                            // header of the last read
    int16_t scratch[STIM_MAX_POINTS];             // counts, the file being considered
};
StimFileState g_file;

// Trailing blanks of a typed name are not part of it; a name of blanks is no name.
void trim_blanks(char* s) {
    size_t n = std::strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) s[--n] = '\0';
}

// The retype prompt. Opened on the first failure and kept until the load ends.
struct Prompt {
    Panel panel;
    bool open = false;
    bool pushed = false;

    // Shows the failure and lets the operator edit `name` (STIM_LABEL_CHARS + 1 bytes). Returns
    // false when the operator gave up (Esc, a click outside, or the program is closing).
    bool ask(char* name) {
        if (!open) {
            panel = *screen_panel(PANEL_PROMPT);
            pushed = push_window(&panel) != 0;
            open = true;
        }
        int fg, bg;
        get_colours(&fg, &bg);
        const int saved_chars = screen_metrics.field_chars;
        const int cw = screen_metrics.char_width > 0 ? screen_metrics.char_width : 8;
        const int x = draw_panel(&panel);
        set_colours(panel.fg, panel.bg);
        // The texts may use the whole width of the panel.
        screen_metrics.field_chars = (panel.right - 4 - x) / cw;
        const int y1 = panel.top + screen_metrics.row_height + screen_metrics.text_offset;
        const int y2 = y1 + screen_metrics.row_height;
        text_printf(x, y1, "stimulus file '%s' not found or open error.", name);
        text_printf(x, y2, "%s", kRetypeText);
        set_colours(fg, bg);

        // The field follows the text on the same row; a narrow screen shows a scrolling window
        // of it, the 42 characters can always be typed.
        const int fx = x + static_cast<int>(std::strlen(kRetypeText)) * cw;
        int room = (panel.right - 4 - fx) / cw;
        if (room < 1) room = 1;
        screen_metrics.field_chars = room < STIM_LABEL_CHARS ? room : STIM_LABEL_CHARS;
        const Panel row = {panel.left, y2 - screen_metrics.text_offset, panel.right,
                           y2 - screen_metrics.text_offset + screen_metrics.row_height, panel.fg,
                           panel.bg};
        edit_set_row(&row);
        const int r = edit_field(fx, y2, STIM_LABEL_CHARS, 0, FIELD_STRING, name);
        edit_set_row(nullptr);
        screen_metrics.field_chars = saved_chars;
        trim_blanks(name);
        return r > 0;
    }

    void close() {
        if (open && pushed) pop_window();
        open = pushed = false;
    }
};

}  // namespace

void stim_copy_text(char* dst, size_t cap, const char* src) {
    if (cap == 0) return;
    const size_t n = strnlen(src, cap - 1);
    std::memmove(dst, src, n);
    dst[n] = '\0';
}

int stim_file_read(const char* name, int16_t* buffer, int n) {
    if (n < 0) n = 0;
    errno = 0;
    FILE* f = name ? open_regular(name, "rb") : nullptr;
    if (!f) return errno > 0 ? -errno : -1;

    uint8_t header[STIM_FILE_HEADER_BYTES];
    if (std::fread(header, 1, sizeof header, f) != sizeof header ||
        le_get16(header + 2 * STIM_WORD_SIGNATURE) != STIM_FILE_SIGNATURE) {
        std::fclose(f);
        return STIM_FILE_SIGNATURE;
    }
    const int16_t blocks = le_get16(header + 2 * STIM_WORD_BLOCKS);
    const int16_t exponent = le_get16(header + 2 * STIM_WORD_RATE_EXPONENT);
    const int16_t mantissa = le_get16(header + 2 * STIM_WORD_RATE_MANTISSA);
    const int32_t length = blocks > 0 ? blocks * STIM_FILE_BLOCK_SAMPLES : 0;
    // Exponents outside what any sound card runs at make the rate unusable (it then differs from
    // every real rate and the operator is asked).
    const double rate = exponent >= -9 && exponent <= 9 ? mantissa * std::pow(10.0, exponent) : 0.0;

    // Whole sweeps only need whole blocks, but a sweep length that is not a multiple of 256 still
    // gets the samples of the partial last block instead of silence.
    const int count = length < n ? length : n;
    uint8_t block[2 * STIM_FILE_BLOCK_SAMPLES];
    int done = 0;
    while (done < count) {
        const int take = count - done < STIM_FILE_BLOCK_SAMPLES ? count - done
                                                                : STIM_FILE_BLOCK_SAMPLES;
        if (std::fread(block, 2, static_cast<size_t>(take), f) != static_cast<size_t>(take)) {
            std::fclose(f);
            return STIM_FILE_DAMAGED;
        }
        for (int i = 0; i < take; i++) buffer[done + i] = le_get16(block + 2 * i);
        done += take;
    }
    std::fclose(f);
    for (int i = done; i < n; i++) buffer[i] = 0;
    g_file.info.length = length;
    g_file.info.rate_hz = rate;
    return (done + STIM_FILE_BLOCK_SAMPLES - 1) / STIM_FILE_BLOCK_SAMPLES;
}

StimFileInfo stim_file_info() { return g_file.info; }

int stim_file_load(char* name, size_t cap, int n) {
    if (!name || n <= 0) return 0;
    if (n > STIM_MAX_POINTS) n = STIM_MAX_POINTS;
    if (std::strcmp(name, g_file.last_name) == 0 && n == g_file.last_points) return 0;

    // The name being tried; the retype field edits it in place (42 characters and the zero).
    char current[kNameMax];
    stim_copy_text(current, sizeof current, name);
    Prompt prompt;
    int result = 0;
    while (current[0] != '\0') {
        char path[kNameMax + 4096];
        stim_copy_text(path, sizeof path, current);
        const bool found = find_file(path, sizeof path) == 1;
        const int blocks = found ? stim_file_read(path, g_file.scratch, n) : -1;
        if (blocks > 0) {
            const StimFileInfo info = g_file.info;
            if (std::llround(info.rate_hz) != g_stim.rate_hz &&
                !decide(1, 2, "Stimulus uses a different sampling rate",
                        "Do you still wish to use this stimulus?"))
                break;
            if (info.length > n &&
                !decide(1, 2, "The stimulus is longer than the token.",
                        "Do you want to truncate the stimulus?"))
                break;
            const int held = info.length < n ? info.length : n;
            int16_t* reference = stim_reference();
            const bool reversed = g_settings.stimulus_polarity.index == 1;
            for (int i = 0; i < n; i++) {
                // The stimulus range is symmetric; -32768 would not survive an inversion.
                int16_t s = g_file.scratch[i] < -32767 ? -32767 : g_file.scratch[i];
                if (reversed && i < held) s = static_cast<int16_t>(-s);
                reference[i] = s;
            }
            stim_copy_text(g_file.last_name, sizeof g_file.last_name, current);
            g_file.last_points = n;
            stim_copy_text(name, cap, current);
            result = n;
            break;
        }
        char typed[STIM_LABEL_CHARS + 1];
        stim_copy_text(typed, sizeof typed, current);
        if (!prompt.ask(typed)) break;
        stim_copy_text(current, sizeof current, typed);
    }
    prompt.close();
    return result;
}

void stim_invert_polarity() {
    int n = g_stim.npts;
    if (n > STIM_MAX_POINTS) n = STIM_MAX_POINTS;
    int16_t* reference = stim_reference();
    for (int i = 0; i < n; i++) {
        const int16_t s = reference[i] < -32767 ? -32767 : reference[i];
        reference[i] = static_cast<int16_t>(-s);
    }
}

int polarity_changed(void*& value) {
    (void)value;
    stim_invert_polarity();
    return 0;
}

void stim_file_forget() {
    g_file.last_name[0] = '\0';
    g_file.last_points = 0;
}

void stim_file_reset_for_test() { std::memset(&g_file, 0, sizeof g_file); }
