// screen/decide.h -- the one way the program talks to the operator: a box centred near the top of
// the screen with some lines of text, closed by any key or click (a message) or answered Y or N (a
// question). It restores what it covered. The caller owns the texts; nothing is kept between calls
// but the position offset.
#pragma once

constexpr int DECIDE_LINES_MAX = 40;     // lines one box shows

// mode 0: shows the lines and returns the event code that closed the box (3 on quit).
// mode > 0: a yes/no question; returns 1 for yes, 0 for no. Returns 0 at once when quit is set.
int  decide(int mode, int count, ...);
int  decide_lines(int mode, int count, const char* const* lines);
// Offset in pixels added to the box position of the following calls; (0, 0) resets it.
void decide_position(int dx, int dy);

void decide_reset_for_test();
