#include "playback/reconnect.h"

#include "playback/engine.h"
#include "playback/playlist.h"
#include "playback/recording.h"
#include "playback/track_info.h"
#include "shell/text_format.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

ReconnectTiming timing;

// One run of tries after one drop.  The wait thread holds a reference; a
// run that is no longer `current` is stale and its posts do nothing.
struct Run {
    std::string url, station;
    Clock::time_point droppedAt;
    int nextDelayMs = 0;
    ReconnectTiming timing;
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;  // under mutex
};
std::shared_ptr<Run> current;
// The engine's open for a try cancels whatever open was pending; that
// must not cancel the run that asked for it.
bool opening = false;

void attempt(const std::shared_ptr<Run>& run);

// Waits `ms` on a thread of its own (so the keys keep answering), then
// tries again on the GUI thread, unless the run was cancelled meanwhile.
void tryAfter(const std::shared_ptr<Run>& run, int ms) {
    try {
        std::thread([run, ms] {
            {
                std::unique_lock<std::mutex> lock(run->mutex);
                if (run->wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return run->cancelled; })) return;
            }
            runOnGui([run] {
                if (run == current) attempt(run);
            });
        }).detach();
    } catch (const std::system_error&) {
        runOnGui([run] {
            if (run == current) attempt(run);
        });
    }
}

void giveUp(const std::shared_ptr<Run>& run) {
    current.reset();
    announce({formatText(translate("Could not reconnect to %s"), run->station.c_str()), SpeechCategory::Error,
              SpeechPriority::Polite});
    // Nothing more will play: the recording ends as at the end of the playlist.
    stopRecording();
}

void attemptDone(const std::shared_ptr<Run>& run, bool opened) {
    if (run != current) return;
    if (opened) {
        current.reset();
        announce({formatText(translate("Reconnected, %s"), run->station.c_str()), SpeechCategory::Status,
                  SpeechPriority::Polite});
        return;
    }
    const auto elapsed = Clock::now() - run->droppedAt;
    const int delay = run->nextDelayMs;
    if (elapsed + std::chrono::milliseconds(delay) > std::chrono::milliseconds(run->timing.giveUpMs)) {
        giveUp(run);
        return;
    }
    run->nextDelayMs = std::min(delay * 2, run->timing.maxDelayMs);
    tryAfter(run, delay);
}

void attempt(const std::shared_ptr<Run>& run) {
    opening = true;
    playback::openUrl(run->url, true, [run](bool opened) { attemptDone(run, opened); });
    opening = false;
}

}  // namespace

void setReconnectTiming(const ReconnectTiming& t) { timing = t; }

bool reconnectDroppedStream() {
    const std::string url = playlist().currentEntry();
    if (!playback::isUrl(url)) return false;
    std::string station = stationName(tagChannel());
    if (station.empty()) station = url;
    // The dead stream goes; a recording waits for the next one.
    playback::stop();
    auto run = std::make_shared<Run>();
    run->url = url;
    run->station = station;
    run->droppedAt = Clock::now();
    run->timing = timing;
    run->nextDelayMs = std::min(timing.firstDelayMs * 2, timing.maxDelayMs);
    current = run;
    announce({translate("Connection lost, reconnecting"), SpeechCategory::Error, SpeechPriority::Polite});
    tryAfter(run, timing.firstDelayMs);
    return true;
}

bool reconnecting() { return current != nullptr; }

void cancelReconnecting() {
    if (opening || !current) return;
    {
        std::lock_guard<std::mutex> lock(current->mutex);
        current->cancelled = true;
    }
    current->wake.notify_all();
    current.reset();
}
