// The speech speed-up processor at twice the speed against Sonic's own
// command-line tool (`sonic -s 2.0 in.wav out.wav`) on the same file: CPU
// seconds of the best of three rounds and how many times faster than real
// time each went.  The file is speech from espeak-ng, repeated to
// `minutes` minutes (default 10), at espeak's 22050 Hz mono and converted
// to 44100 Hz stereo.
//
// Ours renders offline, as the tool does: the file is decoded to memory
// beforehand (not timed), a decoding user stream hands it to the
// processor, and the processor's stream procedure is called on this thread
// in 1024-frame requests until it ends; no device, no mixing.  Timed with
// this thread's CPU clock, from attach to the end.  The tool reads and
// writes 16-bit WAV and is timed from its rusage (process start included).
// A third reference is Sonic's library alone in this process on the same
// audio as 16-bit samples, driven the way the tool drives it, which tells
// the library's own share from ours.  Rounds interleave the runs so that
// load from other processes spreads over all of them.  Everything on one
// core.
//
// usage: bench_speedy [minutes] [rounds]
#include "audio/speedy_processor.h"
#include "audiolib/audiolib.h"
#include "persistence/app_settings.h"

#include <sonic.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs a program; its CPU seconds (user + sys), or -1 on failure.
double runTimed(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Its chatter on stdout would land in the table.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return -1;
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

double threadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Audio {
    int rate = 0, channels = 0;
    std::vector<float> samples;  // interleaved
    std::vector<short> pcm;      // the same as 16-bit
    size_t frames() const { return samples.size() / size_t(channels); }
};

// The whole file decoded to memory.
bool decode(const std::string& path, Audio& a) {
    al::Handle src = al::streamCreateFile(path, al::StreamDecode | al::SampleFloat);
    if (!src) return false;
    al::ChannelInfo info;
    al::channelGetInfo(src, info);
    a.rate = info.freq;
    a.channels = info.channels;
    std::vector<float> block(size_t(65536 * info.channels));
    for (;;) {
        const uint32_t got = al::channelGetData(src, block.data(), uint32_t(block.size() * sizeof(float)));
        if (got == 0 || got == al::DataError) break;
        a.samples.insert(a.samples.end(), block.begin(), block.begin() + long(got / sizeof(float)));
    }
    al::streamFree(src);
    a.pcm.resize(a.samples.size());
    for (size_t i = 0; i < a.samples.size(); ++i)
        a.pcm[i] = short(std::lround(std::clamp(a.samples[i], -1.0f, 32767.0f / 32768.0f) * 32768.0f));
    return !a.samples.empty();
}

// CPU seconds for the processor at `tempo` percent to render all of `a`;
// `outSeconds` gets the length of what it made.
double renderOurs(const Audio& a, float tempo, bool nonlinear, double& outSeconds) {
    appSettings().speedyNonlinear = nonlinear;
    size_t at = 0;
    const size_t total = a.samples.size();
    al::Handle src = al::streamCreate(a.rate, a.channels, al::StreamDecode | al::SampleFloat,
                                      [&](al::Handle, float* buffer, uint32_t bytes) -> uint32_t {
                                          const size_t n = std::min<size_t>(bytes / sizeof(float), total - at);
                                          std::copy_n(a.samples.data() + at, n, buffer);
                                          at += n;
                                          return uint32_t(n * sizeof(float)) | (at == total ? al::StreamProcEnd : 0u);
                                      });
    if (!src) return -1;
    SpeedyProcessor p;
    p.setTempo(tempo);
    std::vector<float> out(size_t(1024 * a.channels));
    uint64_t bytesOut = 0;
    const double t0 = threadCpu();
    if (!p.attach(src, float(a.rate))) {
        al::streamFree(src);  // a refused source stays ours
        return -1;
    }
    for (;;) {
        const uint32_t r = p.produce(out.data(), uint32_t(out.size() * sizeof(float)));
        bytesOut += r & ~al::StreamProcEnd;
        if (r & al::StreamProcEnd) break;
    }
    const double cpu = threadCpu() - t0;
    outSeconds = double(bytesOut) / sizeof(float) / a.channels / a.rate;
    p.detach();  // frees the source too
    return cpu;
}

// CPU seconds for Sonic's library alone at `speed` on the 16-bit samples,
// fed and read 2048 frames at a time as its tool does.
double renderLibrary(const Audio& a, float speed, double& outSeconds) {
    const int block = 2048;
    std::vector<short> out(size_t(block * a.channels));
    size_t made = 0;
    const double t0 = threadCpu();
    sonicStream s = sonicCreateStream(a.rate, a.channels);
    if (!s) return -1;
    sonicSetSpeed(s, speed);
    auto drain = [&] {
        int n;
        while ((n = sonicReadShortFromStream(s, out.data(), block)) > 0) made += size_t(n);
    };
    const size_t frames = a.frames();
    for (size_t f = 0; f < frames; f += size_t(block)) {
        const int n = int(std::min<size_t>(size_t(block), frames - f));
        sonicWriteShortToStream(s, const_cast<short*>(a.pcm.data() + f * size_t(a.channels)), n);
        drain();
    }
    sonicFlushStream(s);
    drain();
    sonicDestroyStream(s);
    const double cpu = threadCpu() - t0;
    outSeconds = double(made) / a.rate;
    return cpu;
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);  // children inherit it

    const std::string dir = (std::filesystem::temp_directory_path() / "vox-bench-speedy").string();
    std::filesystem::create_directories(dir);
    const std::string piece = dir + "/piece.wav", mono = dir + "/speech-22k-mono.wav",
                      stereo = dir + "/speech-44k-stereo.wav";
    const char* text =
        "The quick brown fox jumps over the lazy dog. A screen reader speaks what is on the screen, "
        "and people who listen to long books often speed the voice up to two or three times. "
        "Pauses between sentences are where most of the time goes, so shortening them first keeps "
        "the words clear. Numbers like 1984, 42 and 3.14 are read out in full, as are dates.";
    if (runTimed({"espeak-ng", "-w", piece, text}) < 0 ||
        runTimed({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-stream_loop", "-1", "-i", piece, "-t",
                  std::to_string(minutes * 60), "-c:a", "pcm_s16le", "-bitexact", "-map_metadata", "-1", mono}) < 0 ||
        runTimed({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", mono, "-ar", "44100", "-ac", "2", "-bitexact", "-map_metadata", "-1", stereo}) <
            0) {
        std::fprintf(stderr, "bench_speedy: espeak-ng or ffmpeg failed\n");
        return 1;
    }

    if (!al::init(0)) {
        std::fprintf(stderr, "bench_speedy: no output\n");
        return 1;
    }
    std::printf("%-22s %-22s %9s %11s %9s %9s %10s\n", "file", "run", "CPU s", "x realtime", "vs tool",
                "vs lib", "output s");
    for (const std::string& file : {mono, stereo}) {
        Audio audio;
        if (!decode(file, audio)) {
            std::fprintf(stderr, "bench_speedy: cannot decode %s\n", file.c_str());
            return 1;
        }
        const double seconds = double(audio.frames()) / audio.rate;
        // tool, library, ours uniform, ours paced
        double best[4] = {1e9, 1e9, 1e9, 1e9}, outSeconds[4] = {0, 0, 0, 0};
        for (int round = 0; round < rounds; ++round) {
            double t = runTimed({"sonic", "-s", "2.0", file, dir + "/sonic-out.wav"});
            if (t >= 0) best[0] = std::min(best[0], t);
            t = renderLibrary(audio, 2.0f, outSeconds[1]);
            if (t >= 0) best[1] = std::min(best[1], t);
            for (int k = 0; k < 2; ++k) {
                t = renderOurs(audio, 100, k == 1, outSeconds[2 + k]);
                if (t >= 0) best[2 + k] = std::min(best[2 + k], t);
            }
        }
        outSeconds[0] = seconds / 2;
        const char* names[4] = {"sonic -s 2.0 (tool)", "Sonic library, 16-bit", "ours, uniform x2", "ours, paced x2"};
        const std::string name = std::filesystem::path(file).filename().string();
        for (int k = 0; k < 4; ++k)
            std::printf("%-22s %-22s %9.3f %11.0f %9.2f %9.2f %10.1f\n", name.c_str(), names[k], best[k],
                        seconds / best[k], best[k] / best[0], best[k] / best[1], outSeconds[k]);
    }
    al::freeOutput();
    return 0;
}
