// files/naming.cpp -- dated result-file names, the counters in kedro.cnt, date texts, extensions.
#include "files/naming.h"
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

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

void write_counters() {
    // Written beside and renamed over the old file, so a failed write never leaves it half
    // written (a lost counter would make the next run reuse a name).
    char tmp[32];
    std::snprintf(tmp, sizeof tmp, "%s.new", kCounterFile);
    FILE* f = std::fopen(tmp, "w");
    if (!f) return;
    int ok = std::fprintf(f, "%5d %5d", g_naming.counters.abr, g_naming.counters.cal) > 0;
    if (std::fclose(f) != 0) ok = 0;
    if (!ok || std::rename(tmp, kCounterFile) != 0) unlink(tmp);
}

int read_counters() {
    FILE* f = std::fopen(kCounterFile, "r");
    if (!f) return 1;
    int a = 0, c = 0;
    int n = std::fscanf(f, "%d %d", &a, &c);
    std::fclose(f);
    if (n != 2) return 1;
    g_naming.counters.abr = a < 0 ? 0 : a;
    g_naming.counters.cal = c < 0 ? 0 : c;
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
