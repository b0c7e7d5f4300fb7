// tool/describe.cpp -- file kinds and descriptions through the program's own readers (see
// describe.h).
#include "tool/describe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/quality.h"
#include "acquisition/buffers.h"
#include "calib/bin_file.h"
#include "config/regular_file.h"
#include "config/settings.h"
#include "files/sweep_file.h"
#include "files/token_file.h"
#include "review/recording.h"
#include "engine/summary.h"
#include "stimuli/stim_file.h"

namespace {

// tool_kind_name indexes this array by the kind's value, so its order has to follow the values of
// ToolFileKind: unknown, ABR, CAL, BIN, sweep file, stimulus.
constexpr const char* kKindNames[] = {"unknown", "ABR", "CAL", "BIN", "sweep file", "stimulus"};

// Bit 0 is channel A and bit 1 is channel B, and higher bits are ignored. For example, mask 3
// gives "A+B", mask 2 gives "B", and mask 4 gives "none".
std::string channels_text(int mask) {
    if ((mask & 3) == 3) return "A+B";
    if (mask & 1) return "A";
    if (mask & 2) return "B";
    return "none";
}

// Adds a "patient" object holding six text fields. The ear is stored as one character, and a zero
// character becomes empty text rather than a one-character string.
void patient(InfoNode& n, const PatientRecord& p) {
    InfoNode& o = n.add_object("patient");
    o.add_text("last_name", p.last_name);
    o.add_text("first_name", p.first_name);
    o.add_text("id", p.id);
    o.add_text("ear", p.ear ? std::string(1, p.ear) : "");
    o.add_text("date_of_birth", p.date_of_birth);
    o.add_text("comment", p.comment);
}

// The review's stores for one loaded recording.
struct Stores {
    // Each store is sized to the review's full capacity, and Stores owns the memory. The pointers
    // that stores() hands out are valid only while this Stores lives.
    std::vector<float> average = std::vector<float>(AVERAGE_FLOATS);
    std::vector<float> checkfit = std::vector<float>(CHECKFIT_FLOATS);
    std::vector<int16_t> quality = std::vector<int16_t>(QUALITY_WORDS);
    RecordingStores stores() { return {average.data(), checkfit.data(), quality.data()}; }
};

// Zero time window and x range, unit y range and gain. Every other field stays value-initialised
// by the braces.
ReviewSettings plain_review() {
    ReviewSettings rs{};
    rs.time1_ms = 0.0f;
    rs.time2_ms = 0.0f;
    rs.xrange_ms = 0.0f;
    rs.yrange = 1.0;
    rs.amp_gain = 1.0;
    return rs;
}

void measures(InfoNode& n, const Recording& r) {
    InfoNode& m = n.add_object("measures");
    m.add_text("primary", quality_measure_name(r.pqm));
    m.add_text("alternate", quality_measure_name(r.aqm));
    // A recording with channels 0 writes both A and B. Otherwise only the channels whose bit is
    // set are written; for example, channels 2 writes only "B".
    for (int c = 0; c < 2; c++) {
        if (r.channels && !(r.channels & (1 << c))) continue;
        InfoNode& ch = m.add_object(c == 0 ? "A" : "B");
        ch.add_number("primary", r.prim[c]);
        ch.add_number("alternate", r.alt[c]);
        ch.add_number("single_point_noise_db", r.nsp[c]);
        ch.add_number("residual_noise_db", r.nmn[c]);
    }
}

// The token file is opened only to read its stored version and sweeps per set, and it is closed
// again before the recording loader opens the same path itself. A CAL file stops after its
// second_record flag, so every ABR field below is absent for it.
int describe_token(const std::string& path, ToolFileKind kind, InfoNode& n) {
    TfOpenResult why = TF_OPEN_OK;
    TokenFile* tf = tf_open(path.c_str(), TF_READ_ONLY, &why);
    if (!tf) return tool_fail(path, tf_open_result_text(why));
    const int version = tf->stored_version;
    const int sweeps = tf_sweeps_per_set(tf);
    tf_close(tf);
    Stores st;
    Recording r{};
    const ReviewSettings rs = plain_review();
    RecLoadResult res;
    bool second = false;
    if (kind == KIND_CAL) {
        // The CAL loader gets two regions of the same average store: the first MAX_SWEEP floats,
        // and the MAX_SWEEP floats that follow them.
        res = rec_load_cal(path.c_str(), rs, &r, st.average.data(), st.average.data() + MAX_SWEEP,
                           MAX_SWEEP, &second);
    } else {
        res = rec_load_abr(path.c_str(), rs, &r, st.stores());
    }
    if (res != REC_LOAD_OK) return tool_fail(path, "not a valid token file");
    n.add_number("version", version);
    patient(n, r.patient);
    n.add_text("date", r.date);
    n.add_number("rate_hz", r.rate_hz);
    n.add_number("points", r.points);
    n.add_text("channels", channels_text(r.channels));
    n.add_number("records", r.records);
    n.add_number("sweeps_per_set", sweeps);
    if (kind == KIND_CAL) {
        n.add_number("second_record", second ? 1 : 0);
        return kToolOk;
    }
    n.add_text("stimulus", r.label);
    n.add_number("check_level_db", r.level_db);
    n.add_number("set_pairs", r.pairs);
    // Each pair counts as two averaged sets, so 12 pairs report 24.
    n.add_number("sets_averaged", 2.0 * r.pairs);
    n.add_text("accepted", r.accepted[0]);
    n.add_number("duration_s", r.duration_s);
    // Window positions are in points. At 20000 Hz one point is 0.05 ms, so a window_start of 100
    // reports 5 ms. A rate of zero reports every one of these times as 0.
    const double ms = r.rate_hz > 0 ? 1000.0 / r.rate_hz : 0.0;
    n.add_number("window_start_ms", r.window_start * ms);
    n.add_number("window_end_ms", r.window_end * ms);
    n.add_number("single_point_ms", r.single_point * ms);
    n.add_number("weighting", r.wt_av);
    // The reason text depends on the current PQM_Stop and OK_Stop settings as well as the file.
    // The same file can therefore describe differently under different settings.
    const int reason = stop_reason_for(r.event_mask, g_settings.PQM_Stop.index, g_settings.OK_Stop.index == 1);
    n.add_text("stop_reason", std::string("Terminated ") + stop_reason_text(reason) + ".");
    InfoNode& ev = n.add_array("stop_events");
    // One array element for each set bit among the first kTfEvents bits of the event mask. The
    // stored milliseconds are reported as seconds, so 2500 ms becomes 2.5.
    for (int k = 0; k < kTfEvents; k++) {
        if (!(r.event_mask & (1 << k))) continue;
        InfoNode& e = ev.add_object("");
        e.add_number("event", k);
        e.add_number("time_s", r.events[k].time_ms / 1000.0);
        e.add_number("sets_averaged", r.events[k].sets_averaged);
    }
    measures(n, r);
    return kToolOk;
}

int describe_bin(const std::string& path, InfoNode& n) {
    BinContents b;
    const BinReadResult res = bin_read_file(path.c_str(), &b);
    // Only a file that cannot be opened gets its own message; every other read failure shares
    // kBinReadError.
    if (res != BIN_READ_OK) return tool_fail(path, res == BIN_READ_CANT_OPEN ? "cannot be opened" : kBinReadError);
    const BinHeader& h = b.header;
    patient(n, h.patient);
    n.add_text("date", h.date);
    n.add_number("rate_hz", h.rate_hz);
    n.add_number("points", h.points);
    n.add_number("sweeps_per_set", h.sweeps);
    n.add_text("list", h.list_name);
    n.add_number("list_type", h.list_type);
    n.add_number("duration_s", h.duration_s);
    InfoNode& es = n.add_array("entries");
    for (const BinEntry& e : b.entries) {
        InfoNode& o = es.add_object("");
        o.add_number("param_number", e.param_number);
        o.add_number("frequency_a_hz", e.frequency[0]);
        o.add_number("frequency_b_hz", e.frequency[1]);
        o.add_number("level_a_db", e.level[0]);
        o.add_number("level_b_db", e.level[1]);
        o.add_number("sweeps_averaged", e.sweeps_averaged);
    }
    return kToolOk;
}

int describe_sweep(const std::string& path, InfoNode& n) {
    SwpResult res = SWP_OK;
    const char* why = nullptr;
    SweepFile* sf = swp_open_play(path.c_str(), &res, &why);
    // The reader's text is followed by its detail in parentheses when one is given.
    if (!sf) return tool_fail(path, std::string(swp_result_text(res)) + (why ? std::string(" (") + why + ")" : ""));
    const SwpHeader& h = sf->header;
    n.add_number("version", h.version);
    n.add_number("rate_hz", h.rate_hz);
    n.add_number("points", h.points);
    n.add_text("channels", channels_text(h.channels));
    n.add_number("sweeps_per_set", h.sweeps);
    n.add_number("sets", double(swp_whole_sets(sf)));
    n.add_number("check_level_db", h.check_level);
    n.add_number("single_point", h.single_point);
    n.add_number("gain_index", h.gain_index);
    n.add_number("ad_sensitivity", h.ad_sensitivity);
    n.add_number("set_duration_ms", swp_set_duration_ms(h));
    swp_close(sf);
    return kToolOk;
}

int describe_stimulus(const std::string& path, InfoNode& n) {
    int16_t none = 0;
    // A count of 0 into a one-word buffer means only the return value and stim_file_info are used.
    // A negative return is split into damaged versus not a stimulus file.
    const int blocks = stim_file_read(path.c_str(), &none, 0);
    if (blocks < 0) return tool_fail(path, blocks == STIM_FILE_DAMAGED ? "damaged stimulus file" : "not a stimulus file");
    const StimFileInfo s = stim_file_info();
    n.add_number("points", s.length);
    n.add_number("rate_hz", s.rate_hz);
    return kToolOk;
}

}  // namespace

