// config/units.h -- the display-units flag (volts or pascals) that decides how voltages are shown.
// The flag is the settings store's display_units choice, so the dialog row, the tests that switch
// units and the plots share one value.
#pragma once
#include <cstdint>

#include "config/choice.h"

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
