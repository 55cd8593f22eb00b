// Internet radio on a local Icecast server, timed where the listener feels
// it:
//  1. "play" on a favorite (playSingleUrl of the mount) to the output's
//     first mix of the stream, split into the server's answer (connect and
//     response head), the decoder's probe, the prebuffer, and the rest
//     (tempo stream, effects, the output's first mix).  The parts come from
//     separate opens of the same mount, one layer call each.
//  2. A title change on the server (admin request) to the metadata reaching
//     the player, and from there to the spoken announcement.  The server
//     sends a metadata block every 16000 bytes (1 s of a 128 kbps stream),
//     so up to 1 s of the first part is that interval.
// The player's network settings: 10 s buffer, 50 % prebuffer.
// The peer in the same run is mpv's library (libmpv.so.2; the mpv program
// is not installed), with ao=null and no video: "loadfile" to its
// playback-restart event (the audio output started), and the title change
// to its "media-title" property change.
//
// usage: bench_radio [runs]   (default 7; needs icecast2 and ffmpeg)
#include "audio/tempo_processor.h"
#include "audiolib/audiolib.h"
#include "persistence/app_database.h"
#include "persistence/app_settings.h"
#include "persistence/settings_store.h"
#include "playback/engine.h"
#include "playback/playlist.h"
#include "radio/song_history.h"
#include "speech/announcer.h"
#include "speech/speech_output.h"
#include "support/fixtures.h"
#include "support/icecast_server.h"
#include "support/recording_host.h"
#include "bench_timing.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::median;
using bench::msSince;

// The GUI thread is this program's main loop.
testsupport::RecordingHost host;

// Runs the loop until `done` holds or `ms` passed; false on the deadline.
template <typename Done>
bool loopUntil(Done done, int ms = 30000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        host.runPending();
        if (done()) return true;
        poll(nullptr, 0, 1);
    }
    return false;
}

// When the announcer handed the title to the screen reader.
struct SpeechClock : SpeechBackend {
    bool say(const std::string& text, bool) override {
        lastText = text;
        lastAt = Clock::now();
        ++count;
        return true;
    }
    bool stop() override { return true; }
    bool available() override { return true; }
    std::string lastText;
    Clock::time_point lastAt;
    int count = 0;
};
SpeechClock* speech = nullptr;

Clock::time_point metaAt;
void timedMetaHandler(bool speak) {
    if (speak) metaAt = Clock::now();
    onStreamMetadataChanged(speak);
}

// Time to the end of the response head of a GET of `path`, ms; -1 on failure.
double headTime(int port, const std::string& path) {
    auto t = Clock::now();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    double result = -1;
    std::string req = "GET " + path + " HTTP/1.0\r\nIcy-MetaData: 1\r\n\r\n", got;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && send(fd, req.data(), req.size(), 0) > 0) {
        char buf[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) break;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, size_t(n));
            if (got.find("\r\n\r\n") != std::string::npos) {
                result = msSince(t);
                break;
            }
        }
    }
    close(fd);
    return result;
}

// One layer open of `url` with `prebufPercent`; ms, -1 on failure.
double layerOpenTime(const std::string& url, int prebufPercent) {
    al::setConfig(al::Config::NetPrebuf, prebufPercent);
    auto t = Clock::now();
    al::Handle h = al::streamCreateUrl(url, al::StreamDecode | al::SampleFloat);
    double ms = h ? msSince(t) : -1;
    if (h) al::streamFree(h);
    al::setConfig(al::Config::NetPrebuf, 50);
    return ms;
}


