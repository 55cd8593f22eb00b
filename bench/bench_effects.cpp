// Renders a generated 10-minute stereo file offline through every effect of
// the chain switched on at once (reverb of each algorithm in turn, echo, the
// four EQ effects, compressor, stereo width, center cancel at +100 %, a
// volume gain) and prints how many times faster than real time it ran, on
// one core.  Also times each effect alone on one minute of audio held in
// memory, to show where the time goes.
//
// Figures are the best of two full renders and of three runs per effect.
//
// usage: bench_effects [minutes]      (default 10)
#include "audio/center_cancel.h"
#include "audio/spatial_audio.h"
#include "audio/convolution.h"
#include "audio/stereo_width.h"
#include "audiolib/audiolib.h"
#include "audiolib/effects.h"
#include "bench_timing.h"

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

using bench::cpuSeconds;
using bench::run;

namespace {

constexpr int kRate = 44100;
constexpr uint32_t kBlock = 1024;  // frames per pull, as a mixer buffer

struct Timing {
    double wall = 0, cpu = 0;
};

template <class Fn>
Timing timed(Fn fn) {
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = cpuSeconds();
    fn();
    Timing t;
    t.cpu = cpuSeconds() - c0;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    return t;
}

// The chain's parameters at their defaults, as the player fills them.
void addBuiltIns(al::Handle ch, al::FxType reverb) {
    al::Handle fx = al::channelSetFx(ch, reverb, 0);
    if (reverb == al::FxType::Freeverb) {
        al::FreeverbParams p;
        p.dryMix = 0.7f, p.wetMix = 0.9f, p.roomSize = 0.5f, p.damp = 0.5f, p.width = 1;
        al::fxSetParameters(fx, p);
    } else if (reverb == al::FxType::Dx8Reverb) {
        al::Dx8ReverbParams p;
        p.reverbMix = -10, p.reverbTime = 1000, p.highFreqRtRatio = 0.5f;
        al::fxSetParameters(fx, p);
    } else {
        al::I3dl2ReverbParams p;
        p.room = -1000, p.roomHf = 0, p.decayTime = 1.49f, p.diffusion = 100, p.density = 100;
        al::fxSetParameters(fx, p);
    }
    al::EchoParams echo;
    echo.dryMix = 0.7f, echo.wetMix = 0.3f, echo.feedback = 0.4f, echo.delay = 0.3f;
    al::fxSetParameters(al::channelSetFx(ch, al::FxType::Echo4, 0), echo);
    al::VolumeParams preamp;
    preamp.volume = 0.8f;
    al::fxSetParameters(al::channelSetFx(ch, al::FxType::Volume, 0), preamp);
    const float centres[] = {50, 1000, 12000}, gains[] = {4, -3, 2};
    for (int b = 0; b < 3; ++b) {
        al::PeakEqParams p;
        p.bandwidth = 2.5f, p.center = centres[b], p.gain = gains[b];
        al::fxSetParameters(al::channelSetFx(ch, al::FxType::PeakEq, 0), p);
    }
    al::CompressorParams comp;
    comp.threshold = -20, comp.ratio = 4, comp.attack = 20, comp.release = 200;
    al::fxSetParameters(al::channelSetFx(ch, al::FxType::Compressor2, 0), comp);
}

void gain(float* b, uint32_t frames, int channels, float g) {
    for (size_t i = 0; i < size_t(frames) * size_t(channels); ++i) b[i] *= g;
}

// Pulls the whole file through a decoding channel; `chain` installs the
// effects on it first.
Timing render(const std::string& path, const std::function<void(al::Handle)>& chain, double& seconds) {
    al::Handle ch = al::streamCreateFile(path, al::StreamDecode | al::SampleFloat);
    if (!ch) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    chain(ch);
    std::vector<float> buf(kBlock * 2);
    uint64_t bytes = 0;
    Timing t = timed([&] {
        for (;;) {
            uint32_t got = al::channelGetData(ch, buf.data(), uint32_t(buf.size() * sizeof(float)));
            if (got == 0 || got == al::DataError) break;
            bytes += got;
        }
    });
    seconds = double(bytes) / (2.0 * sizeof(float) * kRate);
    al::streamFree(ch);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);  // the whole process on one core

