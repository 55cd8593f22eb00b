// From asking the video player to open a local video to its first frame:
// the library loaded, the mpv instance made and started, the file opened
// and its first frame drawn, as the player does at its first video.  One
// open per process, as a listener's first video is; bench_video.sh runs it
// in rounds beside mpv itself.
//
// usage: bench_video_open FILE VO [HWDEC]   (VO: mpv's video output, "null",
// "x11"; HWDEC: mpv's hwdec, default "no")
// Prints "first video frame shown after N ms" (from the start of main) the
// moment the frame is up, then shuts down and exits 0; exits 1 on failure.
#include "bench_timing.h"
#include "shell/ui_host.h"
#include "video/video_player.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace {

// The GUI thread's queue, played by main().
class QueueHost : public UiHost {
public:
    void runOnGui(std::function<void()> fn) override {
        std::lock_guard<std::mutex> g(lock);
        queue.push_back(std::move(fn));
        arrived.notify_all();
    }
    bool messageBox(const std::string&, const std::string&, MessageKind) override { return false; }
    // Runs posted work until `done()` holds or the deadline passes.
    bool runUntil(const std::function<bool()>& done, int seconds) {
        const auto deadline = bench::Clock::now() + std::chrono::seconds(seconds);
        std::unique_lock<std::mutex> g(lock);
        while (!done()) {
            if (queue.empty() && arrived.wait_until(g, deadline) == std::cv_status::timeout) return false;
            while (!queue.empty()) {
                auto fn = std::move(queue.front());
                queue.pop_front();
                g.unlock();
                fn();
                g.lock();
            }
        }
        return true;
    }
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::function<void()>> queue;
};

bool firstFrame = false, failed = false;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE VO\n", argv[0]);
        return 2;
    }
    QueueHost host;
    setUiHost(&host);
    const auto t0 = bench::Clock::now();
    if (!video::videoEngineAvailable()) return 1;
    video::setVideoListener({nullptr, [](uint64_t, const std::string&) { failed = true; }, nullptr,
                             [](uint64_t) { firstFrame = true; }});
    video::EngineOptions o;
    o.videoOutput = argv[2];
    o.audioOutput = "null";
    if (argc > 3) o.hardwareDecoding = argv[3];
    if (!video::startVideoEngine(o) || video::loadVideo(argv[1]) == 0) return 1;
    const bool ok = host.runUntil([] { return firstFrame || failed; }, 20) && firstFrame;
    // Said the moment it happens: the script times the line's arrival.
    if (ok) {
        std::printf("first video frame shown after %.1f ms\n", bench::msSince(t0));
        std::fflush(stdout);
    }
    video::shutdownVideoEngine();
    setUiHost(nullptr);
    return ok ? 0 : 1;
}
