// Standard error held around a library call: the chatter named by its prefix goes, every other
// line comes through whole and in order, however the library wrote it.
#include "tulm/stderr_hold.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

struct HoldCase {
    const char* name;
    const char* written;         // what the call writes to stderr
    bool with_write;             // through write(2) (as Berkeley DB's raw output) or fprintf
    const char* passed;          // what must reach the real stderr
    int dropped;
};

const HoldCase kCases[] = {
    {"the database line alone", "BDB1546 unable to join the environment\n", false, "", 1},
    {"database lines among others",
     "Cannot connect to server\nBDB1546 unable to join the environment\nBDB1537 x: y\nlast words\n",
     true, "Cannot connect to server\nlast words\n", 2},
    {"nothing written", "", false, "", 0},
    {"a last line without its end", "first\nBDB1546 z\npartial", false, "first\npartial", 1},
    {"the prefix only at a line's start", "no BDB here\n", true, "no BDB here\n", 0},
};

void write_it(void* arg) {
    const HoldCase* c = static_cast<const HoldCase*>(arg);
    if (c->with_write) {
        (void)!write(STDERR_FILENO, c->written, std::char_traits<char>::length(c->written));
    } else {
        std::fputs(c->written, stderr);
    }
}

class StderrHold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(StderrHold, DropsTheNamedChatterAndPassesTheRest) {
    const HoldCase& c = GetParam();
    // The real stderr of the call is a file of our own for the length of the test.
    std::fflush(stderr);
    FILE* real = std::tmpfile();
    ASSERT_NE(real, nullptr);
    const int kept = dup(STDERR_FILENO);
    ASSERT_GE(kept, 0);
    ASSERT_GE(dup2(fileno(real), STDERR_FILENO), 0);
    const int dropped = stderr_hold(write_it, const_cast<HoldCase*>(&c), "BDB");
    std::fflush(stderr);
    dup2(kept, STDERR_FILENO);
    close(kept);
    std::rewind(real);
    std::string got;
    for (int ch = std::fgetc(real); ch != EOF; ch = std::fgetc(real)) got.push_back(char(ch));
    std::fclose(real);
    EXPECT_EQ(got, c.passed);
    EXPECT_EQ(dropped, c.dropped);
}

INSTANTIATE_TEST_SUITE_P(Cases, StderrHold, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HoldCase>& i) {
                             std::string n;
                             for (const char* p = i.param.name; *p; p++) n += std::isalnum((unsigned char)*p) ? *p : '_';
                             return n;
                         });

}  // namespace
