/*
 * Checks that print_banner writes exactly the three banner lines, captured in a memory buffer.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include "frame/app.h"

TEST(Banner, ThreeLinesExactly) {
    char buf[256] = {0};
    FILE* f = fmemopen(buf, sizeof buf, "w");
    ASSERT_NE(f, nullptr);
    print_banner(f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf), "KEDRO  version 1.32, 14-Mar-10\nKedroscope\nVarnehold\n");
}
