#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "platform/harness.h"
#include "platform/sdl_window.h"
#include "screen/canvas.h"
#include "screen/events.h"

namespace {

// Script commands become SDL events, SDL events become window messages, and the event layer
// makes codes of them: the whole road a real key press takes, without a window.
class SdlEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        SDL_EventState(SDL_TEXTINPUT, SDL_ENABLE);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        sdl_reset_for_test();
        events_reset_for_test();
        set_message_source(sdl_message_source());
    }
    void TearDown() override {
        set_message_source(nullptr);
        events_reset_for_test();
        sdl_reset_for_test();
        SDL_Quit();
    }
    // The codes one script line gives, up to the window closing after it.
    std::vector<int> codes_of(const char* line) {
        ScriptCommand cmd;
        std::string err;
        EXPECT_EQ(script_parse_line(line, 1, &cmd, &err), 1) << err;
        sdl_inject(cmd);
        sdl_inject_close();
        std::vector<int> codes;
        for (int guard = 0; guard < 50; guard++) {
            const int c = get_event();
            codes.push_back(c);
            if (c == KEY_QUIT) break;
        }
        return codes;
    }
};

TEST_F(SdlEventsTest, ScriptKeysTakeTheKeyboardsRoad) {
    struct Case { const char* line; std::vector<int> codes; };
    const Case cases[] = {
        {"key a", {'a', 3}},
        {"key A", {'A', 3}},
        {"key Shift+a", {'A', 3}},
        {"key 7", {'7', 3}},
        {"key Enter", {13, 3}},
        {"key Esc", {27, 3}},
        {"key Backspace", {8, 3}},
        {"key Tab", {9, 3}},
        {"key Shift+Tab", {KEY_SHIFT_TAB, 3}},
        {"key Space", {' ', 3}},
        {"key Left", {KEY_LEFT, 3}},
        {"key Shift+Left", {52, 3}},
        {"key Ctrl+Left", {2163, 3}},
        {"key Ctrl+Shift+Left", {2163, 3}},
        {"key Shift+Right", {54, 3}},
        {"key Ctrl+Home", {KEY_CTRL_HOME, 3}},
        {"key PgUp", {KEY_PGUP, 3}},
        {"key Del", {KEY_DEL, 3}},
        {"key F1", {KEY_F1, 3}},
        {"key F10", {KEY_F10, 3}},
        {"key Ctrl+W", {23, 3}},
        {"key Ctrl+C", {3}},
        {"type Hi 5", {'H', 'i', ' ', '5', 3}},
        {"type \xC3\xA9\xE2\x82\xAC!", {0xE9, '!', 3}},     // no code beyond Latin-1
        {"type a\tb", {'a', 9, 'b', 3}},           // a typed Tab is one Tab, as from the keyboard
        {"click 12 34", {MOUSE_LEFT, 3}},
        {"rclick 1 2", {MOUSE_RIGHT, 3}},
    };
    for (const Case& c : cases) {
        sdl_reset_for_test();
        events_reset_for_test();
        set_message_source(sdl_message_source());
        EXPECT_EQ(codes_of(c.line), c.codes) << c.line;
        EXPECT_NE(quit_requested(), 0) << c.line;
    }
}

TEST_F(SdlEventsTest, ClickPositionComesFromTheMouseMove) {
    EXPECT_EQ(codes_of("click 12 34"), (std::vector<int>{MOUSE_LEFT, 3}));
    int x, y;
    mouse_position(&x, &y);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 34);
}

TEST_F(SdlEventsTest, CloseButtonAndQuitEventCloseOnce) {
    SDL_Event ev = {};
    ev.type = SDL_QUIT;
    SDL_PushEvent(&ev);
    sdl_inject_close();
    EXPECT_EQ(get_event(), KEY_QUIT);
    EXPECT_NE(quit_requested(), 0);
    // Both arrived; only one destroy message may come of them.
    int destroys = 0;
    WinMessage m;
    while (sdl_message_source()->wait(0)) {
        sdl_message_source()->next(&m);
        destroys += m.type == WMSG_DESTROY;
    }
    EXPECT_EQ(destroys, 0);
}

}  // namespace
