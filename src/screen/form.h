// screen/form.h -- the values of dialog rows: the field types, the text a row shows, the one-line
// editor that changes a value in place, and the stepping of choice rows. Nothing here owns memory:
// every value belongs to the caller, who keeps it alive while it is shown or edited.
#pragma once
#include <cstddef>

#include "screen/canvas.h"
#include "screen/menu.h"
#include "config/choice.h"

// The type field of a MenuItem, naming what its value pointer points at.
enum FieldType {
    FIELD_NONE = 0,                      // command row, no value
    FIELD_STRING = 1,                    // char buffer of at least width + 1 bytes
    FIELD_INT16 = 2,                     // int16_t
    FIELD_INT32 = 3,                     // int32_t
    FIELD_CHAR = 4,                      // one char
    FIELD_LONG = 5,                      // int32_t, shown like FIELD_INT32
    FIELD_FLOAT = 6,                     // float
    FIELD_DOUBLE = 7,                    // double
    FIELD_CHOICE = 8,                    // MenuChoice, stepped rather than edited
    FIELD_TYPE_COUNT
};

constexpr int EDIT_TEXT_MAX = 256;       // characters the editor holds

// The text of a row: the label without its "&", then for rows with a value a blank and the value.
// Other type codes give an empty text. Returns the length written to out (cut to size - 1).
int  menu_row_text(const MenuItem* row, char* out, size_t size);
// The text the editor starts from (numbers left-aligned, padded to the width). Returns its length.
int  edit_text(int type, int width, int precision, const void* value, char* out, size_t size);

// Edits the value whose text starts at reference point (x, y) in a window of field_chars
// characters. Returns width when accepted (the value is stored), -1 when cancelled (unchanged), and
// 0 at once for a width below 1, a null value or a type that is not 1..7, and 0 on quit.
int  edit_field(int x, int y, int width, int precision, int type, void* value);
// The row panel the next edits belong to: a click outside it cancels. nullptr: a row derived from
// x, y and field_chars.
void edit_set_row(const Panel* row);

// Stores typed text into a value as the editor does on acceptance (text already cut to width).
void store_field(int type, const char* text, void* value);
// Lenient decimal parsing: leading blanks and a sign, stops at the first other character, no
// digits give 0. Integers are limited to [lo, hi] instead of wrapping.
long   parse_integer(const char* text, long lo, long hi);
double parse_real(const char* text);

void choice_advance(MenuChoice* choice);          // index + 1, wrapping at the null end