// The few libmpv calls the peer needs, found at run time.
struct MpvEvent {
    int id;
    int error;
    uint64_t userdata;
    void* data;
};
struct Mpv {
    void* lib = nullptr;
    void* (*create)() = nullptr;
    int (*setOption)(void*, const char*, const char*) = nullptr;
    int (*initialize)(void*) = nullptr;
    int (*command)(void*, const char**) = nullptr;
    MpvEvent* (*waitEvent)(void*, double) = nullptr;
    int (*observe)(void*, uint64_t, const char*, int) = nullptr;
    void (*destroy)(void*) = nullptr;
    bool load() {
        lib = dlopen("libmpv.so.2", RTLD_NOW);
        if (!lib) return false;
        create = reinterpret_cast<decltype(create)>(dlsym(lib, "mpv_create"));
        setOption = reinterpret_cast<decltype(setOption)>(dlsym(lib, "mpv_set_option_string"));
        initialize = reinterpret_cast<decltype(initialize)>(dlsym(lib, "mpv_initialize"));
        command = reinterpret_cast<decltype(command)>(dlsym(lib, "mpv_command"));
        waitEvent = reinterpret_cast<decltype(waitEvent)>(dlsym(lib, "mpv_wait_event"));
        observe = reinterpret_cast<decltype(observe)>(dlsym(lib, "mpv_observe_property"));
        destroy = reinterpret_cast<decltype(destroy)>(dlsym(lib, "mpv_terminate_destroy"));
        return create && setOption && initialize && command && waitEvent && observe && destroy;
    }
} mpv;
constexpr int kMpvPlaybackRestart = 21, kMpvPropertyChange = 22, kMpvEndFile = 7;

