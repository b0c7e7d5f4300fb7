// config/line_reader.h -- the one line reader of the program's text files (the INI file, the
// card configuration file, the lists, scripts): every line is read whole, whatever bytes it
// holds, so one line never eats the next; and the opener of text files, which caps their size.
// The caller owns the FILE and the buffer.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdio>

// Reads the next line of f into buf (cap bytes, at least 1): its first cap - 1 characters,
// terminated. The line feed is not stored; the rest of a longer line is read and dropped. A NUL
// byte ends the line's text (the bytes after it up to the line feed are dropped with it), never
// the line itself. Returns false, with buf empty, when no line is left (end of file or a read
// error); a last line without a line feed is still a line.
bool read_text_line(FILE* f, char* buf, size_t cap);

// The largest text file the program reads: an INI file, a card configuration file, a list of
// recordings (-f) or of sweep files (-l), a stimulus list, a KEDRO_SCRIPT script. The biggest of
// them in real use is a few kilobytes; a name given by mistake (a recording, a disk image) is
// refused at once instead of being read line by line for minutes.
constexpr long kTextFileMax = 1L << 20;   // bytes (1 MiB)
// errno of open_text_file for a file larger than kTextFileMax.
constexpr int kTooLargeErrno = EFBIG;

// Opens a text file for reading: a regular file (open_regular: never a FIFO, device or
// directory) of at most kTextFileMax bytes. Null with errno set: as open_regular, or
// kTooLargeErrno. The stream belongs to the caller.
FILE* open_text_file(const char* path);
// The reason of a failure of open_text_file as a short text for a message: file_error_text, and
// "is larger than 1 MiB, too large for a text file" for kTooLargeErrno.
const char* text_file_error_text(int err);
