// frame/app.h -- program start-up, main loop and exit. Start-up allocates the working stores
// (acquisition/buffers.h) once; they live for the whole run.
#pragma once
#include <cstdint>
#include <cstdio>

#include "acquisition/buffers.h"
#include "config/version.h"



// The logical screen for a desktop `desktop_width` pixels wide and the command line: 640 x 480,
// 800 x 600 or 1024 x 768 by the desktop; an argument -rN with N >= 640 makes it N x N*3/4.
void logical_screen_size(int desktop_width, int argc, char** argv, int* width, int* height);

// The program's main routine, run once the window exists. Returns 0, or 2 when start-up refused
// what the command line asked for (the reason is on standard error).
int  app_main(int argc, char** argv);
// The exit action: releases the canvas and asks the main loop to end. Safe to run twice.
int  app_exit();
// Allocates the four working buffers once; on failure prints the banner and the memory message
// and ends the process.
void alloc_buffers();
// The same with another allocator (calloc-like: zeroed memory or nullptr), for the failure test.
void alloc_buffers_with(void* (*allocate)(size_t bytes));

void app_reset_for_test();
