// When a scheduled event runs next, in the local time of the system (the
// TZ environment variable, else /etc/localtime).
//
// Repeats keep the local time of day: a Daily event at 07:00 stays at
// 07:00 across a daylight-saving change (the day it changes is 23 or 25
// hours long).  Two local times need a rule:
// - a time that does not exist on a day (the clocks go forward: 02:30 in
//   Paris on the last Sunday of March): the dialog refuses it, and a repeat
//   that lands on it skips that day (week, month) and runs at the next
//   occurrence where it exists.  Running it an hour late instead would
//   leave the event at 03:30 for good, since only the time of the next run
//   is stored.
// - a time that exists twice (the clocks go back: 02:30 in Paris on the
//   last Sunday of October): the first of the two, so it runs once.
// Monthly keeps the day of the month; a day the next month lacks runs
// that many days into the month after (31 January gives 3 March, or
// 2 March in a leap year), as the event was always stored.
//
// No state; safe from any thread that does not change TZ meanwhile.
#pragma once

#include <cstdint>
#include <optional>

// Codes of ScheduledEvent::repeatType.
enum RepeatType : int { RepeatOnce = 0, RepeatDaily, RepeatWeekly, RepeatWeekdays, RepeatWeekends, RepeatMonthly };

struct LocalDateTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;   // 0..23
    int minute = 0;
    bool operator==(const LocalDateTime&) const = default;
};

// The Unix time of a local date and time (seconds 0).  Empty for a date
// that does not exist (30 February, month 13, hour 24), a time the clocks
// skip that day, and years outside 1970..9999.  Of a time that exists
// twice, the earlier.
std::optional<int64_t> instantOfLocal(const LocalDateTime& local);

// The local date and time of a Unix time (seconds dropped); empty when it
// lies outside the years 1970..9999.
std::optional<LocalDateTime> localOfInstant(int64_t unixSeconds);

// True when a stored event time can be shown and run: inside the years
// 1970..9999 (a row written by another program may hold anything).
bool plausibleEventTime(int64_t unixSeconds);

// The occurrence after `previous` by one period of `repeat` (see above);
// empty for Once, for codes that do not repeat, and for an implausible
// `previous`.
std::optional<int64_t> nextOccurrence(int64_t previous, int repeat);

// The first occurrence after `previous` that is later than `now`: an event
// whose runs were missed while the player was closed moves on to its next
// run to come, rather than one already past.  Empty as nextOccurrence.
std::optional<int64_t> nextOccurrenceAfter(int64_t previous, int repeat, int64_t now);
