// tool/export.cpp -- `kedrotool export`: a recording's waveforms as CSV, JSON, EDF+ (edflib) or
// WAV (libsndfile). The waveforms are read by the program's own loaders (review/recording.h,
// files/sweep_file.h, stimuli/stim_file.h) and scaled as the review screen scales them: the
// sub-averages to µV at the electrodes (counts / (A/D counts per volt x overall gain x sweeps
// averaged)), the probe response to Pa (counts / (A/D x microphone V/Pa x s)).
#include <edflib.h>
#include <sndfile.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "acquisition/buffers.h"
#include "config/settings.h"
#include "config/version.h"
#include "files/sweep_file.h"
#include "calib/bin_file.h"
#include "review/recording.h"
#include "engine/summary.h"
#include "stimuli/stim_file.h"
#include "tool/describe.h"
#include "tool/tool.h"

namespace {

// The usage text handed to tool_parse; the columns, units and EDF+ layout it describes are the
// ones the loaders and writers below produce.
constexpr const char* kHelp =
    "Usage: kedrotool export FILE [-i INI] [--force] -o OUT.{csv,json,edf,wav}\n"
    "Writes the waveforms of a KEDRO file in the format the extension names:\n"
    "  .csv   a header row naming the columns and units; time in ms, each sub-average, their\n"
    "         mean and half-difference in uV at the electrodes, the probe response in Pa\n"
    "         (a sweep file: one row per set and point, set sums scaled to uV per sweep)\n"
    "  .json  every header and run-summary field, the data and where it came from\n"
    "  .edf   EDF+: one signal per trace in uV, annotations for the stop events and peak\n"
    "         marks; a sweep file gives one data record per set\n"
    "  .wav   32-bit float: a stimulus file (full scale 1.0), an ABR file's probe response or a\n"
    "         CAL file's one or two (Pa, one channel each)\n"
    "A CAL file gives its probe responses in Pa; a BIN file every entry's sub-averages (an\n"
    "'entry' column; one EDF+ data record per entry, its parameters and marks as annotations).\n"
    "  -i INI   settings for the amplifier gain (EPA_AGN), as the review screen uses them\n"
    "  -o OUT   the file to write (written whole or not at all)\n"
    "  --force  replace OUT when it exists (never the file exported or the INI file)\n";

// One named series and its unit. In a file of several blocks, block b's values sit at indices
// b*points up to (b+1)*points, which is how write_edf slices them into data records.
struct Column {
    std::string name, unit;
    std::vector<double> v;
};

// What a file exports: columns of equal length (points x blocks), the rate, and marks.
struct Exported {
    // Samples per second of every column. The time column and the EDF+ record duration are both
    // derived from it, and each loader refuses a rate of zero or less, except load_sweep.
    int32_t rate_hz = 0;
    int points = 0;                       // samples per block
    int blocks = 1;                       // sets of a sweep file, else 1
    std::vector<Column> cols;             // time column first
    std::vector<std::pair<double, std::string>> notes;  // EDF+ annotations: onset s, text
    // write_wav takes the columns from cols.size() - wav_columns to the end. Each loader that sets
    // this pushes those columns last. time_column inserts at the front, so it does not move them.
    int wav_columns = 0;                  // the last columns that WAV takes as its channels
                                          // (stimulus, probe responses); 0: none
};

// Runs once, after a loader has filled the blocks. The time restarts at 0 ms in each block; at
// 20000 Hz it reads 0, 0.05, 0.1 ... ms. Inserting it at the front makes it the first column: for
// a BIN file this puts it before the entry column, and for a sweep file before the set column.
void time_column(Exported& e) {
    Column t{"time", "ms", {}};
    for (int b = 0; b < e.blocks; b++)
        for (int i = 0; i < e.points; i++) t.v.push_back(i * 1000.0 / e.rate_hz);
    e.cols.insert(e.cols.begin(), t);
}

// The index of the column called name (made at the end when there is none yet). An index, not a
// reference: making a column moves the others.
size_t column(Exported& e, const std::string& name, const char* unit) {
    // A linear search by name. load_bin calls append_sub_averages once per entry with the same
    // names, so every entry's values are appended to the same columns, one entry after another.
    for (size_t k = 0; k < e.cols.size(); k++)
        if (e.cols[k].name == name) return k;
    e.cols.push_back(Column{name, unit, {}});
    return e.cols.size() - 1;
}

// The sub-averages of a recording loaded into `average` appended to their columns: each, their
// mean and half-difference per channel in µV at the electrodes.
void append_sub_averages(Exported& e, const Recording& r, float* average) {
    // The gain comes from the review settings. The A/D scale is the recording's own input_scale
    // when it is non-zero, otherwise the global AD_sensitivity. If any factor is zero, the µV
    // factor becomes 0, so a zero is written instead of dividing by zero.
    const double gain = review_settings().amp_gain;
    const double scale = r.input_scale != 0.0 ? r.input_scale : double(g_settings.AD_sensitivity);
    for (int c = 0; c < 2; c++) {
        // A channel mask of 0 exports both channels. Otherwise only the channels whose bit is set
        // are exported, and a skipped channel gets no columns at all.
        if (r.channels && !(r.channels & (1 << c))) continue;
        const double sweeps = r.sweeps_averaged[c];
        // The µV factor is 1e6 / (scale × gain × sweeps). For example, scale 1000 counts/V, gain
        // 100000 and 500 sweeps give 1e6 / 5e10 = 2e-5 µV per summed count.
        const double uv = sweeps > 0.0 && scale != 0.0 && gain != 0.0 ? 1e6 / (scale * gain * sweeps) : 0.0;
        const float* s1 = recording_trace(average, r.points, c == 0 ? TRACE_A1 : TRACE_B1);
        const float* s2 = recording_trace(average, r.points, c == 0 ? TRACE_A2 : TRACE_B2);
        const std::string ch = c == 0 ? "A" : "B";
        // All four indices are fetched before any value is pushed. Each call to column() may
        // push_back a new column, which would leave an earlier reference dangling; an index stays
        // valid.
        const size_t a1 = column(e, ch + "1", "uV"), a2 = column(e, ch + "2", "uV"),
                     mean = column(e, ch + " mean", "uV"), half = column(e, ch + " half-difference", "uV");
        for (int i = 0; i < r.points; i++) {
            e.cols[a1].v.push_back(s1[i] * uv);
            e.cols[a2].v.push_back(s2[i] * uv);
            // The mean and half-difference are computed in double from the two float traces. For
            // s1 = 10 and s2 = 6 counts, the mean is 8 and the half-difference is 2, both before
            // the µV factor is applied.
            e.cols[mean].v.push_back((double(s1[i]) + s2[i]) * 0.5 * uv);
            e.cols[half].v.push_back((double(s1[i]) - s2[i]) * 0.5 * uv);
        }
    }
}

// A probe response of N counts summed over the recording's sweeps per set, in Pa.
void append_probe(Exported& e, const std::string& name, const Recording& r, const float* counts) {
    // The counts per pascal are the A/D scale × microphone V/Pa × sweeps per set, with the sweep
    // count raised to at least 1. For example, 1000 counts/V × 0.05 V/Pa × 100 sweeps = 5000
    // counts per Pa. A zero product writes zeros.
    const double scale = r.input_scale != 0.0 ? r.input_scale : double(g_settings.AD_sensitivity);
    const double per_pa = scale * r.mic_v_per_pa * std::max(1, r.sweeps_per_set);
    // This reference is taken once column() has returned. No other column is made inside the loop,
    // so the reference stays valid while values are pushed.
    std::vector<double>& p = e.cols[column(e, name, "Pa")].v;
    for (int i = 0; i < r.points; i++) p.push_back(per_pa != 0.0 ? counts[size_t(i)] / per_pa : 0.0);
}

// The marks of a recording as annotations, `offset_s` after the start of the file.
void append_marks(Exported& e, const Recording& r, double offset_s, const std::string& prefix) {
    // Names by mark slot. A mark is exported only if it lies above 0 and below the point count, so
    // a mark of 0 is never exported. The onset is offset + sample / rate; mark 200 at 20000 Hz
    // lands 0.01 s after the offset.
    static const char* const kMarkNames[VIEW_MARKS] = {"t0", "A I", "A II", "A III", "A IV", "A V", "A V'",
                                                       "S", "B I", "B II", "B III", "B IV", "B V", "B V'"};
    for (int m = 0; m < VIEW_MARKS; m++)
        if (r.marks[m] > 0 && r.marks[m] < r.points)
            e.notes.push_back({offset_s + r.marks[m] / double(r.rate_hz), prefix + "mark " + kMarkNames[m]});
}

// The recording is read into buffers sized by the program's constants. The sub-averages come from
// the average buffer, and the probe response from the checkfit buffer when the file has one.
int load_abr(const std::string& path, Exported& e) {
    std::vector<float> average(AVERAGE_FLOATS), checkfit(CHECKFIT_FLOATS);
    std::vector<int16_t> quality(QUALITY_WORDS);
    Recording r{};
    const RecLoadResult res = rec_load_abr(path.c_str(), review_settings(), &r,
                                           {average.data(), checkfit.data(), quality.data()});
    if (res != REC_LOAD_OK) return tool_fail(path, "not a valid ABR token file");
    if (r.rate_hz <= 0) return tool_fail(path, "the file names no sampling rate");
    e.rate_hz = r.rate_hz;
    e.points = r.points;
    append_sub_averages(e, r, average.data());
    if (r.has_probe) {
        append_probe(e, "probe", r, checkfit.data());
        e.wav_columns = 1;
    }
    // The stop reason is recomputed from the event mask using the loaded settings' PQM_Stop and
    // OK_Stop, so an -i INI file can change the text that is exported.
    const int reason = stop_reason_for(r.event_mask, g_settings.PQM_Stop.index, g_settings.OK_Stop.index == 1);
    e.notes.push_back({0.0, std::string("Terminated ") + stop_reason_text(reason) + "."});
    // Each event bit set below kTfEvents gives one annotation. All of them are placed at onset 0,
    // and the event's time appears only in the text.
    for (int k = 0; k < kTfEvents; k++)
        if (r.event_mask & (1 << k))
            e.notes.push_back({0.0, "stop event " + std::to_string(k) + " at " +
                                        std::to_string(r.events[k].time_ms / 1000) + " s"});
    append_marks(e, r, 0.0, "");
    return kToolOk;
}

// A CAL file: its one or two probe responses in Pa.
int load_cal(const std::string& path, Exported& e) {
    // The loader sets `second` when the file holds a second response. That flag decides whether
    // there are one or two probe columns and how many WAV channels follow from them.
    std::vector<float> acc1(CHECKFIT_FLOATS), acc2(CHECKFIT_FLOATS);
    Recording r{};
    bool second = false;
    const RecLoadResult res = rec_load_cal(path.c_str(), review_settings(), &r, acc1.data(), acc2.data(),
                                           CHECKFIT_FLOATS, &second);
    if (res != REC_LOAD_OK) return tool_fail(path, "not a valid CAL token file");
    if (r.rate_hz <= 0) return tool_fail(path, "the file names no sampling rate");
    e.rate_hz = r.rate_hz;
    e.points = r.points;
    append_probe(e, "probe", r, acc1.data());
    if (second) append_probe(e, "probe 2", r, acc2.data());
    e.wav_columns = second ? 2 : 1;
    return kToolOk;
}

// A BIN file: every entry as one block (an EDF+ data record), its sub-averages in µV, its
// parameters and marks as annotations at its start.
int load_bin(const std::string& path, Exported& e) {
    // The file's index supplies each entry's parameters. Each entry's waveforms are then loaded by
    // its 1-based number, reusing the same buffers. The rate and point count are taken from entry
    // 1.
    BinContents contents;
    if (bin_read_file(path.c_str(), &contents) != BIN_READ_OK) return tool_fail(path, "not a readable BIN file");
    const int entries = int(contents.entries.size());
    if (entries < 1) return tool_fail(path, "the BIN file holds no entry");
    std::vector<float> average(AVERAGE_FLOATS), checkfit(CHECKFIT_FLOATS);
    std::vector<int16_t> quality(QUALITY_WORDS);
    Column entry_col{"entry", "", {}};
    Progress progress("export", entries);
    for (int k = 1; k <= entries; k++) {
        Recording r{};
        if (rec_load_bin_entry(path.c_str(), k, review_settings(), &r,
                               {average.data(), checkfit.data(), quality.data()}) != REC_LOAD_OK)
            return tool_fail(path, "entry " + std::to_string(k) + " cannot be read");
        if (r.rate_hz <= 0) return tool_fail(path, "the file names no sampling rate");
        if (k == 1) {
            e.rate_hz = r.rate_hz;
            e.points = r.points;
        }
        // One entry number is written per point, which keeps the entry column as long as the
        // sub-average columns.
        for (int i = 0; i < r.points; i++) entry_col.v.push_back(k);
        append_sub_averages(e, r, average.data());
        // Entry k starts (k - 1) × points / rate seconds into the file. With 500 points at 20000
        // Hz, entry 3 starts at 0.05 s, the start of its EDF+ record.
        const double start = (k - 1) * double(r.points) / r.rate_hz;
        const BinEntry& be = contents.entries[size_t(k - 1)];
        char text[96];
        // snprintf truncates a text longer than the 96-byte buffer instead of overrunning it.
        std::snprintf(text, sizeof text, "entry %d: parameter %d, level %.1f dB, %.0f sweeps", k,
                      int(be.param_number), double(be.level[0]), double(be.sweeps_averaged));
        e.notes.push_back({start, text});
        append_marks(e, r, start, "entry " + std::to_string(k) + " ");
        progress.update(k);
    }
    // The entry column goes to the front, and time_column later inserts time before it.
    e.blocks = entries;
    e.cols.insert(e.cols.begin(), std::move(entry_col));
    return kToolOk;
}

int load_sweep(const std::string& path, Exported& e) {
    SwpResult res = SWP_OK;
    const char* why = nullptr;
    SweepFile* sf = swp_open_play(path.c_str(), &res, &why);
    if (!sf) return tool_fail(path, std::string(swp_result_text(res)) + (why ? std::string(" (") + why + ")" : ""));
    const SwpHeader h = sf->header;
    e.rate_hz = h.rate_hz;
    e.points = h.points;
    const int64_t sets = swp_whole_sets(sf);
    const double gain = review_settings().amp_gain;
    // Each set's sums cover h.sweeps sweeps. Dividing by that count yields µV per sweep, as the
    // help text states, using the file's own A/D sensitivity rather than the settings'.
    const double uv = h.ad_sensitivity != 0.0f && gain != 0.0 ? 1e6 / (double(h.ad_sensitivity) * gain * h.sweeps) : 0.0;
    std::vector<float> sums(2 * size_t(h.points));
    SwpSet set{};
    set.sums = sums.data();
    set.capacity = sums.size();
    // Both channel columns are filled for every set. Only the channels whose bit is set in the
    // header are kept, after the set column.
    Column cols[2] = {{"A", "uV", {}}, {"B", "uV", {}}};
    Column setcol{"set", "", {}};
    Progress progress("export", sets);
    int blocks = 0;
    SwpResult got;
    // The sums buffer holds channel A's points followed by channel B's. Reading stops at the first
    // result other than SWP_OK, and the file is closed before that result is judged. Only SWP_END
    // counts as a complete read.
    while ((got = swp_read_set(sf, &set)) == SWP_OK) {
        for (int i = 0; i < h.points; i++) {
            setcol.v.push_back(blocks + 1);
            for (int c = 0; c < 2; c++) cols[c].v.push_back(sums[size_t(c) * h.points + i] * uv);
        }
        progress.update(++blocks);
    }
    swp_close(sf);
    if (got != SWP_END) return tool_fail(path, swp_result_text(got));
    e.blocks = blocks;
    e.cols.push_back(std::move(setcol));
    for (int c = 0; c < 2; c++)
        if (h.channels & (1 << c)) e.cols.push_back(std::move(cols[c]));
    return kToolOk;
}

int load_stimulus(const std::string& path, Exported& e) {
    int16_t probe = 0;
    // This first read, with room for no samples, only makes stim_file_info describe the file. The
    // second read fetches info.length samples into a buffer of at least one element, so data() is
    // valid even for a length of 0.
    int blocks = stim_file_read(path.c_str(), &probe, 0);
    if (blocks < 0) return tool_fail(path, "not a readable stimulus file");
    const StimFileInfo info = stim_file_info();
    std::vector<int16_t> samples(size_t(std::max(1, info.length)));
    blocks = stim_file_read(path.c_str(), samples.data(), info.length);
    if (blocks < 0) return tool_fail(path, "not a readable stimulus file");
    // The rate is rounded to a whole number of hertz; 44099.6 Hz becomes 44100.
    e.rate_hz = int32_t(std::lround(info.rate_hz));
    if (e.rate_hz <= 0) return tool_fail(path, "the file names no sampling rate");
    e.points = info.length;
    Column s{"stimulus", "full scale", {}};
    // 16-bit samples are scaled to full scale 1.0: -32768 becomes -1.0 and 16384 becomes 0.5.
    for (int i = 0; i < info.length; i++) s.v.push_back(samples[size_t(i)] / 32768.0);
    e.cols.push_back(std::move(s));
    e.wav_columns = 1;
    return kToolOk;
}

// Column `name` with its unit in brackets, as the CSV header and the EDF labels show it.
std::string heading(const Column& c) { return c.unit.empty() ? c.name : c.name + " [" + c.unit + "]"; }

// Writes a header row, then one row per value of the first column. This relies on all columns
// having equal length, which the loaders produce. Values are written with %.9g, so they are not
// rounded to a few digits.
int write_csv(const Exported& e, ToolOutput& out) {
    FILE* f = out.open();
    if (!f) return -1;
    for (size_t k = 0; k < e.cols.size(); k++) std::fprintf(f, "%s%s", k ? "," : "", heading(e.cols[k]).c_str());
    std::fputc('\n', f);
    const size_t rows = e.cols.empty() ? 0 : e.cols[0].v.size();
    for (size_t i = 0; i < rows; i++) {
        for (size_t k = 0; k < e.cols.size(); k++) std::fprintf(f, "%s%.9g", k ? "," : "", e.cols[k].v[i]);
        std::fputc('\n', f);
    }
    return 0;
}

// The input is described again for the "header" object before the output is opened. A return of -2
// means tool_describe has already reported the failure, so tool_export adds no second message.
int write_json(const Exported& e, const std::string& path, const std::string& ini, ToolOutput& out) {
    InfoNode info;
    if (tool_describe(path, &info) != kToolOk) return -2;
    FILE* f = out.open();
    if (!f) return -1;
    JsonOut j(f);
    j.begin_object();
    j.begin_object("source");
    j.str("program", kBannerLines[0]);
    j.str("file", path);
    j.begin_object("settings");
    j.str("ini", ini.empty() ? "(built-in defaults)" : ini);
    j.num("amplifier_gain", review_settings().amp_gain);
    j.num("AD_sensitivity", g_settings.AD_sensitivity);
    j.num("MP_sensitivity", g_settings.MP_sensitivity);
    j.end_object();
    j.end_object();
    info_print_json(info, j, "header");
    j.num("rate_hz", e.rate_hz);
    j.begin_array("columns");
    for (const Column& c : e.cols) {
        j.begin_object();
        j.str("name", c.name);
        j.str("unit", c.unit);
        j.begin_array("values");
        for (double v : c.v) j.value(v);
        j.end_array();
        j.end_object();
    }
    j.end_array();
    j.end_object();
    std::fputc('\n', f);
    return 0;
}

// libsndfile writes through a duplicate of the output's descriptor. With SF_TRUE, sf_close also
// closes that descriptor. If opening fails, the descriptor is closed here instead.
int write_wav(const Exported& e, const ToolOutput& out) {
    SF_INFO si{};
    si.samplerate = e.rate_hz;
    si.channels = e.wav_columns;
    si.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const int fd = out.dup_fd();
    if (fd < 0) return -1;
    SNDFILE* snd = sf_open_fd(fd, SFM_WRITE, &si, SF_TRUE);
    if (!snd) {
        close(fd);
        return -1;
    }
    // Frames of the last wav_columns columns, interleaved.
    const size_t first = e.cols.size() - size_t(e.wav_columns);
    // The frame count comes from the first WAV column. Frames are interleaved, so a CAL file with
    // two responses is written as probe[0], probe 2[0], probe[1], ...
    const sf_count_t n = sf_count_t(e.cols[first].v.size());
    std::vector<float> x;
    x.reserve(size_t(n) * size_t(e.wav_columns));
    for (sf_count_t i = 0; i < n; i++)
        for (size_t c = first; c < e.cols.size(); c++) x.push_back(float(e.cols[c].v[size_t(i)]));
    // Success requires that all n frames were written, but sf_close still runs either way.
    const bool ok = sf_writef_float(snd, x.data(), n) == n;
    return sf_close(snd) == 0 && ok ? 0 : -1;
}

// edflib writes to the output's temporary path by name, not through the FILE that the other
// writers use.
int write_edf(const Exported& e, const std::string& temp) {
    // Signals: every column but time and the set number.
    std::vector<const Column*> sig;
    for (const Column& c : e.cols)
        if (c.name != "time" && c.name != "set" && c.name != "entry") sig.push_back(&c);
    if (sig.empty()) return -1;
    const int hdl = edfopen_file_writeonly(temp.c_str(), EDFLIB_FILETYPE_EDFPLUS, int(sig.size()));
    if (hdl < 0) return -1;
    bool ok = true;
    // Room for every annotation in the records there are (a recording is one record).
    const size_t per_record = e.notes.size() / size_t(std::max(1, e.blocks)) + 1;
    ok &= edf_set_number_of_annotation_signals(hdl, int(std::min<size_t>(64, per_record))) == 0;
    // One data record per block: N samples lasting N / rate.
    const long long micro = std::llround(e.points * 1e6 / e.rate_hz);
    if (micro % 10 == 0 && micro >= 1000) ok &= edf_set_datarecord_duration(hdl, int(micro / 10)) == 0;
    else ok &= edf_set_micro_datarecord_duration(hdl, int(micro)) == 0;
    for (size_t s = 0; s < sig.size(); s++) {
        const std::vector<double>& v = sig[s]->v;
        double lo = 0.0, hi = 0.0;
        for (double x : v) {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        // The range, rounded up to three significant digits: the header's 8-character field
        // then holds it exactly, and a sample is off by at most half a digital step.
        const double raw = std::max({std::fabs(lo), std::fabs(hi), 1e-6});
        const double unit = std::pow(10.0, std::floor(std::log10(raw)) - 2);
        const double m = std::ceil(raw / unit) * unit;
        const int i = int(s);
        // edflib counts samples per data record, so each signal has one block's points per record.
        ok &= edf_set_samplefrequency(hdl, i, e.points) == 0;
        ok &= edf_set_physical_maximum(hdl, i, m) == 0;
        ok &= edf_set_physical_minimum(hdl, i, -m) == 0;
        ok &= edf_set_digital_maximum(hdl, i, 32767) == 0;
        ok &= edf_set_digital_minimum(hdl, i, -32768) == 0;
        // Labels are cut to 16 characters, the width of the EDF label field.
        ok &= edf_set_label(hdl, i, sig[s]->name.substr(0, 16).c_str()) == 0;
        ok &= edf_set_physical_dimension(hdl, i, sig[s]->unit.c_str()) == 0;
    }
    std::vector<double> buf(size_t(e.points));
    // For each block, one record's samples are written for every signal, in signal order. Writing
    // stops at the first failure.
    for (int b = 0; b < e.blocks && ok; b++)
        for (const Column* c : sig) {
            std::copy(c->v.begin() + size_t(b) * e.points, c->v.begin() + size_t(b + 1) * e.points, buf.begin());
            ok &= edfwrite_physical_samples(hdl, buf.data()) == 0;
        }
    for (const auto& [onset, text] : e.notes)
        ok &= edfwrite_annotation_utf8(hdl, std::llround(onset * 10000.0), -1, text.c_str()) == 0;
    ok &= edfclose_file(hdl) == 0;
    return ok ? 0 : -1;
}

}  // namespace

// The steps run in a fixed order. Arguments are parsed, the output is checked (its extension, and
// that it names neither the input nor the INI file), settings are loaded, the file is loaded, and
// only then is the output created, written and committed.
int tool_export(int argc, char** argv) {
    ToolArgs args;
    const unsigned shared = TOOL_OPT_INI | TOOL_OPT_OUT;
    if (const int rc = tool_parse("export", kHelp, argc, argv, shared, nullptr, 0, &args); rc != kToolGoOn)
        return rc;
    if (args.files.size() > 1) return tool_usage("export", "one file only");
    if (args.files.empty()) return tool_usage("export", "no file named");
    const std::string& input = args.files[0];
    const std::string& output = args.output;
    const std::string& ini = args.ini;
    ToolOutput out;
    if (const int rc = out.check("export", args, {"csv", "json", "edf", "wav"}, {input, ini})) return rc;
    const std::string ext = tool_extension(output);
    // The settings must be loaded before any loader runs, because the loaders read g_settings and
    // review_settings().
    if (const int rc = tool_settings("export", ini, {})) return rc;
    std::string why;
    const ToolFileKind kind = tool_file_kind(input, &why);
    Exported e;
    int rc = kToolOk;
    switch (kind) {
    case KIND_ABR: rc = load_abr(input, e); break;
    case KIND_SWEEP: rc = load_sweep(input, e); break;
    case KIND_STIMULUS: rc = load_stimulus(input, e); break;
    case KIND_CAL: rc = load_cal(input, e); break;
    case KIND_BIN: rc = load_bin(input, e); break;
    case KIND_UNKNOWN: return tool_fail(input, why);
    default: return tool_fail(input, std::string(tool_kind_name(kind)) + " files are not exported");
    }
    if (rc != kToolOk) return rc;
    // This is checked before the time column is added and before the output is created, so a
    // refused WAV export leaves nothing behind.
    if (ext == "wav" && e.wav_columns < 1)
        return tool_fail(input, "WAV holds stimulus files and probe responses (ABR and CAL files) only");
    time_column(e);
    if (const int rc = out.create()) return rc;
    int w = 0;
    if (ext == "csv") w = write_csv(e, out);
    else if (ext == "json") w = write_json(e, input, ini, out);
    else if (ext == "wav") w = write_wav(e, out);
    else w = write_edf(e, out.temp());
    // A return of -2 has already been reported by tool_describe, so no second message is printed.
    if (w == -2) return kToolFailed;
    if (w != 0) return tool_fail(output, "cannot be written");
    return out.commit();
}