// Each add_ call appends a child and returns a reference into kids. A later add on the same parent
// can move that vector, so a returned reference is used only before another sibling is added.
InfoNode& InfoNode::add_text(const std::string& k, const std::string& v) {
    kids.push_back(InfoNode{TEXT, k, v, 0.0, {}});
    return kids.back();
}
InfoNode& InfoNode::add_number(const std::string& k, double v) {
    kids.push_back(InfoNode{NUMBER, k, "", v, {}});
    return kids.back();
}
InfoNode& InfoNode::add_object(const std::string& k) {
    kids.push_back(InfoNode{OBJECT, k, "", 0.0, {}});
    return kids.back();
}
InfoNode& InfoNode::add_array(const std::string& k) {
    kids.push_back(InfoNode{ARRAY, k, "", 0.0, {}});
    return kids.back();
}

const char* tool_kind_name(ToolFileKind k) { return kKindNames[k]; }

// Reads at most 128 bytes and tries the signatures in order. First come the six bytes with their
// terminating zero for BIN, then 'S','W', any byte and a zero for a sweep file. Last, the two
// marker bytes at 124 and 125 in a full 128-byte header; these mean a token file if bytes 126 and
// 127 hold kTfIdent low byte first, and a stimulus file otherwise.
ToolFileKind tool_file_kind(const std::string& path, std::string* why) {
    const int fd = open_regular_fd(path.c_str());
    if (fd < 0) {
        *why = file_error_text(errno);
        return KIND_UNKNOWN;
    }
    // Zeroed so unread bytes hold zero, though each test also checks how many bytes came in.
    uint8_t b[128] = {};
    const ssize_t got = read(fd, b, sizeof b);
    close(fd);
    if (got < 0) {
        *why = std::strerror(errno);
        return KIND_UNKNOWN;
    }
    if (got >= 6 && std::memcmp(b, "KEDRO", 6) == 0) return KIND_BIN;
    if (got >= 4 && b[0] == 'S' && b[1] == 'W' && b[3] == 0) return KIND_SWEEP;
    if (got >= 128 && b[124] == 0x00 && b[125] == 0x83) {
        const bool token = b[126] == (kTfIdent & 0xff) && b[127] == ((kTfIdent >> 8) & 0xff);
        if (!token) return KIND_STIMULUS;
        // ABR and CAL token files share one header; only the ".cal" extension tells them apart.
        return tool_extension(path) == "cal" ? KIND_CAL : KIND_ABR;
    }
    *why = "not a KEDRO file";
    return KIND_UNKNOWN;
}

