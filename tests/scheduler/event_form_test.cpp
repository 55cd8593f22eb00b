// The Add/Edit Scheduled Event fields: the typed date and time, the checks
// of OK in their order, and what is stored, in a real database.
#include "scheduler/event_form.h"

#include "scheduler/scheduler.h"
#include "support/fixtures.h"
#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::InZone;

// A form that passes the checks as it stands, so a test can spoil one field and know what caused
// the refusal. The source type keeps its default, a file.
EventForm goodForm() {
    EventForm f;
    f.name = "Morning news";
    f.filePath = "/music/news.mp3";
    f.dateText = "2027-03-01";
    f.timeText = "07:00";
    return f;
}

// Surrounding blanks and single-digit parts are accepted, while missing or extra parts, other
// separators and days that the calendar lacks are refused. 2028 is a leap year and 2027 is not, so
// February 29 passes only in 2028.
TEST(EventForm, DatesAndTimesAsTyped) {
    InZone zone("Europe/Paris");
    struct Case {
        const char* text;
        bool ok;
    } dates[] = {{"2027-03-01", true}, {" 2027-3-1 ", true}, {"2028-02-29", true}, {"2027-02-29", false},
                 {"2027-04-31", false}, {"2027-13-01", false}, {"2027-03", false}, {"2027-03-01-1", false},
                 {"27-03-01x", false}, {"", false}, {"1969-12-31", false}, {"2027/03/01", false}};
    for (const Case& c : dates) EXPECT_EQ(parseEventDate(c.text).has_value(), c.ok) << c.text;
    struct TimeCase {
        const char* text;
        int hour, minute;  // -1: refused
    } times[] = {{"07:30", 7, 30}, {"7:05", 7, 5}, {"23:59", 23, 59}, {"0:00", 0, 0}, {"24:00", -1, 0},
                 {"7:60", -1, 0}, {"730", -1, 0}, {"7:3:0", -1, 0}, {"-1:00", -1, 0}, {"", -1, 0}};
    for (const TimeCase& c : times) {
        std::optional<LocalDateTime> t = parseEventTime(c.text);
        ASSERT_EQ(t.has_value(), c.hour >= 0) << c.text;
        if (t) {
            // Joins hour and minute into one number, 7:05 becoming 705, so one comparison covers
            // both.
            EXPECT_EQ(t->hour * 100 + t->minute, c.hour * 100 + c.minute) << c.text;
        }
    }
}

TEST(EventForm, ChecksInOrderPointAtTheField) {
    InZone zone("Europe/Paris");
    struct Case {
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(EventForm&);
        FormField field;
        const char* message;
    } cases[] = {
        {[](EventForm& f) { f.name = "  "; f.filePath.clear(); }, FormField::Name, "Please enter a name."},
        {[](EventForm& f) { f.sourceType = SourceRadio; }, FormField::Radio, "Please select a radio station."},
        {[](EventForm& f) { f.filePath.clear(); f.dateText = "x"; }, FormField::File, "Please select a file."},
        {[](EventForm& f) { f.dateText = "2027-02-29"; }, FormField::Date,
         "Please enter a date that exists, as year-month-day (2027-03-28)."},
        {[](EventForm& f) { f.timeText = "25:00"; }, FormField::Time,
         "Please enter the time as hours:minutes, 0:00 to 23:59."},
        // 02:30 on the day Paris moves its clocks to 03:00.
        {[](EventForm& f) { f.dateText = "2027-03-28"; f.timeText = "02:30"; }, FormField::Time,
         "This time does not exist on that day: the clocks go forward."},
    };
    for (const Case& c : cases) {
        // Each row starts from a fresh good form. Two rows spoil two fields at once to fix the
        // order: a blank name is reported before a missing file, and a missing file before a bad
        // date.
        EventForm f = goodForm();
        c.change(f);
        FormCheck check = checkEventForm(f);
        EXPECT_EQ(check.field, c.field) << c.message;
        EXPECT_STREQ(check.message, c.message);
    }
    int64_t when = 0;
    // The result converts to true when the form passes, and the optional second argument then
    // receives the event's time.
    EXPECT_TRUE(checkEventForm(goodForm(), &when));
    EXPECT_EQ(when, testsupport::localTime(2027, 3, 1, 7, 0));
}