// mpv on `url`: ms to its audio starting, and (when `title` is set on the
// server after that) ms from the change to its media-title change.
void mpvRun(testsupport::IcecastServer& server, const std::string& mount, const std::string& url,
            const std::string& title, double changeAtMs, double& open, double& meta) {
    open = meta = -1;
    void* h = mpv.create();
    if (!h) return;
    mpv.setOption(h, "vo", "null");
    mpv.setOption(h, "video", "no");
    mpv.setOption(h, "ao", "null");
    mpv.setOption(h, "terminal", "no");
    if (mpv.initialize(h) < 0) {
        mpv.destroy(h);
        return;
    }
    auto t = Clock::now();
    const char* cmd[] = {"loadfile", url.c_str(), nullptr};
    mpv.command(h, cmd);
    auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        MpvEvent* e = mpv.waitEvent(h, 0.5);
        if (e->id == kMpvPlaybackRestart) {
            open = msSince(t);
            break;
        }
        if (e->id == kMpvEndFile) break;
    }
    if (open >= 0) {
        // The first change is the title already on the air.
        mpv.observe(h, 1, "media-title", 0);
        // The title changes as long after the open as it did for the
        // player: the server sends its metadata once a second from the
        // connection on, so the phase decides most of the wait.
        auto settle = t + std::chrono::microseconds(int64_t(changeAtMs * 1000));
        while (Clock::now() < settle) mpv.waitEvent(h, 0.01);
        auto changed = Clock::now();
        if (server.setTitle(mount, title)) {
            deadline = Clock::now() + std::chrono::seconds(15);
            while (Clock::now() < deadline) {
                MpvEvent* e = mpv.waitEvent(h, 0.5);
                if (e->id == kMpvPropertyChange) {
                    meta = msSince(changed);
                    break;
                }
            }
        }
    }
    mpv.destroy(h);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::string why;
    if (!testsupport::IcecastServer::isAvailable(&why)) {
        std::fprintf(stderr, "bench_radio: %s\n", why.c_str());
        return 2;
    }
    const std::string dir = testsupport::tempDir("bench-radio");
    useSettingsPath(dir + "/Voxtrellian.ini");
    appSettings() = AppSettings{};
    appSettings().speakTrackChange = true;
    appDatabase().open(dir + "/Voxtrellian.db");
    auto backend = std::make_unique<SpeechClock>();
    speech = backend.get();
    setSpeechOutput(std::make_unique<SpeechOutput>(std::move(backend), ScreenReaderDetector([] { return true; })));
    startSpeech();

    if (!al::init(0)) {
        std::fprintf(stderr, "bench_radio: no output\n");
        return 1;
    }
    // As the player sets them at start.
    al::setUserAgent("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36");
    al::setConfig(al::Config::NetTimeout, 30000);
    al::setConfig(al::Config::NetBuffer, 10000);
    al::setConfig(al::Config::NetPrebuf, 50);
    playback::setMetaHandler(timedMetaHandler);

    testsupport::IcecastServer server(dir + "/icecast");
    testsupport::IcecastServer::Feed feed;
    if (!server.running() || !server.startFeed(feed)) {
        std::fprintf(stderr, "bench_radio: the server did not start\n%s\n", server.log().c_str());
        return 1;
    }
    const std::string url = server.url(feed.mount);
    // Listeners join a station that has been on the air for a while.
    loopUntil([] { return false; }, 5000);

    std::vector<double> head, probe, prebuffered, total, toMeta, toSpeech, metaToSpeech, mpvOpen, mpvMeta;
    const bool haveMpv = mpv.load();
    if (!haveMpv) std::fprintf(stderr, "bench_radio: libmpv.so.2 not found, no peer\n");
    for (int run = 0; run < runs; ++run) {
        // The parts, each from an open of its own.
        head.push_back(headTime(server.port(), feed.mount));
        probe.push_back(layerOpenTime(url, 0));
        prebuffered.push_back(layerOpenTime(url, 50));

        // The whole: "play" to the output's first mix of the stream (the
        // layer's own record of when the device first took frames of it).
        auto start = Clock::now();
        playSingleUrl(url);
        Clock::time_point attachedAt{};
        double firstMix = -1;
        bool ok = loopUntil([&] {
            al::Handle out = playback::engine().output();
            if (!out) return false;
            if (attachedAt == Clock::time_point{}) attachedAt = Clock::now();
            firstMix = al::channelFirstBufferDelay(out);
            return firstMix >= 0;
        });
        total.push_back(ok ? std::chrono::duration<double, std::milli>(attachedAt - start).count() + firstMix : -1);

        // A title change while it plays.
        const std::string title = "Bench Artist - Song " + std::to_string(run + 1);
        const int spokenBefore = speech->count;
        metaAt = {};
        auto changed = Clock::now();
        const double changeAtMs = std::chrono::duration<double, std::milli>(changed - start).count();
        if (server.setTitle(feed.mount, title) &&
            loopUntil([&] { return speech->count > spokenBefore && speech->lastText == title; }, 15000)) {
            toMeta.push_back(std::chrono::duration<double, std::milli>(metaAt - changed).count());
            toSpeech.push_back(std::chrono::duration<double, std::milli>(speech->lastAt - changed).count());
            metaToSpeech.push_back(std::chrono::duration<double, std::milli>(speech->lastAt - metaAt).count());
        }
        playback::stop();
        loopUntil([] { return playback::urlWorkersRunning() == 0; }, 5000);
        double mo = -1, mm = -1;
        if (haveMpv) {
            mpvRun(server, feed.mount, url, "Peer Artist - Song " + std::to_string(run + 1), changeAtMs, mo, mm);
            if (mo >= 0) mpvOpen.push_back(mo);
            if (mm >= 0) mpvMeta.push_back(mm);
        }
        std::fprintf(stderr, "run %d: play -> first buffer %.0f ms, title -> speech %.0f ms; mpv %.0f ms, %.0f ms\n",
                     run + 1, total.back(), toSpeech.empty() ? -1.0 : toSpeech.back(), mo, mm);
    }

    const double connect = median(head), opened = median(probe), filled = median(prebuffered), all = median(total);
    std::printf("bench_radio: %d runs, medians (ms), local Icecast 2 mount, 128 kbps MP3\n", runs);
    std::printf("play -> first audio buffer      %8.1f   (goal < 500 and <= mpv)\n", all);
    std::printf("  server answer (response head) %8.1f\n", connect);
    std::printf("  decoder probe                 %8.1f\n", opened - connect);
    std::printf("  prebuffer (to start)          %8.1f   (%.0f %% of the whole)\n", filled - opened,
                all > 0 ? 100 * (filled - opened) / all : 0.0);
    std::printf("  rest (tempo stream, output)   %8.1f\n", all - filled);
    std::printf("title change -> metadata        %8.1f   (server interval: up to 1000)\n", median(toMeta));
    std::printf("metadata -> spoken              %8.1f   (goal < 1000)\n", median(metaToSpeech));
    std::printf("title change -> spoken          %8.1f\n", median(toSpeech));
    if (!mpvOpen.empty()) {
        std::printf("mpv (libmpv, ao=null) same run:\n");
        std::printf("  loadfile -> playback restart  %8.1f   (ours / mpv %.2f)\n", median(mpvOpen),
                    all / median(mpvOpen));
        if (!mpvMeta.empty())
            std::printf("  title change -> media-title   %8.1f   (ours / mpv %.2f)\n", median(mpvMeta),
                        median(toSpeech) / median(mpvMeta));
    }

    playback::shutdownAudio();
    shutdownSpeech();
    setSpeechOutput(nullptr);
    for (const std::string& box : host.boxes()) std::fprintf(stderr, "message: %s\n", box.c_str());
    appDatabase().close();
    return 0;
}
