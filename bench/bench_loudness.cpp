// The CPU cost of loudness levelling next to the cost of playing: a
// generated speech-like MP3 (pink noise swelling three times a second, with
// a pause every few seconds) is decoded offline through a decoding
// channel, plain, with the levelling stage on its running measure (what a
// stream gets: the meter, the gain and the limiter), and with a known gain
// (what a tagged or scanned file gets: the gain and the limiter).  Rounds
// are interleaved, the whole process pinned to one core; the best CPU time
// of each counts.  The same three once more as the player plays: a tempo
// stream over the decoder, mixed for the no-sound device running as fast
// as the streams allow; this is the cost the goal (under 10 %) is set
// against.  Then the scan of the whole file that Automatic makes
// ahead of playback, as times real time.
//
// usage: bench_loudness [minutes] [rounds]      (default 10, 3)
#include "audio/loudness_meter.h"
#include "audio/loudness_stage.h"
#include "audiolib/audiolib.h"
#include "bench_timing.h"

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

using bench::cpuSeconds;
using bench::run;

namespace {

constexpr uint32_t kBlock = 1024;  // frames per pull, as a mixer buffer

enum class Stage { None, Running, Known };

// CPU seconds to pull the whole file through a decoding channel carrying
// `stage`; `seconds` gets the audio's length.
double render(const std::string& path, Stage stage, double& seconds) {
    const al::Handle ch = al::streamCreateFile(path, al::StreamDecode | al::SampleFloat);
    if (!ch) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    al::ChannelInfo info;
    al::channelGetInfo(ch, info);
    auto control = std::make_shared<LoudnessControl>();
    control->levelling = true;
    if (stage == Stage::Known) control->fixedDb = 6.0f;
    if (stage != Stage::None) {
        auto made = std::make_shared<LoudnessStage>(control, info.freq, info.channels);
        al::channelSetDsp(ch, [made](al::Handle, al::Handle, float* b, uint32_t n, int c) { made->process(b, n, c); },
                          1000000000);
    }
    std::vector<float> buf(size_t(kBlock) * size_t(info.channels));
    uint64_t bytes = 0;
    const double c0 = cpuSeconds();
    for (;;) {
        const uint32_t got = al::channelGetData(ch, buf.data(), uint32_t(buf.size() * sizeof(float)));
        if (got == 0 || got == al::DataError) break;
        bytes += got;
    }
    const double cpu = cpuSeconds() - c0;
    seconds = double(bytes) / (double(info.channels) * sizeof(float) * info.freq);
    al::streamFree(ch);
    return cpu;
}

// CPU seconds to play the whole file as the player does (a tempo stream
// over the decoder, mixed for the no-sound device, which runs as fast as
// the streams allow) with `stage` on the played stream.
double play(const std::string& path, Stage stage) {
    const al::Handle src = al::streamCreateFile(path, al::StreamDecode | al::SampleFloat);
    const al::Handle out = src ? al::tempoCreate(src, al::FxFreeSource) : 0;
    if (!out) {
        std::fprintf(stderr, "cannot play %s\n", path.c_str());
        std::exit(1);
    }
    al::ChannelInfo info;
    al::channelGetInfo(out, info);
    auto control = std::make_shared<LoudnessControl>();
    control->levelling = true;
    if (stage == Stage::Known) control->fixedDb = 6.0f;
    if (stage != Stage::None) {
        auto made = std::make_shared<LoudnessStage>(control, info.freq, info.channels);
        al::channelSetDsp(out, [made](al::Handle, al::Handle, float* b, uint32_t n, int c) { made->process(b, n, c); },
                          1000000000);
    }
    const double c0 = cpuSeconds();
    al::channelPlay(out, false);
    while (al::channelIsActive(out) != al::Active::Stopped) usleep(2000);
    const double cpu = cpuSeconds() - c0;
    al::streamFree(out);
    return cpu;
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);

    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "vox-bench-loudness";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "talk.mp3").string();
    const std::string length = std::to_string(int(minutes * 60));
    // Pink noise, swelling like syllables, silent for half a second every
    // seven seconds.
    if (!run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
              "anoisesrc=c=pink:a=0.3:d=" + length, "-af",
              "volume='if(lt(mod(t,7),0.5),0,0.55+0.45*sin(2*PI*3*t))':eval=frame", "-ac", "2", "-ar", "44100",
              "-b:a", "128k", file})) {
        std::fprintf(stderr, "ffmpeg could not make %s\n", file.c_str());
        return 1;
    }
    if (!al::init(0) && al::lastError() != al::Error::Already) {
        std::fprintf(stderr, "no audio layer\n");
        return 1;
    }

    double best[3] = {1e30, 1e30, 1e30}, seconds = 0;
    for (int r = 0; r < rounds; ++r)
        for (int s = 0; s < 3; ++s) best[s] = std::min(best[s], render(file, Stage(s), seconds));
    const double plain = best[0];
    std::printf("file: %.0f s of 128 kbps stereo MP3, %d rounds, one core\n", seconds, rounds);
    std::printf("decode alone:               %.3f s CPU (%.2f %% of a core in real time)\n", plain,
                100 * plain / seconds);
    const char* names[] = {"", "levelling, running measure", "levelling, known gain"};
    for (int s = 1; s < 3; ++s)
        std::printf("%-27s %.3f s CPU, +%.3f s: %.1f %% of the decode's cost (%.3f %% of a core)\n",
                    (std::string(names[s]) + ":").c_str(), best[s], best[s] - plain,
                    100 * (best[s] - plain) / plain, 100 * (best[s] - plain) / seconds);

    al::setNoSoundSpeed(0);
    double played[3] = {1e30, 1e30, 1e30};
    for (int r = 0; r < rounds; ++r)
        for (int s = 0; s < 3; ++s) played[s] = std::min(played[s], play(file, Stage(s)));
    std::printf("playing (tempo stream, mixer, no-sound device at full speed):\n");
    std::printf("playback alone:             %.3f s CPU (%.2f %% of a core in real time)\n", played[0],
                100 * played[0] / seconds);
    for (int s = 1; s < 3; ++s)
        std::printf("%-27s %.3f s CPU, +%.3f s: %.1f %% of playback's cost\n", (std::string(names[s]) + ":").c_str(),
                    played[s], played[s] - played[0], 100 * (played[s] - played[0]) / played[0]);

    std::atomic<bool> abort{false};
    const double c0 = cpuSeconds();
    const FileLoudness scan = scanFileLoudness(file, abort);
    const double scanCpu = cpuSeconds() - c0;
    std::printf("scan ahead: %.3f s CPU, %.0f x real time (%.1f LUFS, peak %.3f)\n", scanCpu, seconds / scanCpu,
                scan.integratedLufs, scan.peak);
    al::freeOutput();
    std::filesystem::remove_all(dir);
    return 0;
}
