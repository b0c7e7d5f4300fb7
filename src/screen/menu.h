// screen/menu.h -- the menu engine: the bar along the top row of the screen and the pop-up forms
// that serve both as pull-down menus and as dialogs. Callers own their BarItem and MenuItem tables
// and the variables the rows point at, and keep them alive while installed or open; the engine
// keeps pointers only. An action's return value is posted as the next input event.
#pragma once
#include <cstdint>

typedef int (*BarAction)(int index);           // gets the entry's index; returns the next event
typedef int (*MenuAction)(void*& value);       // gets the row's value field; returns the next event
typedef void (*MenuDeferred)(int result);      // gets the result of the form that just closed
typedef void (*PrintScreenFn)();

// One entry of the menu bar. A table ends at the first entry with a null label.
struct BarItem {
    const char* label;                   // "&" before the hot-key letter
    BarAction action;                    // may be null
};

// One row of a form. A table ends at the first row with a null label.
struct MenuItem {
    const char* label;                   // "&" before the hot-key character, not shown
    void* value;                         // bound variable, MenuChoice for choice rows, or null
    int type;                            // field type 0..8 (screen/form.h), 0 = command row
    int16_t width;                       // characters reserved for the value
    int8_t precision;                    // digits after the decimal point (float, double)
    uint8_t enabled;                     // nonzero: selectable; 0: drawn grey and skipped
    MenuAction action;                   // may be null
};

constexpr int MENU_BAR_MAX = 32;         // bar entries used
constexpr int MENU_ROWS_MAX = 256;       // form rows counted
constexpr int MENU_DEPTH_MAX = 32;       // nesting depth of open forms
constexpr int MENU_VALUE_COLUMNS = 24;   // most value characters a row adds to its form's width
constexpr int MENU_NEXT_X_DEFAULT = 320; // pixels; menu_next_x before any bar menu was opened

// ---- the bar -------------------------------------------------------------------------------------

void menu_bar_set(const BarItem* items);         // installs a table; highlights entry 0
// Lays out and draws every entry; with an array (MENU_BAR_MAX ints) also stores each entry's hot
// key there (the letter after "&" as written, 0 without "&"). Returns the entry count.
int  menu_bar_draw(int* hot_keys);
// The bar loop: returns when the quit flag is set, after menu_bar_stop, or on ^C.
void menu_bar_run();
void menu_bar_stop();
void menu_bar_clear();                   // fills the bar row with the background colour 1
int  menu_bar_x(int i);                  // pixels: left edge of entry i
void screen_clear();                     // the whole screen in colour 1

// ---- forms ---------------------------------------------------------------------------------------

// Opens the form with its top-left corner at (x, y) and runs it until it closes. Returns 0 (Esc, a
// click outside, quit), KEY_LEFT or KEY_RIGHT (closed by that key), or 3 when quit was already set.
int  menu_open(int x, int y, MenuItem* items);
int  menu_next_x();                      // pixels: x of the last bar menu opened, or 320
int  menu_next_y();                      // pixels: bottom of the innermost open form, or row_height
// fn runs with the form's result once the innermost open form has closed; null cancels.
void menu_defer(MenuDeferred fn);

// ^P and ^W in the bar print the screen through this; until one is installed they do nothing.
void menu_set_print_screen(PrintScreenFn fn);

// ---- for tests -----------------------------------------------------------------------------------

int  menu_depth();                       // forms open now
int  menu_bar_item_width();              // pixels, as last laid out
int  menu_bar_highlighted();
void menu_reset_for_test();
