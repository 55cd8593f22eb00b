#include "startup/start_trace.h"
#include "playback/media_session.h"
#include "shell/ui_host.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

bool tracing() {
    static const bool on = std::getenv("VOX_BENCH_TRACE") != nullptr;
    return on;
}

long long epochMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The position heard against the wall clock every 250 ms, which tells the
// rate really played, until the session plays something else.  The session
// is the GUI thread's: the time is taken there too, as the position is read.
void tracePositions(al::Handle output) {
    struct State {
        std::atomic<bool> posted{false}, done{false};
    };
    auto state = std::make_shared<State>();
    while (!state->done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        // The last one has not run yet (the window is not up, or the GUI
        // thread is busy): no pile of them to run at once later.
        if (state->posted.exchange(true)) continue;
        runOnGui([state, output] {
            const playback::MediaSession& session = playback::currentSession();
            if (session.heardStream() != output) {
                state->done = true;
                return;
            }
            std::printf("position-epoch-ms %lld %.3f\n", epochMs(), session.position());
            std::fflush(stdout);
            state->posted = false;
        });
    }
}

}  // namespace

void traceStartPhase(const char* name) {
    if (!tracing()) return;
    std::printf("start-phase %s %lld\n", name, epochMs());
    std::fflush(stdout);
}

void traceFirstAudio(al::Handle output) {
    if (!tracing() || !output) return;
    std::thread([output] {
        for (int i = 0; i < 20000; ++i) {
            if (al::channelFirstBufferDelay(output) >= 0) {
                std::printf("first-audio-epoch-ms %lld\n", epochMs());
                std::fflush(stdout);
                tracePositions(output);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }).detach();
}
