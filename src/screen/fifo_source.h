// screen/fifo_source.h -- an in-memory message source: input without a window.
// Unit tests of anything that reads events (menus, forms, message boxes) queue messages here and
// run the real event layer on them. When the queue runs dry and a caller waits, the window
// "closes" (code 3), so a test that asks for more input than it queued ends instead of hanging.
#pragma once
#include "screen/events.h"

void fifo_source_install();               // empties the queue and makes it the message source
void fifo_push(const WinMessage& msg);
void fifo_push_char(int ch);              // a character message
void fifo_push_key(int scan, int vkey, int ctrl, int shift);   // a key-down message
void fifo_push_move(int x, int y);        // a mouse-move message
void fifo_push_button(int right);         // a button-down message, 0 left, 1 right
void fifo_push_close();                   // the window is closed
// Queues the messages that give `code` (a character, an extended-key code, 2063, a mouse button).
void fifo_push_event(int code);
int  fifo_count();                        // messages still queued
int  fifo_updates();                      // times the event layer asked to update the window
