#include "speech/announcer.h"

#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcement_history.h"
#include "speech/speech_log.h"
#include "speech/speech_output.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::mutex queueLock;
std::deque<Announcement> queue;
std::atomic<bool> enabled{false};

// The rest is touched on the GUI thread only.
std::function<SpeechPolicy()> policySource;
std::function<Clock::time_point()> clockSource;
std::string lastUtterance;

// Runs of values: the time of the newest message of each category, the
// text held back while its window is open, and whether a flush is posted.
std::array<std::optional<Clock::time_point>, kSpeechCategoryCount> lastValueAt;
std::array<std::optional<std::string>, kSpeechCategoryCount> held;
std::vector<size_t> heldOrder;  // categories in the order they were held
bool flushPosted = false;
unsigned session = 0;  // counts shutdowns

size_t index(SpeechCategory c) { return size_t(c); }

bool formsRuns(const Announcement& a) {
    if (a.priority != SpeechPriority::Interrupt) return false;
    return a.category == SpeechCategory::Volume || a.category == SpeechCategory::EffectValue ||
           a.category == SpeechCategory::Seek;
}

Clock::time_point now() { return clockSource ? clockSource() : Clock::now(); }

struct Part {
    std::string text;
    bool interrupt;
    bool runValue = false;  // a volume, effect or seek value
};

void speak(const std::vector<Part>& parts) {
    std::string joined;
    bool interrupt = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        // A leading empty message adds nothing, but one between two others
        // still leaves its separator: ", , ".
        if (!joined.empty()) joined += ", ";
        joined += parts[i].text;
        interrupt = interrupt || parts[i].interrupt;
    }
    if (joined.empty()) return;
    logUtterance(joined);
    lastUtterance = joined;
    if (interrupt) stopSpeech();
    say(joined, interrupt);
}

// The held values, oldest first, as interrupting parts; nothing stays held.
std::vector<Part> takeHeld() {
    std::vector<Part> parts;
    for (size_t c : heldOrder) {
        if (held[c]) parts.push_back({std::move(*held[c]), true});
        held[c].reset();
    }
    heldOrder.clear();
    return parts;
}

// `from`: the session that posted the flush; one left over from before a
// shutdown does nothing.
void flushHeld(unsigned from) {
    if (from != session) return;
    flushPosted = false;
    if (!enabled.load()) return;
    speak(takeHeld());
}

}  // namespace

bool policyLetsThrough(const SpeechPolicy& policy, SpeechCategory category, SpeechPriority priority) {
    if (category == SpeechCategory::Answer || category == SpeechCategory::Error) return true;
    if (policy.verbosity == Verbosity::OnDemand && priority == SpeechPriority::Polite) return false;
    return policy.speaks[index(category)];
}

void setSpeechPolicySource(std::function<SpeechPolicy()> source) { policySource = std::move(source); }

void setSpeechClock(std::function<Clock::time_point()> clock) { clockSource = std::move(clock); }

void announce(Announcement message) {
    UiHost* host = uiHost();
    if (!enabled.load() || !host) return;
    {
        std::lock_guard<std::mutex> guard(queueLock);
        // Checked again under the lock so nothing slips into the queue after
        // shutdown has emptied it.
        if (!enabled.load()) return;
        queue.push_back(std::move(message));
    }
    // One post per message; the surplus ones find the queue already empty.
    host->runOnGui([] { drainSpeechQueue(); });
}

void announce(const std::string& utf8, bool interrupt) {
    announce(Announcement(utf8, interrupt ? SpeechCategory::Answer : SpeechCategory::Status,
                          interrupt ? SpeechPriority::Interrupt : SpeechPriority::Polite));
}

void startSpeech() { enabled.store(true); }

void drainSpeechQueue() {
    if (!enabled.load()) return;
    std::deque<Announcement> taken;
    {
        std::lock_guard<std::mutex> guard(queueLock);
        if (queue.empty()) return;
        taken.swap(queue);
    }
    const SpeechPolicy policy = policySource ? policySource() : SpeechPolicy{};
    const Clock::time_point at = now();
    const auto wallClock = std::chrono::system_clock::now();

    std::vector<Part> parts;
    // Where each run category's part sits in `parts`.
    std::array<std::optional<size_t>, kSpeechCategoryCount> partOf;
    for (Announcement& a : taken) {
        const bool heard = policyLetsThrough(policy, a.category, a.priority);
        if (!a.text.empty()) addToAnnouncementHistory({a.text, wallClock, heard});
        if (!heard) continue;
        std::string form = policy.verbosity != Verbosity::Full && !a.brief.empty() ? std::move(a.brief)
                                                                                    : std::move(a.text);
        const bool interrupt = a.priority == SpeechPriority::Interrupt;
        if (!formsRuns(a)) {
            parts.push_back({std::move(form), interrupt});
            continue;
        }
        const size_t c = index(a.category);
        const bool inRun = lastValueAt[c] && at - *lastValueAt[c] < kValueRunWindow;
        lastValueAt[c] = at;
        if (partOf[c]) {
            // A newer value of this same turn replaces the one going out.
            parts[*partOf[c]].text = std::move(form);
        } else if (inRun || held[c]) {
            // Held until the window closes; only the newest value is said.
            if (!held[c]) heldOrder.push_back(c);
            held[c] = std::move(form);
        } else {
            partOf[c] = parts.size();
            parts.push_back({std::move(form), interrupt, true});
        }
    }
    const bool othersSpoken = std::any_of(parts.begin(), parts.end(), [](const Part& p) { return !p.runValue; });
    if (othersSpoken && !heldOrder.empty()) {
        // Anything else said now takes the held values along, ahead of it,
        // rather than being cut off by them a moment later.
        std::vector<Part> withHeld = takeHeld();
        for (Part& p : parts) withHeld.push_back(std::move(p));
        parts.swap(withHeld);
    }
    speak(parts);

    if (!heldOrder.empty() && !flushPosted) {
        if (UiHost* host = uiHost()) {
            flushPosted = true;
            host->runOnGuiAfter(kValueRunWindow, [session = session] { flushHeld(session); });
        }
    }
}

void repeatLastUtterance() {
    if (!enabled.load()) return;
    const std::string text = lastUtterance.empty() ? translate("Nothing to repeat") : lastUtterance;
    logUtterance(text);
    stopSpeech();
    say(text, true);
}

void shutdownSpeech() {
    if (enabled.load()) {
        stopSpeech();
        enabled.store(false);
    }
    {
        std::lock_guard<std::mutex> guard(queueLock);
        queue.clear();
    }
    ++session;
    flushPosted = false;
    for (auto& h : held) h.reset();
    heldOrder.clear();
    for (auto& t : lastValueAt) t.reset();
    lastUtterance.clear();
}
