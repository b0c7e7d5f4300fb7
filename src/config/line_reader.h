// config/line_reader.h -- the one line reader of the program's text files (the INI file, the
// card configuration file, the sweep-file list): every line is read whole, whatever bytes it
// holds, so one line never eats the next. The caller owns the FILE and the buffer.
#pragma once
#include <cstddef>
#include <cstdio>

// Reads the next line of f into buf (cap bytes, at least 1): its first cap - 1 characters,
// terminated. The line feed is not stored; the rest of a longer line is read and dropped. A NUL
// byte ends the line's text (the bytes after it up to the line feed are dropped with it), never
// the line itself. Returns false, with buf empty, when no line is left (end of file or a read
// error); a last line without a line feed is still a line.
bool read_text_line(FILE* f, char* buf, size_t cap);
