/*
 * Carries a scheduled event between the store and the text fields of its dialog. newEventForm and
 * eventFormOf fill a form, checkEventForm turns its texts back into one moment or names the first
 * field that fails, and saveEventForm repeats that check before it writes. Local date and time
 * become an instant through instantOfLocal, whose empty result is taken to mean that the moment
 * does not exist.
 */
#include "scheduler/event_form.h"

#include "scheduler/scheduler.h"
#include "shell/translate.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

namespace {

// Numbers separated by `sep`, each of 1 to `widths[i]` digits, blanks
// around the whole allowed.
std::optional<std::vector<int>> numbers(const std::string& text, char sep, std::initializer_list<int> widths) {
    size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
    if (b == std::string::npos) return std::nullopt;
    std::string_view s(text.data() + b, e - b + 1);
    std::vector<int> out;
    for (int width : widths) {
        // The last part takes all that is left, so in "2027-3-8" the ends are 4, 1 and 1. A
        // surplus "-1" makes the last part too long or stops from_chars early, and the text is
        // refused.
        size_t end = out.size() + 1 == widths.size() ? s.size() : s.find(sep);
        // The width also keeps the value far below an int's limit, and the test for 0 makes
        // reading s[0] below valid.
        if (end == std::string_view::npos || end == 0 || end > size_t(width)) return std::nullopt;
        if (s[0] < '0' || s[0] > '9') return std::nullopt;  // no sign
        int v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + end, v);
        if (ec != std::errc() || p != s.data() + end) return std::nullopt;
        out.push_back(v);
        s.remove_prefix(std::min(s.size(), end + 1));
    }
    return out;
}

}  // namespace

std::optional<LocalDateTime> parseEventDate(const std::string& text) {
    auto n = numbers(text, '-', {4, 2, 2});
    if (!n) return std::nullopt;
    // Only digit counts are checked so far, so 2027-02-30 gets this far and is left to
    // instantOfLocal to turn away.
    LocalDateTime l{(*n)[0], (*n)[1], (*n)[2], 12, 0};
    // A date that exists at noon exists (the clocks never skip noon).
    if (!instantOfLocal(l)) return std::nullopt;
    return l;
}

std::optional<LocalDateTime> parseEventTime(const std::string& text) {
    auto n = numbers(text, ':', {2, 2});
    if (!n || (*n)[0] > 23 || (*n)[1] > 59) return std::nullopt;
    LocalDateTime l;
    l.hour = (*n)[0];
    l.minute = (*n)[1];
    return l;
}

std::string formatEventDate(const LocalDateTime& l) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", l.year, l.month, l.day);
    return buf;
}

std::string formatEventTime(const LocalDateTime& l) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", l.hour, l.minute);
    return buf;
}

EventForm newEventForm(int64_t now, const std::string& currentEntry) {
    EventForm f;
    f.filePath = currentEntry;
    // The hour is added to the instant, not to the clock reading, so a clock change within it
    // cannot lead to a skipped time. Without a conversion both texts stay empty, which
    // checkEventForm refuses.
    if (std::optional<LocalDateTime> at = localOfInstant(now + 3600)) {
        f.dateText = formatEventDate(*at);
        f.timeText = formatEventTime(*at);
    }
    return f;
}

EventForm eventFormOf(const ScheduledEvent& e) {
    EventForm f;
    f.name = e.name;
    f.action = e.action;
    f.sourceType = e.sourceType;
    // Only the field of the source in use is filled; a station's stored path is left out because
    // saveEventForm takes it anew from the favorite.
    if (e.sourceType == SourceRadio)
        f.radioId = e.radioStationId;
    else
        f.filePath = e.sourcePath;
    if (std::optional<LocalDateTime> at = localOfInstant(e.scheduledTime)) {
        f.dateText = formatEventDate(*at);
        f.timeText = formatEventTime(*at);
    }
    f.repeatType = e.repeatType;
    f.duration = e.duration;
    f.stopAction = e.stopAction;
    f.enabled = e.enabled;
    return f;
}

FormCheck checkEventForm(const EventForm& form, int64_t* scheduledTime) {
    if (form.name.find_first_not_of(" \t") == std::string::npos) return {FormField::Name, N_("Please enter a name.")};
    if (form.sourceType == SourceRadio && form.radioId <= 0)
        return {FormField::Radio, N_("Please select a radio station.")};
    if (form.sourceType != SourceRadio && form.filePath.empty())
        return {FormField::File, N_("Please select a file.")};
    std::optional<LocalDateTime> date = parseEventDate(form.dateText);
    if (!date) return {FormField::Date, N_("Please enter a date that exists, as year-month-day (2027-03-28).")};
    std::optional<LocalDateTime> time = parseEventTime(form.timeText);
    if (!time) return {FormField::Time, N_("Please enter the time as hours:minutes, 0:00 to 23:59.")};
    LocalDateTime at = *date;
    at.hour = time->hour;
    at.minute = time->minute;
    // The date was tested at noon and the time only by its range, so 2:30 on a day when the clocks
    // jump from 2:00 to 3:00 is first caught here.
    std::optional<int64_t> t = instantOfLocal(at);
    if (!t) return {FormField::Time, N_("This time does not exist on that day: the clocks go forward.")};
    if (scheduledTime) *scheduledTime = *t;
    return {};
}

bool saveEventForm(AppDatabase& db, const EventForm& form, int editId) {
    int64_t when = 0;
    if (!checkEventForm(form, &when)) return false;
    std::string path = form.filePath;
    int radioId = 0;
    if (form.sourceType == SourceRadio) {
        // Looked up before anything is written, so a favorite deleted meanwhile leaves the store
        // as it was. For other sources `radioId` stays 0, whatever the form still holds.
        std::vector<RadioFavorite> favorites = db.getRadioFavorites();
        auto it = std::find_if(favorites.begin(), favorites.end(),
                               [&](const RadioFavorite& f) { return f.id == form.radioId; });
        if (it == favorites.end()) return false;
        path = it->url;
        radioId = it->id;
    }
    // A duration of -5 is stored as 0 and one of 20000 as 10080.
    const int duration = std::clamp(form.duration, 0, kMaxEventDuration);
    if (editId > 0)
        return db.updateScheduledEvent(editId, form.name, form.action, form.sourceType, path, radioId, when,
                                       form.repeatType, form.enabled, duration, form.stopAction);
    return db.addScheduledEvent(form.name, form.action, form.sourceType, path, radioId, when, form.repeatType,
                                form.enabled, duration, form.stopAction) > 0;
}