TEST(EventForm, NewEventStartsAnHourOnWithTheCurrentFile) {
    InZone zone("America/New_York");
    // 23:10:42 on the last day of 2027 plus one hour crosses day, month and year. The seconds are
    // lost because the time text holds only hours and minutes.
    EventForm f = newEventForm(testsupport::localTime(2027, 12, 31, 23, 10) + 42, "/music/a.flac");
    EXPECT_EQ(f.dateText, "2028-01-01");
    EXPECT_EQ(f.timeText, "00:10");
    EXPECT_EQ(f.filePath, "/music/a.flac");
    EXPECT_TRUE(f.enabled);
    EXPECT_EQ(f.duration, 0);
}

class EventFormStore : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running on a database that did not
        // open.
        ASSERT_TRUE(db_.open(testsupport::tempDir("event-form") + "/Voxtrellian.db"));
    }
    AppDatabase db_;
    // A member, so the zone is in force during SetUp and the whole test body.
    InZone zone_{"Europe/Paris"};
};

TEST_F(EventFormStore, AddThenEditKeepsLastRunAndTakesTheFavoritesUrl) {
    EventForm f = goodForm();
    f.action = ActionRecord;
    f.repeatType = RepeatWeekdays;
    f.duration = -5;  // stored as no limit
    f.stopAction = StopRecording;
    // Id 0 adds a new event; the id of a stored event changes that one in place.
    ASSERT_TRUE(saveEventForm(db_, f, 0));
    std::vector<ScheduledEvent> events = db_.getScheduledEvents();
    ASSERT_EQ(events.size(), 1u);
    ScheduledEvent e = events[0];
    EXPECT_EQ(e.name, "Morning news");
    EXPECT_EQ(e.action, ActionRecord);
    EXPECT_EQ(e.sourceType, SourceFile);
    EXPECT_EQ(e.sourcePath, "/music/news.mp3");
    EXPECT_EQ(e.scheduledTime, testsupport::localTime(2027, 3, 1, 7, 0));
    EXPECT_EQ(e.repeatType, RepeatWeekdays);
    EXPECT_EQ(e.duration, 0);
    EXPECT_EQ(e.stopAction, StopRecording);
    EXPECT_TRUE(e.enabled);

    // What the dialog shows for it, and an edit to a station.
    EventForm shown = eventFormOf(e);
    EXPECT_EQ(shown.dateText, "2027-03-01");
    EXPECT_EQ(shown.timeText, "07:00");
    EXPECT_EQ(shown.filePath, "/music/news.mp3");
    // Written straight to the store, because the later edit has to leave the last run untouched.
    ASSERT_TRUE(db_.setScheduledEventLastRun(e.id, 1234));
    const int station = db_.addRadioFavorite("Loop FM", "http://127.0.0.1:1/loop");
    // The file path stays in the form. The source type decides which of the two is stored, and for
    // a station the URL is looked up from the favorite's id.
    shown.sourceType = SourceRadio;
    shown.radioId = station;
    shown.timeText = "7:30";
    shown.duration = 30;
    ASSERT_TRUE(saveEventForm(db_, shown, e.id));
    e = db_.getScheduledEvents().at(0);
    EXPECT_EQ(e.sourceType, SourceRadio);
    EXPECT_EQ(e.sourcePath, "http://127.0.0.1:1/loop");
    EXPECT_EQ(e.radioStationId, station);
    EXPECT_EQ(e.scheduledTime, testsupport::localTime(2027, 3, 1, 7, 30));
    EXPECT_EQ(e.duration, 30);
    EXPECT_EQ(e.lastRun, 1234);
    EXPECT_EQ(eventFormOf(e).radioId, station);

    // A favorite removed meanwhile, a form that fails its checks, a closed
    // store: nothing is stored.
    shown.radioId = station + 100;
    EXPECT_FALSE(saveEventForm(db_, shown, e.id));
    // This form is saved with id 0, so if it were accepted the count below would be two.
    f.dateText = "2027-02-30";
    EXPECT_FALSE(saveEventForm(db_, f, 0));
    EXPECT_EQ(db_.getScheduledEvents().size(), 1u);
    // Comes last because no later check could read the events from a closed store.
    db_.close();
    EXPECT_FALSE(saveEventForm(db_, goodForm(), 0));
}

}  // namespace
