// tulm/probe.h -- asking a sound server or a device something with a time limit. A server that
// accepts a connection and never answers (a hung or stopped JACK server, a PCM plugin in front
// of one) would otherwise hold the program for ever while the devices are counted or opened.
// No state: what a job shares with its caller lives in a record both hold (std::shared_ptr).
#pragma once
#include <functional>

// Runs `job` on a thread of its own and waits at most limit_ms for it to return; true when it
// returned in time (or, when no thread can be made, after running it here). A job that overruns
// is left to finish on its own thread whenever it can: it must own everything it touches (records
// shared with std::shared_ptr, never the caller's stack) and must not call io_ operations. The
// thread never takes SIGTERM or SIGINT, so that they reach the program's main thread.
bool io_run_limited(std::function<void()> job, int limit_ms);
