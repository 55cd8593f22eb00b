// What skip silence costs while playing, against the cost of the playback
// itself, on speech with pauses (bench_skip_silence.sh makes the file).
//
// Playback is rendered offline through the layer as the player plays: the
// file decoded by FFmpeg on a decoding channel, a SoundTouch tempo stream
// over it (at tempo 0 and at +50 %), pulled in 1024-frame requests until it
// ends.  Each run is timed with the process's CPU clock (the tempo stream
// decodes ahead on a thread of its own), in three kinds:
//   plain      decode + tempo, no skip silence
//   skip       decode + skip silence at Medium + tempo (less audio reaches
//              the tempo stage, so this may cost less than plain)
// and the cutter alone: the decoded file held in memory, pushed through a
// SilenceSkipper at Medium in 4096-frame pieces (as the layer feeds it) on
// this thread, timed with the thread's CPU clock.  The share is the cutter
// alone over plain playback at the same tempo.  Rounds interleave the runs;
// the best of the rounds is kept.
//
// usage: bench_skip_silence FILE [rounds]
#include "audio/silence_skipper.h"
#include "audiolib/audiolib.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

double processCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Played {
    double cpu = -1;      // seconds
    double seconds = 0;   // of output
};

// Decode + (skip silence) + tempo, to the end.
Played play(const std::string& path, float tempo, bool skip) {
    Played r;
    const double t0 = processCpu();
    const al::Handle src = al::streamCreateFile(path, al::StreamDecode);
    if (!src) return r;
    if (skip) {
        al::ChannelInfo info;
        al::channelGetInfo(src, info);
        al::channelSetCutter(src, std::make_shared<SilenceSkipper>(info.freq, info.channels, 2));
    }
    const al::Handle tempoStream = al::tempoCreate(src, al::StreamDecode | al::FxFreeSource);
    if (!tempoStream) return r;
    al::channelSetAttribute(tempoStream, al::Attrib::Tempo, tempo);
    std::vector<float> buf(1024 * 2);
    uint64_t bytes = 0;
    uint32_t got;
    while ((got = al::channelGetData(tempoStream, buf.data(), uint32_t(buf.size() * sizeof(float)))) > 0 &&
           got != al::DataError)
        bytes += got;
    r.seconds = double(bytes) / (2 * sizeof(float) * 44100.0);
    al::streamFree(tempoStream);
    r.cpu = processCpu() - t0;
    return r;
}

std::vector<float> decodeAll(const std::string& path, int& rate, int& channels) {
    std::vector<float> all;
    const al::Handle src = al::streamCreateFile(path, al::StreamDecode);
    if (!src) return all;
    al::ChannelInfo info;
    al::channelGetInfo(src, info);
    rate = info.freq, channels = info.channels;
    std::vector<float> buf(8192 * size_t(channels));
    uint32_t got;
    while ((got = al::channelGetData(src, buf.data(), uint32_t(buf.size() * sizeof(float)))) > 0 && got != al::DataError)
        all.insert(all.end(), buf.begin(), buf.begin() + got / sizeof(float));
    al::streamFree(src);
    return all;
}

// The cutter alone on audio in memory; CPU seconds, and the seconds it saved.
double cutAlone(const std::vector<float>& audio, int rate, int channels, double& saved) {
    SilenceSkipper s(rate, channels, 2);
    std::vector<float> out(4096 * size_t(channels));
    const size_t frames = audio.size() / size_t(channels);
    const double t0 = threadCpu();
    size_t at = 0;
    while (at < frames) {
        const size_t n = std::min({s.room(), size_t(4096), frames - at});
        s.push(audio.data() + at * size_t(channels), n);
        at += n;
        while (s.pull(out.data(), 4096) > 0) {}
    }
    s.finish();
    while (s.pull(out.data(), 4096) > 0) {}
    saved = double(s.savedFrames()) / rate;
    return threadCpu() - t0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_skip_silence FILE [rounds]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    int rate = 0, channels = 0;
    const std::vector<float> audio = decodeAll(path, rate, channels);
    if (audio.empty()) {
        std::fprintf(stderr, "cannot decode %s\n", path.c_str());
        return 1;
    }
    const double length = double(audio.size() / size_t(channels)) / rate;
    const float tempos[] = {0, 50};
    double plainBest[2] = {1e9, 1e9}, skipBest[2] = {1e9, 1e9}, aloneBest = 1e9, saved = 0;
    double skipSeconds[2] = {0, 0};
    for (int r = 0; r < rounds; ++r) {
        for (int t = 0; t < 2; ++t) {
            const Played p = play(path, tempos[t], false);
            const Played s = play(path, tempos[t], true);
            if (p.cpu < 0 || s.cpu < 0) {
                std::fprintf(stderr, "cannot play %s\n", path.c_str());
                return 1;
            }
            plainBest[t] = std::min(plainBest[t], p.cpu);
            skipBest[t] = std::min(skipBest[t], s.cpu);
            skipSeconds[t] = s.seconds;
        }
        aloneBest = std::min(aloneBest, cutAlone(audio, rate, channels, saved));
    }
    std::printf("file: %.1f s, %d Hz, %d channels; skip silence at Medium saves %.1f s\n", length, rate, channels,
                saved);
    std::printf("cutter alone: %.3f s CPU (%.4f %% of one core in real time)\n", aloneBest,
                100 * aloneBest / length);
    std::printf("| tempo | plain playback CPU s | with skip silence CPU s | output s | cutter / plain |\n");
    std::printf("|------:|---------------------:|------------------------:|---------:|---------------:|\n");
    for (int t = 0; t < 2; ++t)
        std::printf("| %+3.0f %% | %.3f | %.3f | %.1f | %.1f %% |\n", double(tempos[t]), plainBest[t], skipBest[t],
                    skipSeconds[t], 100 * aloneBest / plainBest[t]);
    return 0;
}
