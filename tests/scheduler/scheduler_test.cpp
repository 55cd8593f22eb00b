// Scheduled events run on the real player (the no-sound device) from a
// real database, with a clock the test moves: the first check a minute
// after start, events missed while the player was closed, junk rows, a
// recording for its duration, the end that stops only what the event
// started, and the failures the user hears.
#include "scheduler/scheduler.h"

#include "playback/playback_env.h"
#include "playback/recording.h"
#include "playback/volume.h"
#include "scheduler/schedule_time.h"
#include "scheduler/scheduled_events.h"
#include "support/icy_server.h"
#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using playbacktest::PlaybackTest;

// Announcements queued together are spoken as one, joined with ", ".
bool heard(const std::vector<std::string>& said, const std::string& text) {
    return std::any_of(said.begin(), said.end(), [&](const std::string& s) { return s.find(text) != std::string::npos; });
}

class SchedulerTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        setMuted(false);
        ASSERT_TRUE(db_.open(dir_ + "/Voxtrellian.db"));
        now_ = ts::localTime(2027, 3, 3, 9, 0);  // a Wednesday
        appSettings().recordingPath = dir_ + "/recordings";
        // The track names would be spoken with every start.
        appSettings().speakTrackChange = false;
    }
    void TearDown() override {
        sched_.stop();
        stopRecording();
        setMuted(false);
        db_.close();
        PlaybackTest::TearDown();
    }

    int add(const char* name, int action, const std::string& source, int64_t when, int repeat = RepeatOnce,
            int duration = 0, int stop = StopBoth, bool enabled = true) {
        int id = db_.addScheduledEvent(name, action, source.rfind("http", 0) == 0 ? SourceRadio : SourceFile, source,
                                       0, when, repeat, enabled, duration, stop);
        EXPECT_GT(id, 0);
        return id;
    }
    ScheduledEvent stored(int id) {
        for (const ScheduledEvent& e : db_.getScheduledEvents())
            if (e.id == id) return e;
        ADD_FAILURE() << "no event " << id;
        return {};
    }
    // The clock moves on by `seconds` and the window's timer fires.
    void after(int64_t seconds) {
        now_ += seconds;
        sched_.poll();
    }
    // Started, then the first check a minute later.
    void firstCheck() {
        sched_.start();
        after(60);
    }
    std::vector<std::string> recordings() {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(appSettings().recordingPath, ec)) out.push_back(e.path().string());
        return out;
    }

    ts::InZone zone_{"Europe/Paris"};
    AppDatabase db_;
    int64_t now_ = 0;
    Scheduler sched_{db_, [this] { return now_; }};
};

