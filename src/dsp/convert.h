// dsp/convert.h -- sample-format and dB helpers shared by the tests, the calibration and review,
// and the display-units flag (volts or pascals) that decides how voltages are shown.
// The functions work on the caller's arrays; the flag is this module's, switched by the tests.
#pragma once
#include <cstdint>

#include "screen/menu_choice.h"

// Reinterprets n 32-bit integers in place as floats of the same value (nearest float above 2^24)
// and returns the same storage as floats.
float* ints_to_floats(int32_t* x, int n);

// Peak magnitude P of x; when P > limit the samples are scaled so the peak becomes limit and
// rounded to nearest (halves away from zero), otherwise truncated toward zero. Returns P
// truncated to an integer. limit is at most 32767.
int32_t floats_to_int16(const float* x, int16_t* out, int n, int32_t limit);

double db10(double x);    // 10 log10 x, or -400 below 1e-40
double db20(double x);    // 20 log10 x, or -800 below 1e-40
double db_spl(double v);  // level in dB SPL of a microphone voltage v (MP_sensitivity, V/Pa)

enum DisplayUnits : int32_t {
    DISPLAY_VOLTS = 0,
    DISPLAY_PASCALS = 1,
    DISPLAY_UNITS_COUNT = 2,
};

// v volts shown in the current units: millivolts, or millipascals at the microphone.
double display_value(double v);
void set_display_units(DisplayUnits u);
DisplayUnits display_units();
const char* display_unit_text();          // "V" or "Pa"
MenuChoice* display_units_choice();       // the flag as a choice row ("V", "Pa") for the dialogs
void display_units_reset_for_test();      // back to the default, pascals
