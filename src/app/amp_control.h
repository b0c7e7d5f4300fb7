// app/amp_control.h -- setting up the Opti-Amp EEG amplifier through its control program,
// OPTIAMP.EXE: the program is started hidden and given text commands on the desktop's clipboard,
// each answered there with "OK-" and the command. The platform fills the small interface below
// (file test, hidden start, clipboard, wait); without it nothing happens. No state is kept between
// runs; the interface record belongs to the caller and must stay alive while installed.
#pragma once
#include <cstddef>

// What the amplifier control needs from the system.
struct AmpPlatform {
    int  (*file_exists)(const char* name);               // nonzero: the file exists
    int  (*start_hidden)(const char* name);              // 0: started; nonzero: could not start
    int  (*clipboard_put)(const char* text);             // 0: the text is on the clipboard
    // Copies the clipboard's plain text into `out` (cut to cap - 1) and returns 1; 0 when the
    // clipboard holds no text.
    int  (*clipboard_get)(char* out, size_t cap);
    void (*wait_ms)(int ms);                             // keeps the window's events flowing
};

constexpr const char* AMP_PROGRAM = "OPTIAMP.EXE";     // in the working folder
constexpr int AMP_COMMAND_BYTES = 50;                   // a command's block, its zero included
constexpr int AMP_ANSWER_WAIT_MS = 1000;

// Installs the platform's operations (null: none; amp_setup then does nothing).
void amp_set_platform(const AmpPlatform* platform);

// Sends channel 1's gain, high-pass, low-pass and notch (the EP Amp choice indices) to the control
// program, then saves and closes it. Stops quietly at the first command that is not answered.
void amp_setup(int gain, int hpf, int lpf, int notch);
