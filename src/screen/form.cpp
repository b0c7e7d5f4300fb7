// screen/form.cpp -- row texts, the one-line field editor and the stepping of choice rows.
// The editor validates nothing: numbers are read as far as they make sense and the row actions of
// the option dialogs correct what they must. It keeps its text, cursor and window in locals, so a
// box opened from inside an edit (a hot key) cannot disturb it.
#include "screen/form.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "screen/events.h"

namespace {

// What each field type offers: a value shown after the label (and one blank), and whether the
// editor works on it. The formats themselves are in value_text.
struct FieldKind {
    int has_value;                       // 1: the row shows a value after its label
    int editable;                        // 1: edit_field works on it
};
constexpr FieldKind kFieldKinds[FIELD_TYPE_COUNT] = {
    {0, 0},                              // command row: label only
    {1, 1},                              // string: "%s"
    {1, 1},                              // int16: "%-*d"
    {1, 1},                              // int32: "%-*d"
    {1, 1},                              // char: "%c"
    {1, 1},                              // long: "%-*ld"
    {1, 1},                              // float: "%-*.*f"
    {1, 1},                              // double: "%-*.*lf"
    {1, 0},                              // choice: the current choice string, stepped instead
};
static_assert(sizeof kFieldKinds / sizeof kFieldKinds[0] == FIELD_TYPE_COUNT, "one entry per field type");

struct FormState {
    const Panel* row;                    // the row being edited, or null
};

FormState g_form = {};

const char* choice_text(const MenuChoice* c) {
    if (!c || c->index < 0 || c->index >= (int)(sizeof c->choices / sizeof c->choices[0])) return "";
    // An index past the null end (a bad INI value) shows nothing rather than reading beyond it.
    for (int i = 0; i <= c->index; i++)
        if (!c->choices[i]) return "";
    return c->choices[c->index];
}

// The value as text (no label). Types without a value give "".
int value_text(int type, int width, int precision, const void* value, char* out, size_t size) {
    if (size == 0) return 0;
    out[0] = '\0';
    if (!value || type < 0 || type >= FIELD_TYPE_COUNT || !kFieldKinds[type].has_value) return 0;
    int n = 0;
    switch (type) {
    case FIELD_STRING: n = std::snprintf(out, size, "%s", (const char*)value); break;
    case FIELD_INT16: n = std::snprintf(out, size, "%-*d", width, (int)*(const int16_t*)value); break;
    case FIELD_INT32: n = std::snprintf(out, size, "%-*d", width, (int)*(const int32_t*)value); break;
    case FIELD_CHAR: n = std::snprintf(out, size, "%c", *(const char*)value); break;
    case FIELD_LONG: n = std::snprintf(out, size, "%-*ld", width, (long)*(const int32_t*)value); break;
    case FIELD_FLOAT: n = std::snprintf(out, size, "%-*.*f", width, precision, (double)*(const float*)value); break;
    case FIELD_DOUBLE: n = std::snprintf(out, size, "%-*.*f", width, precision, *(const double*)value); break;
    case FIELD_CHOICE: n = std::snprintf(out, size, "%s", choice_text((const MenuChoice*)value)); break;
    default: break;
    }
    if (n < 0) out[0] = '\0';
    return (int)std::strlen(out);          // a char field holding 0 shows as empty
}

// Where the first digit of a decimal number starts, after blanks and a sign.
const char* skip_blanks_and_sign(const char* s, int* negative) {
    while (*s == ' ' || *s == '\t') s++;
    *negative = 0;
    if (*s == '+' || *s == '-') *negative = *s++ == '-';
    return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int menu_row_text(const MenuItem* row, char* out, size_t size) {
    if (size == 0) return 0;
    out[0] = '\0';
    if (!row || !row->label) return 0;
    const int type = row->value ? row->type : FIELD_NONE;
    if (type < 0 || type >= FIELD_TYPE_COUNT) return 0;       // unknown codes print nothing
    const char* amp = std::strchr(row->label, '&');
    const int p = amp ? (int)(amp - row->label) : 0;
    const char* after = amp ? amp + 1 : row->label;
    std::string text(row->label, (size_t)p);
    text += after;
    if (kFieldKinds[type].has_value) {
        char value[EDIT_TEXT_MAX + 1];
        value_text(type, row->width, row->precision, row->value, value, sizeof value);
        text += ' ';
        text += value;
    }
    std::snprintf(out, size, "%s", text.c_str());
    return (int)std::strlen(out);
}

int edit_text(int type, int width, int precision, const void* value, char* out, size_t size) {
    if (type < 0 || type >= FIELD_TYPE_COUNT || !kFieldKinds[type].editable) {
        if (size) out[0] = '\0';
        return 0;
    }
    return value_text(type, width, precision, value, out, size);
}

long parse_integer(const char* text, long lo, long hi) {
    int negative = 0;
    const char* s = skip_blanks_and_sign(text, &negative);
    long long v = 0;
    for (; is_digit(*s); s++) {
        v = v * 10 + (*s - '0');
        if (v > (long long)LONG_MAX) v = (long long)LONG_MAX;   // saturate, limited below
    }
    if (negative) v = -v;
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return (long)v;
}

double parse_real(const char* text) {
    // Only a plain decimal number is taken: strtod alone would also read "inf", "nan" and hex
    // numbers, none of which belongs in a setting.
    int negative = 0;
    const char* s = skip_blanks_and_sign(text, &negative);
    const char* start = s;
    int digits = 0;
    while (is_digit(*s)) s++, digits++;
    if (*s == '.') {
        s++;
        while (is_digit(*s)) s++, digits++;
    }
    if (digits == 0) return 0.0;
    if (*s == 'e' || *s == 'E') {
        const char* e = s + 1;
        if (*e == '+' || *e == '-') e++;
        if (is_digit(*e)) {
            while (is_digit(*e)) e++;
            s = e;
        }
    }
    const std::string number(start, (size_t)(s - start));
    const double v = std::strtod(number.c_str(), nullptr);
    return negative ? -v : v;
}

void store_field(int type, const char* text, void* value) {
    if (!value) return;
    switch (type) {
    case FIELD_STRING: std::strcpy((char*)value, text); break;
    case FIELD_INT16: *(int16_t*)value = (int16_t)parse_integer(text, INT16_MIN, INT16_MAX); break;
    case FIELD_INT32:
    case FIELD_LONG: *(int32_t*)value = (int32_t)parse_integer(text, INT32_MIN, INT32_MAX); break;
    case FIELD_CHAR: *(char*)value = text[0]; break;
    case FIELD_FLOAT: {
        double v = parse_real(text);
        if (v > FLT_MAX) v = FLT_MAX;
        if (v < -FLT_MAX) v = -FLT_MAX;
        *(float*)value = (float)v;
        break;
    }
    case FIELD_DOUBLE: {
        double v = parse_real(text);
        if (v > DBL_MAX) v = DBL_MAX;        // an overlong exponent reads as infinity
        if (v < -DBL_MAX) v = -DBL_MAX;
        *(double*)value = v;
        break;
    }
    default: break;
    }
}

void choice_advance(MenuChoice* c) {
    if (!c) return;
    const int slots = (int)(sizeof c->choices / sizeof c->choices[0]);
    const int next = c->index + 1;
    c->index = (next < 0 || next >= slots || !c->choices[next]) ? 0 : next;
}

void edit_set_row(const Panel* row) { g_form.row = row; }

int edit_field(int x, int y, int width, int precision, int type, void* value) {
    if (width < 1 || !value || type < 0 || type >= FIELD_TYPE_COUNT || !kFieldKinds[type].editable) return 0;
    const ScreenMetrics& sm = screen_metrics;
    const int cw = sm.char_width;
    const int fc = sm.field_chars > 0 ? sm.field_chars : 1;    // visible window, characters
    Panel row;
    if (g_form.row) {
        row = *g_form.row;
    } else {
        row.left = x;
        row.right = x + fc * cw;
        row.top = y - sm.text_offset;
        row.bottom = row.top + sm.row_height;
    }
    int old_fg, old_bg;
    get_colours(&old_fg, &old_bg);
    const int fg = colour_scheme.edit_fg, bg = colour_scheme.edit_bg;
    set_colours(fg, bg);

    char text[EDIT_TEXT_MAX + 1];
    int len = edit_text(type, width, precision, value, text, sizeof text);
    int cursor = 0, column = 0;                  // index in text; column within the window
    const int cell_top = y - sm.text_offset + 2;

    auto move_right = [&]() {
        if (cursor >= len) return;
        cursor++;
        column++;
        if (column >= fc) column = fc / 2 - 1;   // scroll by half a window
    };
    auto move_left = [&](bool erase) {
        if (column == 0) column = cursor >= fc ? fc - 1 : cursor;   // scroll back a whole window
        if (cursor <= 0) return;
        if (erase) {
            std::memmove(text + cursor - 1, text + cursor, (size_t)(len - cursor + 1));
            len--;
        }
        cursor--;
        column--;
    };

    int result = 0;
    bool finished = false;
    while (!finished) {
        if (column < 0) column = 0;
        if (column > cursor) column = cursor;
        const int start = cursor - column;
        for (int i = 0; i < fc; i++) fill_box(x + i * cw, cell_top, x + i * cw + 8, y, bg);
        text_printf(x, y, "%s", text + start);
        if (start > 0) {
            put_pixel(x + 2, y, fg);
            put_pixel(x + 4, y, fg);
            put_pixel(x + 6, y, fg);
        }
        const int cx = x + column * cw;
        if (column < fc) draw_frame(cx, cell_top, cx + 8, y, colour_scheme.cursor);

        const int code = get_event();
        if (column < fc) draw_frame(cx, cell_top, cx + 8, y, bg);
        if (code == KEY_QUIT) break;
        if (code == 27) {
            result = -1;
            break;
        }
        if (code == 13) {
            if (len > width) text[width] = '\0';
            store_field(type, text, value);
            result = width;
            break;
        }
        switch (code) {
        case 1: case KEY_HOME:
            cursor = 0;
            column = 0;
            break;
        case 5: case KEY_END:
            cursor = len;
            column = len < fc ? len : fc / 2;
            break;
        case 6: case KEY_RIGHT: case KEY_CTRL_RIGHT:
            move_right();
            break;
        case 2: case KEY_LEFT: case KEY_CTRL_LEFT:
            move_left(false);
            break;
        case 8:
            move_left(true);
            break;
        case 4: case KEY_DEL:
            if (cursor < len) {
                cursor++;
                column++;
                move_left(true);
            }
            break;
        case 11:
            text[cursor] = '\0';
            len = cursor;
            break;
        case 21:
            std::memmove(text, text + cursor, (size_t)(len - cursor + 1));
            len -= cursor;
            cursor = 0;
            column = 0;
            break;
        case MOUSE_LEFT: {
            int mx, my;
            mouse_position(&mx, &my);
            if (mx < row.left || mx > row.right || my < row.top || my > row.bottom) {
                result = -1;
                finished = true;
                break;
            }
            const int visible = std::min(len - start, fc);
            int c = (mx - x) / cw;
            if (c > visible - 1) c = visible - 1;
            if (c < 0) {
                column = 0;
                cursor = std::max(0, start - fc / 2);
            } else {
                column = c;
                cursor = start + c;
            }
            break;
        }
        default:
            if (code >= 32 && code <= 255 && len < EDIT_TEXT_MAX) {
                std::memmove(text + cursor + 1, text + cursor, (size_t)(len - cursor + 1));
                text[cursor] = (char)code;
                len++;
                move_right();
            }
            break;
        }
    }
    set_colours(old_fg, old_bg);
    return result;
}
