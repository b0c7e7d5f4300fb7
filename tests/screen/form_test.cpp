// Row texts, the field editor and its parsing, driven from the in-memory event source.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ui_fixture.h"

namespace {

// Runs edit_field against queued input. The row panel spans x 80 to 400 and y 190 to 203, and a
// click outside it cancels the edit.
class EditorTest : public UiTest {
protected:
    // The editor at (100, 200) with a window of `chars` characters, in a row panel around it.
    Panel row = {80, 190, 400, 203, 0, 15};
    // Sets the window width in characters and the row panel before every call, because edit_field
    // reads both. It returns the field width when the edit is accepted, -1 when it is cancelled,
    // and 0 on quit or when there is nothing to edit.
    int edit(int chars, int width, int precision, int type, void* value) {
        screen_metrics.field_chars = chars;
        edit_set_row(&row);
        return edit_field(100, 200, width, precision, type, value);
    }
    // The text the editor showed last (it is redrawn before every wait).
    static std::string shown() {
        // Searches from the newest drawn text backwards, since the editor redraws before every
        // wait and only the last text at (100, 200) is current.
        const auto& t = drawn_texts();
        for (auto it = t.rbegin(); it != t.rend(); ++it)
            if (it->x == 100 && it->y == 200) return it->text;
        return "<none>";
    }
};

// '&' marks the hot key and is dropped from the text, and a value follows the label after one
// space. Numbers are left-aligned and padded to the field width (-7 in width 4 is "-7  ") but not
// cut, so 123456 is shown whole. A choice shows its current entry. Type 9 gives an empty text,
// while a null value or FIELD_NONE shows the label alone.
TEST_F(EditorTest, RowTextsByFieldType) {
    char str[16] = "abc";
    int16_t i16 = -7;
    int32_t i32 = 123456;
    char ch = 'L';
    int32_t lng = 44100;
    float f = 2.5f;
    double d = 0.125;
    MenuChoice choice = {1, {"Cavity", "In-the-Ear", nullptr}};
    struct Case {
        MenuItem row;
        const char* text;
    } cases[] = {
        {{"&Open...", nullptr, 0, 0, 0, 1, nullptr}, "Open..."},
        {{"P&rinter", nullptr, 0, 0, 0, 1, nullptr}, "Printer"},
        {{"&Name :", str, FIELD_NONE, 5, 0, 1, nullptr}, "Name :"},
        {{"Command with value", str, FIELD_STRING, 5, 0, 1, nullptr}, "Command with value abc"},
        {{"&Name :", str, FIELD_STRING, 5, 0, 1, nullptr}, "Name : abc"},
        {{"&Sweeps :", &i16, FIELD_INT16, 4, 0, 1, nullptr}, "Sweeps : -7  "},
        {{"&Sets :", &i32, FIELD_INT32, 4, 0, 1, nullptr}, "Sets : 123456"},
        {{"&Ear =", &ch, FIELD_CHAR, 1, 0, 1, nullptr}, "Ear = L"},
        {{"&Rate :", &lng, FIELD_LONG, 6, 0, 1, nullptr}, "Rate : 44100 "},
        {{"&Level :", &f, FIELD_FLOAT, 6, 1, 1, nullptr}, "Level : 2.5   "},
        {{"&Time :", &d, FIELD_DOUBLE, 8, 3, 1, nullptr}, "Time : 0.125   "},
        {{"&Cal =", &choice, FIELD_CHOICE, 0, 0, 1, nullptr}, "Cal = In-the-Ear"},
        {{"&Odd", &i16, 9, 4, 0, 1, nullptr}, ""},
        {{"No value", nullptr, FIELD_INT16, 4, 0, 1, nullptr}, "No value"},
    };
    for (const Case& c : cases) {
        char out[128];
        menu_row_text(&c.row, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.row.label;
    }
}

// edit_text returns the width and pads the number to it. The editor starts from that padded text,
// and accepting it unchanged keeps 20.
TEST_F(EditorTest, Int16OfWidth4Holding20) {
    int16_t v = 20;
    char text[32];
    EXPECT_EQ(edit_text(FIELD_INT16, 4, 0, &v, text, sizeof text), 4);
    EXPECT_STREQ(text, "20  ");
    keys({13});
    EXPECT_EQ(edit(10, 4, 0, FIELD_INT16, &v), 4);
    EXPECT_EQ(v, 20);
    EXPECT_EQ(shown(), "20  ");
}

struct KeyCase {
    const char* what;
    const char* initial;                 // string value before editing
    std::vector<int> codes;              // keys and characters, Enter added at the end
    const char* stored;
};

// Each case appends Enter, then checks the stored string and that every queued code was read.
// Control characters act as line-editor keys: ^A goes to the start, ^B moves left, ^D deletes, ^E
// goes to the end, ^F moves right, ^K deletes to the end and ^U deletes to the start. Codes 7 and
// 31, function keys, paging keys, vertical arrows and mouse codes are ignored.
TEST_F(EditorTest, EditingKeys) {
    const KeyCase cases[] = {
        {"Del at the end does nothing", "abc", {KEY_END, KEY_DEL}, "abc"},
        {"^D at the end does nothing", "abc", {5, 4}, "abc"},
        {"Backspace at the start does nothing", "abc", {8}, "abc"},
        {"Backspace deletes before the cursor", "abc", {KEY_RIGHT, KEY_RIGHT, 8}, "ac"},
        {"Del deletes at the cursor", "abc", {KEY_RIGHT, KEY_DEL}, "ac"},
        {"^D deletes at the cursor", "abc", {6, 4}, "ac"},
        {"^K deletes to the end", "abcdef", {KEY_RIGHT, KEY_RIGHT, 11}, "ab"},
        {"^U deletes to the start", "abcdef", {6, 6, 6, 21, 'x'}, "xdef"},
        {"typing inserts at the cursor", "abc", {6, 'X', 'Y'}, "aXYbc"},
        {"End then type appends", "abc", {KEY_END, '!'}, "abc!"},
        {"^E then type appends", "abc", {5, '!'}, "abc!"},
        {"Home goes back to the start", "abc", {KEY_END, KEY_HOME, '>'}, ">abc"},
        {"^A goes back to the start", "abc", {5, 1, '>'}, ">abc"},
        {"^F / ^B move", "abc", {6, 6, 2, '-'}, "a-bc"},
        {"Ctrl+Right / Ctrl+Left move", "abc", {KEY_CTRL_RIGHT, KEY_CTRL_RIGHT, KEY_CTRL_LEFT, '-'}, "a-bc"},
        {"Right stops at the end", "ab", {6, 6, 6, 6, '.'}, "ab."},
        {"Left stops at the start", "ab", {2, 2, KEY_LEFT, '.'}, ".ab"},
        {"other keys are ignored", "ab", {7, KEY_F1, KEY_PGUP, KEY_UP, MOUSE_RIGHT, 31}, "ab"},
        {"Latin-1 characters are typed", "", {0xE9}, "\xE9"},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh event state and queue, so codes left from one case cannot leak
        // into the next.
        events_reset_for_test();
        fifo_source_install();
        char value[64];
        std::strcpy(value, c.initial);
        keys(c.codes);
        keys({13});
        EXPECT_EQ(edit(10, 40, 0, FIELD_STRING, value), 40);
        EXPECT_STREQ(value, c.stored);
        EXPECT_EQ(fifo_count(), 0);
    }
}

// ^K after two Rights cuts "1000" to "10", and the number is parsed from that text when Enter is
// pressed.
TEST_F(EditorTest, ControlKThenEnterOn1000AfterTwoDigitsStores10) {
    int16_t v = 1000;
    keys({KEY_RIGHT, KEY_RIGHT, 11, 13});
    EXPECT_EQ(edit(10, 4, 0, FIELD_INT16, &v), 4);
    EXPECT_EQ(v, 10);
}

// Esc gives -1 and ^C gives 0 with the quit flag set. In both the typed '5' is thrown away, so the
// value stays 1000.
TEST_F(EditorTest, CancelLeavesTheValueAndQuitReturnsZero) {
    int16_t v = 1000;
    keys({11, '5', 27});
    EXPECT_EQ(edit(10, 4, 0, FIELD_INT16, &v), -1);
    EXPECT_EQ(v, 1000);
    keys({11, '5', 3});
    EXPECT_EQ(edit(10, 4, 0, FIELD_INT16, &v), 0);
    EXPECT_EQ(v, 1000);
    EXPECT_TRUE(quit_requested());
}

// Width 0, a null value, FIELD_NONE, FIELD_CHOICE and types outside the known range each return 0
// before any input is read. Both queued codes are therefore still waiting at the end.
TEST_F(EditorTest, NothingToEditReturnsZeroWithoutReadingInput) {
    int16_t v = 3;
    MenuChoice c = {0, {"a", "b", nullptr}};
    keys({'9', 13});
    EXPECT_EQ(edit(10, 0, 0, FIELD_INT16, &v), 0);
    EXPECT_EQ(edit(10, 4, 0, FIELD_INT16, nullptr), 0);
    EXPECT_EQ(edit(10, 4, 0, FIELD_NONE, &v), 0);
    EXPECT_EQ(edit(10, 4, 0, FIELD_CHOICE, &c), 0);
    EXPECT_EQ(edit(10, 4, 0, 9, &v), 0);
    EXPECT_EQ(edit(10, 4, 0, -1, &v), 0);
    EXPECT_EQ(fifo_count(), 2);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(c.index, 0);
}

// The hook samples pixels when Enter is read, which is just after the redraw for the tenth
// character. Typing that character pushed the cursor to the right edge of the 10-wide window, so
// the window jumped forward half its width.
TEST_F(EditorTest, TypingPastTheRightEndScrollsHalfAWindow) {
    char value[64] = "";
    // The results live in statics because the hook lambda captures nothing, and they are reset on
    // every run.
    static int cursor_pixel = -1, dots = -1, before_cursor = -1;
    cursor_pixel = dots = before_cursor = -1;
    // At the Enter the screen shows the state after the tenth character.
    set_event_hook([](int code) {
        if (code != 13) return 0;
        cursor_pixel = get_pixel(100 + 4 * 8, 200);
        before_cursor = get_pixel(100 + 3 * 8, 200);
        dots = get_pixel(100 + 2, 200);
        return 0;
    });
    type("abcdefghij");
    keys({13});
    EXPECT_EQ(edit(10, 40, 0, FIELD_STRING, value), 40);
    EXPECT_STREQ(value, "abcdefghij");
    EXPECT_EQ(shown(), "ghij");                          // window starts at index 6: column 4
    EXPECT_EQ(cursor_pixel, colour_scheme.cursor);
    EXPECT_EQ(before_cursor, colour_scheme.edit_bg);
    EXPECT_EQ(dots, colour_scheme.edit_fg);              // the three-dot mark at the left
}

TEST_F(EditorTest, ScrollingWithEndHomeAndLeft) {
    char value[64] = "abcdefghijklmnopqrstuvwxyz";            // 26 characters
    std::vector<std::string> seen;
    // The hook runs as each key is read, before the key is handled. So seen[i] is the window after
    // the first i keys, giving nine entries for nine keys with Esc included.
    static std::vector<std::string>* out = nullptr;
    out = &seen;
    set_event_hook([](int) {
        out->push_back(shown());
        return 0;
    });
    // Start: window at 0, cut with dots. End: cursor 26, column 5 -> window from 21.
    // Left x5 reaches column 0; the sixth Left scrolls back a whole window (column 9, then one
    // step left: cursor 20, column 8, window from 12).
    keys({KEY_END, KEY_LEFT, KEY_LEFT, KEY_LEFT, KEY_LEFT, KEY_LEFT, KEY_LEFT, KEY_HOME, 27});
    EXPECT_EQ(edit(10, 40, 0, FIELD_STRING, value), -1);
    ASSERT_EQ(seen.size(), 9u);
    EXPECT_EQ(seen[0], "abcdefghij");                          // shown before the first key
    EXPECT_EQ(seen[1], "vwxyz");                               // after End
    EXPECT_EQ(seen[6], "vwxyz");                               // after five Lefts: column 0
    EXPECT_EQ(seen[7], "mnopqrstuv");
    EXPECT_EQ(seen[8], "abcdefghij");                          // Home
}

TEST_F(EditorTest, FortyTwoCharacterStringAcceptsAtMost42) {
    char value[300] = "";
    type(std::string(50, 'x'));
    keys({13});
    EXPECT_EQ(edit(24, 42, 0, FIELD_STRING, value), 42);
    EXPECT_EQ(std::string(value), std::string(42, 'x'));

    // At most 256 characters can be typed at all.
    char big[400] = "";
    // Width 299 is above EDIT_TEXT_MAX, so the editor's own cap sets the stored length while the
    // return value is still the width.
    type(std::string(300, 'y'));
    keys({13});
    EXPECT_EQ(edit(24, 299, 0, FIELD_STRING, big), 299);
    EXPECT_EQ(std::strlen(big), (size_t)EDIT_TEXT_MAX);
}

// The click is queued before the keys, so it places the cursor before '#' is typed. Cells are 8
// pixels wide from x = 100, so x 129 falls in column 3 and '#' goes before 'd'. A click right of
// the text puts the cursor on the last character, a click left of the value but inside the row
// puts it at 0, and a click outside the row cancels.
TEST_F(EditorTest, MousePlacesTheCursorOrCancels) {
    struct Case {
        const char* what;
        int mx, my;
        const char* stored;              // after typing "#" and Enter; nullptr = cancelled
    } cases[] = {
        {"on the fourth character", 100 + 3 * 8 + 5, 198, "abc#def"},
        {"right of the text: the last character", 300, 198, "abcde#f"},
        {"just left of the value", 97, 198, "#abcdef"},
        {"left of the value in the row", 85, 198, "#abcdef"},
        {"above the row", 150, 189, nullptr},
        {"below the row", 150, 204, nullptr},
        {"right of the row", 401, 198, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events_reset_for_test();
        fifo_source_install();
        char value[32] = "abcdef";
        click(c.mx, c.my);
        keys({'#', 13});
        const int r = edit(10, 20, 0, FIELD_STRING, value);
        if (c.stored) {
            EXPECT_EQ(r, 20);
            EXPECT_STREQ(value, c.stored);
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_STREQ(value, "abcdef");
            EXPECT_EQ(fifo_count(), 2);                 // nothing after the click was read
        }
    }
}

// After End the cursor is 26 and the window starts at 21. A click left of the value inside the row
// moves back half of the 10-character window, so '#' lands five places before the window start.
TEST_F(EditorTest, ClickLeftOfAScrolledValueGoesBackHalfAWindow) {
    char value[64] = "abcdefghijklmnopqrstuvwxyz";
    fifo_push_event(KEY_END);                           // window from 21
    click(84, 198);                                     // two cells left of the value, in the row
    keys({'#', 13});
    EXPECT_EQ(edit(10, 40, 0, FIELD_STRING, value), 40);
    EXPECT_STREQ(value, "abcdefghijklmnop#qrstuvwxyz");  // cursor 21 - 5 = 16
}

struct ParseCase {
    int type;
    const char* typed;
    double expected;
};

// Only the leading number in the text is read and the rest is ignored; text with no number gives
// 0. Integers beyond their type are clamped (99999 in a 16-bit field becomes 32767). Integer
// fields stop at 'e', while float fields read an exponent. "inf" and "nan" are not taken as
// numbers, "0x10" stops at the x, and an overflowing double becomes the largest finite one.
TEST_F(EditorTest, NumbersAreReadLeniently) {
    const ParseCase cases[] = {
        {FIELD_INT16, "12ab", 12},       {FIELD_INT16, "ab", 0},          {FIELD_INT16, "  -7x", -7},
        {FIELD_INT16, "+15", 15},        {FIELD_INT16, "", 0},            {FIELD_INT16, "99999", 32767},
        {FIELD_INT16, "-99999", -32768}, {FIELD_INT32, "123456789", 123456789},
        {FIELD_INT32, "99999999999", 2147483647}, {FIELD_LONG, "44100Hz", 44100},
        {FIELD_LONG, "1e3", 1},          {FIELD_FLOAT, "3.25kg", 3.25},   {FIELD_FLOAT, ".5", 0.5},
        {FIELD_FLOAT, "-2.", -2},        {FIELD_FLOAT, "1e3", 1000},      {FIELD_FLOAT, "1e", 1},
        {FIELD_FLOAT, "inf", 0},         {FIELD_FLOAT, "nan", 0},         {FIELD_FLOAT, "0x10", 0},
        {FIELD_FLOAT, "-", 0},           {FIELD_DOUBLE, " 0.001", 0.001}, {FIELD_DOUBLE, "1e999", 1.7976931348623157e308},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
        events_reset_for_test();
        fifo_source_install();
        // The union is zeroed and holds every numeric type, so each case reads back only the
        // member its field type writes. FIELD_LONG is read as 32 bits.
        union {
            int16_t i16;
            int32_t i32;
            float f;
            double d;
        } v;
        std::memset(&v, 0, sizeof v);
        // ^K clears the formatted starting text, so only the typed characters are parsed.
        keys({11});
        type(c.typed);
        keys({13});
        ASSERT_EQ(edit(10, 12, 3, c.type, &v), 12);
        switch (c.type) {
        case FIELD_INT16: EXPECT_EQ(v.i16, (int16_t)c.expected); break;
        case FIELD_INT32: case FIELD_LONG: EXPECT_EQ(v.i32, (int32_t)c.expected); break;
        case FIELD_FLOAT: EXPECT_FLOAT_EQ(v.f, (float)c.expected); break;
        default: EXPECT_DOUBLE_EQ(v.d, c.expected); break;
        }
    }
}

// A char field keeps only the first character typed, so "Rx" stores 'R'.
TEST_F(EditorTest, CharFieldTakesTheFirstCharacter) {
    char ch = 'L';
    keys({11});
    type("Rx");
    keys({13});
    EXPECT_EQ(edit(10, 1, 0, FIELD_CHAR, &ch), 1);
    EXPECT_EQ(ch, 'R');
}

// End goes past the padding to position 10. Eight Backspaces then remove the seven spaces and the
// 5, leaving "1.", and "25" completes it to "1.25".
TEST_F(EditorTest, FloatStartsFromItsFormattedText) {
    float f = 1.5f;
    char text[32];
    edit_text(FIELD_FLOAT, 10, 1, &f, text, sizeof text);
    EXPECT_STREQ(text, "1.5       ");
    keys({KEY_END, 8, 8, 8, 8, 8, 8, 8, 8, '2', '5', 13});   // "1.25"
    EXPECT_EQ(edit(12, 10, 1, FIELD_FLOAT, &f), 10);
    EXPECT_FLOAT_EQ(f, 1.25f);
}

// choice_advance steps the index and wraps to 0 after the last entry, found by the terminating
// null. An index already past the end shows an empty value after the label.
TEST_F(EditorTest, ChoiceAdvanceWraps) {
    MenuChoice c = {2, {"Fsp", "Scor", "Repr", nullptr}};
    choice_advance(&c);
    EXPECT_EQ(c.index, 0);
    choice_advance(&c);
    EXPECT_EQ(c.index, 1);
    MenuChoice full = {7, {"1", "2", "3", "4", "5", "6", "7", "8", nullptr}};
    choice_advance(&full);
    EXPECT_EQ(full.index, 0);
    MenuChoice bad = {5, {"No", "Yes", nullptr}};            // index past the end (a bad INI value)
    char out[64];
    MenuItem row = {"&Stop =", &bad, FIELD_CHOICE, 3, 0, 1, nullptr};
    menu_row_text(&row, out, sizeof out);
    EXPECT_STREQ(out, "Stop = ");
}

}  // namespace
