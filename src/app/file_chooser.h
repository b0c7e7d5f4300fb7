// app/file_chooser.h -- the Open File form and the file list behind it: the file type and name
// rows, the name normalising that sets the directory prefix, the scrolling list of the files that
// match the name field (15 names at a time, fetched again after each scroll), the preview panel of
// the file the operator rests on, the desktop's own file dialog (zenity), and the loader that runs
// for the chosen file's type. The name field, the directory prefix, the file type and the list
// position are this module's; the loaders are reached through the MenuWork hooks.
//
// Names are kept whole in memory; the list shows them cut to 24 characters. A pattern matches
// names whatever their letter case ("*.ABR" finds "a.abr" too), and the list is in name order.
#pragma once
#include <cstddef>

constexpr int CHOOSER_NAME_CHARS = 127;       // the name row's width
constexpr int CHOOSER_VISIBLE = 15;           // names in the list panel
constexpr int CHOOSER_SHOWN_CHARS = 24;       // characters of a name the list shows
constexpr int CHOOSER_PREVIEW_MS = 333;       // rest on a name this long to see its preview
constexpr int CHOOSER_PREVIEW_LINES = 5;
constexpr int CHOOSER_PREVIEW_CHARS = 26;

enum ChooserType : int { CHOOSER_ABR = 0, CHOOSER_BIN, CHOOSER_CAL, CHOOSER_SWP };
// What open_file returns besides 0: the form closes (27), or the form edits the name row (78).
constexpr int CHOOSER_ACCEPTED = 27;
constexpr int CHOOSER_EDIT_NAME = 78;

// "&Open...": the name field becomes the directory prefix and the type's pattern, then the Open
// File form runs at (menu_bar_x(2), 2 row heights). Returns the form's result.
int open_file_form();

// The list chooser. from_form: with the preview panel, and the loader of the file type deferred
// on acceptance. Without a form (the stimulus-list code) the chosen path is left in the name field.
// Returns CHOOSER_ACCEPTED, 0 when the operator left the list, CHOOSER_EDIT_NAME after "Warning,
// File not found!" or Tab.
int open_file(bool from_form);

// The "&Browse..." row: zenity's file selection "Select Data File" in a process of its own; its
// first output line (CR and LF removed) becomes the name field, cut to 127 characters. Nothing
// chosen: the field is unchanged. Without zenity a message box names the Debian package that
// provides it. Returns 0.
int browse_file();

// The name row's action: a name whose extension has more than three characters is cut three
// characters after its ".", and the directory prefix becomes everything up to the last "/".
void normalise_name(char* name, char* prefix, size_t prefix_cap);

// The module's state, for the stimulus-list code and tests.
char* chooser_name_field();                   // kept whole; the row shows 127 characters
const char* chooser_prefix();
int  chooser_type();                          // ChooserType
struct ChooserList {
    int count;                                // matching files when the list was last opened
    int first;                                // first visible name
    int end;                                  // one past the last visible name
    int selected;
};
ChooserList chooser_list();
// The five preview lines of `path` as a file of `type` (26 characters each, blank-filled).
void chooser_preview_lines(const char* path, int type, char out[CHOOSER_PREVIEW_LINES][CHOOSER_PREVIEW_CHARS + 1]);

void chooser_reset_for_test();