// On success the root is made an object carrying "file" and "kind" before the per-kind fields. If
// that describer then fails, the root already holds those two entries.
int tool_describe(const std::string& path, InfoNode* out) {
    std::string why;
    const ToolFileKind kind = tool_file_kind(path, &why);
    if (kind == KIND_UNKNOWN) return tool_fail(path, why);
    out->type = InfoNode::OBJECT;
    out->add_text("file", path);
    out->add_text("kind", tool_kind_name(kind));
    switch (kind) {
    case KIND_ABR:
    case KIND_CAL: return describe_token(path, kind, *out);
    case KIND_BIN: return describe_bin(path, *out);
    case KIND_SWEEP: return describe_sweep(path, *out);
    case KIND_STIMULUS: return describe_stimulus(path, *out);
    default: return kToolFailed;
    }
}

// Indents two spaces per depth, prints "-" for array elements, which have no key, and nests
// objects and arrays one level deeper. Numbers use %.6g, so 1234567 prints as 1.23457e+06.
void info_print_text(const InfoNode& n, FILE* f, int depth) {
    for (const InfoNode& k : n.kids) {
        std::fprintf(f, "%*s", 2 * depth, "");
        if (!k.key.empty()) std::fprintf(f, "%s:", k.key.c_str());
        else std::fputs("-", f);
        if (k.type == InfoNode::TEXT) std::fprintf(f, " %s\n", k.text.c_str());
        else if (k.type == InfoNode::NUMBER) std::fprintf(f, " %.6g\n", k.number);
        else {
            std::fputc('\n', f);
            info_print_text(k, f, depth + 1);
        }
    }
}

// Object members pass their own key and array elements pass nullptr. The root uses whatever key
// the caller gives.
void info_print_json(const InfoNode& n, JsonOut& j, const char* key) {
    switch (n.type) {
    case InfoNode::TEXT: j.str(key, n.text); break;
    case InfoNode::NUMBER: j.num(key, n.number); break;
    case InfoNode::OBJECT:
        j.begin_object(key);
        for (const InfoNode& k : n.kids) info_print_json(k, j, k.key.c_str());
        j.end_object();
        break;
    case InfoNode::ARRAY:
        j.begin_array(key);
        for (const InfoNode& k : n.kids) info_print_json(k, j, nullptr);
        j.end_array();
        break;
    }
}
