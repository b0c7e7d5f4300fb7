// files/naming.cpp -- dated result-file names, the counters in kedro.cnt, date texts, extensions.
#include "files/naming.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include "config/regular_file.h"

namespace {

const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
static_assert(sizeof kMonthNames / sizeof kMonthNames[0] == 12);

struct NamingState {
    FileCounters counters;       // the two file counters
    bool fixed_date;             // tests: use the date below instead of the clock
    int fixed_year;              // full year, e.g. 2011
    int fixed_month;             // 0..11
    int fixed_day;               // 1..31
};
NamingState g_naming{};

bool file_exists(const char* name) {
    struct stat st;
    return stat(name, &st) == 0;
}

// Local date as full year, month 0..11 and day.
void local_date(int* year, int* month, int* day) {
    if (g_naming.fixed_date) {
        *year = g_naming.fixed_year;
        *month = g_naming.fixed_month;
        *day = g_naming.fixed_day;
        return;
    }
    time_t now = time(nullptr);
    struct tm tm_now;
    localtime_r(&now, &tm_now);
    *year = tm_now.tm_year + 1900;
    *month = tm_now.tm_mon;
    *day = tm_now.tm_mday;
}

// Sequence code of value v (0..775) into two characters.
void put_sequence(char* at, int v) {
    if (v < 100) {
        at[0] = static_cast<char>('0' + v / 10);
        at[1] = static_cast<char>('0' + v % 10);
    } else {
        at[0] = static_cast<char>('A' + (v - 100) / 26);
        at[1] = static_cast<char>('A' + (v - 100) % 26);
    }
}

}  // namespace

FileCounters& file_counters() { return g_naming.counters; }

void today(int* month, int* day, int* year) {
    int y, m, d;
    local_date(&y, &m, &d);
    *month = m;
    *day = d;
    *year = y % 100;
}

void date_text(char* buf, size_t cap) {
    int m, d, y;
    today(&m, &d, &y);
    std::snprintf(buf, cap, "%02d-%s-%02d", d, kMonthNames[m], y);
}

int dated_name(char family, const char* ext, char* name, int* counter) {
    int m, d, y;
    today(&m, &d, &y);
    std::snprintf(name, kDatedNameMax, "%02d%c%02d%c00.%s", y, 'A' + m, d, family, ext);
    // The sequence code sits at characters 7 and 8 whatever the extension's length.
    char* seq = name + 6;
    int start = *counter < 0 ? 0 : *counter;
    for (int v = start; v <= kLastSequence; v++) {
        put_sequence(seq, v);
        if (!file_exists(name)) {
            *counter = v;
            return 0;
        }
    }
    seq[0] = '#';
    seq[1] = '#';
    return 1;
}

int replace_extension(char* name, size_t cap, const char* ext) {
    // Only the file-name part counts, so "./data/x.abr" keeps its directory.
    char* base = name;
    for (char* p = name; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    char* dot = std::strchr(base, '.');
    size_t keep = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
    if (keep + 1 + std::strlen(ext) + 1 > cap) return 1;
    name[keep] = '.';
    std::strcpy(name + keep + 1, ext);
    return 0;
}

int write_counters() {
    // Written to a new private file beside the old one (mkstemp: a planted file or link under
    // any name is never opened) and renamed over it, so a failed write never leaves it half
    // written (a lost counter would make the next run reuse a name).
    ReplaceFile out;
    if (replace_begin(&out, kCounterFile) != 0) return -1;
    if (std::fprintf(out.f, "%5d %5d", g_naming.counters.abr, g_naming.counters.cal) < 0) {
        replace_abort(&out);
        return -1;
    }
    return replace_commit(&out);
}

int read_counters() {
    FILE* f = open_regular(kCounterFile, "r");
    if (!f) return 1;
    char text[64];
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // Two decimal numbers. A number outside 0..kLastSequence (one too long for an int included)
    // is not a place in the day's numbering: it counts as 0, and the search skips the names
    // that exist.
    int value[2];
    bool wild = false;
    const char* p = text;
    for (int& v : value) {
        char* end;
        errno = 0;
        const long long x = std::strtoll(p, &end, 10);
        if (end == p) return 1;
        p = end;
        if (errno == ERANGE || x > kLastSequence) {
            wild = true;
            v = 0;
        } else {
            v = x < 0 ? 0 : static_cast<int>(x);
        }
    }
    if (wild)
        std::fprintf(stderr, "kedro: %s holds a counter outside 0..%d; it counts as 0\n",
                     kCounterFile, kLastSequence);
    g_naming.counters.abr = value[0];
    g_naming.counters.cal = value[1];
    return 0;
}

void counters_startup() {
    g_naming.counters = FileCounters{0, 0};
    struct stat st;
    if (stat(kCounterFile, &st) != 0) return;
    // The counters belong to the day they were written on: the names carry the date, so a new
    // day starts its search at "00" again instead of running out of codes after 776 files.
    struct tm tm_file;
    localtime_r(&st.st_mtime, &tm_file);
    int y, m, d;
    local_date(&y, &m, &d);
    if (tm_file.tm_year + 1900 == y && tm_file.tm_mon == m && tm_file.tm_mday == d) read_counters();
}

void naming_set_today_for_test(int year, int month, int day) {
    g_naming.fixed_date = year >= 0;
    g_naming.fixed_year = year;
    g_naming.fixed_month = month;
    g_naming.fixed_day = day;
}

void naming_reset_for_test() { g_naming = NamingState{}; }
