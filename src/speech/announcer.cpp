#include "speech/announcer.h"

#include "shell/ui_host.h"
#include "speech/speech_log.h"
#include "speech/speech_output.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace {

struct QueuedMessage {
    std::string text;
    bool interrupt;
};

std::mutex queueLock;
std::deque<QueuedMessage> queue;
std::atomic<bool> enabled{false};

}  // namespace

void announce(const std::string& utf8, bool interrupt) {
    UiHost* host = uiHost();
    if (!enabled.load() || !host) return;
    {
        std::lock_guard<std::mutex> guard(queueLock);
        // Checked again under the lock so nothing slips into the queue after
        // shutdown has emptied it.
        if (!enabled.load()) return;
        queue.push_back({utf8, interrupt});
    }
    // One post per message; the surplus ones find the queue already empty.
    host->runOnGui([] { drainSpeechQueue(); });
}

void startSpeech() { enabled.store(true); }

void drainSpeechQueue() {
    if (!enabled.load()) return;
    std::string joined;
    bool interrupt;
    {
        std::lock_guard<std::mutex> guard(queueLock);
        if (queue.empty()) return;
        // The oldest message decides how the whole utterance is spoken.
        interrupt = queue.front().interrupt;
        for (const QueuedMessage& message : queue) {
            // A leading empty message adds nothing, but one between two others
            // still leaves its separator: ", , ".
            if (!joined.empty()) joined += ", ";
            joined += message.text;
        }
        queue.clear();
    }
    if (joined.empty()) return;
    logUtterance(joined);
    if (interrupt) stopSpeech();
    say(joined, interrupt);
}

void shutdownSpeech() {
    if (enabled.load()) {
        stopSpeech();
        enabled.store(false);
    }
    std::lock_guard<std::mutex> guard(queueLock);
    queue.clear();
}
