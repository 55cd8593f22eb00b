// Where am I on the real engine: the brief and the detailed line of a
// chaptered file played faster, a station's line, and the double press.
#include "playback/where_am_i.h"

#include "playback/chapters.h"
#include "playback/dsp_chain.h"
#include "playback/effects.h"
#include "playback/media_session.h"
#include "playback/playlist_durations.h"
#include "playback/seeking.h"
#include "playback/sleep_timer.h"
#include "playback_env.h"
#include "support/icy_server.h"

#include <gtest/gtest.h>

namespace {

using namespace playback;
using playbacktest::PlaybackTest;

// Shared by the engine tests below; the only thing it adds to the base fixture is ending the sleep
// timer.
class WhereAmI : public PlaybackTest {
protected:
    void TearDown() override {
        // The timer is reached through a global accessor, so one started by a test would run on
        // into the next. Cancelling here also covers a test that an ASSERT ended early.
        sleepTimer().cancel();
        PlaybackTest::TearDown();
    }
};

TEST_F(WhereAmI, ChapteredFileAtFasterTempo) {
    const std::string& talk = playbacktest::chapteredTalk();
    setPlaylist({talk, playbacktest::tone("after-talk.wav", 2)}, 0);
    ASSERT_TRUE(playbacktest::openAndWait(talk));
    ASSERT_EQ(chapters().size(), 3u);
    setEffectParameter(2, 50);  // tempo +50 %
    // Paused before the seek, so the position stays at exactly 1:30 and the whole line can be
    // compared as text.
    currentSession().holdPaused();
    seekTo(90);

    EXPECT_EQ(whereAmIBrief(), "Paused, Morning Talk, 1:30 of 3:06, 1:04 left at 1.5x");
    // The talk has 96.5 s left, which at 1.5x is 64 s: "1:04" for the item and "1 minute" for the
    // playlist. It is "at least" because the second entry's length has not been probed.
    EXPECT_EQ(whereAmIDetailed(0, 0),
              "Paused, Morning Talk, 1:30 of 3:06, 1:04 left at 1.5x, Item 1 of 2, Chapter 2 of 3, Middle, "
              "0:20 left in it, " + effectParameterText(2) + ", at least 1 minute left in the playlist");

    // What else is on joins the detailed line: effects, the sleep timer,
    // and, while it plays, the clock time the item ends at.
    setDspEffectEnabled(1, true);
    // Started at clock value 100, the same value passed to whereAmIDetailed below, so no time has
    // passed and the full 15 minutes remain.
    sleepTimer().startMinutes(15, 100);
    const std::string detailed = whereAmIDetailed(100, 0);
    EXPECT_NE(detailed.find(", Effects on: echo, Sleep timer: 15 minutes left"), std::string::npos) << detailed;
    EXPECT_EQ(detailed.find("Ends at"), std::string::npos) << "a paused item has no end time";
    setDspEffectEnabled(1, false);
}

TEST_F(WhereAmI, DetailedLineSaysTheTimeLeftInThePlaylistAtTheCurrentSpeed) {
    const std::string& talk = playbacktest::chapteredTalk();
    const std::string minute = playbacktest::tone("where-minute.wav", 60);
    const std::string two = dir_ + "/where-two.flac";
    ASSERT_TRUE(testsupport::makeTone(two, 120));
    // A live stream has no length to add, so its presence can only turn the total into a lower
    // bound.
    const std::string stream = "http://127.0.0.1:9/live";
    setPlaylist({talk, minute, two}, 0);
    ASSERT_TRUE(playbacktest::openAndWait(talk));
    setEffectParameter(2, 50);  // tempo +50 %
    currentSession().holdPaused();
    seekTo(90);

    struct Case {
        const char* what;
        std::vector<std::string> list;
        bool probe;
        const char* said;  // nullptr: nothing about the playlist
    };
    // 96.5 s left of the talk, then 60 and 120 s: 184 s at 1.5x.
    const Case cases[] = {
        {"all known", {talk, minute, two}, true, "3 minutes left in the playlist"},
        {"not probed yet", {talk, minute, two}, false, "at least 1 minute left in the playlist"},
        {"a stream after them", {talk, minute, two, stream}, true, "at least 3 minutes left in the playlist"},
        {"the last entry", {talk}, true, nullptr},
    };
    // The talk stays open and paused at 90 s throughout; only the list and what is known of its
    // lengths change between cases.
    for (const Case& c : cases) {
        stopPlaylistDurations();
        // Without this, the lengths probed for the first case would still count in the second,
        // which expects only the talk's own 64 s.
        setPlaylist({}, -1);  // forgets what was known
        setPlaylist(c.list, 0);
        if (c.probe) {
            ASSERT_TRUE(waitUntil([] {
                // Called again on every poll, since the probing is moved along from this thread;
                // the wait ends once nothing is left to probe.
                followPlaylistDurations();
                return !probingPlaylistDurations();
            }));
        }
        const std::string detailed = whereAmIDetailed(0, 0);
        // The leading ", " keeps an exact total apart from a lower bound: ", 3 minutes left" does
        // not match inside ", at least 3 minutes left".
        if (c.said)
            EXPECT_NE(detailed.find(std::string(", ") + c.said), std::string::npos) << c.what << ": " << detailed;
        else
            EXPECT_EQ(detailed.find("playlist"), std::string::npos) << c.what << ": " << detailed;
    }
    stopPlaylistDurations();
}

TEST_F(WhereAmI, StationSaysStationSongAndLive) {
    const std::string mp3 = playbacktest::toneDir() + "/where-station.mp3";
    ASSERT_TRUE(testsupport::makeTone(mp3, 4, 440, 0.5, 44100, 2, {"-b:a", "128k"}));
    const std::string body = testsupport::readFile(mp3);
    testsupport::IcyServer server([&](const std::string&) {
        testsupport::HttpReply r;
        r.headers = {"Content-Type: audio/mpeg", "icy-name:Night Radio"};
        r.body = body;
        // Repeats the four seconds of audio, so the station does not end while the test waits.
        r.loop = true;
        r.metaInt = 1000;
        r.titles = {{0, "StreamTitle='Some Artist - Some Song';"}};
        return r;
    });
    setPlaylist({server.url()}, 0);
    ASSERT_TRUE(playbacktest::openAndWait(server.url()));
    // The title arrives inside the stream and playback starts on its own schedule, so both are
    // awaited before the line is compared.
    ASSERT_TRUE(waitUntil([] { return !currentSession().streamTitle().empty(); }));
    ASSERT_TRUE(waitUntil([] { return currentSession().playState() == PlayState::Playing; }));
    EXPECT_EQ(whereAmIBrief(), "Playing, Night Radio, Some Artist - Some Song, live");
    // Ends playback while the server, a local of this test, still exists.
    playback::stop();
}

TEST(WhereAmIPresses, ASecondPressWithinHalfASecondAsksForDetails) {
    DoublePress presses;
    struct Press {
        double at;
        bool second;
    };
    // 10.5 is only 0.2 s after 10.3 yet counts as a first press, because a completed pair is used
    // up. 11.2 comes 0.7 s after 10.5, too late to pair, but 11.6 follows it by 0.4 s and does.
    const Press run[] = {{10, false}, {10.3, true},  // a quick second press
                         {10.5, false},              // a third starts over
                         {11.2, false}, {11.6, true}, {12.5, false}, {13.2, false}};
    for (const Press& p : run) EXPECT_EQ(presses.second(p.at), p.second) << p.at;
}

}  // namespace
