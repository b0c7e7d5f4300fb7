// config/amp_gain.h -- the amplifier gain as the settings give it: the one place where the number
// behind the EPA_AGN choice is read. No state.
#pragma once

struct Settings;

// The gain of EPA_AGN choice `index` (-1: the choice in force): the number its text is, 30..300.
// An index that names no choice reads as a gain of 1, so that every scale divided by the gain
// stays finite and none is made larger than it was measured.
float settings_amp_gain(const Settings& s, int index = -1);
