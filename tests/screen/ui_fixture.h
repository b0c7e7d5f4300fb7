// A clean screen layer on the in-memory event source, for tests of the menu engine, the editor
// and the message boxes: a 640 x 480 canvas without a font (default metrics), no pending event,
// and a record of every text drawn.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/canvas.h"
#include "screen/decide.h"
#include "screen/events.h"
#include "screen/fifo_source.h"
#include "screen/form.h"
#include "screen/menu.h"

struct DrawnText {
    int x, y, fg, bg;
    std::string text;
};

inline std::vector<DrawnText>& drawn_texts() {
    static std::vector<DrawnText> texts;
    return texts;
}

inline void record_text(int x, int y, int fg, int bg, const char* text) {
    drawn_texts().push_back({x, y, fg, bg, text});
}

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        events_reset_for_test();
        canvas_reset_for_test();
        screen_defaults();
        canvas_open();
        clear_screen(1);
        fifo_source_install();
        menu_reset_for_test();
        decide_reset_for_test();
        edit_set_row(nullptr);
        drawn_texts().clear();
        set_text_observer(record_text);
    }
    void TearDown() override {
        set_text_observer(nullptr);
        set_event_hook(nullptr);
        set_message_source(nullptr);
        edit_set_row(nullptr);
        menu_reset_for_test();
        decide_reset_for_test();
        events_reset_for_test();
        canvas_reset_for_test();
    }

    static void keys(std::initializer_list<int> codes) {
        for (int c : codes) fifo_push_event(c);
    }
    static void keys(const std::vector<int>& codes) {
        for (int c : codes) fifo_push_event(c);
    }
    static void type(const std::string& s) {
        for (unsigned char c : s) fifo_push_event(c);
    }
    static void click(int x, int y) {
        fifo_push_move(x, y);
        fifo_push_button(0);
    }
    // The last text drawn that contains `part`, or nullptr.
    static const DrawnText* last_text_with(const std::string& part) {
        const auto& t = drawn_texts();
        for (auto it = t.rbegin(); it != t.rend(); ++it)
            if (it->text.find(part) != std::string::npos) return &*it;
        return nullptr;
    }
    static std::vector<uint8_t> snapshot() {
        flush_lines();
        int w, h;
        canvas_size(&w, &h);
        return std::vector<uint8_t>(canvas_pixels(), canvas_pixels() + (size_t)w * h);
    }
};