// An event whose time passed while the player was closed runs at the first
// check, a minute after start, and only once; then a repeating one moves
// on to its next run to come and a Once event is switched off.  The one
// started last is what plays.  Rows no player wrote are left alone.
TEST_F(SchedulerTest, MissedEventsRunOnceAtTheFirstCheck) {
    const std::string a = playbacktest::tone("sched-a.wav", 3), b = playbacktest::tone("sched-b.wav", 3);
    const int daily = add("Daily", ActionPlay, a, ts::localTime(2027, 3, 1, 7, 0), RepeatDaily);
    const int once = add("Once", ActionPlay, b, ts::localTime(2027, 2, 24, 20, 15));
    const int weekdays = add("Weekdays", ActionPlay, b, ts::localTime(2027, 2, 26, 8, 0), RepeatWeekdays);
    const int later = add("Later", ActionPlay, b, now_ + 30);
    const int off = add("Off", ActionPlay, b, ts::localTime(2027, 3, 2, 7, 0), RepeatOnce, 0, StopBoth, false);
    const int junk = add("Junk", ActionPlay, b, -5);
    const int far = add("Far", ActionPlay, b, INT64_MIN / 2);

    sched_.start();
    after(59);
    EXPECT_TRUE(spoken().empty());
    EXPECT_TRUE(playlist().empty());
    after(1);
    // Oldest first: the Once event of last week, Friday's, Monday's.
    EXPECT_EQ(spoken(), std::vector<std::string>{"Scheduled event: Once, Scheduled event: Weekdays, "
                                                  "Scheduled event: Daily, Scheduled event: Later"});
    EXPECT_EQ(playlist().entries(), std::vector<std::string>{b});
    EXPECT_TRUE(playing());

    EXPECT_EQ(stored(daily).scheduledTime, ts::localTime(2027, 3, 4, 7, 0));
    EXPECT_EQ(stored(weekdays).scheduledTime, ts::localTime(2027, 3, 4, 8, 0));
    EXPECT_EQ(stored(daily).lastRun, now_);
    EXPECT_FALSE(stored(once).enabled);
    EXPECT_EQ(stored(once).scheduledTime, ts::localTime(2027, 2, 24, 20, 15));
    EXPECT_EQ(scheduledEventLabel(stored(once)), "[Off] Once - Play @ 2027-02-24 20:15 (Once)");
    EXPECT_EQ(stored(off).lastRun, 0);
    EXPECT_EQ(stored(junk).lastRun, 0);
    EXPECT_EQ(stored(far).lastRun, 0);
    (void)later;

    // Listed without the junk; nothing runs twice.
    std::vector<ScheduledEvent> listed = sched_.listedEvents();
    EXPECT_EQ(listed.size(), 5u);
    EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [&](const ScheduledEvent& e) { return e.id == junk || e.id == far; }));
    for (int minute = 0; minute < 3; ++minute) after(60);
    EXPECT_TRUE(spoken().empty());
}

TEST_F(SchedulerTest, NoCheckBeforeStartOrAfterStopAndNoneWithoutTheStore) {
    const std::string a = playbacktest::tone("sched-a.wav", 3);
    add("Due", ActionPlay, a, now_ - 60);
    after(3600);
    EXPECT_TRUE(spoken().empty());
    sched_.start();
    sched_.stop();
    after(3600);
    EXPECT_TRUE(spoken().empty());
    db_.close();
    firstCheck();
    EXPECT_TRUE(spoken().empty());
    EXPECT_TRUE(sched_.listedEvents().empty());
}

// A Recording event plays muted and records for its duration; then
// playback and recording stop, the mute is lifted and the end is said.
TEST_F(SchedulerTest, RecordingEventRecordsForItsDurationUnheard) {
    // Ten times real time: a busy machine that holds the test up for a
    // moment adds only a little to the file.
    al::setNoSoundSpeed(10);
    const std::string source = playbacktest::tone("sched-long.wav", 75);
    add("Night show", ActionRecord, source, now_ + 60, RepeatDaily, 1, StopBoth);
    firstCheck();
    ASSERT_TRUE(isRecording());
    EXPECT_TRUE(isMuted());
    std::vector<std::string> said = spoken();
    EXPECT_TRUE(heard(said, "Recording started, ")) << testing::PrintToString(said);
    EXPECT_TRUE(heard(said, "Scheduled event: Night show"));
    EXPECT_EQ(sched_.endTime(), now_ + 60);

    // A minute of the tone goes by on the device, and on the clock.
    ASSERT_TRUE(waitUntil([] { return position() >= 60; }));
    after(59);
    EXPECT_TRUE(isRecording());
    after(1);
    EXPECT_FALSE(isRecording());
    EXPECT_FALSE(playing());
    EXPECT_FALSE(isMuted());
    said = spoken();
    EXPECT_TRUE(heard(said, "Scheduled event ended")) << testing::PrintToString(said);
    EXPECT_EQ(sched_.endTime(), 0);

    std::vector<std::string> files = recordings();
    ASSERT_EQ(files.size(), 1u);
    std::vector<float> pcm = ts::decodeWithFfmpeg(files[0]);
    EXPECT_NEAR(double(pcm.size()) / 2 / 44100, 60, 2.5);
    EXPECT_NEAR(ts::peakFrequency(pcm, 2, 44100), 440, 5);
}

