// Next occurrences in local time: the repeats, month ends, leap years and
// the two daylight-saving changes of a year, in the zones of Paris and New
// York; and how far an event moves on after runs it missed.
#include "scheduler/schedule_time.h"

#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

using testsupport::InZone;

LocalDateTime at(int y, int mo, int d, int h, int mi) { return {y, mo, d, h, mi}; }

int64_t instant(const LocalDateTime& l) {
    std::optional<int64_t> t = instantOfLocal(l);
    EXPECT_TRUE(t) << l.year << "-" << l.month << "-" << l.day << " " << l.hour << ":" << l.minute;
    return t.value_or(0);
}

std::string show(std::optional<int64_t> t) {
    if (!t) return "none";
    std::optional<LocalDateTime> l = localOfInstant(*t);
    if (!l) return "bad";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", l->year, l->month, l->day, l->hour, l->minute);
    return buf;
}

struct NextCase {
    const char* zone;
    LocalDateTime from;
    int repeat;
    const char* next;  // local time, "none" when there is no next run
};

TEST(NextOccurrence, KeepsTheLocalTimeThroughRepeatsMonthEndsAndClockChanges) {
    const NextCase cases[] = {
        // Plain repeats (1 March 2024 is a Friday).
        {"Europe/Paris", at(2024, 3, 1, 7, 0), RepeatDaily, "2024-03-02 07:00"},
        {"Europe/Paris", at(2024, 3, 1, 7, 0), RepeatWeekly, "2024-03-08 07:00"},
        {"Europe/Paris", at(2024, 3, 1, 7, 0), RepeatWeekdays, "2024-03-04 07:00"},  // Friday to Monday
        {"Europe/Paris", at(2024, 3, 4, 7, 0), RepeatWeekdays, "2024-03-05 07:00"},
        {"Europe/Paris", at(2024, 3, 1, 7, 0), RepeatWeekends, "2024-03-02 07:00"},
        {"Europe/Paris", at(2024, 3, 3, 7, 0), RepeatWeekends, "2024-03-09 07:00"},  // Sunday to Saturday
        {"Europe/Paris", at(2024, 3, 2, 23, 59), RepeatWeekdays, "2024-03-04 23:59"},
        {"Europe/Paris", at(2024, 12, 31, 22, 0), RepeatDaily, "2025-01-01 22:00"},
        {"Europe/Paris", at(2024, 3, 1, 7, 0), RepeatOnce, "none"},
        {"Europe/Paris", at(2024, 3, 1, 7, 0), 9, "none"},
        // Monthly keeps the day; one the month lacks runs on into the next.
        {"Europe/Paris", at(2024, 1, 15, 7, 0), RepeatMonthly, "2024-02-15 07:00"},
        {"Europe/Paris", at(2024, 12, 15, 7, 0), RepeatMonthly, "2025-01-15 07:00"},
        {"Europe/Paris", at(2023, 1, 31, 7, 0), RepeatMonthly, "2023-03-03 07:00"},
        {"Europe/Paris", at(2024, 1, 31, 7, 0), RepeatMonthly, "2024-03-02 07:00"},  // leap year
        {"Europe/Paris", at(2024, 3, 31, 7, 0), RepeatMonthly, "2024-05-01 07:00"},
        {"Europe/Paris", at(2024, 1, 29, 7, 0), RepeatMonthly, "2024-02-29 07:00"},
        {"Europe/Paris", at(2023, 1, 29, 7, 0), RepeatMonthly, "2023-03-01 07:00"},
        {"Europe/Paris", at(2024, 2, 29, 7, 0), RepeatDaily, "2024-03-01 07:00"},
        {"Europe/Paris", at(2024, 2, 28, 7, 0), RepeatDaily, "2024-02-29 07:00"},
        {"Europe/Paris", at(2023, 2, 28, 7, 0), RepeatDaily, "2023-03-01 07:00"},
        // Across the changes (Paris: 31 March and 27 October 2024; New
        // York: 10 March and 3 November 2024) the time of day stays.
        {"Europe/Paris", at(2024, 3, 30, 7, 0), RepeatDaily, "2024-03-31 07:00"},
        {"Europe/Paris", at(2024, 10, 26, 7, 0), RepeatDaily, "2024-10-27 07:00"},
        {"Europe/Paris", at(2024, 3, 25, 7, 0), RepeatWeekly, "2024-04-01 07:00"},
        {"Europe/Paris", at(2024, 2, 29, 7, 0), RepeatMonthly, "2024-03-29 07:00"},
        {"America/New_York", at(2024, 3, 9, 7, 0), RepeatDaily, "2024-03-10 07:00"},
        {"America/New_York", at(2024, 11, 2, 7, 0), RepeatWeekends, "2024-11-03 07:00"},
        // A time the clocks skip that day: the run moves to the next day
        // (week, month) where it exists.
        {"Europe/Paris", at(2024, 3, 30, 2, 30), RepeatDaily, "2024-04-01 02:30"},
        {"Europe/Paris", at(2024, 3, 24, 2, 30), RepeatWeekly, "2024-04-07 02:30"},
        {"Europe/Paris", at(2024, 3, 29, 2, 30), RepeatWeekends, "2024-03-30 02:30"},
        {"Europe/Paris", at(2024, 3, 30, 2, 30), RepeatWeekends, "2024-04-06 02:30"},
        {"America/New_York", at(2024, 2, 10, 2, 30), RepeatMonthly, "2024-04-10 02:30"},
        // A time that comes twice: once, at the first.
        {"Europe/Paris", at(2024, 10, 26, 2, 30), RepeatDaily, "2024-10-27 02:30"},
        {"America/New_York", at(2024, 11, 2, 1, 30), RepeatDaily, "2024-11-03 01:30"},
    };
    for (const NextCase& c : cases) {
        InZone zone(c.zone);
        EXPECT_EQ(show(nextOccurrence(instant(c.from), c.repeat)), c.next)
            << c.zone << " " << show(instantOfLocal(c.from)) << " repeat " << c.repeat;
    }
}

