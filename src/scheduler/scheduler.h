// What runs scheduled events: the check once a minute for events whose
// time has come, starting them on the player, moving each to its next
// occurrence, and ending an event whose duration is over.
//
// The main window drives it: start() when the window exists, poll() from a
// timer of about a second, stop() when the window goes.  poll() reads the
// clock and does what is due; nothing in here waits (a station connects in
// the background, as any open does).  The clock is Unix seconds, the
// system's by default; tests give their own.
//
// Events missed while the player was closed: the first check, a minute
// after start, finds every enabled event whose time has passed and that
// has not run since; each runs once, then a repeating event moves on to
// its first occurrence after now (not one already past) and a Once event
// is switched off.
//
// Rows of the database that no player wrote (a time outside the years
// 1970..9999) are left alone: not run, not listed, logged once.
//
// GUI thread only.
#pragma once

#include "persistence/app_database.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

// Codes of ScheduledEvent::action, ::sourceType and ::stopAction.
enum ScheduledAction : int { ActionPlay = 0, ActionRecord = 1, ActionPlayAndRecord = 2 };
enum ScheduledSource : int { SourceFile = 0, SourceRadio = 1 };
enum ScheduledStop : int { StopBoth = 0, StopPlayback = 1, StopRecording = 2 };

class Scheduler {
public:
    using Clock = std::function<int64_t()>;
    // `database` must outlive the scheduler.
    explicit Scheduler(AppDatabase& database, Clock clock = {});

    // The window exists: the first check comes a minute from now.
    void start();
    // The window goes: no more checks, and a running duration is
    // forgotten (what it started stops with the player).
    void stop();
    // Does what is due at the clock's time: the check, once a minute, and
    // the end of an event whose duration is over.
    void poll();

    // The check: starts every due event, oldest first (the last one
    // started is what plays), says "Scheduled event: <name>" for each and
    // moves it to its next occurrence.
    void runTick();
    // The duration is over: stops what the event started, and only that
    // (a track or station the user opened since plays on, a recording the
    // user had running goes on), lifts the mute of a Recording event and
    // says so by the event's stop action.
    void endEvent();

    bool running() const { return nextCheck_ != 0; }
    // Unix time at which the running duration ends; 0 when none runs.
    int64_t endTime() const { return endAt_; }

    // The events as the Scheduler list shows them, by time, rows with
    // impossible times left out.
    std::vector<ScheduledEvent> listedEvents();

private:
    void startEvent(const ScheduledEvent& event);
    void opened(unsigned generation, const ScheduledEvent& event, bool ok);
    bool usable(const ScheduledEvent& event);
    void clearSchedulerMute();

    AppDatabase& db_;
    Clock clock_;
    int64_t nextCheck_ = 0;
    int64_t endAt_ = 0;
    int pendingStop_ = StopBoth;
    // What the event with the running duration started.
    std::string startedLocation_;
    bool startedRecording_ = false;
    bool schedulerMuted_ = false;
    // Each start gets a number; an open reporting back for an older one is
    // dropped.
    unsigned generation_ = 0;
    std::set<int> loggedJunk_;
};

// The player's scheduler, on the player's database and the system clock.
Scheduler& scheduler();
