#include "startup/start_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
// rate really played, until the stream is gone.
void tracePositions(al::Handle output) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const uint64_t pos = al::channelGetPosition(output);
        if (al::lastError() != al::Error::Ok) return;
        std::printf("position-epoch-ms %lld %.3f\n", epochMs(), al::channelBytes2Seconds(output, pos));
        std::fflush(stdout);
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
