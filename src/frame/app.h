// frame/app.h -- program start-up, main loop and exit.
// The working buffers allocated here live for the whole run; nothing frees them. Their pointers
// are shared: the test run, the check fit and the token-file writer use them in place.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int MAX_SWEEP = 8192;                 // points of the longest sweep
constexpr int AVERAGE_FLOATS = 65536;           // averaging store, floats
constexpr int TRANSFER_WORDS = 131072;          // transfer store, 16-bit words
constexpr int CHECKFIT_WORDS = 49152;           // check-fit store, 16-bit words
constexpr int QUALITY_WORDS = 49152;            // quality history, 16-bit words

struct WorkingBuffers {
    float*   average;    // four running sums: A1 at 0, B1 at size, A2 at 32768, B2 at 32768 + size
    int16_t* transfer;   // current set as floats (A at 0, B at size); 16-bit record conversion
    int16_t* checkfit;   // from byte 32768: the check-fit copy as floats
    int16_t* quality;    // per-set quality histories of a test
};
extern WorkingBuffers g_buffers;

// Writes the three-line version banner to `out` (standard error unless a test passes a stream).
void print_banner(FILE* out = stderr);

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

// Writes a short word into the status field at the top right of the screen.
void status_field(const char* text);
constexpr int STATUS_FIELD_X = 530;             // pixels

// Cavity mode: while set, every pass of the main loop starts the Cavity test.
void set_cavity_mode(int on);
int  cavity_mode();

void app_reset_for_test();
