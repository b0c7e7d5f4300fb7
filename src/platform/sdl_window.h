// platform/sdl_window.h -- the program's one window on SDL2: creation, the message source that
// turns SDL events (and KEDRO_SCRIPT commands) into window messages, and repaint of the canvas.
// This layer owns the SDL window, renderer, texture and the loaded screen font.
#pragma once

// The GUI entry point: sizes and creates the window, runs app_main, destroys the window.
// Returns the process exit status (0; 1 when the window or the font cannot be had).
int win_entry(int argc, char** argv);
