/*
 * Records stalls of the GUI thread for a benchmark. When the environment variable names a file, a
 * 5 ms timer runs on the main loop, and a tick that comes late shows how long the loop was held
 * up.
 */
#include "app/gui_heartbeat.h"

#include <wx/timer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

class Heartbeat : public wxTimer {
public:
    explicit Heartbeat(std::FILE* out) : out_(out), last_(std::chrono::steady_clock::now()) {}

    void Notify() override {
        const auto now = std::chrono::steady_clock::now();
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count();
        last_ = now;
        // A gap of 29 ms is dropped and one of 30 ms is written. last_ has already moved on, so
        // each gap counts from the tick before, logged or not.
        if (gap < 30) return;
        // The gap uses the steady clock, which clock changes cannot disturb; the wall time only
        // places its end.
        const auto epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        std::fprintf(out_, "gap-ms %lld end-epoch-ms %lld\n", (long long)gap, (long long)epoch);
        // Flushed per line, so a reader sees each stall without waiting for the file to close.
        std::fflush(out_);
    }

private:
    std::FILE* out_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace

void startGuiHeartbeatIfAsked() {
    const char* path = std::getenv("VOX_BENCH_GUI_STALLS");
    if (!path || !*path) return;
    std::FILE* out = std::fopen(path, "a");
    if (!out) return;
    // Lives as long as the process: the benchmark reads it to the end.
    auto* beat = new Heartbeat(out);
    beat->Start(5);
}
