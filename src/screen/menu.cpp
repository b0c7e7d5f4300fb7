// screen/menu.cpp -- the menu bar, the running of forms, and the deferred action.
// Everything is driven by event codes, and an action's return value is posted as the next event:
// 27 closes the form that ran it, KEY_LEFT / KEY_RIGHT close a pull-down and make the bar open
// its neighbour, 0 changes nothing. Work that must not run under an open pull-down (tests, long
// dialogs) is handed to menu_defer and runs once the innermost form has closed.
#include "screen/menu.h"

#include <algorithm>
#include <cstring>

#include "screen/canvas.h"
#include "screen/events.h"
#include "screen/form.h"

namespace {

struct MenuState {
    const BarItem* bar;                  // installed bar table, or null
    int bar_count;                       // entries before the null label, at most 32
    int item_width;                      // pixels per bar entry, as last laid out
    int highlighted;                     // bar entry drawn highlighted
    int activate;                        // bar loop: open entry n at the next pass
    int stop;                            // bar loop: return at the next check
    int bar_x;                           // pixels: x of the last bar menu opened, -1 = none yet
    MenuItem* current;                   // form table being run, or null
    int depth;                           // forms open, 0..32
    int bottoms[MENU_DEPTH_MAX + 1];     // pixels: bottom of the form opened at each depth
    MenuDeferred deferred;               // runs when the innermost form closes
    int deferred_set;                    // nonzero while a registration is pending
    PrintScreenFn print;                 // ^P / ^W in the bar, or null
};

MenuState g_menu = {nullptr, 0, 0, 0, 0, 0, -1, nullptr, 0, {}, nullptr, 0, nullptr};

// Upper-cases a plain character; mouse buttons and extended keys pass unchanged.
int upper_code(int c) {
    if (c & KEY_EXTENDED) return c;
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

// ---- the bar -------------------------------------------------------------------------------------

// Draws bar entry i; returns its hot key.
int draw_bar_item(int i, int highlighted) {
    const MenuState& m = g_menu;
    const ScreenMetrics& sm = screen_metrics;
    const ColourScheme& cs = colour_scheme;
    Panel p = {i * m.item_width, 0, i * m.item_width + m.item_width - 1, sm.row_height, 0, 0};
    set_panel_colours(&p, highlighted ? cs.high_fg : cs.normal_fg, highlighted ? cs.high_bg : cs.normal_bg);
    const int tx = draw_panel(&p);
    const char* label = m.bar[i].label;
    const char* amp = std::strchr(label, '&');
    if (!amp) {
        text_printf(tx, sm.text_offset, "%s", label);
        return 0;
    }
    const int before = (int)(amp - label);
    text_printf(tx, sm.text_offset, "%.*s%s", before, label, amp + 1);
    // Bar labels are laid out in 8-pixel cells (the item width is counted that way too).
    const int ux = tx + before * 8;
    draw_line(ux, sm.text_offset + 1, ux + sm.char_width, sm.text_offset + 1, p.fg);
    flush_lines();
    return (unsigned char)amp[1];
}

// ---- forms ---------------------------------------------------------------------------------------

struct FormBox {
    int left, top, right, bottom;        // pixels, inclusive
    int rows;                            // rows of the table
};

int label_length(const MenuItem& row) { return (int)std::strlen(row.label); }

// The panel of row i of a form. Neighbouring rows share a border line, and the last row's
// bottom is the box's bottom.
Panel row_panel(const FormBox& box, int i) {
    const int rh = screen_metrics.row_height;
    const int top = box.top + i * rh + 1;
    return Panel{box.left, top, box.right, top + rh, 0, 0};
}

// Draws row i in mode 0 (normal), 1 (highlighted) or 2 (highlighted, a choice row stepping to its
// next choice first). Returns the row's hot key.
int draw_row(const FormBox& box, MenuItem* items, int i, int mode) {
    const ScreenMetrics& sm = screen_metrics;
    const ColourScheme& cs = colour_scheme;
    MenuItem& row = items[i];
    Panel p = row_panel(box, i);
    if (!row.enabled) set_panel_colours(&p, cs.grey_fg, cs.grey_bg);
    else if (mode >= 1) set_panel_colours(&p, cs.high_fg, cs.high_bg);
    else set_panel_colours(&p, cs.normal_fg, cs.normal_bg);
    if (mode == 2 && row.type == FIELD_CHOICE && row.value) choice_advance((MenuChoice*)row.value);

    const int tx = draw_panel(&p);
    const int ref = p.top + sm.text_offset;
    const char* amp = std::strchr(row.label, '&');
    const int before = amp ? (int)(amp - row.label) : 0;
    const char* after = amp ? amp + 1 : row.label;
    const int hot = upper_code((unsigned char)after[0]);

    char text[EDIT_TEXT_MAX + 64];
    menu_row_text(&row, text, sizeof text);
    text_printf(tx, ref, "%s", text);
    screen_metrics.field_chars -= label_length(row);           // what is left is the value's room

    const int ux = tx + before * sm.char_width;
    draw_line(ux, ref + 1, ux + sm.char_width, ref + 1, p.fg);
    flush_lines();
    return hot;
}

void draw_all_rows(const FormBox& box, MenuItem* items, int current, int* hot) {
    for (int i = 0; i < box.rows; i++) hot[i] = draw_row(box, items, i, i == current ? 1 : 0);
}

// The next enabled row from `from` in direction step (+1 / -1), wrapping; `from` if none is.
int next_enabled(const MenuItem* items, int rows, int from, int step) {
    for (int k = 1; k <= rows; k++) {
        const int i = ((from + step * k) % rows + rows) % rows;
        if (items[i].enabled) return i;
    }
    return from;
}

int run_form(const FormBox& box, MenuItem* items) {
    const int n = box.rows;
    const Panel whole = {box.left, box.top, box.right, box.bottom, colour_scheme.normal_fg,
                         colour_scheme.normal_bg};
    const int saved = push_window(&whole);
    int hot[MENU_ROWS_MAX] = {};
    for (int i = 1; i < n; i++) hot[i] = draw_row(box, items, i, 0);
    if (n > 0) hot[0] = draw_row(box, items, 0, 1);
    int current = 0, selection = 0, activate = 0;
    int result = 0;

    for (;;) {
        if (selection != current) {
            hot[current] = draw_row(box, items, current, 0);
            hot[selection] = draw_row(box, items, selection, 1);
            current = selection;
        }
        if (activate && n > 0 && items[current].enabled) {
            MenuItem& row = items[current];
            int r;
            if (row.type == FIELD_CHOICE && activate == 2) {
                hot[current] = draw_row(box, items, current, 2);
                r = 2;
            } else {
                // The editor's window is the value room of this row, whatever row was drawn last.
                const Panel rp = row_panel(box, current);
                screen_metrics.field_chars = (rp.right - rp.left - 7) / screen_metrics.char_width -
                                             label_length(row);
                edit_set_row(&rp);
                r = edit_field(rp.left + label_length(row) * screen_metrics.char_width + 4,
                               rp.top + screen_metrics.text_offset, row.width, row.precision,
                               row.type, row.value);
                edit_set_row(nullptr);
                hot[current] = draw_row(box, items, current, 1);
            }
            // After a quit the action is not run: it could start work nobody is left to see.
            if (row.action && r >= 0 && !quit_requested()) {
                post_event(row.action(row.value));
                draw_all_rows(box, items, current, hot);   // the action may have changed any value
            }
        }
        activate = 0;

        const int code = get_event();
        if (code == KEY_QUIT) break;
        const int c = upper_code(code);
        if (c == 27) break;

        int hit = -1;
        for (int i = 0; i < n; i++) {
            if (hot[i] == c) {
                hit = i;
                break;
            }
        }
        if (hit >= 0 && items[hit].enabled) {
            selection = hit;
            activate = items[hit].type == FIELD_CHOICE ? 2 : 1;
            continue;
        }
        if (n == 0) continue;
        if (c == KEY_UP || c == KEY_SHIFT_TAB) {
            selection = next_enabled(items, n, current, -1);
        } else if (c == KEY_DOWN || c == 9) {
            selection = next_enabled(items, n, current, +1);
        } else if (c == KEY_LEFT || c == KEY_RIGHT) {
            result = c;
            break;
        } else if (c == 13) {
            activate = items[current].type == FIELD_CHOICE ? 2 : 1;
        } else if (c == MOUSE_LEFT) {
            int mx, my;
            mouse_position(&mx, &my);
            if (mx < box.left || mx > box.right || my < box.top || my > box.bottom) break;
            const int i = (my - box.top) / screen_metrics.row_height;
            if (i < n && items[i].enabled) {
                activate = (i == current && items[i].type == FIELD_CHOICE) ? 2 : 1;
                selection = i;
            }
        }
    }
    if (saved) pop_window();
    return result;
}

}  // namespace

// ---- the bar -------------------------------------------------------------------------------------

void menu_bar_set(const BarItem* items) {
    MenuState& m = g_menu;
    m.bar = items;
    m.bar_count = 0;
    while (items && m.bar_count < MENU_BAR_MAX && items[m.bar_count].label) m.bar_count++;
    m.highlighted = 0;
}

int menu_bar_draw(int* hot_keys) {
    MenuState& m = g_menu;
    if (m.bar_count == 0) return 0;
    int longest = 0;
    for (int i = 0; i < m.bar_count; i++) longest = std::max(longest, (int)std::strlen(m.bar[i].label));
    int w = 0, h = 0;
    canvas_size(&w, &h);
    m.item_width = std::min(w / m.bar_count, longest * 8 + 8);
    for (int i = 0; i < m.bar_count; i++) {
        const int hot = draw_bar_item(i, i == m.highlighted);
        if (hot_keys) hot_keys[i] = hot;
    }
    return m.bar_count;
}

void menu_bar_run() {
    MenuState& m = g_menu;
    int hot[MENU_BAR_MAX] = {};
    // The loop starts on entry 0; draw it that way so the highlight matches.
    m.highlighted = 0;
    menu_bar_draw(hot);
    m.activate = 0;
    m.stop = 0;
    int n = 0;
    if (quit_requested()) return;
    for (;;) {
        const int count = m.bar_count;
        if (count > 0) {
            while (n < 0) n += count;
            while (n >= count) n -= count;
            if (n != m.highlighted) {
                draw_bar_item(m.highlighted, 0);
                draw_bar_item(n, 1);
                m.highlighted = n;
            }
            if (m.activate) {
                m.bar_x = n * m.item_width;
                const int r = m.bar[n].action ? m.bar[n].action(n) : 0;
                post_event(r);
                menu_bar_draw(hot);
                m.activate = (r == KEY_LEFT || r == KEY_RIGHT);
            }
        }
        if (m.stop) return;
        const int code = get_event();
        if (m.stop) return;
        const int c = upper_code(code);
        int hit = -1;
        for (int i = 0; i < count; i++) {
            if (hot[i] != 0 && hot[i] == c) {
                hit = i;
                break;
            }
        }
        if (hit >= 0) {
            n = hit;
            m.activate = 1;
        } else if (c == MOUSE_LEFT) {
            int mx, my;
            mouse_position(&mx, &my);
            if (my <= screen_metrics.row_height && m.item_width > 0) {
                const int i = (mx + 1) / m.item_width;
                if (i < count) {
                    n = i;
                    m.activate = 1;
                }
            }
        } else if (c == KEY_LEFT) {
            n = m.highlighted - 1;
        } else if (c == KEY_RIGHT) {
            n = m.highlighted + 1;
        } else if (c == KEY_DOWN || c == 13) {
            m.activate = 1;
        } else if (c == 16 || c == 23) {
            if (m.print) m.print();
        } else if (c == KEY_QUIT) {
            return;
        }
        if (quit_requested()) return;
    }
}

void menu_bar_stop() { g_menu.stop = 1; }

void menu_bar_clear() {
    fill_box(0, 0, g_menu.bar_count * g_menu.item_width, screen_metrics.row_height, colour_scheme.background);
}

int menu_bar_x(int i) { return i * g_menu.item_width; }

void screen_clear() {
    flush_lines();
    clear_screen(colour_scheme.background);
    flush_lines();
}

// ---- forms ---------------------------------------------------------------------------------------

int menu_open(int x, int y, MenuItem* items) {
    MenuState& m = g_menu;
    if (quit_requested()) return KEY_QUIT;
    const ScreenMetrics& sm = screen_metrics;
    int rows = 0, widest = 0;
    while (items && rows < MENU_ROWS_MAX && items[rows].label) {
        const MenuItem& row = items[rows];
        int value_width = row.width;
        if (row.type == FIELD_STRING && row.value)
            value_width = std::max(value_width, (int)std::strlen((const char*)row.value));
        value_width = std::max(0, std::min(value_width, MENU_VALUE_COLUMNS));
        widest = std::max(widest, label_length(row) + value_width);
        rows++;
    }
    int w = 0, h = 0;
    canvas_size(&w, &h);
    FormBox box = {x, y, x + sm.char_width * (widest + 1), y + sm.row_height * rows + 1, rows};
    box.right = std::min(box.right, w - 1);

    MenuItem* previous = m.current;
    m.current = items;
    if (m.depth < MENU_DEPTH_MAX) m.depth++;
    m.bottoms[m.depth] = box.bottom;

    const int result = run_form(box, items);

    if (m.depth > 0) m.depth--;
    if (m.deferred_set) {
        const MenuDeferred fn = m.deferred;
        m.deferred = nullptr;
        m.deferred_set = 0;
        if (fn) fn(result);
    }
    m.current = previous;
    return result;
}

int menu_next_x() { return g_menu.bar_x < 0 ? MENU_NEXT_X_DEFAULT : g_menu.bar_x; }

int menu_next_y() { return g_menu.depth > 0 ? g_menu.bottoms[g_menu.depth] : screen_metrics.row_height; }

void menu_defer(MenuDeferred fn) {
    g_menu.deferred = fn;
    g_menu.deferred_set = fn ? 1 : 0;
}

void menu_set_print_screen(PrintScreenFn fn) { g_menu.print = fn; }

int menu_depth() { return g_menu.depth; }
int menu_bar_item_width() { return g_menu.item_width; }
int menu_bar_highlighted() { return g_menu.highlighted; }

void menu_reset_for_test() {
    g_menu = MenuState{nullptr, 0, 0, 0, 0, 0, -1, nullptr, 0, {}, nullptr, 0, nullptr};
}