testsupport::HttpReply station() {
    static const std::string body = [] {
        std::string mp3 = playbacktest::toneDir() + "/sched-live.mp3";
        EXPECT_TRUE(ts::makeTone(mp3, 4, 440, 0.5, 44100, 2, {"-b:a", "128k"}));
        return ts::readFile(mp3);
    }();
    testsupport::HttpReply r;
    r.headers = {"Content-Type: audio/mpeg", "icy-name: Loop FM"};
    r.body = body;
    r.loop = true;
    return r;
}

// Play and record a station; the user opens a file before the end: the
// end stops the recording the event started, and the file plays on.
TEST_F(SchedulerTest, EndStopsOnlyWhatTheEventStarted) {
    ts::IcyServer server([](const std::string&) { return station(); });
    add("Loop", ActionPlayAndRecord, server.url(), now_ + 60, RepeatOnce, 5, StopBoth);
    firstCheck();
    EXPECT_TRUE(heard(spoken(), "Scheduled event: Loop"));
    ASSERT_TRUE(waitUntil([] { return isRecording(); }));  // once the station answered
    EXPECT_FALSE(isMuted());
    EXPECT_EQ(playlist().entries(), std::vector<std::string>{server.url()});

    const std::string mine = playbacktest::tone("sched-mine.wav", 30);
    replacePlaylist({mine});
    playIndex(0, true);
    ASSERT_TRUE(waitUntil([] { return playing(); }));
    spoken();
    after(5 * 60);
    EXPECT_FALSE(isRecording());
    EXPECT_TRUE(playing());
    EXPECT_EQ(playlist().currentEntry(), mine);
    EXPECT_TRUE(heard(spoken(), "Scheduled event ended"));
}

// A recording the user had running is theirs: the event keeps it, and
// its end leaves it running.  With stop action "Recording only" nothing
// ended, so nothing is said.
TEST_F(SchedulerTest, TheUsersOwnRecordingRunsOn) {
    const std::string a = playbacktest::tone("sched-a.wav", 3), mine = playbacktest::tone("sched-mine.wav", 30);
    replacePlaylist({mine});
    playIndex(0, true);
    ASSERT_TRUE(waitUntil([] { return playing(); }));
    toggleRecording();
    ASSERT_TRUE(isRecording());
    add("Rec", ActionRecord, a, now_ + 60, RepeatOnce, 2, StopRecording);
    firstCheck();
    EXPECT_TRUE(isRecording());
    EXPECT_EQ(recordings().size(), 1u);
    spoken();
    after(120);
    EXPECT_TRUE(isRecording());
    EXPECT_FALSE(isMuted());
    EXPECT_TRUE(spoken().empty());
}

// A station that does not answer and a recording folder that cannot be
// made are both heard; the event still counts as run.
TEST_F(SchedulerTest, FailuresAreHeard) {
    const std::string down = "http://127.0.0.1:" + std::to_string(ts::IcyServer::closedPort()) + "/stream";
    const int id = add("Down", ActionRecord, down, now_ + 60, RepeatDaily, 30);
    firstCheck();
    std::vector<std::string> said;
    ASSERT_TRUE(waitUntil([&] {
        for (const std::string& s : spoken()) said.push_back(s);
        return heard(said, "Scheduled event failed: Down");
    })) << testing::PrintToString(said);
    EXPECT_TRUE(heard(said, "Cannot play URL:")) << testing::PrintToString(said);
    EXPECT_FALSE(isMuted());
    EXPECT_EQ(sched_.endTime(), 0);
    EXPECT_EQ(stored(id).scheduledTime, ts::localTime(2027, 3, 4, 9, 1));

    // A plain file where the folder should be.
    ts::writeFile(dir_ + "/blocked", "x");
    appSettings().recordingPath = dir_ + "/blocked/recordings";
    add("Blocked", ActionPlayAndRecord, playbacktest::tone("sched-a.wav", 3), now_ + 60);
    after(60);
    said = spoken();
    EXPECT_TRUE(heard(said, "Cannot write to ")) << testing::PrintToString(said);
    EXPECT_TRUE(heard(said, "Scheduled event: Blocked"));
    EXPECT_FALSE(isRecording());
}

}  // namespace
