// calib/chirp_cal.cpp -- the chirp calibration of both output channels, its acquisition loop and
// the transfer tables it hands to the stimuli.
#include "calib/chirp_cal.h"

#include <cmath>
#include <cstring>

#include "acquisition/buffers.h"
#include "acquisition/dsp.h"
#include "calib/cal_file.h"
#include "calib/check_fit.h"
#include "config/notify.h"
#include "config/settings.h"
#include "engine/artifact_check.h"
#include "scope/artifact_keys.h"
#include "scope/artifact_meter.h"
#include "scope/panels.h"
#include "scope/plot.h"
#include "screen/canvas.h"
#include "screen/decide.h"
#include "screen/events.h"
#include "signal/filter.h"
#include "signal/spectrum.h"
#include "stimuli/stim_display.h"
#include "stimuli/synthesis.h"

namespace {

constexpr int kCtrlC = 3;
constexpr int kEsc = 27;
constexpr int kChannelColour[2] = {22, 23};     // display colours of channel 1's and 2's response
constexpr int kAccumulator2 = 32768;            // accumulator 2's place in the averaging store
constexpr int kBins = MAX_SWEEP / 2;

struct ChirpCalState {
    float pending[2][kBins];                    // tables of the calibration in progress
    int32_t pending_bins[2];                    // 0: channel not measured
    int32_t pending_rate;
    float installed[2][kBins];                  // the tables the stimuli read
    float response_mag[kBins];                  // magnitudes of the last response spectrum
    float chirp_mag[kBins];
    float response[2][MAX_SWEEP];               // summed microphone responses, channel 1 and 2
    int pairs_done;                             // pairs of the last channel measured
    char file_name[16];
    bool running;
    int32_t threshold;                          // artifact limit, counts
    int32_t start_threshold;
    float last_peak;                            // counts
    CalTransferObserver observer;
};
ChirpCalState g_cal_state;

float* accumulator1() { return g_buffers.average; }
float* accumulator2() { return g_buffers.average + kAccumulator2; }

double counts_per_pa() {
    return static_cast<double>(g_settings.MP_sensitivity) * g_settings.AD_sensitivity;
}

bool power_of_two(int32_t n) { return n > 1 && (n & (n - 1)) == 0; }

// The artifact test of one pair: d is the difference of the halves (N values). Shows the peak;
// while the calibration runs nothing is rejected, so the verdict is not used.
void check_pair(const SweepGeometry& g, float* d) {
    ChirpCalState& s = g_cal_state;
    int16_t extremes[DSP_EXTREMES_WORDS] = {0, 0, 0, 0};
    dsp_read(dsp_map().extremes_addr, DSP_EXTREMES_WORDS, extremes);
    const int mic = g_settings.MP_channel == 1 ? 1 : 0;
    ArtifactSet set{};
    set.mode = g_settings.Reject_Mode.index;
    set.channels = 1 << mic;
    set.threshold = s.threshold;
    set.sweeps = g.sweeps;
    // MEAN reads channel c's values at values + c * N: place d where the microphone's belong.
    set.values = d - static_cast<ptrdiff_t>(mic) * g.points;
    set.points = g.points;
    set.window_start = 0;
    set.window_end = g.points;
    set.extremes = extremes;
    set.calibrating = s.running;
    const ArtifactVerdict v = artifact_check(set);
    if (v.measured) s.last_peak = v.peak;
    artifact_meter(g_settings.limit, s.last_peak);
}

void limit_key(int event) {
    ChirpCalState& s = g_cal_state;
    if (!artifact_limit_key(event, &s.threshold, s.last_peak, s.start_threshold)) return;
    g_settings.limit = artifact_limit_mv(s.threshold, g_settings.AD_sensitivity);
    artifact_meter(g_settings.limit, s.last_peak);
}

void install_tables(const SweepGeometry& g) {
    ChirpCalState& s = g_cal_state;
    for (int c = 0; c < 2; c++) {
        std::memcpy(s.installed[c], s.pending[c], sizeof(float) * static_cast<size_t>(s.pending_bins[c]));
        const InEarTransfer t{g.points, s.pending_rate, s.installed[c]};
        stim_set_in_ear(c + 1, &t);
    }
}

bool aborted() {
    ChirpCalState& s = g_cal_state;
    s.running = false;
    s.file_name[0] = '\0';
    dsp_run(1);
    draw_panel(screen_panel(PANEL_STATUS));
    notify_lines(NOTIFY_WARNING, "Calibration has been aborted", "Press any key or mouse, back to Checkfit");
    return false;
}

}  // namespace

