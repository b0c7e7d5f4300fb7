// config/durable.h -- the one place where a file that holds patient data or counters is made to
// survive a power cut: its contents are flushed to the disk before it reaches its final name, and
// the folder is flushed after the name changed, so that after a crash the name holds either the old
// file or the whole new one. Every writer of recordings, counters, logs, pictures and printer files
// goes through these calls. No state; descriptors and names stay the caller's.
#pragma once
#include <cstddef>

// fsync, repeated when a signal interrupts it. 0, or -1 with errno.
int durable_sync(int fd);

// Flushes the folder that holds `path` (its directory entries: a new name, a rename, a removal).
// 0, or -1 with errno.
int durable_sync_folder(const char* path);

// rename(from, to), replacing what `to` names (a symbolic link there is replaced, never followed),
// then the folder flushed. The caller has flushed `from` itself. 0 once the name has changed (a
// failing flush of the folder does not undo a move that happened), or -1 with errno.
int durable_rename(const char* from, const char* to);

// Moves `from` to `to` only when no file `to` exists (a hard link, else the kernel's rename that
// refuses to replace), then flushes the folder. 0, or -1 with errno (EEXIST when `to` is taken;
// `from` then stays as it was).
int durable_rename_no_replace(const char* from, const char* to);

// Creates a new private file next to `final_name` ("<final_name>.XXXXXX": mkstemp, mode 0600,
// never an existing name or a link) and writes its name into tmp (cap bytes). Returns the open
// descriptor (close-on-exec), or -1 with errno.
int durable_temp_file(const char* final_name, char* tmp, size_t cap);