    const std::string dir = std::filesystem::temp_directory_path() / ("bench-effects-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/ten-minutes.wav";
    // Two voices panned apart and a centred one, plus a little noise: every
    // effect has something to chew on.
    const std::string src = "aevalsrc=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*880*t)+0.05*(random(0)-0.5)|"
                            "0.3*sin(2*PI*220*t)+0.2*sin(2*PI*1320*t)+0.05*(random(1)-0.5):s=44100:d=" +
                            std::to_string(minutes * 60);
    if (!run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i", src, "-c:a", "pcm_s16le", path})) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    if (!al::init(0, kRate) && al::lastError() != al::Error::Already) {
        std::fprintf(stderr, "no output\n");
        return 1;
    }

    CenterCanceller canceller;  // one for the program, as in the player
    auto own = [&](al::Handle ch) {
        al::channelSetDsp(ch, [](al::Handle, al::Handle, float* b, uint32_t n, int c) { applyStereoWidth(b, n, c, 1.5f); }, 0);
        al::channelSetDsp(ch, [&](al::Handle, al::Handle, float* b, uint32_t n, int c) { canceller.process(b, n, c, 1.0f); }, 0);
        al::channelSetDsp(ch, [](al::Handle, al::Handle, float* b, uint32_t n, int c) { gain(b, n, c, 0.64f); }, -2000000000);
    };

    double audio = 0;
    const Timing decode = render(path, [](al::Handle) {}, audio);
    std::printf("file: %.0f s of stereo audio at %d Hz, one core\n", audio, kRate);
    std::printf("%-34s %8s %8s %10s\n", "", "wall s", "cpu s", "x realtime");
    std::printf("%-34s %8.2f %8.2f %10.0f\n", "decode only", decode.wall, decode.cpu, audio / decode.cpu);
    const std::pair<const char*, al::FxType> reverbs[] = {
        {"Freeverb", al::FxType::Freeverb}, {"DX8 reverb", al::FxType::Dx8Reverb}, {"I3DL2 reverb", al::FxType::Dx8I3dl2Reverb}};
    for (auto [name, type] : reverbs) {
        double s = 0;
        Timing t{1e9, 1e9};
        for (int run = 0; run < 2; ++run) {
            const Timing one = render(path, [&, type = type](al::Handle ch) {
                addBuiltIns(ch, type);
                own(ch);
            }, s);
            t.wall = std::min(t.wall, one.wall);
            t.cpu = std::min(t.cpu, one.cpu);
        }
        std::printf("all effects, %-21s %8.2f %8.2f %10.0f   (effects alone: %.0f x)\n", name, t.wall, t.cpu, audio / t.cpu,
                    audio / std::max(1e-9, t.cpu - decode.cpu));
    }

    // Each effect alone on one minute of audio in memory.
    std::vector<float> minute;
    {
        al::Handle ch = al::streamCreateFile(path, al::StreamDecode | al::SampleFloat);
        minute.resize(size_t(60 * kRate) * 2);
        uint32_t got = al::channelGetData(ch, minute.data(), uint32_t(minute.size() * sizeof(float)));
        minute.resize(got == al::DataError ? 0 : got / sizeof(float));
        al::streamFree(ch);
    }
    const double minuteSeconds = double(minute.size()) / 2 / kRate;
    std::printf("\neach effect alone (%.0f s in memory, %u-frame blocks):\n", minuteSeconds, kBlock);
    // Best of three: other programs on the machine only ever add time.
    auto each = [&](const char* name, const std::function<void(float*, uint32_t)>& process) {
        Timing t{1e9, 1e9};
        for (int run = 0; run < 3; ++run) {
            std::vector<float> b = minute;
            const Timing one = timed([&] {
                for (size_t f = 0; f < b.size() / 2; f += kBlock)
                    process(b.data() + f * 2, uint32_t(std::min<size_t>(kBlock, b.size() / 2 - f)));
            });
            t.wall = std::min(t.wall, one.wall);
            t.cpu = std::min(t.cpu, one.cpu);
        }
        std::printf("  %-20s %8.3f s cpu %10.0f x\n", name, t.cpu, minuteSeconds / std::max(t.cpu, 1e-9));
    };
    const al::FxType builtIns[] = {al::FxType::Freeverb, al::FxType::Dx8Reverb, al::FxType::Dx8I3dl2Reverb,
                                   al::FxType::Echo4, al::FxType::PeakEq, al::FxType::Volume, al::FxType::Compressor2};
    const char* builtInNames[] = {"Freeverb", "DX8 reverb", "I3DL2 reverb", "echo", "peak EQ band", "EQ preamp", "compressor"};
    for (size_t i = 0; i < std::size(builtIns); ++i) {
        std::unique_ptr<al::Effect> fx = al::createEffect(builtIns[i], kRate, 2);
        each(builtInNames[i], [&](float* b, uint32_t n) { fx->process(b, n); });
    }
    each("stereo width", [](float* b, uint32_t n) { applyStereoWidth(b, n, 2, 1.5f); });
    CenterCanceller alone;
    each("center cancel +100 %", [&](float* b, uint32_t n) { alone.process(b, n, 2, 1.0f); });
    each("volume gain", [](float* b, uint32_t n) { gain(b, n, 2, 0.64f); });

    // 3D audio in 5.1 surround with the rear speaker (six virtual speakers)
    // as a share of one core playing in real time.
    {
        SpatialAudioEngine spatial;
        spatial.setSurround(true);
        if (!spatial.init(kRate)) {
            std::printf("  3D audio: %s\n", spatial.errorText().c_str());
        } else {
            const SpatialParams params;
            double best = 1e9;
            for (int run = 0; run < 3; ++run) {
                std::vector<float> b = minute;
                best = std::min(best, timed([&] {
                    for (size_t f = 0; f < b.size() / 2; f += kBlock)
                        spatial.process(b.data() + f * 2, uint32_t(std::min<size_t>(kBlock, b.size() / 2 - f)), 2, params);
                }).cpu);
            }
            std::printf("  %-20s %8.3f s cpu %10.0f x   (%.2f %% of one core in real time)\n", "3D audio surround", best,
                        minuteSeconds / std::max(best, 1e-9), 100 * best / std::max(minuteSeconds, 1e-9));
        }
    }
    // Convolution reverb with a 3-second stereo response (noise decaying by
    // 60 dB, a different one per channel): its share of one core while it
    // plays in real time, and the time to prepare it.
    {
        const size_t irFrames = size_t(3 * kRate);
        std::vector<float> irL(irFrames), irR(irFrames);
        uint32_t seed = 12345;
        auto random = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return float(seed >> 8) / float(1u << 24) - 0.5f;
        };
        for (size_t i = 0; i < irFrames; ++i) {
            const float decay = std::exp(-6.9f * float(i) / float(irFrames));
            irL[i] = random() * decay;
            irR[i] = random() * decay;
        }
        Timing prepare{1e9, 1e9};
        for (int run = 0; run < 3; ++run) {
            const Timing one = timed([&] { PartitionedConvolver made(irL, irR); });
            prepare.cpu = std::min(prepare.cpu, one.cpu);
        }
        PartitionedConvolver conv(irL, irR);
        Timing t{1e9, 1e9};
        for (int run = 0; run < 3; ++run) {
            std::vector<float> b = minute;
            const Timing one = timed([&] {
                for (size_t f = 0; f < b.size() / 2; f += kBlock)
                    conv.process(b.data() + f * 2, uint32_t(std::min<size_t>(kBlock, b.size() / 2 - f)), 2, 50, 0);
            });
            t.cpu = std::min(t.cpu, one.cpu);
        }
        std::printf("\nconvolution reverb, 3 s stereo response (%d partitions of %d frames):\n", conv.partitions(),
                    PartitionedConvolver::kBlock);
        std::printf("  %-20s %8.3f s cpu %10.0f x   %.2f %% of one core in real time\n", "processing", t.cpu,
                    minuteSeconds / std::max(t.cpu, 1e-9), 100 * t.cpu / minuteSeconds);
        std::printf("  %-20s %8.1f ms cpu\n", "preparing", prepare.cpu * 1000);
    }

    al::freeOutput();
    std::filesystem::remove_all(dir);
    return 0;
}
