// tulm/stderr_hold.cpp -- standard error held in a temporary file around one call (see
// stderr_hold.h).
#include "tulm/stderr_hold.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int stderr_hold(void (*fn)(void*), void* arg, const char* drop_prefix) {
    // Flushed first, so text already buffered for stderr reaches the real stream and not the held
    // file.
    std::fflush(stderr);
    FILE* held = std::tmpfile();
    const int saved = held ? dup(STDERR_FILENO) : -1;
    // When no temporary file or descriptor swap can be made, fn still runs, writing straight to
    // stderr, and nothing counts as dropped.
    if (saved < 0 || dup2(fileno(held), STDERR_FILENO) < 0) {
        if (saved >= 0) close(saved);
        if (held) std::fclose(held);
        fn(arg);
        return 0;
    }
    fn(arg);
    // Flushed again before restoring, so lines fn left buffered land in the held file.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    int dropped = 0;
    const size_t plen = drop_prefix ? std::strlen(drop_prefix) : 0;
    std::rewind(held);
    std::string line;
    // A last line without a newline is still passed on when EOF arrives.
    for (int c = std::fgetc(held);; c = std::fgetc(held)) {
        if (c != EOF) line.push_back(char(c));
        if (c != '\n' && c != EOF) continue;
        if (!line.empty()) {
            // A null or empty prefix drops nothing.
            if (plen > 0 && line.compare(0, plen, drop_prefix) == 0) dropped++;
            else (void)!write(STDERR_FILENO, line.data(), line.size());
        }
        line.clear();
        if (c == EOF) break;
    }
    std::fclose(held);
    return dropped;
}
