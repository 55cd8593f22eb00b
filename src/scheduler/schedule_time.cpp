#include "scheduler/schedule_time.h"

#include <chrono>
#include <ctime>

namespace {

namespace chr = std::chrono;

constexpr int kFirstYear = 1970, kLastYear = 9999;
// More steps than any repeat needs to find a day where its time exists
// (a skipped day, a month without the day).
constexpr int kMaxSteps = 64;

std::optional<int64_t> mktimeWith(const LocalDateTime& l, int isDst) {
    std::tm t{};
    t.tm_year = l.year - 1900;
    t.tm_mon = l.month - 1;
    t.tm_mday = l.day;
    t.tm_hour = l.hour;
    t.tm_min = l.minute;
    t.tm_isdst = isDst;
    std::time_t r = std::mktime(&t);
    if (r == std::time_t(-1)) return std::nullopt;
    // mktime moves a time given with the wrong daylight-saving flag, or
    // one that does not exist, to another local time: only a round trip
    // tells.
    if (localOfInstant(int64_t(r)) != l) return std::nullopt;
    return int64_t(r);
}

chr::sys_days daysOf(const LocalDateTime& l) {
    return chr::sys_days(chr::year(l.year) / chr::month(unsigned(l.month)) / chr::day(unsigned(l.day)));
}

LocalDateTime onDay(chr::sys_days d, const LocalDateTime& timeOf) {
    chr::year_month_day ymd(d);
    LocalDateTime l = timeOf;
    l.year = int(ymd.year());
    l.month = int(unsigned(ymd.month()));
    l.day = int(unsigned(ymd.day()));
    return l;
}

bool wanted(chr::sys_days d, int repeat) {
    const unsigned wd = chr::weekday(d).c_encoding();  // 0 Sunday .. 6 Saturday
    const bool weekend = wd == 0 || wd == 6;
    if (repeat == RepeatWeekdays) return !weekend;
    if (repeat == RepeatWeekends) return weekend;
    return true;
}

}  // namespace

std::optional<int64_t> instantOfLocal(const LocalDateTime& l) {
    if (l.year < kFirstYear || l.year > kLastYear || l.month < 1 || l.month > 12 || l.day < 1 || l.hour < 0 ||
        l.hour > 23 || l.minute < 0 || l.minute > 59)
        return std::nullopt;
    if (!(chr::year(l.year) / chr::month(unsigned(l.month)) / chr::day(unsigned(l.day))).ok()) return std::nullopt;
    std::optional<int64_t> summer = mktimeWith(l, 1), winter = mktimeWith(l, 0);
    if (summer && winter) return std::min(*summer, *winter);
    return summer ? summer : winter;
}

std::optional<LocalDateTime> localOfInstant(int64_t unixSeconds) {
    if (unixSeconds < -14 * 3600 || unixSeconds > 253402300799 + 14 * 3600) return std::nullopt;
    std::time_t t = std::time_t(unixSeconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) return std::nullopt;
    LocalDateTime l{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
    if (l.year < kFirstYear || l.year > kLastYear) return std::nullopt;
    return l;
}

bool plausibleEventTime(int64_t unixSeconds) { return unixSeconds > 0 && localOfInstant(unixSeconds).has_value(); }

std::optional<int64_t> nextOccurrence(int64_t previous, int repeat) {
    if (repeat < RepeatDaily || repeat > RepeatMonthly) return std::nullopt;
    std::optional<LocalDateTime> from = localOfInstant(previous);
    if (!from || previous <= 0) return std::nullopt;
    const chr::sys_days day = daysOf(*from);
    for (int step = 1; step <= kMaxSteps; ++step) {
        chr::sys_days next;
        if (repeat == RepeatMonthly) {
            // The same day `step` months on; a day the month lacks runs on
            // into the next month (sys_days counts from the 1st).
            chr::year_month ym = chr::year(from->year) / chr::month(unsigned(from->month)) + chr::months(step);
            next = chr::sys_days(ym / chr::day(1)) + chr::days(from->day - 1);
        } else {
            next = day + chr::days(repeat == RepeatWeekly ? 7 * step : step);
            if (!wanted(next, repeat)) continue;
        }
        if (std::optional<int64_t> t = instantOfLocal(onDay(next, *from)); t && *t > previous) return t;
    }
    return std::nullopt;
}

std::optional<int64_t> nextOccurrenceAfter(int64_t previous, int repeat, int64_t now) {
    std::optional<int64_t> next = nextOccurrence(previous, repeat);
    if (!next || *next > now) return next;
    // Years of runs missed would be thousands of steps: start from the
    // same weekday and time a few days before `now` (whole weeks, so a
    // Weekly event keeps its day).  All the runs skipped lie in the past.
    const int64_t weeks = (now - previous) / (7 * 86400) - 1;
    std::optional<LocalDateTime> from = localOfInstant(previous);
    if (repeat != RepeatMonthly && weeks > 0 && from) {
        if (std::optional<int64_t> base = instantOfLocal(onDay(daysOf(*from) + chr::days(7 * weeks), *from)))
            next = nextOccurrence(*base, repeat);
    }
    while (next && *next <= now) next = nextOccurrence(*next, repeat);
    return next;
}
