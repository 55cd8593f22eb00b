// A YouTube result that was played before, timed where the listener feels
// it: "play" on the result (the dialog's Enter) to the output's first mix
// of the cached audio.  The reference in the same run is the same file
// opened as a local file (what File > Open does: the playlist replaced by
// it, then played), so the difference is what the YouTube path adds (the
// purge of stray files, the cache probe, the title carried by the entry).
// The cached file is a 3-minute AAC M4A, as yt-dlp leaves them.
//
// usage: bench_youtube [runs]   (default 15; needs ffmpeg)
#include "audiolib/audiolib.h"
#include "persistence/app_settings.h"
#include "persistence/settings_store.h"
#include "playback/engine.h"
#include "playback/playlist.h"
#include "speech/announcer.h"
#include "speech/speech_output.h"
#include "support/fixtures.h"
#include "support/recording_host.h"
#include "support/scoped_env.h"
#include "youtube/youtube_cache.h"
#include "youtube/youtube_playback.h"
#include "bench_timing.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::median;

// The GUI thread is this program's main loop.
testsupport::RecordingHost host;

struct Silent : SpeechBackend {
    bool say(const std::string&, bool) override { return true; }
    bool stop() override { return true; }
    bool available() override { return true; }
};

// `play` to the first device period carrying the stream, ms; -1 when it
// never came.
double toFirstMix(const std::function<void()>& play) {
    playback::stop();
    host.runPending();
    const auto start = Clock::now();
    play();
    const auto returned = Clock::now();
    const auto deadline = returned + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        host.runPending();
        const double firstMix = al::channelFirstBufferDelay(playback::engine().output());
        // The stream starts inside play(), so the delay counts from no
        // later than its return.
        if (firstMix >= 0) return std::chrono::duration<double, std::milli>(returned - start).count() + firstMix;
        poll(nullptr, 0, 1);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::string dir = testsupport::tempDir("bench-youtube");
    testsupport::ScopedEnv cacheHome("XDG_CACHE_HOME", (dir + "/cache").c_str());
    testsupport::ScopedEnv tmp("TMPDIR", dir.c_str());
    useSettingsPath(dir + "/Voxtrellian.ini");
    appSettings() = AppSettings{};
    appSettings().speakTrackChange = true;
    setUiHost(&host);
    setSpeechOutput(std::make_unique<SpeechOutput>(std::make_unique<Silent>(), ScreenReaderDetector([] { return true; })));
    startSpeech();
    if (!al::init(0)) {
        std::fprintf(stderr, "bench_youtube: no output\n");
        return 1;
    }

    std::filesystem::create_directories(youtube::youtubeCacheDir());
    const std::string cached = youtube::youtubeCacheDir() + "/yt-bench0000001.m4a";
    if (!testsupport::makeTone(cached, 180)) {
        std::fprintf(stderr, "bench_youtube: ffmpeg could not make the file\n");
        return 1;
    }
    youtube::YouTubeResult result;
    result.id = "bench0000001";
    result.title = "Benchmark Video";
    result.channel = "Bench Channel";
    youtube::EnginePlayTarget target;
    youtube::YouTubePlayer player(target);

    std::vector<double> fromCache, asFile;
    for (int run = 0; run < runs; ++run) {
        fromCache.push_back(toFirstMix([&] { player.play(result); }));
        if (playlist().sourceTitle(cached).title != result.title) {
            std::fprintf(stderr, "bench_youtube: the result did not play from the cache\n");
            return 1;
        }
        asFile.push_back(toFirstMix([&] { playSingleUrl(cached); }));
    }
    const double yt = median(fromCache), file = median(asFile);
    std::printf("cached YouTube result, play to first mix: median %.1f ms (goal < 300 ms)\n", yt);
    std::printf("same file opened as a local file:         median %.1f ms\n", file);
    if (yt >= 0 && file > 0) std::printf("ratio: %.2f\n", yt / file);
    playback::shutdownAudio();
    al::freeOutput();
    shutdownSpeech();
    setUiHost(nullptr);
    return yt < 0 || file < 0 ? 1 : 0;
}
