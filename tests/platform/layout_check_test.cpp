// The reading of the layout log: which drawing sequences leave a damaged text on the screen and
// which are the ordinary ways a screen is redrawn. Texts here are 8 x 13 cells.
#include "../support/layout_check.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// One log to check. Each record is tab separated, and a text record gives an inclusive box x0, y0,
// x1, y1 and then the string. defect is a substring of the single message expected.
struct LayoutCase {
    const char* name;
    const char* log;
    const char* defect;          // a part of the one defect expected, null: none
};

// Rows before Damage must give no defect and each row after it exactly one. With 8 x 13 cells a
// text ends at x0 + 8 * length - 1 and y0 + 12. "Sets left:" from x 10 has 10 characters and ends
// at 89, while "Accepted:" has 9 and ends at 81, so the old last colon stays visible. Filename
// ends at 73 and abc starts at 74, so they only touch. xyz at 54 starts inside abcdef's last cell,
// which ends at 57.
const LayoutCase kCases[] = {
    // Ordinary redraws.
    {"a field rewritten with padding", "text\t10\t10\t65\t22\t40 / 64\ntext\t10\t10\t89\t22\t41 / 64   \n", nullptr},
    {"a value rewritten inside its line", "text\t10\t10\t105\t22\tLevel= 60 dB\ntext\t66\t10\t81\t22\t70\n", nullptr},
    {"a panel cleared before new text",
     "text\t10\t10\t105\t22\tLevel= 60 dB\nfill\t0\t0\t200\t100\nframe\t0\t0\t200\t100\ntext\t10\t10\t57\t22\tT1=4.0\n", nullptr},
    {"texts side by side", "text\t10\t10\t73\t22\tFilename\ntext\t74\t10\t97\t22\tabc\n", nullptr},
    {"a text covering only another's blanks", "text\t10\t10\t105\t22\tab          \ntext\t50\t10\t81\t22\tcdef\n", nullptr},
    {"a menu over texts and its restoring",
     "frame\t0\t0\t300\t200\ntext\t10\t10\t105\t22\tLevel= 60 dB\nsave\t50\t5\t150\t60\nfill\t50\t5\t150\t60\n"
     "frame\t50\t5\t150\t60\ntext\t54\t20\t101\t32\tItem 1\nrestore\t50\t5\t150\t60\ntext\t10\t10\t105\t22\tLevel= 70 dB\n",
     nullptr},
    {"a text inside a menu that lies over a panel border",
     "frame\t0\t0\t100\t100\nsave\t80\t50\t200\t90\nfill\t80\t50\t200\t90\nframe\t80\t50\t200\t90\n"
     "text\t84\t60\t147\t72\tTone ...\n", nullptr},
    {"a menu redrawn over a border drawn while it was open",
     "save\t80\t50\t200\t90\nfill\t80\t50\t200\t90\nframe\t0\t0\t100\t100\nfill\t80\t50\t200\t90\n"
     "text\t84\t60\t147\t72\tTone ...\n", nullptr},
    {"a cut mark one pixel high", "text\t10\t10\t57\t22\tabcdef\nfill\t50\t22\t57\t22\n", nullptr},
    // Damage.
    {"a shorter text leaves a stale tail", "text\t10\t10\t89\t22\tSets left:\ntext\t10\t10\t81\t22\tAccepted:\n",
     "the screen reads \"Accepted::\""},
    {"a text half a cell over another", "text\t10\t10\t57\t22\tabcdef\ntext\t54\t10\t77\t22\txyz\n", "overlaps"},
    {"rows too close", "text\t10\t10\t57\t22\tabcdef\ntext\t10\t16\t57\t28\tghijkl\n", "overlaps"},
    {"a text across a panel border", "frame\t0\t0\t100\t100\ntext\t80\t10\t135\t22\t3.00 mV\n", "crosses a panel border"},
    {"a text below a panel's bottom border", "frame\t0\t0\t100\t100\ntext\t4\t95\t59\t107\trms = 3\n", "crosses a panel border"},
    {"a panel drawn over part of a text",
     "text\t10\t10\t105\t22\tTONE MENU   \nfill\t60\t0\t200\t100\nframe\t60\t0\t200\t100\n", "cut by a box"},
    {"a text off the screen", "screen\t0\t0\t639\t479\ntext\t600\t10\t663\t22\tabcdefgh\n", "off the screen"},
    {"a panel border drawn across a text", "text\t10\t10\t105\t22\tLevel= 60 dB\nframe\t50\t0\t200\t100\n",
     "border drawn across"},
};

class LayoutCheck : public ::testing::TestWithParam<LayoutCase> {};

// With no defect expected, any finding fails the test. Otherwise exactly one is required, so a
// second, spurious finding is caught too.
TEST_P(LayoutCheck, FindsTheDamagedTextsOnly) {
    const LayoutCase& c = GetParam();
    const std::vector<std::string> d = layout_check::defects_of_text(c.log);
    if (!c.defect) {
        EXPECT_TRUE(d.empty()) << d.front();
        return;
    }
    ASSERT_EQ(d.size(), 1u) << (d.empty() ? "none found" : d.back());
    EXPECT_NE(d[0].find(c.defect), std::string::npos) << d[0];
}

// Builds each parameter's test name from the case name by turning every character that is not a
// letter or digit into an underscore. The unsigned char cast keeps isalnum defined for bytes above
// 127.
INSTANTIATE_TEST_SUITE_P(Cases, LayoutCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) {
                             std::string n;
                             for (const char* p = i.param.name; *p; p++)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

}  // namespace
