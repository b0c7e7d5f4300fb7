// platform/harness.h -- the headless test harness: KEDRO_SCRIPT, KEDRO_TEXTLOG and KEDRO_LAYOUTLOG.
// A script is a list of commands read at start-up; the window layer asks script_step for the next
// thing to do whenever the program waits for input and turns input commands into the same SDL
// events a keyboard and mouse make. This part holds no SDL: it parses, keeps time and records the
// texts drawn. The module owns the loaded script and the text log file.
#pragma once
#include <cstddef>
#include <string>

enum ScriptOp { SCRIPT_KEY, SCRIPT_TYPE, SCRIPT_CLICK, SCRIPT_RCLICK, SCRIPT_WAIT, SCRIPT_UNTIL,
                SCRIPT_SHOT, SCRIPT_QUIT, SCRIPT_OP_COUNT };

// Keys with names in `key NAME` (single printable characters need none).
enum ScriptKeyName { SK_NONE = -1, SK_ENTER, SK_ESC, SK_TAB, SK_BACKSPACE, SK_SPACE, SK_UP, SK_DOWN,
                     SK_LEFT, SK_RIGHT, SK_HOME, SK_END, SK_PGUP, SK_PGDN, SK_INS, SK_DEL,
                     SK_F1, SK_F2, SK_F3, SK_F4, SK_F5, SK_F6, SK_F7, SK_F8, SK_F9, SK_F10,
                     SK_COUNT };

struct ScriptKey {
    int name;                            // ScriptKeyName, SK_NONE for a character
    int ch;                              // the character (Latin-1) when name is SK_NONE
    int ctrl, shift;                     // prefixes given, 0/1
};

struct ScriptCommand {
    int op;                              // ScriptOp
    int line;                            // line number in the script, from 1
    ScriptKey key;                       // key
    int x, y;                            // click, rclick: client pixels
    int ms;                              // wait: milliseconds
    std::string text;                    // type, until: the text; shot: the file name
};

constexpr long long UNTIL_TIMEOUT_MS = 60000;     // longest wait of `until`, unless
                                                  // KEDRO_SCRIPT_UNTIL_S says otherwise
// The longest wait of `until` in force for the loaded script, in ms.
long long script_until_timeout_ms();

// Parses one line. Returns 1 with *cmd filled, 0 for a blank or comment line, -1 with a reason.
int script_parse_line(const char* line, int lineno, ScriptCommand* cmd, std::string* err);
// Loads a script file; 0, or -1 with a message naming the line.
int script_load(const char* path, std::string* err);
int script_active();                      // a script was loaded and has not ended

enum ScriptStepResult {
    STEP_IDLE,                            // nothing to do now (waiting, or no script)
    STEP_INPUT,                           // *cmd is key / type / click / rclick: inject it
    STEP_SHOT,                            // *cmd is shot: write the canvas
    STEP_END,                             // end of script or quit: close the window (once)
    STEP_TIMEOUT,                         // *cmd is an until that was not met in time
};
// What the script wants now, at monotonic time now_ms. Called whenever the program looks for
// input and nothing else is waiting.
int script_step(long long now_ms, ScriptCommand* cmd);

// Records a drawn text for `until` and appends it to the text log when one is open.
void harness_note_text(int x, int y, int fg, int bg, const char* text);
// Starts the text log: a new private file (0600) replaces a file of that name; a name that is
// not a regular file is refused. 0, or -1 with errno set.
int textlog_open(const char* path);
// Closes the text log. 0, or -1 with errno of the first write that failed since it was opened
// (a full disk): the log is then incomplete.
int textlog_close();

// The layout log (KEDRO_LAYOUTLOG): every text with the box it covers, and every filled box, frame,
// saved and restored area, in drawing order, so that a test can tell which texts overlap or cross
// a panel's border. Opened and closed like the text log; the observers write nothing while it is
// closed.
int layoutlog_open(const char* path);
int layoutlog_close();
void harness_note_area(int kind, int x1, int y1, int x2, int y2);

// Name -> key for `key`; SK_NONE when unknown.
int script_key_name(const char* name);

void harness_reset_for_test();
