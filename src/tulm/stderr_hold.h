// tulm/stderr_hold.h -- runs a library call with the process's standard error held back, and
// passes on afterwards only the lines that are not a known library's chatter. libjack's metadata
// database (Berkeley DB) prints on stderr by itself, past jack_set_error_function.
// Owns nothing beyond the call: the temporary file it holds the lines in is gone when it returns.
#pragma once

// Runs fn(arg) with file descriptor 2 pointing into a temporary file; then every held line that
// starts with `drop_prefix` is dropped and the others are written to the real stderr, in order.
// Returns the number of lines dropped (0 when nothing could be held: fn then wrote to stderr
// directly).
int stderr_hold(void (*fn)(void*), void* arg, const char* drop_prefix);
