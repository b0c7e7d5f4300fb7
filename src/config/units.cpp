// config/units.cpp -- the display-units flag and the values shown in it.
#include "config/units.h"

#include <iterator>

#include "config/settings.h"

namespace {

// Unit text per DisplayUnits value, also the choice texts of the dialog row.
constexpr const char* kUnitText[] = {"V", "Pa"};
static_assert(std::size(kUnitText) == DISPLAY_UNITS_COUNT, "one text per display unit");

MenuChoice& units() { return g_settings.display_units; }

}  // namespace

double display_value(double v) {
    if (display_units() == DISPLAY_VOLTS) return v * 1000.0;
    return v / g_settings.MP_sensitivity * 1000.0;
}

void set_display_units(DisplayUnits u) { units().index = u; }

DisplayUnits display_units() {
    return units().index == DISPLAY_VOLTS ? DISPLAY_VOLTS : DISPLAY_PASCALS;
}

const char* display_unit_text() { return kUnitText[display_units()]; }

MenuChoice* display_units_choice() { return &units(); }

void display_units_reset_for_test() { units().index = DISPLAY_PASCALS; }
