// files/folder_lock.h -- which runs use the working folder. Every run of the program (and of the
// offline tool) holds a shared lock (flock) on ".kedro.lock" in its working folder for as long as
// it runs; a start that can take that lock alone knows that no other run is writing there, so the
// temporary files it finds are left over from runs that ended (killed, power lost). The kernel
// drops a dead process's lock by itself: nothing stale can keep it. One descriptor per process,
// kept open until exit (close-on-exec: a program started from here does not inherit it).
#pragma once

constexpr const char* kFolderLockName = ".kedro.lock";

// Takes this process's lock on the working folder. Returns 1 when no other run held it (this run
// is alone: leftovers may be cleared), 0 when another run holds it, -1 when the lock file cannot
// be made (a read-only folder ...; nothing may be cleared then). The lock held afterwards is the
// shared one in every case but -1. Calling it again returns what the first call found.
int folder_lock_take();

// Tests: gives up the lock and forgets the first answer.
void folder_lock_release_for_test();