TEST(NextOccurrence, DaysOfAClockChangeAreShortOrLong) {
    InZone zone("Europe/Paris");
    const int64_t before = instant(at(2024, 3, 30, 7, 0));
    EXPECT_EQ(*nextOccurrence(before, RepeatDaily) - before, 23 * 3600);
    const int64_t autumn = instant(at(2024, 10, 26, 7, 0));
    EXPECT_EQ(*nextOccurrence(autumn, RepeatDaily) - autumn, 25 * 3600);
    // The first of the two 02:30s is the summer one; the second is an
    // hour later and also local 02:30.
    const int64_t first = instant(at(2024, 10, 27, 2, 30));
    EXPECT_EQ(show(first + 3600), "2024-10-27 02:30");
    std::tm utc{};
    const std::time_t t = std::time_t(first);
    gmtime_r(&t, &utc);
    EXPECT_EQ(utc.tm_hour, 0);  // 02:30 CEST
    // Running at the first, the event's next run is the day after, not the
    // second 02:30 an hour later.
    EXPECT_EQ(show(nextOccurrence(first, RepeatDaily)), "2024-10-28 02:30");
}

TEST(LocalTimes, DatesAndTimesThatDoNotExist) {
    InZone zone("America/New_York");
    for (const LocalDateTime& bad : {at(2023, 2, 29, 7, 0), at(2024, 2, 30, 7, 0), at(2024, 4, 31, 7, 0),
                                     at(2024, 13, 1, 7, 0), at(2024, 0, 1, 7, 0), at(2024, 1, 0, 7, 0),
                                     at(2024, 1, 1, 24, 0), at(2024, 1, 1, 7, 60), at(2024, 3, 10, 2, 30),
                                     at(1969, 12, 31, 7, 0), at(10000, 1, 1, 0, 0)})
        EXPECT_FALSE(instantOfLocal(bad)) << bad.year << "-" << bad.month << "-" << bad.day << " " << bad.hour;
    EXPECT_TRUE(instantOfLocal(at(2024, 2, 29, 7, 0)));
    EXPECT_TRUE(instantOfLocal(at(2024, 3, 10, 3, 0)));

    for (int64_t junk : {int64_t(0), int64_t(-5), int64_t(253402300800LL + 86400), INT64_MAX, INT64_MIN})
        EXPECT_FALSE(plausibleEventTime(junk)) << junk;
    EXPECT_TRUE(plausibleEventTime(instant(at(2027, 1, 2, 22, 0))));
    EXPECT_FALSE(nextOccurrence(-5, RepeatDaily));
}

TEST(NextOccurrenceAfter, MissedRunsMoveOnToTheNextOneToCome) {
    InZone zone("Europe/Paris");
    struct Case {
        LocalDateTime from;
        int repeat;
        LocalDateTime now;
        const char* next;
    } cases[] = {
        // Closed for two days over a daily 07:00: the next run is tomorrow.
        {at(2024, 3, 4, 7, 0), RepeatDaily, at(2024, 3, 6, 9, 0), "2024-03-07 07:00"},
        // Just run at its time: one period on, as without the rule.
        {at(2024, 3, 4, 7, 0), RepeatDaily, at(2024, 3, 4, 7, 0), "2024-03-05 07:00"},
        // Years of a weekly Tuesday event: still a Tuesday, past the
        // clock changes, at its time.
        {at(2021, 6, 1, 7, 0), RepeatWeekly, at(2024, 11, 20, 12, 0), "2024-11-26 07:00"},
        {at(2021, 6, 4, 7, 0), RepeatWeekdays, at(2024, 11, 23, 12, 0), "2024-11-25 07:00"},
        {at(2021, 6, 4, 7, 0), RepeatWeekends, at(2024, 11, 25, 12, 0), "2024-11-30 07:00"},
        {at(2023, 1, 31, 7, 0), RepeatMonthly, at(2023, 6, 1, 12, 0), "2023-06-03 07:00"},
        {at(2024, 3, 4, 7, 0), RepeatOnce, at(2024, 3, 6, 9, 0), "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(show(nextOccurrenceAfter(instant(c.from), c.repeat, instant(c.now))), c.next)
            << show(instantOfLocal(c.from)) << " repeat " << c.repeat;
}

}  // namespace
