// The Opti-Amp sequence against a fake peer on the platform interface: the peer records every
// call and answers each command as the control program would, or wrongly, or not at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/amp_control.h"

namespace {

struct FakePeer {
    bool program_there = true;
    bool starts = true;
    int answered = 1000;                  // commands answered correctly before it goes wrong
    std::string wrong_answer;             // what it leaves then ("" = no text at all)
    std::vector<std::string> calls;       // "exists NAME", "start NAME", "put TEXT", "get", "wait MS"
    std::string clipboard;
    bool has_text = false;
    int answers_given = 0;
};
FakePeer g_peer;

int fake_exists(const char* name) {
    g_peer.calls.push_back(std::string("exists ") + name);
    return g_peer.program_there;
}
int fake_start(const char* name) {
    g_peer.calls.push_back(std::string("start ") + name);
    return g_peer.starts ? 0 : -1;
}
int fake_put(const char* text) {
    g_peer.calls.push_back(std::string("put ") + text);
    g_peer.clipboard = text;
    g_peer.has_text = true;
    return 0;
}
// The control program reads the command while the sender waits, and answers on the clipboard.
void fake_wait(int ms) {
    g_peer.calls.push_back("wait " + std::to_string(ms));
    const std::string cmd = g_peer.clipboard;
    if (cmd.rfind("OPTIAMP-", 0) != 0) return;
    if (g_peer.answers_given < g_peer.answered) {
        g_peer.clipboard = "OK-" + cmd;
    } else {
        g_peer.clipboard = g_peer.wrong_answer;
        g_peer.has_text = !g_peer.wrong_answer.empty();
    }
    g_peer.answers_given++;
}
int fake_get(char* out, size_t cap) {
    g_peer.calls.push_back("get");
    if (!g_peer.has_text) return 0;
    std::snprintf(out, cap, "%s", g_peer.clipboard.c_str());
    return 1;
}

const AmpPlatform kFake = {fake_exists, fake_start, fake_put, fake_get, fake_wait};

class AmpControl : public ::testing::Test {
protected:
    void SetUp() override {
        g_peer = FakePeer{};
        amp_set_platform(&kFake);
    }
    void TearDown() override { amp_set_platform(nullptr); }
    static std::vector<std::string> puts() {
        std::vector<std::string> p;
        for (const std::string& c : g_peer.calls)
            if (c.rfind("put ", 0) == 0) p.push_back(c.substr(4));
        return p;
    }
};

// Gain "150" (4), high-pass "10" Hz (1), low-pass "3000" Hz (6), notch "Out" (1).
TEST_F(AmpControl, ExampleSendsSixCommandsInOrderWithTheirWaits) {
    amp_setup(4, 1, 6, 1);
    const std::vector<std::string> want = {
        "exists OPTIAMP.EXE", "start OPTIAMP.EXE",
        "put OPTIAMP-CH1-GAIN=5", "wait 1000", "get",
        "put OPTIAMP-CH1-HP=2", "wait 1000", "get",
        "put OPTIAMP-CH1-LP=7", "wait 1000", "get",
        "put OPTIAMP-CH1-SWITCH=ON", "wait 1000", "get",
        "put OPTIAMP-SAVE", "wait 1000",
        "put OPTIAMP-CLOSE",
    };
    EXPECT_EQ(g_peer.calls, want);
}

TEST_F(AmpControl, IndicesAreSentCountedFromOneAndNotchInSwitchesOff) {
    amp_setup(7, 0, 0, 0);
    const std::vector<std::string> want = {"OPTIAMP-CH1-GAIN=8", "OPTIAMP-CH1-HP=1",
                                           "OPTIAMP-CH1-LP=1", "OPTIAMP-CH1-SWITCH=OFF",
                                           "OPTIAMP-SAVE", "OPTIAMP-CLOSE"};
    EXPECT_EQ(puts(), want);
}

// A wrong answer, or none, to command k stops the sequence there: nothing after it is sent.
TEST_F(AmpControl, WrongOrMissingAnswerStopsTheSequence) {
    struct Case {
        int answered;
        const char* answer;
        size_t commands_sent;
    };
    const Case cases[] = {
        {0, "OK-OPTIAMP-CH1-GAIN=4", 1},      // an answer to another command
        {0, "", 1},                           // no text on the clipboard
        {0, "OPTIAMP-CH1-GAIN=5", 1},         // the command itself still there
        {0, "OK-OPTIAMP-CH1-GAIN=5 ", 1},     // not exactly the command
        {2, "ERR", 3},
        {3, "", 4},
    };
    for (const Case& c : cases) {
        SetUp();
        g_peer.answered = c.answered;
        g_peer.wrong_answer = c.answer;
        amp_setup(4, 1, 6, 1);
        const std::vector<std::string> p = puts();
        EXPECT_EQ(p.size(), c.commands_sent) << c.answered << " '" << c.answer << "'";
        for (const std::string& s : p) {
            EXPECT_NE(s, "OPTIAMP-SAVE");
            EXPECT_NE(s, "OPTIAMP-CLOSE");
        }
        EXPECT_EQ(g_peer.calls.back(), "get");
    }
}

TEST_F(AmpControl, NoProgramOrNoStartTouchesNothingElse) {
    g_peer.program_there = false;
    amp_setup(4, 1, 6, 1);
    EXPECT_EQ(g_peer.calls, std::vector<std::string>{"exists OPTIAMP.EXE"});
    SetUp();
    g_peer.starts = false;
    amp_setup(4, 1, 6, 1);
    EXPECT_EQ(g_peer.calls, (std::vector<std::string>{"exists OPTIAMP.EXE", "start OPTIAMP.EXE"}));
}

TEST(AmpControlUninstalled, WithoutAPlatformNothingHappens) {
    g_peer = FakePeer{};
    amp_set_platform(nullptr);
    amp_setup(4, 1, 6, 1);
    EXPECT_TRUE(g_peer.calls.empty());
}

}  // namespace
