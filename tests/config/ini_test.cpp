/*
 * Tests the INI reader, its tokenizer and number parser, and the search that finds an INI file by
 * name. Most tests go through read_text, which writes the text to one temporary file, resets the
 * global defaults, reads the file into a copy and hands the copy to a check; the case table pairs
 * each whole file with such a check. Other tests probe the limits directly: 79-character tokens,
 * 400-character lines, a leading byte-order mark, NUL bytes, and sections added with a handler.
 * The FindFile fixture saves and restores PATH around each search test. Tests that touch
 * g_settings or command_line() reset them before returning, so the order of tests does not matter.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include "frame/cmdline.h"
#include "config/ini.h"
#include "config/paths.h"
#include "config/settings.h"
#include "print/print_writers.h"
#include "stimuli/synthesis.h"
#include "support/temp_dir.h"

namespace {

// Reads `text` as an INI file into a fresh store and returns the store.
Settings read_text(const TempDir& dir, const std::string& text) {
    // Every call writes to the same name, case.ini, so a loop over cases overwrites one file
    // rather than making one per case.
    std::string path = dir.write("case.ini", text);
    // Defaults are restored before the copy is taken, so each case starts from the defaults and
    // not from what the previous case read.
    settings_defaults();
    Settings s = g_settings;
    // EXPECT rather than ASSERT, so a failed read still returns the store and the case's own check
    // runs and reports what it saw.
    EXPECT_EQ(read_ini_file(path.c_str(), s), 0);
    return s;
}

// One case: a label for the trace, the whole file text, and a check that is given the store that
// was read. The checks are lambdas without captures, which convert to this plain function pointer.
struct IniCase {
    const char* what;
    const char* text;
    void (*check)(const Settings& s);
};

// Each case is a whole file; where the expected value equals the default, an earlier line first
// moves the setting away so that "unchanged" and "set to the default" can be told apart.
const IniCase kCases[] = {
    {"sweeps 0 is refused", "[ABR]\nsweeps = 0\n",
     [](const Settings& s) { EXPECT_EQ(s.sweeps, 20); }},
    {"sweeps 7.9 truncates", "[ABR]\nsweeps = 7.9\n",
     [](const Settings& s) { EXPECT_EQ(s.sweeps, 7); }},
    {"chk_atten 0 is accepted", "[ABR]\nchk_atten = 0\n",
     [](const Settings& s) { EXPECT_EQ(s.chk_atten, 0.0f); }},
    {"limit 0 is refused", "[ABR]\nlimit = 0\n",
     [](const Settings& s) { EXPECT_EQ(s.limit, 1500.0f); }},
    {"Wt_Av SPRMS", "[ABR]\nWt_Av = SPRMS\n",
     [](const Settings& s) { EXPECT_EQ(s.Wt_Av.index, 4); }},
    {"Wt_Av SPVAR", "[ABR]\nWt_Av = SPVAR\n",
     [](const Settings& s) { EXPECT_EQ(s.Wt_Av.index, 3); }},
    {"Wt_Av RMS", "[ABR]\nWt_Av = RMS\n",
     [](const Settings& s) { EXPECT_EQ(s.Wt_Av.index, 1); }},
    {"Wt_Av rms is case-sensitive: unchanged", "[ABR]\nWt_Av = SPVAR\nWt_Av = rms\n",
     [](const Settings& s) { EXPECT_EQ(s.Wt_Av.index, 3); }},
    {"Wt_Av short token", "[ABR]\nWt_Av = 3\nWt_Av = S\n",
     [](const Settings& s) { EXPECT_EQ(s.Wt_Av.index, 3); }},
    {"DSP P", "[SYSTEM]\nDSP = P\n", [](const Settings& s) { EXPECT_EQ(s.DSP, -1); }},
    {"DSP 2", "[SYSTEM]\nDSP = 2\n", [](const Settings& s) { EXPECT_EQ(s.DSP, -1); }},
    {"DSP 5", "[SYSTEM]\nDSP = P\nDSP = 5\n", [](const Settings& s) { EXPECT_EQ(s.DSP, 1); }},
    {"DSP W", "[SYSTEM]\nDSP = 2\nDSP = W2\n", [](const Settings& s) { EXPECT_EQ(s.DSP, 1); }},
    {"EP_channel X means both", "[SYSTEM]\nEP_channel = A\nEP_channel = X\n",
     [](const Settings& s) { EXPECT_EQ(s.EP_channel, 3); }},
    {"EP_channel B", "[SYSTEM]\nEP_channel = B\n",
     [](const Settings& s) { EXPECT_EQ(s.EP_channel, 2); }},
    {"MP_channel b", "[SYSTEM]\nMP_channel = b\n",
     [](const Settings& s) { EXPECT_EQ(s.MP_channel, 1); }},
    {"PQM fmp, words are case-insensitive", "[ABR]\nPQM = Fsp\nPQM = fmp\n",
     [](const Settings& s) { EXPECT_EQ(s.PQM.index, 4); }},
    {"AQM unknown word leaves it", "[ABR]\nAQM = Repr\nAQM = Fspx\n",
     [](const Settings& s) { EXPECT_EQ(s.AQM.index, 2); }},
    {"a [TONE] key under [ABR] is ignored", "[ABR]\nfrequency = 2000\n",
     [](const Settings& s) { EXPECT_EQ(s.Tone_Freq, 1000.0f); }},
    {"frequency after Tone_Freq wins", "[ABR]\nTone_Freq = 1500\n[TONE]\nfrequency = 2500\n",
     [](const Settings& s) { EXPECT_EQ(s.Tone_Freq, 2500.0f); }},
    {"Tone_Freq after frequency wins", "[TONE]\nfrequency = 2500\n[ABR]\nTone_Freq = 1500\n",
     [](const Settings& s) { EXPECT_EQ(s.Tone_Freq, 1500.0f); }},
    {"Label keeps its blanks", "[PRINTER]\nLabel = Clinic 3 East\r\n",
     [](const Settings& s) { EXPECT_STREQ(s.Label, "Clinic 3 East"); }},
    {"Port empty is refused", "[PRINTER]\nPort =\n",
     [](const Settings& s) { EXPECT_STREQ(s.Port, "screen.ps"); }},
    {"Type PCL", "[PRINTER]\nType = pcl\n", [](const Settings& s) { EXPECT_EQ(s.Type.index, 1); }},
    {"Type PostScript after PNG", "[PRINTER]\nType = PNG\nType = PostScript\n",
     [](const Settings& s) { EXPECT_EQ(s.Type.index, PRINTER_POSTSCRIPT); }},
    {"Type Color PostScript after PCL", "[PRINTER]\nType = PCL\nType = Color PostScript\n",
     [](const Settings& s) { EXPECT_EQ(s.Type.index, PRINTER_COLOR_POSTSCRIPT); }},
    {"Type colour, any case and spacing", "[PRINTER]\nType = PCL\nType =  colour   postscript \r\n",
     [](const Settings& s) { EXPECT_EQ(s.Type.index, PRINTER_COLOR_POSTSCRIPT); }},
    {"Type written as one word", "[PRINTER]\nType = PCL\nType = ColorPostScript\n",
     [](const Settings& s) { EXPECT_EQ(s.Type.index, PRINTER_COLOR_POSTSCRIPT); }},
    {"Type PNG", "[PRINTER]\nType = png\n", [](const Settings& s) { EXPECT_EQ(s.Type.index, PRINTER_PNG); }},
    {"Type unknown leaves it", "[PRINTER]\nType = PNG\nType = Inkjet\n",
     [](const Settings& s) { EXPECT_EQ(s.Type.index, PRINTER_PNG); }},
    {"Type empty leaves it", "[PRINTER]\nType = PNG\nType =\n",
     [](const Settings& s) { EXPECT_EQ(s.Type.index, PRINTER_PNG); }},
    {"Type PostScript with more words is no type", "[PRINTER]\nType = PNG\nType = PostScript PCL\n",
     [](const Settings& s) { EXPECT_EQ(s.Type.index, PRINTER_PNG); }},
    {"Orient landscape", "[PRINTER]\nOrient = LANDSCAPE\n",
     [](const Settings& s) { EXPECT_EQ(s.Orient.index, 0); }},
    {"separator =", "[ABR]\nrate=44100\n", [](const Settings& s) { EXPECT_EQ(s.rate, 44100); }},
    {"separator :", "[ABR]\nrate: 44100\n", [](const Settings& s) { EXPECT_EQ(s.rate, 44100); }},
    {"separator blank", "[ABR]\nrate 44100\n", [](const Settings& s) { EXPECT_EQ(s.rate, 44100); }},
    {"trailing unit", "[ABR]\nrate = 44100 Hz\n",
     [](const Settings& s) { EXPECT_EQ(s.rate, 44100); }},
    {"unit glued to the number", "[ABR]\nrate\t=\t44100Hz\n",
     [](const Settings& s) { EXPECT_EQ(s.rate, 44100); }},
    {"rate below 100 is refused", "[ABR]\nrate = 99\n",
     [](const Settings& s) { EXPECT_EQ(s.rate, 32000); }},
    {"sections and keys are case-insensitive", "[abr]\nSWEEPS = 9\n",
     [](const Settings& s) { EXPECT_EQ(s.sweeps, 9); }},
    {"lines before the first section change nothing", "sweeps = 9\n[ABR]\n",
     [](const Settings& s) { EXPECT_EQ(s.sweeps, 20); }},
    {"a ';' line and unknown keys are ignored", "[ABR]\n; sweeps = 9\nbogus = 3\nsets = 7\n",
     [](const Settings& s) { EXPECT_EQ(s.sweeps, 20); EXPECT_EQ(s.sets, 7); }},
    {"Reject_Mode letters are case-sensitive", "[ABR]\nReject_Mode = MEAN\nReject_Mode = none\n",
     [](const Settings& s) { EXPECT_EQ(s.Reject_Mode.index, 1); }},
    {"Filter takes its own choice text", "[ABR]\nFilter = zero-phase\n",
     [](const Settings& s) { EXPECT_EQ(s.Filter.index, 1); }},
    {"polarity R", "[ABR]\npolarity = Reversed\n",
     [](const Settings& s) { EXPECT_EQ(s.polarity.index, 1); }},
    {"repr1 is percent", "[ABR]\nrepr1 = 75\n",
     [](const Settings& s) { EXPECT_FLOAT_EQ(s.repr1, 0.75f); }},
    {"repr2 0 is refused", "[ABR]\nrepr2 = 0\n",
     [](const Settings& s) { EXPECT_FLOAT_EQ(s.repr2, 0.9f); }},
    {"Make_Template 0 clears", "[ABR]\nMake_Template = 0\n",
     [](const Settings& s) { EXPECT_EQ(s.Make_Template, 0); }},
    {"Run_mode 3 is refused", "[ABR]\nRun_mode = 1\nRun_mode = 3\n",
     [](const Settings& s) { EXPECT_EQ(s.Run_mode.index, 1); }},
    {"PQM_Stop 4 and OK_Stop 2", "[ABR]\nPQM_Stop = 4\nOK_Stop = 2\n",
     [](const Settings& s) { EXPECT_EQ(s.PQM_Stop.index, 4); EXPECT_EQ(s.OK_Stop.index, 0); }},
    {"Show_Quality takes the dialog's words", "[ABR]\nShow_Quality = yes\n",
     [](const Settings& s) { EXPECT_EQ(s.show_quality_measure.index, 1); }},
    {"Show_Quality: an unknown word leaves it", "[ABR]\nShow_Quality = Yes\nShow_Quality = 1\n",
     [](const Settings& s) { EXPECT_EQ(s.show_quality_measure.index, 1); }},
    {"Show_Quality No", "[ABR]\nShow_Quality = Yes\nShow_Quality = NO\n",
     [](const Settings& s) { EXPECT_EQ(s.show_quality_measure.index, 0); }},
    {"Nmp 31 accepted, 32 refused", "[ABR]\nNmp = 31\nNmp = 32\n",
     [](const Settings& s) { EXPECT_EQ(s.Nmp, 31); }},
    {"EPA choice words", "[ABR]\nEPA_HPF = 300\nEPA_NTF = in\nEPA_ACC = DC\n",
     [](const Settings& s) {
         // The EPA keys take the words of their choice lists: "300", "in" and "DC" land on indexes
         // 6, 0 and 1.
         EXPECT_EQ(s.EPA_HPF.index, 6);
         EXPECT_EQ(s.EPA_NTF.index, 0);
         EXPECT_EQ(s.EPA_ACC.index, 1);
     }},
    {"Refresh must be below 600", "[SYSTEM]\nRefresh = 599\nRefresh = 600\n",
     [](const Settings& s) { EXPECT_EQ(s.Refresh, 599.0f); }},
    {"size above the longest sweep is refused", "[ABR]\nsize = 8192\nsize = 8193\n",
     [](const Settings& s) { EXPECT_EQ(s.size, 8192); }},
    {"a size that is no power of two is refused", "[ABR]\nsize = 512\nsize = 1000\nsize = 0\n",
     [](const Settings& s) { EXPECT_EQ(s.size, 512); }},
    {"a 16-bit value never wraps", "[ABR]\nsweeps = 65537\nFFTdB = 40000\n",
     [](const Settings& s) { EXPECT_EQ(s.sweeps, 20); EXPECT_EQ(s.FFTdB, 40); }},
    {"a float overflow is refused", "[ABR]\nTarget = 1e39\n",
     [](const Settings& s) { EXPECT_EQ(s.Target, 68.0f); }},
    {"no number gives 0", "[SYSTEM]\nEP_start = 3\nEP_start = nan\n",
     [](const Settings& s) { EXPECT_EQ(s.EP_start, 0.0f); }},
    {"text takes one token", "[ABR]\nstimulus = click.stm extra\nList: lists/a.lst\n",
     [](const Settings& s) {
         // Only the first token after the separator is taken, so " extra" is dropped; the List
         // line also shows a colon as the separator.
         EXPECT_STREQ(s.stimulus, "click.stm");
         EXPECT_STREQ(s.List, "lists/a.lst");
     }},
    {"[TONE] keys", "[TONE]\nrate = 48000\nsize = 2048\nlevel = 0\nduration = 2.5\nramp = 9\n",
     [](const Settings& s) {
         // Under [TONE], rate and size set the tone_ fields and leave the [ABR] ones alone. The
         // level of 0 is refused, so the default of 65 is what shows.
         EXPECT_EQ(s.tone_rate, 48000);
         EXPECT_EQ(s.tone_size, 2048);
         EXPECT_EQ(s.Tone_Level, 65.0f);  // [TONE] level must be above 0
         EXPECT_EQ(s.tone_duration, 2.5f);
     }},
};

}  // namespace

// SCOPED_TRACE adds each case's label to any failure inside its check, so a failing row can be
// told apart in the loop's output.
TEST(IniRead, CaseTable) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    for (const IniCase& c : kCases) {
        SCOPED_TRACE(c.what);
        c.check(read_text(dir, c.text));
    }
    // Leaves the global store at its defaults for the tests that follow.
    settings_defaults();
}

// Both a file name and a label are cut to their first 79 characters: 100 'x' become 79.
TEST(IniRead, TokensLongerThan79AreCut) {
    TempDir dir;
    std::string longname(100, 'x');
    Settings s = read_text(dir, "[ABR]\nRecord_File = " + longname + "\n[PRINTER]\nLabel = " +
                                    longname + "\n");
    EXPECT_EQ(std::string(s.Record_File), std::string(79, 'x'));
    EXPECT_EQ(std::string(s.Label), std::string(79, 'x'));

    // The line is built with no text and the token buffer empty, then pointed at a 100-'x' run
    // followed by " next". The first call passes true and later calls pass false.
    IniLine l{nullptr, 0, {}};
    std::string line = longname + " next";
    l.text = line.c_str();
    EXPECT_EQ(ini_token(l, true), 79);
    // 100 - 79 = 21: the characters cut from the first token are not skipped but come back as a
    // token of their own.
    EXPECT_EQ(ini_token(l, false), 21);  // the rest of the run is the next token
    EXPECT_EQ(ini_token(l, false), 4);
    EXPECT_STREQ(l.token, "next");
    // 0 once the line has no tokens left.
    EXPECT_EQ(ini_token(l, false), 0);
}

// The first line is ';' plus 400 blanks plus "sweeps 5", 409 characters. A reader that cut it at
// 400 would read " sweeps 5" as a new line and set sweeps to 5; sweeps staying at 20 shows the
// whole line was taken as one comment.
TEST(IniRead, OverlongLineIsNotReadAsTwoLines) {
    TempDir dir;
    // Characters beyond the 400th must not come back as a line of their own.
    std::string line = ";" + std::string(400, ' ') + "sweeps 5\n";
    Settings s = read_text(dir, "[ABR]\n" + line + "sets 9\n");
    EXPECT_EQ(s.sweeps, 20);
    // sets 9 shows reading carries on at the next real line after the overlong one.
    EXPECT_EQ(s.sets, 9);
    // A line of exactly 400 characters is read whole.
    std::string exact = "sets = 8" + std::string(392, ' ') + "\n";
    s = read_text(dir, "[ABR]\n" + exact + "sweeps 6\n");
    EXPECT_EQ(s.sets, 8);
    // sweeps 6 shows the line feed after character 400 ends the line and does not swallow the line
    // that follows.
    EXPECT_EQ(s.sweeps, 6);
}

// A file saved with a UTF-8 byte-order mark is the same file: its first section (and the key on
// the first line of a file that begins without one) must not be lost to the three bytes.
TEST(IniRead, ByteOrderMarkIsNotPartOfTheText) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // The three bytes of the UTF-8 byte-order mark.
    const std::string bom = "\xEF\xBB\xBF";
    const std::string body =
        "[SYSTEM]\nAD_sensitivity = 5000\nMP_sensitivity 2.5\n[ABR]\nsweeps = 77\n"
        "stimulus = click.ils\n";
    // The file without the mark is read first; the assertions show the body moves values off their
    // defaults, so the comparison below can fail.
    const Settings plain = read_text(dir, body);
    ASSERT_EQ(plain.AD_sensitivity, 5000.0f);    // the body does move these off their defaults
    ASSERT_EQ(plain.sweeps, 77);
    const Settings marked = read_text(dir, bom + body);
    // The two stores are compared byte for byte, so no field at all may come out different because
    // of the mark.
    EXPECT_EQ(std::memcmp(&marked, &plain, sizeof plain), 0);
    EXPECT_EQ(marked.AD_sensitivity, 5000.0f);
    EXPECT_EQ(marked.MP_sensitivity, 2.5f);
    EXPECT_EQ(marked.sweeps, 77);
    // Only a whole mark at the very start is skipped: a file shorter than three bytes, and the
    // mark's bytes anywhere else, are read as they are.
    EXPECT_EQ(read_text(dir, "[").sweeps, read_text(dir, "").sweeps);
    // The mark after the section line sits in front of "sweeps", so that key is not recognised and
    // sweeps is not set to 5, while the next line still sets sets.
    const Settings late = read_text(dir, "[ABR]\n" + bom + "sweeps = 5\nsets 9\n");
    EXPECT_NE(late.sweeps, 5);
    EXPECT_EQ(late.sets, 9);
    settings_defaults();
}

// The stimulus file name must fit the 42-character stimulus label: a longer one would be cut to
// the name of another file (a decoy of that name is played instead). It is refused with a message
// and the name in force stays; 42 characters are taken.
TEST(IniRead, StimulusNameTooLongForTheLabelIsRefused) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // A name exactly STIM_LABEL_CHARS long is accepted. too_long starts with those same
    // characters, so cutting it to the label would give the name of the decoy file written here.
    const std::string fits(STIM_LABEL_CHARS, 's');
    const std::string too_long = fits + "-real.ils";
    dir.write(fits, "decoy");
    // The 100-'x' name is also longer than the 79-character token cut, so it is refused even after
    // that cut.
    for (const std::string& name : {too_long, std::string(100, 'x')}) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        // The first stimulus line moves the name away from its default, so "the name in force
        // stays" can be seen as first.ils.
        const Settings s = read_text(dir, "[ABR]\nstimulus = first.ils\nstimulus = " + name + "\n");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_STREQ(s.stimulus, "first.ils");
        EXPECT_NE(err.find("stimulus"), std::string::npos) << err;
        EXPECT_NE(err.find("longer than 42 characters"), std::string::npos) << err;
    }
    // A name of exactly the allowed length is taken whole and writes nothing to stderr.
    testing::internal::CaptureStderr();
    const Settings s = read_text(dir, "[ABR]\nstimulus = " + fits + "\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::string(s.stimulus), fits);
    settings_defaults();
}

// A NUL byte ends the text of its line only; the line after it takes effect, and the 400
// characters are counted as before.
TEST(IniRead, NulByteEndsOnlyItsOwnLine) {
    using namespace std::string_literals;
    TempDir dir;
    // The s suffix keeps each embedded NUL inside the std::string; without it the text would end
    // at the first NUL. The cases expect that text after a NUL is dropped only up to its line
    // feed, that a NUL at the start or all through a line empties only that line, and that
    // "[ABR]\0x" still opens [ABR]. A NUL after 408 characters leaves "sweeps 7" read, with no
    // remainder coming back as a line, and a last line ending in a NUL with no line feed still
    // takes effect.
    struct Case {
        const char* what;
        std::string text;
        int sweeps, sets;
    } cases[] = {
        {"NUL after the value", "[ABR]\nsweeps 7\0 junk\nsets 9\n"s, 7, 9},
        {"NUL at the line start", "[ABR]\n\0sweeps 7\nsets 9\n"s, 20, 9},
        {"a line of NULs", "[ABR]\n\0\0\0\nsets 9\n"s, 20, 9},
        {"NUL in the section line", "[ABR]\0x\nsets 9\n"s, 20, 9},
        {"NUL past the 400th character",
         "[ABR]\nsweeps 7" + std::string(400, ' ') + "\0\nsets 9\n"s, 7, 9},
        {"NUL in the last line, no line feed", "[ABR]\nsets 9\nsweeps 7\0"s, 7, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings s = read_text(dir, c.text);
        EXPECT_EQ(s.sweeps, c.sweeps);
        EXPECT_EQ(s.sets, c.sets);
    }
}

// A missing file gives 1 and leaves every field as the caller had it, so sweeps keeps 33 rather
// than going back to 20.
TEST(IniRead, MissingFileKeepsEverything) {
    TempDir dir;
    settings_defaults();
    Settings s = g_settings;
    s.sweeps = 33;
    EXPECT_EQ(read_ini_file("no-such.ini", s), 1);
    EXPECT_EQ(s.sweeps, 33);

    // Through the start-up path: no kedro.ini anywhere, defaults stay.
    cmdline_reset_for_test();
    // An absolute name of a file that does not exist, so the search cannot find some other
    // absent.ini.
    std::strcpy(command_line().ini_name, (dir.path() + "/absent.ini").c_str());
    g_settings.sweeps = 33;
    // read_ini works on the global store, so the 33 set just above must survive it.
    read_ini(command_line().ini_name);
    EXPECT_EQ(g_settings.sweeps, 33);
    settings_defaults();
    // Clears the ini name copied into command_line() so later tests start with none.
    cmdline_reset_for_test();
}

// The four built-in sections number 1 to 4 in this order. Names must keep their brackets but not
// their case. ini_key gives a key's number within its section and 0 for a key the section lacks or
// for a section that does not exist; "rate" is key 1 of [ABR] and also a key of [TONE], while
// "frequency" belongs only to [TONE].
TEST(IniRead, SectionNumbersAndKeys) {
    EXPECT_EQ(ini_section("[SYSTEM]"), 1);
    EXPECT_EQ(ini_section("[printer]"), 2);
    EXPECT_EQ(ini_section("[ABR]"), 3);
    EXPECT_EQ(ini_section("[TONE]"), 4);
    EXPECT_EQ(ini_section("ABR"), 0);
    EXPECT_EQ(ini_key(3, "rate"), 1);
    EXPECT_GT(ini_key(4, "rate"), 0);
    EXPECT_EQ(ini_key(3, "frequency"), 0);
    EXPECT_EQ(ini_key(9, "rate"), 0);
}

// Only a leading decimal number is read and trailing text is ignored. An 'e' with no digits after
// it is left out, so "7e" is 7. Forms that strtod would accept, hexadecimal, inf and nan, give 0
// here, and so do an empty string and a bare sign.
TEST(IniRead, NumbersAreDecimalOnly) {
    EXPECT_EQ(ini_number("32000Hz"), 32000.0);
    EXPECT_EQ(ini_number("-2.5e1x"), -25.0);
    EXPECT_EQ(ini_number("7e"), 7.0);
    EXPECT_EQ(ini_number(".5"), 0.5);
    EXPECT_EQ(ini_number("0x10"), 0.0);
    EXPECT_EQ(ini_number("inf"), 0.0);
    EXPECT_EQ(ini_number("nan"), 0.0);
    EXPECT_EQ(ini_number(""), 0.0);
    EXPECT_EQ(ini_number("-"), 0.0);
}

namespace {
// Records the last call made to sim_handler and how many calls there were.
struct Seen {
    std::string key, token;
    double x = 0;
    int calls = 0;
} g_seen;
int sim_handler(const char* key, const char* token, double x) {
    g_seen.key = key;
    g_seen.token = token;
    g_seen.x = x;
    g_seen.calls++;
    return 1;
}
}  // namespace

// Starts with no added sections, so the new one gets number 5, the first after the four built-in
// ones. A second name that differs only in case is refused with 0.
TEST(IniRead, HandlerSectionGetsItsLines) {
    ini_reset_for_test();
    int n = ini_add_section("[SIMULATOR]", sim_handler);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(ini_add_section("[simulator]", sim_handler), 0);  // name taken
    EXPECT_EQ(ini_section("[Simulator]"), 5);
    // An added section has no keys of its own: its lines go to the handler instead.
    EXPECT_EQ(ini_key(5, "seed"), 0);
    TempDir dir;
    g_seen = Seen{};
    Settings s = read_text(dir, "[SIMULATOR]\nseed = 42x\n[ABR]\nsweeps = 5\n");
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.key, "seed");
    // The handler gets the key, the raw token "42x" and the number read from it, 42; the [ABR]
    // line after the section is still applied to the store.
    EXPECT_EQ(g_seen.token, "42x");
    EXPECT_EQ(g_seen.x, 42.0);
    EXPECT_EQ(s.sweeps, 5);
    // Removes the section again, so no later test finds [SIMULATOR].
    ini_reset_for_test();
    EXPECT_EQ(ini_section("[SIMULATOR]"), 0);
}

// find_file: as given, then the program directory, then PATH; a directory part stops the search.
class FindFile : public ::testing::Test {
protected:
    // Relative names resolve inside dir, as find("k.ini") returning "k.ini" after dir.write shows.
    // PATH, or the fact that it was unset, is kept so TearDown can put it back exactly.
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        const char* p = std::getenv("PATH");
        had_path = p != nullptr;
        if (p) old_path = p;
        cmdline_reset_for_test();
        ASSERT_EQ(mkdir((dir.path() + "/prog").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir.path() + "/p1").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir.path() + "/p2").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0700), 0);
    }
    void TearDown() override {
        if (had_path) setenv("PATH", old_path.c_str(), 1);
        else unsetenv("PATH");
        cmdline_reset_for_test();
    }
    // find_file rewrites the buffer in place with the path it found and returns nonzero when it
    // finds one. cap is the size it may use; the found path is copied back only on success.
    std::string find(const std::string& name, size_t cap = 512) {
        char buf[512];
        std::strcpy(buf, name.c_str());
        return find_file(buf, cap) ? std::string(buf) : std::string("<not found>");
    }
    TempDir dir;
    bool had_path = false;
    std::string old_path;
};

TEST_F(FindFile, SearchOrder) {
    // The program directory is the folder of the path given here, prog/. Tracing the writes below:
    // with only p2/k.ini the p2 copy is found, the trailing slash on that entry adding no second
    // slash. Adding p1 wins because p1 comes first in PATH, prog/ then beats PATH, and a file in
    // the current directory beats everything and comes back as given.
    set_program_dir((dir.path() + "/prog/kedro").c_str());
    setenv("PATH", (dir.path() + "/p1:" + dir.path() + "/p2/").c_str(), 1);
    dir.write("p2/k.ini", "");
    EXPECT_EQ(find("k.ini"), dir.path() + "/p2/k.ini");
    dir.write("p1/k.ini", "");
    EXPECT_EQ(find("k.ini"), dir.path() + "/p1/k.ini");
    dir.write("prog/k.ini", "");
    EXPECT_EQ(find("k.ini"), dir.path() + "/prog/k.ini");
    dir.write("k.ini", "");
    EXPECT_EQ(find("k.ini"), "k.ini");
    EXPECT_EQ(find(""), "<not found>");
    EXPECT_EQ(find("absent.ini"), "<not found>");
}

// An installation keeps its examples in share/kedro beside bin: they are found last, after PATH.
TEST_F(FindFile, InstalledExamplesAreFoundAfterPath) {
    ASSERT_EQ(mkdir((dir.path() + "/share").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir.path() + "/share/kedro").c_str(), 0700), 0);
    set_program_dir((dir.path() + "/prog/kedro").c_str());
    // The data folder is the program folder plus "../share/kedro/", kept without normalising,
    // which is why the found paths below contain "/prog/../".
    EXPECT_STREQ(data_dir(), (dir.path() + "/prog/../share/kedro/").c_str());
    setenv("PATH", (dir.path() + "/p1").c_str(), 1);
    EXPECT_EQ(find("demo.ini"), "<not found>");
    dir.write("share/kedro/demo.ini", "");
    EXPECT_EQ(find("demo.ini"), dir.path() + "/prog/../share/kedro/demo.ini");
    dir.write("p1/demo.ini", "");
    EXPECT_EQ(find("demo.ini"), dir.path() + "/p1/demo.ini");
    // A name with a directory part is not looked for there either.
    EXPECT_EQ(find("kedro/demo.ini"), "<not found>");
    unsetenv("PATH");
    // With PATH unset, the data folder is still searched.
    EXPECT_EQ(find("demo.ini"), dir.path() + "/prog/../share/kedro/demo.ini");
}

TEST_F(FindFile, DirectoryPartIsTriedOnlyAsGiven) {
    set_program_dir((dir.path() + "/prog/kedro").c_str());
    setenv("PATH", (dir.path() + "/p1").c_str(), 1);
    dir.write("prog/k.ini", "");
    dir.write("p1/k.ini", "");
    // prog/k.ini and p1/k.ini exist, but a name with a directory part is not looked for there; a
    // backslash counts as a directory part too.
    EXPECT_EQ(find("sub/k.ini"), "<not found>");
    EXPECT_EQ(find("sub\\k.ini"), "<not found>");
    dir.write("sub/k.ini", "");
    EXPECT_EQ(find("sub/k.ini"), "sub/k.ini");
}

TEST_F(FindFile, EmptyPathEntryIsCurrentDirectoryAndDirectoriesDoNotCount) {
    // PATH is set but empty. A directory named k.ini in the current folder is not taken as the
    // file.
    setenv("PATH", "", 1);
    EXPECT_EQ(find("k.ini"), "<not found>");
    ASSERT_EQ(mkdir("k.ini", 0700), 0);  // a directory of that name is no file
    EXPECT_EQ(find("k.ini"), "<not found>");
    unsetenv("PATH");
    EXPECT_EQ(find("x.ini"), "<not found>");
}

TEST_F(FindFile, LongPathEntryAndSmallBuffer) {
    // A 150-character folder makes the found path longer than the 40-byte buffer below. The first
    // PATH entry does not exist and is passed over.
    std::string deep = dir.path() + "/" + std::string(150, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    dir.write(deep + "/k.ini", "");
    setenv("PATH", ("/nonexistent:" + deep).c_str(), 1);
    EXPECT_EQ(find("k.ini"), deep + "/k.ini");
    // The path found does not fit the caller's buffer: not found, name untouched.
    char small[40] = "k.ini";
    // The path exists but does not fit in 40 bytes, so 0 comes back and the buffer still holds the
    // name as given.
    EXPECT_EQ(find_file(small, sizeof small), 0);
    EXPECT_STREQ(small, "k.ini");
}

// -i with a directory part reads exactly that file, even when kedro.ini lies on PATH.
TEST_F(FindFile, IniNameWithDirectoryPart) {
    // kedro.ini and my.ini both lie on PATH, and the reads below go through read_ini into
    // g_settings.
    setenv("PATH", (dir.path() + "/p1").c_str(), 1);
    dir.write("p1/kedro.ini", "[ABR]\nsweeps = 11\n");
    dir.write("p1/my.ini", "[ABR]\nsweeps = 12\n");
    settings_defaults();
    std::strcpy(command_line().ini_name, "sub/my.ini");
    read_ini(command_line().ini_name);
    EXPECT_EQ(g_settings.sweeps, 20);  // sub/my.ini does not exist; p1/my.ini is not tried
    dir.write("sub/my.ini", "[ABR]\nsweeps = 13\n");
    read_ini(command_line().ini_name);
    // Once sub/my.ini exists, that exact file is read.
    EXPECT_EQ(g_settings.sweeps, 13);
    std::strcpy(command_line().ini_name, "kedro.ini");
    read_ini(command_line().ini_name);
    EXPECT_EQ(g_settings.sweeps, 11);  // found on PATH
    // Puts the global store back after the three reads into it.
    settings_defaults();
}

// The shipped demo configuration must read cleanly and select the simulated subject.
TEST(IniRead, DemoFileParses) {
    // The demo file is read from the source tree into a copy, so g_settings is left as it was.
    settings_defaults();
    Settings s = g_settings;
    // 0 means the file was found and read.
    ASSERT_EQ(read_ini_file(KEDRO_SOURCE_DIR "/examples/demo.ini", s), 0);
    EXPECT_STREQ(s.DSP_code, "Simulated");
    EXPECT_STREQ(s.Label, "KEDRO demo");
    EXPECT_EQ(s.MP_channel, 0);        // probe microphone on input A
    EXPECT_EQ(s.EP_channel, 2);        // EEG recorded on input B
    EXPECT_EQ(s.Wt_Av.index, 2);
    EXPECT_EQ(s.Reject_Mode.index, 2);
    EXPECT_EQ(s.PQM.index, 4);
    EXPECT_EQ(s.Type.index, 0);
    EXPECT_EQ(s.Orient.index, 1);
    // The demonstration shows its average growing and the quality figures that stop it.
    EXPECT_GT(s.Refresh, 0.0f);
    EXPECT_EQ(s.show_quality_measure.index, 1);
}
