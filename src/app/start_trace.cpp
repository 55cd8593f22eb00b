/*
 * Prints start-up timing lines to standard output for a benchmark, and does nothing unless
 * VOX_BENCH_TRACE is set.
 */
#include "app/start_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

bool tracing() {
    // Looked up once, on the first call; an empty value counts as set.
    static const bool on = std::getenv("VOX_BENCH_TRACE") != nullptr;
    return on;
}

long long epochMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void traceStartPhase(const char* name) {
    if (!tracing()) return;
    std::printf("start-phase %s %lld\n", name, epochMs());
    std::fflush(stdout);
}

void traceFirstAudio(al::Handle output) {
    if (!tracing() || !output) return;
    // A detached thread polls, so the caller never waits. It gives up after 20000 sleeps of at
    // least 1 ms, about 20 s or more.
    std::thread([output] {
        for (int i = 0; i < 20000; ++i) {
            if (al::channelFirstBufferDelay(output) >= 0) {
                std::printf("first-audio-epoch-ms %lld\n", epochMs());
                std::fflush(stdout);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }).detach();
}
