/*
 * Runs stored events against a polled clock: a check about once a minute fetches the due rows,
 * starts each on the player, then moves it on or switches it off. Starting an event replaces the
 * playlist, and the open reports back through a callback that begins the recording if the action
 * wants one. A single set of fields describes the running duration, so a later event with a
 * duration takes over the end of an earlier one.
 */
#include "scheduler/scheduler.h"

#include "persistence/app_log.h"
#include "playback/engine.h"
#include "playback/playlist.h"
#include "playback/recording.h"
#include "playback/volume.h"
#include "scheduler/schedule_time.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <ctime>

namespace {

constexpr int64_t kCheckSeconds = 60;

int64_t systemNow() { return int64_t(std::time(nullptr)); }

}  // namespace

Scheduler::Scheduler(AppDatabase& database, Clock clock)
    : db_(database), clock_(clock ? std::move(clock) : Clock(systemNow)) {}

// A nonzero nextCheck_ is also what running() tests, so poll() does nothing before this.
void Scheduler::start() { nextCheck_ = clock_() + kCheckSeconds; }

void Scheduler::stop() {
    nextCheck_ = 0;
    endAt_ = 0;
    // An open still under way now reports back with an old number, so it cannot start a recording
    // after the stop.
    ++generation_;
}

void Scheduler::poll() {
    if (!running()) return;
    const int64_t now = clock_();
    // A clock set back would hold the checks off until it caught up.
    if (nextCheck_ - now > kCheckSeconds) nextCheck_ = now + kCheckSeconds;
    // The end comes before the check: an event started by the check may overwrite the end time and
    // stop action, and the old event would then never be stopped.
    if (endAt_ != 0 && now >= endAt_) endEvent();
    if (now >= nextCheck_) {
        nextCheck_ = now + kCheckSeconds;
        runTick();
    }
}

bool Scheduler::usable(const ScheduledEvent& event) {
    if (plausibleEventTime(event.scheduledTime)) return true;
    // insert() reports false for an id already in the set, which keeps the log to one line per
    // event instead of one per check.
    if (loggedJunk_.insert(event.id).second)
        writeLog("Scheduler", "skipping event " + std::to_string(event.id) + ": its time (" +
                                  std::to_string(event.scheduledTime) + ") is not a date");
    return false;
}

std::vector<ScheduledEvent> Scheduler::listedEvents() {
    std::vector<ScheduledEvent> events = db_.getScheduledEvents();
    std::erase_if(events, [this](const ScheduledEvent& e) { return !usable(e); });
    return events;
}

void Scheduler::runTick() {
    const int64_t now = clock_();
    for (const ScheduledEvent& event : db_.getDueScheduledEvents(now)) {
        if (!usable(event)) continue;
        db_.setScheduledEventLastRun(event.id, now);
        startEvent(event);
        announce(translate("Scheduled event:") + " " + event.name, true);
        // The next time is counted from the stored time, not from now, so a late check causes no
        // drift: a Daily 07:00 event found at 07:00:40 moves to 07:00 the next day.
        if (event.repeatType == RepeatOnce) {
            db_.setScheduledEventEnabled(event.id, false);
        } else if (std::optional<int64_t> next = nextOccurrenceAfter(event.scheduledTime, event.repeatType, now)) {
            db_.setScheduledEventTime(event.id, *next);
        }
    }
}

void Scheduler::startEvent(const ScheduledEvent& event) {
    if (event.action < ActionPlay || event.action > ActionPlayAndRecord || event.sourcePath.empty()) return;
    const unsigned generation = ++generation_;
    if (event.action == ActionRecord) {
        // Recorded, not heard: the recording takes the sound before the
        // mute.  A mute of the user's own stays theirs.
        if (!isMuted()) {
            setMuted(true);
            // If an earlier Recording event's mute still holds, isMuted() is already true and this
            // flag stays set, so that mute is still lifted later.
            schedulerMuted_ = true;
        }
    } else {
        clearSchedulerMute();
    }
    if (event.duration > 0) {
        // Minutes to seconds: 30 gives now + 1800. The cast keeps a large stored duration from
        // overflowing int.
        endAt_ = clock_() + int64_t(event.duration) * 60;
        pendingStop_ = event.stopAction;
        startedLocation_ = event.sourcePath;
        // Set only once opened() has really started a recording.
        startedRecording_ = false;
    }
    replacePlaylist({event.sourcePath});
    // The callback holds its own copy of the event, because the list runTick() walks may be gone
    // when the open reports back.
    playIndex(0, true, [this, generation, event](bool ok) { opened(generation, event, ok); });
}

void Scheduler::opened(unsigned generation, const ScheduledEvent& event, bool ok) {
    if (generation != generation_) return;
    if (!ok) {
        // The engine has said why (the file, the station); this says what
        // it was for.  Nothing runs that the end would stop.
        announce(translate("Scheduled event failed:") + " " + event.name, true);
        if (event.action == ActionRecord) clearSchedulerMute();
        // An event without a duration leaves the end time alone, as it may belong to an earlier
        // event.
        if (event.duration > 0) endAt_ = 0;
        return;
    }
    // toggleRecording() would stop a recording already running. That one is not marked as started
    // here, so the end of the event leaves it going.
    if (event.action == ActionPlay || isRecording()) return;
    toggleRecording();  // says where it records, or why it cannot
    // Read back rather than assumed, since the recording may have failed to start.
    if (event.duration > 0) startedRecording_ = isRecording();
}

void Scheduler::clearSchedulerMute() {
    if (!schedulerMuted_) return;
    schedulerMuted_ = false;
    setMuted(false);
}

void Scheduler::endEvent() {
    if (endAt_ == 0) return;
    endAt_ = 0;
    clearSchedulerMute();
    // Still what the event opened: the user has not opened something else.
    const bool ours = playlist().currentEntry() == startedLocation_;
    // Asked again, because the user may have stopped the event's recording since.
    const bool ourRecording = startedRecording_ && isRecording();
    startedRecording_ = false;
    switch (pendingStop_) {
        case StopBoth:
            if (ours) playback::stop();
            if (ourRecording) stopRecording();
            announce(translate("Scheduled event ended"), true);
            break;
        case StopPlayback:
            if (ours) playback::stop();
            announce(translate("Scheduled playback ended"), true);
            break;
        case StopRecording:
            // Unlike the other two actions, this one stays silent when there is no recording of
            // its own to stop.
            if (!ourRecording) break;
            stopRecording();
            announce(translate("Scheduled recording ended"), true);
            break;
        default: break;
    }
}

Scheduler& scheduler() {
    static Scheduler theScheduler(appDatabase());
    return theScheduler;
}
