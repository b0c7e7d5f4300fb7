// platform/sdl_window.cpp -- the SDL window, message source and repaint (filled in by the spine work).
#include <SDL.h>
