// The Scheduler list's line for each event, built from the store's plain
// records.
#include "scheduler/scheduled_events.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <string>

using testsupport::localTime;

namespace {

// Fields not set here keep the defaults of ScheduledEvent.
ScheduledEvent event(const char* name, int action, int64_t time, int repeat, bool enabled, int duration) {
    ScheduledEvent e;
    e.name = name;
    e.action = action;
    e.scheduledTime = time;
    e.repeatType = repeat;
    e.enabled = enabled;
    e.duration = duration;
    return e;
}

}  // namespace

TEST(ScheduledEventLabel, StateNameActionLocalTimeRepeatAndDuration) {
    // No zone is set: the time is made from local 07:00 and the label shows local time again, so
    // the expected text does not hang on the machine's zone.
    const int64_t seven = localTime(2024, 3, 1, 7, 0);
    // Offsets are in seconds, so seven - 60 reads 06:59. A duration of 0 or -5 leaves out the
    // bracketed minutes.
    struct Case {
        ScheduledEvent e;
        const char* label;
    } cases[] = {
        {event("News", 1, seven, 1, true, 30), "[On] News - Record @ 2024-03-01 07:00 (Daily) [30 min]"},
        {event("Late", 0, seven + 3600, 2, false, 0), "[Off] Late - Play @ 2024-03-01 08:00 (Weekly)"},
        {event("Later", 2, seven - 60, 5, true, 10), "[On] Later - Play+Record @ 2024-03-01 06:59 (Monthly) [10 min]"},
        {event("Wk", 0, seven, 3, true, -5), "[On] Wk - Play @ 2024-03-01 07:00 (Weekdays)"},
        {event("Sat", 0, seven, 4, true, 0), "[On] Sat - Play @ 2024-03-01 07:00 (Weekends)"},
        {event("One", 0, seven, 0, true, 0), "[On] One - Play @ 2024-03-01 07:00 (Once)"},
    };
    for (const Case& c : cases) EXPECT_EQ(scheduledEventLabel(c.e), c.label);
}

TEST(ScheduledEventLabel, UnknownActionAndRepeat) {
    // Neither enabled nor duration is set, so the expected "[On]" and the missing minutes also pin
    // down their defaults.
    ScheduledEvent e;
    e.name = "X";
    e.scheduledTime = localTime(2025, 12, 31, 23, 59);
    // -1 and 3 lie just outside the known actions 0 to 2.
    for (int bad : {-1, 3, 99}) {
        e.action = bad;
        e.repeatType = bad + 3;  // 2, 6, 102: only 2 is known
        // The pass with -1 pairs an unknown action with repeat 2, showing that one does not spoil
        // the other's name.
        std::string repeat = bad == -1 ? "Weekly" : "Unknown";
        EXPECT_EQ(scheduledEventLabel(e), "[On] X - Unknown @ 2025-12-31 23:59 (" + repeat + ")");
    }
}
