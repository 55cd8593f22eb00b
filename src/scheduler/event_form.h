// The Add/Edit Scheduled Event dialog's fields as plain values, what OK
// checks before it stores them, and the store calls.  The window only
// shows these fields and moves the focus where a check points.
//
// Date and time are typed as text ("2027-03-28", "7:30"), each field
// labelled and checked on OK: a screen reader reads and edits a text
// field as it is, which it cannot do with the toolkit's date pickers.
//
// GUI thread only (the store is).
#pragma once

#include "persistence/app_database.h"
#include "scheduler/schedule_time.h"

#include <cstdint>
#include <optional>
#include <string>

// Longest name the Name field takes, in characters.
constexpr int kMaxEventNameLength = 255;
// Longest duration the Duration field takes: a week, in minutes.
constexpr int kMaxEventDuration = 7 * 24 * 60;

struct EventForm {
    std::string name;
    int action = 0;      // ScheduledAction
    int sourceType = 0;  // ScheduledSource
    std::string filePath;
    int radioId = 0;  // the favorite chosen; 0 none
    std::string dateText, timeText;
    int repeatType = 0;
    int duration = 0;  // minutes; negative is taken as 0
    int stopAction = 0;
    bool enabled = true;
};

// Which field a failed check is about (the focus goes there).
enum class FormField { None, Name, Radio, File, Date, Time };

struct FormCheck {
    FormField field = FormField::None;
    const char* message = nullptr;  // English catalogue key; null when the form is good
    explicit operator bool() const { return message == nullptr; }
};

// "2027-03-28" (the form the fields show; also "2027-3-8") and "07:30"
// (also "7:30"); empty for anything else, including dates and times that
// do not exist at all.
std::optional<LocalDateTime> parseEventDate(const std::string& text);
std::optional<LocalDateTime> parseEventTime(const std::string& text);  // hour and minute only
std::string formatEventDate(const LocalDateTime& l);  // "2027-03-28"
std::string formatEventTime(const LocalDateTime& l);  // "07:30"

// A new event: date and time an hour from `now` (seconds dropped), the
// file the playlist is on (`currentEntry`, "" for none).
EventForm newEventForm(int64_t now, const std::string& currentEntry);
// The fields of a stored event.
EventForm eventFormOf(const ScheduledEvent& event);

// The checks of OK, in order: a name ("Please enter a name."), a station
// for Radio, a file for File, a date, a time, and the two together naming
// a moment that exists (a time the clocks skip that day is refused).
// `scheduledTime` is set to that moment when every check passes.
FormCheck checkEventForm(const EventForm& form, int64_t* scheduledTime = nullptr);

// Stores a checked form: adds a new event (`editId` 0) or updates event
// `editId`, leaving when it last ran as it was.  For Radio the path is the
// URL of favorite `radioId` as it is now.  False when the store refused,
// or the favorite is gone.
bool saveEventForm(AppDatabase& db, const EventForm& form, int editId);
