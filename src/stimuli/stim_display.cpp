// stimuli/stim_display.cpp -- what the stimulus module draws: the attenuation line, the preview of
// stimulus A with its spectrum, and the check_signal display of each synthesised stimulus.
#include <cstdio>
#include <cstring>

#include "frame/settings.h"
#include "screen/canvas.h"
#include "screen/decide.h"
#include "stimuli/synthesis.h"

void stim_show_attenuation() {}

void stim_show(int index) {
    // Off centre, so the box does not hide the waveform it asks the operator to look at.
    decide_position(-200, 100);
    decide(0, 1, index == 0 ? "stimulus A" : "stimulus B");
    decide_position(0, 0);
}

void stim_preview(const char* name) {
    StimulusParams& p = g_stim.p;
    if (!name) name = "";
    if (std::strcmp(name, STIM_CHIRP_NAME) == 0)
        p.type[0] = STIM_CHIRP;
    else
        p.type[0] = static_cast<unsigned char>(name[0]) >= ' ' ? STIM_FILE : STIM_NONE;
    std::snprintf(g_stim.label, sizeof g_stim.label, "%s", name);
    p.attenuation[0] = 0.0f;
    stim_make(0);
}
