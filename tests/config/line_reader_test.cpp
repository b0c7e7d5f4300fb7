// The shared line reader: lines cut to the buffer, NUL bytes, line ends and the end of the file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/line_reader.h"

namespace {

using namespace std::string_literals;

// Every line the reader gives for `bytes` with a buffer of `cap` bytes.
std::vector<std::string> lines_of(const std::string& bytes, size_t cap) {
    std::vector<std::string> out;
    FILE* f = std::tmpfile();
    if (!f) return {"<no temporary file>"};
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    std::vector<char> buf(cap);
    while (read_text_line(f, buf.data(), cap)) out.emplace_back(buf.data());
    std::fclose(f);
    return out;
}

TEST(LineReader, EachLineWhole) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        std::string bytes;
        size_t cap;
        V want;
    } cases[] = {
        {"empty file", "", 8, {}},
        {"one empty line", "\n", 8, {""}},
        {"last line without a line feed", "ab\ncd", 8, {"ab", "cd"}},
        {"exactly cap - 1 characters", "abcdefg\nh\n", 8, {"abcdefg", "h"}},
        {"longer than the buffer: the rest dropped", "abcdefghij\nk\n", 8, {"abcdefg", "k"}},
        {"NUL inside a line", "ab\0cd\nef\n"s, 8, {"ab", "ef"}},
        {"NUL first", "\0ab\ncd\n"s, 8, {"", "cd"}},
        {"NULs and nothing else", "\0\0\0"s, 8, {""}},
        {"NUL after the cut", "abcdefghij\0\nk\n"s, 8, {"abcdefg", "k"}},
        {"carriage return kept", "ab\r\n", 8, {"ab\r"}},
        {"buffer of one byte", "ab\ncd\n", 1, {"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lines_of(c.bytes, c.cap), c.want);
    }
}

}  // namespace

namespace {

// The opener of text files takes a file of the cap exactly and refuses one byte more, by the
// size of what it opened.
TEST(LineReader, TextFilesUpToTheCap) {
    char tmpl[] = "/tmp/kedro-text-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    struct Case {
        const char* what;
        long size;
        int err;                          // 0: opened
    } cases[] = {
        {"empty", 0, 0},
        {"the cap exactly", kTextFileMax, 0},
        {"one byte over", kTextFileMax + 1, kTooLargeErrno},
        {"far over", 64 * kTextFileMax, kTooLargeErrno},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/text";
        FILE* w = std::fopen(path.c_str(), "w");
        ASSERT_NE(w, nullptr);
        // Sparse beyond the first line: the size is what counts.
        if (c.size > 0) {
            std::fputs("a line\n", w);
            ASSERT_EQ(ftruncate(fileno(w), c.size), 0);
        }
        std::fclose(w);
        errno = 0;
        FILE* f = open_text_file(path.c_str());
        if (c.err == 0) {
            ASSERT_NE(f, nullptr) << std::strerror(errno);
            char line[16];
            if (c.size > 0) {
                EXPECT_TRUE(read_text_line(f, line, sizeof line));
                EXPECT_STREQ(line, "a line");
            }
            std::fclose(f);
        } else {
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(errno, c.err);
        }
        unlink(path.c_str());
    }
    EXPECT_STREQ(text_file_error_text(kTooLargeErrno), "is larger than 1 MiB, too large for a text file");
    EXPECT_STREQ(text_file_error_text(EISDIR), "is a directory");
    rmdir(dir.c_str());
}

}  // namespace
