// The speech speed-up processor at twice the speed against Sonic's own
// command-line tool (`sonic -s 2.0 in.wav out.wav`) on the same file: CPU
// seconds of the best of three runs and how many times faster than real
// time each went.  The file is speech from espeak-ng, repeated to
// `minutes` minutes (default 10), at espeak's 22050 Hz mono and converted
// to 44100 Hz stereo.
//
// Ours plays the processor's stream on the no-sound device as fast as it
// goes (decoding, Sonic, the pacing, the layer's mixing); the tool reads
// and writes 16-bit WAV.  Both on one core.
//
// usage: bench_speedy [minutes]
#include "audio/speedy_processor.h"
#include "audiolib/audiolib.h"
#include "persistence/app_settings.h"

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs a program; its CPU seconds (user + sys), or -1 on failure.
double runTimed(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// CPU seconds to play `path` through a SpeedyProcessor at `tempo` percent.
double renderOurs(const std::string& path, float tempo, bool nonlinear, double& outSeconds) {
    appSettings().speedyNonlinear = nonlinear;
    al::Handle src = al::streamCreateFile(path, al::StreamDecode | al::SampleFloat);
    if (!src) return -1;
    al::ChannelInfo info;
    al::channelGetInfo(src, info);
    SpeedyProcessor p;
    p.setTempo(tempo);
    const double t0 = cpuSeconds();
    al::Handle out = p.attach(src, float(info.freq));
    if (!out) return -1;
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    al::channelSetSync(out, al::SyncType::End, [&](al::Handle, al::Handle) {
        std::lock_guard lock(m);
        ended = true;
        cv.notify_all();
    });
    al::channelPlay(out, false);
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return ended; });
    }
    const double cpu = cpuSeconds() - t0;
    outSeconds = al::channelBytes2Seconds(out, al::channelGetPosition(out));
    p.detach();
    al::streamFree(src);
    return cpu;
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10;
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
    al::setNoSoundSpeed(0);
    const double seconds = minutes * 60;
    std::printf("%-24s %-22s %9s %11s %9s\n", "file", "run", "CPU s", "x realtime", "vs sonic");
    for (const std::string& file : {mono, stereo}) {
        double sonicBest = 1e9;
        for (int i = 0; i < 3; ++i) {
            double t = runTimed({"sonic", "-s", "2.0", file, dir + "/sonic-out.wav"});
            if (t >= 0 && t < sonicBest) sonicBest = t;
        }
        const std::string name = std::filesystem::path(file).filename().string();
        std::printf("%-24s %-22s %9.3f %11.0f %9s\n", name.c_str(), "sonic -s 2.0", sonicBest, seconds / sonicBest, "1.00");
        for (bool nonlinear : {false, true}) {
            double best = 1e9, outSeconds = 0;
            for (int i = 0; i < 3; ++i) {
                double t = renderOurs(file, 100, nonlinear, outSeconds);
                if (t >= 0 && t < best) best = t;
            }
            std::printf("%-24s %-22s %9.3f %11.0f %9.2f   (output %.1f s)\n", name.c_str(),
                        nonlinear ? "ours, paced x2" : "ours, uniform x2", best, seconds / best, best / sonicBest,
                        outSeconds);
        }
    }
    al::freeOutput();
    return 0;
}
