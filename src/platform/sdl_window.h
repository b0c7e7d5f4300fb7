// platform/sdl_window.h -- the program's one window on SDL2: creation, the message source that
// turns SDL events (and KEDRO_SCRIPT commands) into window messages, and repaint of the canvas.
// This layer owns the SDL window, renderer, texture and the loaded screen font.
#pragma once

// The GUI entry point: sizes and creates the window, runs app_main, destroys the window.
// Returns the process exit status: app_main's (0; 2 when start-up refused the command line);
// 1 when the window or the font cannot be had; 2 when the text log could not be written whole;
// 128 + the signal when SIGTERM or SIGINT ended the run (after the normal cleanup).
int win_entry(int argc, char** argv);
// The same around another main routine. The end-to-end tests run small programs of their own
// through the real window, script and text log this way.
typedef int (*ProgramMain)(int argc, char** argv);
int win_entry_with(int argc, char** argv, ProgramMain program);

// For tests of the road from script commands through SDL events to window messages; they need
// SDL's event subsystem only, no window.
struct MessageSource;
struct ScriptCommand;
const MessageSource* sdl_message_source();
void sdl_inject(const ScriptCommand& cmd);      // the SDL events a script command stands for
void sdl_inject_close();                        // the window's close button
void sdl_reset_for_test();                      // drops converted messages, window open again