int cal_transfer_table(const float* response, const float* chirp, int bins, double gain,
                       float* table) {
    if (!response || !chirp || !table || bins <= 0) return 0;
    for (int k = 0; k < bins; k++) {
        const double s = static_cast<double>(chirp[k]) * gain;
        table[k] = s > 0.0 && gain > 0.0 ? static_cast<float>(response[k] / s) : 0.0f;
    }
    return bins;
}

CalEventAction cal_event_action(int event, int x, int y, int panel_left, int panel_top,
                                int panel_right, int row_height) {
    if (event == kEsc || event == kCtrlC) return CAL_EVENT_ABORT;
    if (event != MOUSE_LEFT) return CAL_EVENT_OTHER;
    if (x <= panel_left || x >= panel_right || row_height <= 0) return CAL_EVENT_IGNORE;
    const int first = panel_top + row_height;
    if (y >= first && y < first + row_height) return CAL_EVENT_FINISH;
    if (y >= first + row_height && y < first + 2 * row_height) return CAL_EVENT_ABORT;
    return CAL_EVENT_IGNORE;
}

int cal_acquire(const SweepGeometry& g, int pairs, int* pairs_done) {
    float* rec = g_buffers.transfer;
    const int n = g.points;
    int j = 0, i = 0;
    bool second = false;
    ChirpCalState& s = g_cal_state;
    s.threshold = artifact_threshold_counts(g_settings.limit, g_settings.AD_sensitivity);
    if (!s.running) s.start_threshold = s.threshold;   // Home: the limit the calibration began with
    while (j < pairs) {
        if (!dsp_running()) {                   // the device is gone: nothing more will come
            if (i >= 0) i = ~i;
            break;
        }
        if (dsp_poll() > 0) {
            int16_t remaining = 0;
            dsp_take(&remaining);
            if (remaining <= 0 && dsp_running()) {
                float* half = second ? rec + n : rec;
                calib_read_microphone(g, half);
                // The chirp plays periodically, so each run's leading segment is skipped as a sweep
                // but still added into the sums: scale the transfer to a sum over the sweeps per
                // set, which is what the accumulators, the spectrum and "out.cal" count.
                const int summed = dsp_summed();
                if (summed > 0 && summed != g.sweeps) {
                    const float f = static_cast<float>(g.sweeps) / static_cast<float>(summed);
                    for (int k = 0; k < n; k++) half[k] *= f;
                }
                dsp_run(1);
                dsp_run(0);
                if (second) {
                    remove_mean(rec, 2 * n);
                    float* d = rec + 2 * n;
                    for (int k = 0; k < n; k++) d[k] = rec[k] - rec[n + k];
                    check_pair(g, d);
                    float* a1 = accumulator1();
                    float* a2 = accumulator2();
                    for (int k = 0; k < n; k++) {
                        a1[k] += rec[k];
                        a2[k] += rec[n + k];
                    }
                    j++;
                }
                second = !second;
                i++;
                if (s.observer) s.observer(i, j);
            }
        }
        if (j >= pairs) break;                  // done: a key typed now is for what follows
        int event = 0;
        if (quit_requested()) event = kCtrlC;
        else if (poll_event()) event = get_event();
        if (event == 0) continue;
        int x = 0, y = 0;
        mouse_position(&x, &y);
        const Panel& p = *screen_panel(PANEL_STATUS);
        switch (cal_event_action(event, x, y, p.left, p.top, p.right, screen_metrics.row_height)) {
        case CAL_EVENT_ABORT:
            pairs = j;
            if (i >= 0) i = ~i;
            break;
        case CAL_EVENT_FINISH:
            pairs = j;
            break;
        case CAL_EVENT_OTHER:
            limit_key(event);
            break;
        case CAL_EVENT_IGNORE:
            break;
        }
    }
    if (pairs_done) *pairs_done = j;
    return i;
}

void cal_transfer(int c, const SweepGeometry& g, double gain) {
    ChirpCalState& s = g_cal_state;
    if (c < 0 || c > 1) return;
    s.pending_bins[c] = 0;
    const SweepGeometry one{g.points, g.rate_hz, 1, g.channels};
    const int bins = spec_of_samples(stim_reference(), one, counts_per_pa());
    if (bins <= 0 || bins > kBins) return;
    spec_magnitude(s.chirp_mag, bins);
    s.pending_rate = g.rate_hz;
    s.pending_bins[c] = cal_transfer_table(s.response_mag, s.chirp_mag, bins, gain, s.pending[c]);
}

