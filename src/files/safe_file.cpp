// files/safe_file.cpp -- temporary files and renames that never replace a file; the flushing to
// the disk is config/durable's.
#include "files/safe_file.h"

#include <sys/stat.h>

#include "config/durable.h"

int safe_temp_file(const char* final_name, char* tmp, size_t cap) {
    return durable_temp_file(final_name, tmp, cap);
}

int rename_no_replace(const char* from, const char* to) { return durable_rename_no_replace(from, to); }

int rename_replace(const char* from, const char* to) { return durable_rename(from, to); }

int file_exists(const char* name) {
    struct stat st;
    return name && lstat(name, &st) == 0 ? 1 : 0;
}
