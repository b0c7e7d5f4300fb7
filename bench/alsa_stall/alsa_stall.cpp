// bench/alsa_stall/alsa_stall.cpp -- the longest time a running ALSA duplex stream (ALSA's jack
// plugin over a JACK server) moves no frame, as the ALSA backend's I/O loop sees it (run by
// bench/alsa_stall.sh).
#include <alsa/asoundlib.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>
#include <algorithm>
using Clock = std::chrono::steady_clock;
// Opens the named PCM in blocking mode as stereo interleaved signed 32-bit at 48 kHz, with
// resampling allowed and 200 ms latency; any failure ends the process with status 1.
static snd_pcm_t* open_pcm(snd_pcm_stream_t dir) {
    snd_pcm_t* p = nullptr;
    if (snd_pcm_open(&p, "kedro_jack", dir, 0) < 0) { std::fprintf(stderr, "open failed\n"); std::exit(1); }
    if (snd_pcm_set_params(p, SND_PCM_FORMAT_S32_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 48000, 1, 200000) < 0) {
        std::fprintf(stderr, "params failed\n"); std::exit(1);
    }
    return p;
}
int main(int argc, char** argv) {
    // Run length in seconds comes from the first argument, 60 by default; text that atof cannot
    // read gives 0, so the loop ends at once.
    const double secs = argc > 1 ? std::atof(argv[1]) : 60;
    snd_pcm_t* cap = open_pcm(SND_PCM_STREAM_CAPTURE);
    snd_pcm_t* play = open_pcm(SND_PCM_STREAM_PLAYBACK);
    std::vector<int32_t> buf(4096 * 2, 0);
    snd_pcm_prepare(play);
    snd_pcm_prepare(cap);
    // 2048 frames of silence are queued before start, so playback has data while the first capture
    // block arrives.
    snd_pcm_writei(play, buf.data(), 2048);
    snd_pcm_start(cap);
    snd_pcm_start(play);
    auto t0 = Clock::now(), moved = t0;
    double maxgap = 0; long frames = 0; int xruns = 0;
    std::vector<double> gaps;
    while (Clock::now() - t0 < std::chrono::duration<double>(secs)) {
        // The wait lasts at most 100 ms; a negative result is passed on as avail, so it is handled
        // as an xrun below.
        int w = snd_pcm_wait(cap, 100);
        snd_pcm_sframes_t avail = w < 0 ? w : snd_pcm_avail_update(cap);
        // No frames: the gap keeps growing from the last move, and a 1 ms sleep after a wakeup
        // keeps the loop from spinning.
        if (avail == 0) { if (w > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1)); continue; }
        auto now = Clock::now();
        double gap = std::chrono::duration<double, std::milli>(now - moved).count();
        gaps.push_back(gap);
        maxgap = std::max(maxgap, gap);
        moved = now;
        // On error, both streams are dropped, prepared, primed and restarted, in the same order as
        // at start-up.
        if (avail < 0) { xruns++; snd_pcm_drop(cap); snd_pcm_drop(play); snd_pcm_prepare(cap); snd_pcm_prepare(play);
            snd_pcm_writei(play, buf.data(), 2048); snd_pcm_start(cap); snd_pcm_start(play); continue; }
        int n = (int)std::min<snd_pcm_sframes_t>(avail, 1024);
        snd_pcm_sframes_t r = snd_pcm_readi(cap, buf.data(), n);
        if (r > 0) { frames += r; snd_pcm_sframes_t wr = snd_pcm_writei(play, buf.data(), r); if (wr < 0) { xruns++; snd_pcm_prepare(play);} }
        else if (r < 0 && r != -EAGAIN) { xruns++; snd_pcm_prepare(cap); snd_pcm_start(cap); }
    }
    std::sort(gaps.begin(), gaps.end());
    // The quantile is taken by index into the sorted gaps, rounded down: with 101 gaps, q(0.5) is
    // gaps[50].
    auto q = [&](double f) { return gaps.empty() ? 0 : gaps[(size_t)(f * (gaps.size() - 1))]; };
    std::printf("seconds %.0f frames %ld xruns %d gaps %zu median %.1f ms p99 %.1f ms p99.9 %.1f ms max %.1f ms\n",
                secs, frames, xruns, gaps.size(), q(0.5), q(0.99), q(0.999), maxgap);
}
