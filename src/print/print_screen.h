// print/print_screen.h -- printing the screen: the label over the menu bar, the printer file made
// from the canvas in the configured language, and where it goes (a file, or a command given
// after "!"); the Printer form. The printer settings (port, type, orientation, label) live in the
// settings store ([PRINTER]); this module owns only the print title.
#pragma once
#include <cstddef>

#include "screen/menu.h"

// The text of the EPS title line; the program sets "KEDRO" at start-up. Kept to 79 characters.
void set_print_title(const char* title);
const char* print_title();

// Prints the current screen: draws the label over the menu bar, writes the printer file to the
// port, removes the label, runs the port's command if it has one, and redraws the menu bar.
// A file that cannot be written is left as it was and nothing is reported.
void print_screen();

// Batch printing: each recording of a batch gets its own file. For a file port the number goes
// before the extension ("prints/abr.eps", 3 -> "prints/abr-003.eps"; no extension: "abr-003"); a
// "!" port is kept (every print hands its own temporary file to the command). 0, or -1 when the
// name does not fit in cap bytes.
int print_batch_port(const char* port, int index, char* out, size_t cap);
// print_screen to the port print_batch_port gives for recording `index` of the batch.
void print_screen_numbered(int index);

// The Printer form ("Printer &Port", "Printer &Type", "&Orientation") at (x, y); returns its result.
int printer_setup(int x, int y);
MenuItem* printer_form();

// The shell command line that hands `file` to a "!" port: the text after the first "!", a blank,
// the file name quoted for /bin/sh, and " > /dev/null". 0, or -1 when `port` has no "!" or the
// line does not fit in `cap` bytes.
int print_command_line(const char* port, const char* file, char* out, size_t cap);

void print_reset_for_test();
