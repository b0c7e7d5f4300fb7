// The operator channel: what a sink receives, and standard error when there is no sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/notify.h"

namespace {

struct Received {
    NotifyLevel level;
    std::vector<std::string> lines;
};
std::vector<Received> g_received;

void record(const Notice& n) {
    Received r{n.level, {}};
    for (int i = 0; i < n.count; i++) r.lines.emplace_back(n.lines[i]);
    g_received.push_back(r);
}

class Notify : public ::testing::Test {
protected:
    void SetUp() override {
        g_received.clear();
        notify_set_sink(record);
    }
    void TearDown() override { notify_set_sink(nullptr); }
};

// Null lines are left out, lines past the limit dropped, and a notice without any line is no
// notice at all (a sink that waits for a key would otherwise show an empty box).
TEST_F(Notify, SinkGetsTheLinesThatAreThere) {
    notify_lines(NOTIFY_ERROR, "Can't open the file:", nullptr, "x.abr");
    const char* many[NOTIFY_MAX_LINES + 3];
    std::vector<std::string> texts;
    for (int i = 0; i < NOTIFY_MAX_LINES + 3; i++) texts.push_back("line " + std::to_string(i));
    for (int i = 0; i < NOTIFY_MAX_LINES + 3; i++) many[i] = texts[(size_t)i].c_str();
    notify(NOTIFY_INFO, NOTIFY_MAX_LINES + 3, many);
    notify_lines(NOTIFY_WARNING, nullptr);
    notify(NOTIFY_WARNING, 3, nullptr);

    ASSERT_EQ(g_received.size(), 2u);
    EXPECT_EQ(g_received[0].level, NOTIFY_ERROR);
    EXPECT_EQ(g_received[0].lines, (std::vector<std::string>{"Can't open the file:", "x.abr"}));
    EXPECT_EQ(g_received[1].level, NOTIFY_INFO);
    ASSERT_EQ(g_received[1].lines.size(), (size_t)NOTIFY_MAX_LINES);
    EXPECT_EQ(g_received[1].lines.back(), "line " + std::to_string(NOTIFY_MAX_LINES - 1));
}

TEST_F(Notify, WithoutASinkTheLinesGoToStandardErrorAndTheOldSinkIsReturned) {
    EXPECT_EQ(notify_set_sink(nullptr), &record);
    testing::internal::CaptureStderr();
    notify_lines(NOTIFY_ERROR, "DSP error: can't open I/O device.", "error code = 140");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DSP error: can't open I/O device.\nerror code = 140\n");
    EXPECT_TRUE(g_received.empty());
}

}  // namespace
