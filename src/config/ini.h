// config/ini.h -- finding and reading the INI file (kedro.ini) into the settings store.
// The file is read once at start-up and never written. What each key does is a row of a constant
// key table per section; a section may instead hand its lines to a function (see IniHandler).
// Nothing here allocates; callers own every buffer they pass.
#pragma once
#include <cstddef>
#include <cstdio>

#include "config/settings.h"

constexpr int kIniLineMax = 400;         // characters of a line that are interpreted
constexpr int kIniTokenMax = 79;         // characters of a token; longer runs are cut

// Position in the line being read and the last token taken from it.
struct IniLine {
    const char* text;                    // the line (not owned), NUL-terminated
    size_t pos;                          // index of the next character to scan
    char token[kIniTokenMax + 1];        // last token, NUL-terminated
};

// Takes the next token of the line (from its start when from_start) into l.token and returns its
// length, 0 at the end of the line. Separators are blank, tab, CR, LF, '=' and ':'.
int ini_token(IniLine& l, bool from_start);

// The standard conversion of a leading decimal number of the token ("32000Hz" -> 32000); a token
// that does not start with a number gives 0. Only decimal notation is read, so "nan" or "inf"
// can never reach a setting.
double ini_number(const char* token);

// 1-based position of the token among the section names ("[SYSTEM]" 1, "[PRINTER]" 2, "[ABR]" 3,
// "[TONE]" 4, then any added with ini_add_section), compared case-insensitively; 0 when none.
int ini_section(const char* token);
// 1-based position of the token among the keys of a section (case-insensitive); 0 when none or
// when the section passes its lines to a handler.
int ini_key(int section, const char* token);

// A section whose keys some other module interprets: called with each line's first token, its
// second token and that token's number. Returns 1 when it used the key, 0 when it did not.
using IniHandler = int (*)(const char* key, const char* token, double x);

// Adds a section read by a handler (name with its brackets, e.g. "[SIMULATOR]"). Returns its
// section number, or 0 when the name is taken or there is no room. The name must stay valid.
int ini_add_section(const char* name, IniHandler handler);

// Looks a file up: as given (relative to the current directory); then, when the name has no
// directory part ('/' or '\'), in the program's directory, in each PATH entry (':'-separated,
// an empty entry is the current directory) and in the installed examples' folder (data_dir()).
// On success the buffer gets the path found and the
// result is 1; otherwise 0 and the buffer is unchanged. A path that does not fit `cap` is skipped.
int find_file(char* name, size_t cap);

// Reads the named INI file into `s`. Returns 0 when the file was read, 1 when it could not be
// opened, is not a regular file or is larger than a text file may be (s unchanged; errno says
// why, see text_file_error_text). Values outside a key's accepted range leave that setting as it
// was.
int read_ini_file(const char* path, Settings& s);

// Finds the INI file `ini_name` (kedro.ini, or the -i name) with find_file and reads it into
// g_settings. A missing file is not an error unless `required` (a name the operator gave): the
// built-in defaults stay (result 0). A required file that is not found, and a name that is there
// but is not a readable regular file (a FIFO, a device, a directory, one over 1 MiB), are
// refused: a line on `err` naming the file, result -1.
int read_ini(const char* ini_name, FILE* err = stderr, bool required = false);

// Tests: forget sections added with ini_add_section.
void ini_reset_for_test();
