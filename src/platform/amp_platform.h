// platform/amp_platform.h -- the amplifier control's system operations on Linux: the control
// program is started through wine when it is a Windows program and wine is on the PATH, directly
// when it is an executable of this system; the clipboard is the desktop's, through SDL; the waits
// keep SDL's events flowing so that the clipboard answers other programs. Owns the process id of
// the control program last started, reaped at the next start.
#pragma once
#include <sys/types.h>

#include "app/amp_control.h"

// The operations for amp_set_platform; valid while SDL's video is up.
const AmpPlatform* sdl_amp_platform();

// Starts `name` (in the working folder) with its input and output on /dev/null: through the first
// "wine" found on `path` (a PATH-style list) when the file begins with a Windows program's "MZ",
// directly when it is an executable regular file. The child's id, or -1 when there is no way to
// start it or the start failed.
pid_t spawn_hidden(const char* name, const char* path);
