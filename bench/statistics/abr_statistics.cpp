// An experiment, not a test: two statistical properties of the ABR test's computation on the
// simulated subject's EEG with no response in it (no stimulus is played).
//  1. The share of runs of 100 pairs of 20 sweeps whose Fsp on the EEG channel ends above 3.1
//     (Elberling and Don's 99 % point): the false-positive rate of the Fsp criterion.
//  2. The residual noise of the average (RMS over the analysis window, at the electrodes) with
//     NO and with VAR weighting, on non-stationary EEG (noisy episodes), against the inverse-
//     variance optimum estimated per pair from both sets over the whole sweep.
// Usage: kedro_abr_statistics [runs]   (default 100)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/abr_core.h"
#include "engine/artifact_check.h"
#include "sim/sim_model.h"

namespace {

constexpr int kN = 1024, kSweeps = 20, kPairs = 100, kRate = 32000;

struct Weighted {
    AbrContext ctx{};
    AbrState st{};
    std::vector<float> sum1[2], sum2[2], first[2];
    std::vector<int16_t> history;
    explicit Weighted(int weighting) {
        ctx.geometry.points = kN;
        ctx.geometry.sweeps = kSweeps;
        ctx.geometry.rate_hz = kRate;
        ctx.window_start = 128;                 // 4 ms
        ctx.window_end = 448;                   // 14 ms
        ctx.single_point = 288;
        ctx.threshold = 32767;
        ctx.weighting = weighting;
        ctx.pqm = QM_FSP;
        ctx.aqm = QM_FMP;
        ctx.reject_mode = REJECT_NONE;
        ctx.channel_mask = 2;                       // the EEG on channel B
        ctx.max_pairs = kPairs;
        ctx.min_sets = 1000000;
        ctx.vr1 = ctx.vr2 = 1e9f;
        ctx.repr1 = ctx.repr2 = 2.0f;
        ctx.nmp = 31;
        ctx.amp_gain = 150.0f;
        ctx.ad_sensitivity = 9400.0f;
        ctx.mp_sensitivity = 5.0f;
        for (int c = 0; c < 2; c++) {
            sum1[c].assign(kN, 0.0f);
            sum2[c].assign(kN, 0.0f);
            first[c].assign(kN, 0.0f);
            st.store.sum1[c] = sum1[c].data();
            st.store.sum2[c] = sum2[c].data();
            st.store.first[c] = first[c].data();
        }
        history.assign(8 * kN, 0);
        st.store.history = history.data();
        st.store.history_words = history.size();
        abr_state_reset(ctx, st);
    }
};

// RMS of the average (sum1 + sum2) / (2 W) over the window, in volts at the electrodes.
double residual_rms(const float* s1, const float* s2, double w_total) {
    double sum = 0, sq = 0;
    const int n = 448 - 128;
    for (int i = 128; i < 448; i++) {
        const double v = (double(s1[i]) + s2[i]) / (2.0 * w_total);
        sum += v;
        sq += v * v;
    }
    const double var = sq / n - (sum / n) * (sum / n);
    return std::sqrt(var > 0 ? var : 0) / (9400.0 * 150.0 * 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    int above = 0;
    double noise[3] = {0, 0, 0};                // NO, VAR, optimum: mean square over the runs
    std::vector<int32_t> in(kN);
    std::vector<float> set(2 * kN);
    std::vector<int16_t> trace(2 * ABR_TRACE_LENGTH);
    for (int run = 0; run < runs; run++) {
        SimConfig cfg;
        sim_config_defaults(&cfg);
        cfg.AD_sensitivity = 9400.0;
        cfg.amp_gain = 150000.0;
        cfg.seed = 1000 + uint64_t(run);
        cfg.threshold_nhl = 200.0;              // no response at any level
        cfg.artifact_rate = 0.0;
        cfg.mic_input = SIM_WIRE_A;
        cfg.eeg_input = SIM_WIRE_B;
        SimModel m{};
        if (sim_model_init(&m, &cfg, SIM_SUBJECT, kRate) != 0) return 1;
        Weighted no(ABR_WT_NO), var(ABR_WT_VAR);
        std::vector<double> opt1(kN, 0.0), opt2(kN, 0.0);
        double opt_w = 0.0, pending_var = 0.0;
        std::vector<float> pending(kN);
        for (int k = 0; k < 2 * kPairs; k++) {
            std::fill(set.begin(), set.end(), 0.0f);
            std::fill(trace.begin(), trace.end(), int16_t(0));
            for (int s = 0; s < kSweeps; s++) {
                sim_model_process(&m, nullptr, nullptr, nullptr, in.data(), kN);
                for (int i = 0; i < kN; i++) set[size_t(kN + i)] += float(in[size_t(i)] / 256);
                trace[size_t(ABR_TRACE_LENGTH + s)] = int16_t(std::max(-32768, std::min(32767, in[288] / 256)));
            }
            AbrSet a{set.data(), nullptr, trace.data(), kSweeps, nullptr, false};
            abr_take_set(no.ctx, no.st, a, k);
            abr_take_set(var.ctx, var.st, a, k);
            // The optimum: each pair weighted by the inverse of its sets' variance over the
            // whole sweep (the truest per-pair noise estimate the data allow).
            double m1 = 0, m2 = 0;
            for (int i = 0; i < kN; i++) {
                m1 += set[size_t(kN + i)];
                m2 += double(set[size_t(kN + i)]) * set[size_t(kN + i)];
            }
            const double v = m2 / kN - (m1 / kN) * (m1 / kN);
            if (k % 2 == 0) {
                std::copy(set.begin() + kN, set.end(), pending.begin());
                pending_var = v;
            } else {
                const double w = 1.0 / std::max(1e-30, pending_var + v);
                for (int i = 0; i < kN; i++) {
                    opt1[size_t(i)] += w * pending[size_t(i)];
                    opt2[size_t(i)] += w * set[size_t(kN + i)];
                }
                opt_w += w * kSweeps;
            }
        }
        if (no.st.qm.qm[ABR_CH_B][QM_FSP] > 3.1f) above++;
        const double r_no = residual_rms(no.sum1[1].data(), no.sum2[1].data(), no.st.W[1]);
        const double r_var = residual_rms(var.sum1[1].data(), var.sum2[1].data(), var.st.W[1]);
        std::vector<float> o1(opt1.begin(), opt1.end()), o2(opt2.begin(), opt2.end());
        const double r_opt = residual_rms(o1.data(), o2.data(), opt_w);
        noise[0] += r_no * r_no;
        noise[1] += r_var * r_var;
        noise[2] += r_opt * r_opt;
        sim_model_free(&m);
    }
    const double rms_no = std::sqrt(noise[0] / runs), rms_var = std::sqrt(noise[1] / runs),
                 rms_opt = std::sqrt(noise[2] / runs);
    std::printf("runs: %d of %d pairs x %d sweeps, no response, EEG %.1f uV with noisy episodes\n", runs,
                kPairs, kSweeps, 2.0);
    std::printf("Fsp > 3.1 at the end: %d of %d runs (%.1f %%)\n", above, runs, 100.0 * above / runs);
    std::printf("residual noise (RMS over 4-14 ms at the electrodes): NO %.2f nV, VAR %.2f nV, "
                "optimum %.2f nV\n", rms_no * 1e9, rms_var * 1e9, rms_opt * 1e9);
    std::printf("gain over NO: VAR %.3f dB, optimum %.3f dB\n", 20 * std::log10(rms_no / rms_var),
                20 * std::log10(rms_no / rms_opt));
    return 0;
}
