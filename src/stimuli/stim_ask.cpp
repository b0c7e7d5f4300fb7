// stimuli/stim_ask.cpp -- the stimulus file's questions: the two yes/no boxes and the retype
// prompt in the prompt panel, around the loader of stim_file.cpp.
#include "stimuli/stim_ask.h"

#include <cstring>

#include "config/settings.h"
#include "scope/panels.h"
#include "screen/canvas.h"
#include "screen/decide.h"
#include "screen/events.h"
#include "screen/form.h"
#include "stimuli/stim_file.h"
#include "stimuli/synthesis.h"

namespace {

constexpr int kNameMax = 256;                     // characters of a name being tried
constexpr char kRetypeText[] = "Please retype stimulus file name: ";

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

    // Shows the failure and lets the operator edit `name` (kNameMax bytes). `too_long`: the name
    // typed last did not fit the stimulus label, so it was not tried. Returns false when the
    // operator gave up (Esc, a click outside, or the program is closing).
    bool ask(char* name, bool too_long) {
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
        if (too_long)
            text_printf(x, y1, "stimulus file name over %d characters: not used.",
                        STIM_LABEL_CHARS);
        else
            text_printf(x, y1, "stimulus file '%s' not found or open error.", name);
        text_printf(x, y2, "%s", kRetypeText);
        set_colours(fg, bg);

        // The field follows the text on the same row; a narrow screen shows a scrolling window
        // of it. The whole typed name is kept, so a name too long for the label is seen as such
        // instead of being cut to some other file's name.
        const int fx = x + static_cast<int>(std::strlen(kRetypeText)) * cw;
        int room = (panel.right - 4 - fx) / cw;
        if (room < 1) room = 1;
        screen_metrics.field_chars = room < STIM_LABEL_CHARS ? room : STIM_LABEL_CHARS;
        const Panel row = {panel.left, y2 - screen_metrics.text_offset, panel.right,
                           y2 - screen_metrics.text_offset + screen_metrics.row_height, panel.fg,
                           panel.bg};
        edit_set_row(&row);
        const int r = edit_field(fx, y2, kNameMax - 1, 0, FIELD_STRING, name);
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

int stim_file_ask(char* name, size_t cap, int n, int32_t rate_hz) {
    if (!name || n <= 0) return 0;
    if (n > STIM_MAX_POINTS) n = STIM_MAX_POINTS;

    // The name being tried; the retype field edits it in place (42 characters and the zero).
    char current[kNameMax];
    stim_copy_text(current, sizeof current, name);
    Prompt prompt;
    int result = 0;
    unsigned consent = 0;
    while (current[0] != '\0') {
        const int r = stim_file_try(current, n, rate_hz, consent, stim_reference());
        if (r == STIM_LOAD_HELD) break;
        if (r == STIM_LOAD_DONE) {
            stim_copy_text(name, cap, current);
            result = n;
            break;
        }
        if (r == STIM_LOAD_ASK_RATE) {
            if (!decide(1, 2, "Stimulus uses a different sampling rate",
                        "Do you still wish to use this stimulus?"))
                break;
            consent |= STIM_CONSENT_RATE;
            continue;
        }
        if (r == STIM_LOAD_ASK_TRUNCATE) {
            if (!decide(1, 2, "The stimulus is longer than the token.",
                        "Do you want to truncate the stimulus?"))
                break;
            consent |= STIM_CONSENT_TRUNCATE;
            continue;
        }
        // A retyped name replaces the one tried only when it fits the stimulus label.
        char typed[kNameMax];
        stim_copy_text(typed, sizeof typed, current);
        bool too_long = false, gave_up = false;
        do {
            gave_up = !prompt.ask(typed, too_long);
            too_long = std::strlen(typed) > static_cast<size_t>(STIM_LABEL_CHARS);
        } while (!gave_up && too_long);
        if (gave_up) break;
        stim_copy_text(current, sizeof current, typed);
        consent = 0;                              // a new file: its own questions
    }
    prompt.close();
    return result;
}

int stim_prepare(const SweepGeometry& g) {
    const StimulusParams& p = g_stim.p;
    if (p.type[0] != STIM_FILE) return 1;
    int n = g.points < STIM_MAX_POINTS ? g.points : STIM_MAX_POINTS;
    if (n <= 0) return 0;
    const bool configured = p.signal_choice == 0 && std::strcmp(g_stim.label, g_settings.stimulus) == 0;
    const int loaded = stim_file_ask(g_stim.label, sizeof g_stim.label, n, g.rate_hz);
    if (loaded == n && configured)
        stim_copy_text(g_settings.stimulus, sizeof g_settings.stimulus, g_stim.label);
    // Already loaded (nothing asked) counts as ready.
    return loaded == n || stim_file_loaded_points() == n ? 1 : 0;
}
