// config/line_reader.cpp -- reading text files line by line with a buffer of fixed size.
#include "config/line_reader.h"

#include <sys/stat.h>

#include "config/regular_file.h"

bool read_text_line(FILE* f, char* buf, size_t cap) {
    if (cap == 0) return false;
    buf[0] = '\0';
    // Byte by byte rather than with fgets: fgets gives no length, and measuring what it read with
    // strlen stops at a NUL, which would make the line's own line feed look missing and the next
    // line look like the rest of this one. Memory stays at the caller's buffer however long the
    // line is.
    size_t n = 0;
    bool cut = false;            // a NUL was met or the buffer is full: the rest is dropped
    bool any = false;
    int c;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (cut) continue;
        if (c == '\0' || n + 1 >= cap) {
            cut = true;
            continue;
        }
        buf[n++] = static_cast<char>(c);
    }
    buf[n] = '\0';
    return any;
}

FILE* open_text_file(const char* path) {
    FILE* f = open_regular(path, "r");
    if (!f) return nullptr;
    // The size of what was opened (not of the name, which could change meanwhile).
    struct stat st;
    if (fstat(fileno(f), &st) != 0) {
        const int e = errno;
        std::fclose(f);
        errno = e;
        return nullptr;
    }
    if (st.st_size > kTextFileMax) {
        std::fclose(f);
        errno = kTooLargeErrno;
        return nullptr;
    }
    return f;
}

const char* text_file_error_text(int err) {
    if (err == kTooLargeErrno) return "is larger than 1 MiB, too large for a text file";
    return file_error_text(err);
}