bool calibrate_channel(int c, const SweepGeometry& g) {
    ChirpCalState& s = g_cal_state;
    if (c < 0 || c > 1) return false;
    StimulusParams& p = g_stim.p;
    p.type[c] = STIM_CHIRP;
    p.type[1 - c] = STIM_NONE;
    p.attenuation[0] = p.attenuation[1] = g_settings.cal_atten;
    stim_load(g);
    const size_t bytes = sizeof(float) * static_cast<size_t>(g.points);
    std::memset(accumulator1(), 0, bytes);
    std::memset(accumulator2(), 0, bytes);
    std::memset(stim_buffer(), 0, sizeof(int16_t) * STIM_MAX_POINTS);

    s.pairs_done = 0;
    const int transfers = cal_acquire(g, 1, &s.pairs_done);
    // A pair is the least that measures anything: an end before the first one is no calibration.
    if (transfers <= 0 || s.pairs_done <= 0) return false;

    float* a1 = accumulator1();
    const float* a2 = accumulator2();
    for (int k = 0; k < g.points; k++) a1[k] += a2[k];
    std::memcpy(s.response[c], a1, bytes);

    const int colour = display_colours[kChannelColour[c]];
    Panel* previous = current_panel();
    set_current_panel(screen_panel(PANEL_WAVEFORM));
    plot_set_colour(colour);
    plot_trace(a1, g.points, c == 0, nullptr, 0, 2 * s.pairs_done * g.sweeps, 0.0);
    set_current_panel(previous);
    select_spectrum_panel(PANEL_SPECTRUM);
    const int bins = spec_average_power(a1, static_cast<float>(2 * s.pairs_done), s.response_mag, g,
                                        counts_per_pa());
    if (bins <= 0 || bins > kBins) return false;
    plot_spectrum(g_settings.FFTkHz, g_settings.FFTdB, colour, c == 0);
    cal_transfer(c, g, stim_gain(p.attenuation[c]));
    return s.pending_bins[c] > 0;
}

bool chirp_calibrate(const SweepGeometry& g) {
    ChirpCalState& s = g_cal_state;
    std::strcpy(s.file_name, kCalPendingName);
    s.pending_bins[0] = s.pending_bins[1] = 0;
    g_stim.test_atten_db[0] = g_stim.test_atten_db[1] = g_settings.cal_atten;
    s.start_threshold = s.threshold = artifact_threshold_counts(g_settings.limit, g_settings.AD_sensitivity);
    s.last_peak = 0.0f;
    plot_set_geometry(g);
    artifact_labels("Artifact", "Limit");
    artifact_meter(g_settings.limit, 0.0f);
    draw_panel(screen_panel(PANEL_MESSAGE));
    // The chirp is made by an inverse transform of N points: N must be a power of two.
    if (!power_of_two(g.points) || g.points > MAX_SWEEP) return aborted();
    stim_preview(STIM_CHIRP_NAME, g);
    s.running = true;
    if (!calibrate_channel(0, g) || !calibrate_channel(1, g)) return aborted();
    s.running = false;
    dsp_run(1);
    draw_panel(screen_panel(PANEL_STATUS));
    if (!decide(1, 1, "Accept the Check Fit and Calibration ?")) {
        s.file_name[0] = '\0';
        return false;
    }
    install_tables(g);
    const CalWriteInfo info{g.rate_hz, g.points, 2 * s.pairs_done * g.sweeps, STIM_CHIRP_NAME};
    if (cal_write_inear(s.response[0], s.response[1], info) != 0) s.file_name[0] = '\0';
    return true;
}

const char* cal_file_name() { return g_cal_state.file_name; }

const float* cal_pending_table(int c, int32_t* bins) {
    if (c < 0 || c > 1 || g_cal_state.pending_bins[c] <= 0) {
        if (bins) *bins = 0;
        return nullptr;
    }
    if (bins) *bins = g_cal_state.pending_bins[c];
    return g_cal_state.pending[c];
}


void chirp_cal_set_observer_for_test(CalTransferObserver observer) { g_cal_state.observer = observer; }

void chirp_cal_reset_for_test() {
    const CalTransferObserver kept = g_cal_state.observer;
    g_cal_state = ChirpCalState{};
    g_cal_state.observer = kept;
    stim_set_in_ear(1, nullptr);
    stim_set_in_ear(2, nullptr);
}
