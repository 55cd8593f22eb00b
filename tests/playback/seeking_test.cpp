// Seek units, seeks and chapter moves on the real engine (no-sound device),
// and reading the time typed into Jump to Time.
#include "playback/seeking.h"

#include "playback/chapters.h"
#include "playback_env.h"
#include "support/icy_server.h"

#include <gtest/gtest.h>

namespace {

using namespace playbacktest;
using Said = std::vector<std::string>;

// Runs the seek functions against a paused tone on the real engine and checks where the position,
// the playlist entry and the speech end up. A test usually opens its tone with openPausedAt, picks
// a unit through the app settings, fills chapters() if it needs them, then makes the call and
// compares. Settings, chapters and playlist are global state, so a case sets what it depends on
// before the call. Speech is compared as a whole list, and reading it with spoken() also empties
// it.
class SeekTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        // The chapter list outlives a test; a leftover one would make the chapter unit usable
        // where the cycling tests expect it not to be.
        chapters().clear();
    }
    void TearDown() override {
        chapters().clear();
        PlaybackTest::TearDown();
    }
    // A 20-second tone as the playlist's entries, the first one open and
    // paused at `at` seconds, so positions hold still while the test looks.
    void openPausedAt(double at, int entries = 1) {
        // The entries are copies of one path, so a track change shows in playlist().current() and
        // not in the length or the sound.
        std::vector<std::string> list(size_t(entries), tone("seek.mp3", 20));
        setPlaylist(list, 0);
        ASSERT_TRUE(openAndWait(list[0]));
        pauseAt(at);
    }
    void pauseAt(double at) {
        // Pausing comes first, otherwise playback could move on between the seek and the check.
        al::channelPause(playback::engine().output());
        currentTempoProcessor()->setPosition(at);
        ASSERT_NEAR(position(), at, 0.05);
        // Drops what opening or earlier steps said, so the next spoken() holds just the speech of
        // the call under test.
        spoken();
    }
    static void enableOnly(std::initializer_list<int> units, bool chapterUnit = false) {
        appSettings().seekEnabled.fill(false);
        for (int u : units) appSettings().seekEnabled[size_t(u)] = true;
        appSettings().chapterSeek = chapterUnit;
    }
    static double length() { return currentTempoProcessor()->getLength(); }
};

TEST_F(SeekTest, TheUnitTableMatchesTheSettingsKeys) {
    // The table and the settings' flag array are indexed alike.
    ASSERT_EQ(kSeekUnitCount, AppSettings::kSeekAmountCount);
    const std::string keys[] = {"Seek1s", "Seek5s", "Seek10s", "Seek30s", "Seek1m", "Seek5m",
                                "Seek10m", "Seek30m", "Seek1h", "Seek1t", "Seek5t", "Seek10t"};
    for (int i = 0; i < kSeekUnitCount; ++i) {
        EXPECT_EQ(kSeekAmountKeys[i], keys[i]);
        // The last letter of the key decides: "Seek1t" is a track unit, "Seek1m" is not. That
        // makes 0 to 8 time units and 9 to 11 track units, the indices used throughout these
        // tests.
        EXPECT_EQ(kSeekUnits[i].isTrackUnit, keys[i].back() == 't') << i;
    }
}

TEST_F(SeekTest, TimeSeeksStopAtBothEndsOfTheTrack) {
    openPausedAt(2.0);
    seekStep(-1);  // 5 seconds back from 0:02
    EXPECT_NEAR(position(), 0.0, 0.05);

    // Two seconds before the end, a 5-second step would land 3 seconds past it and is held at the
    // length.
    pauseAt(length() - 2);
    seekStep(+1);
    EXPECT_NEAR(position(), length(), 0.05);

    pauseAt(8.0);
    appSettings().currentSeek = 3;  // 30 seconds
    seekStep(-1);
    EXPECT_NEAR(position(), 0.0, 0.05);
    // The last valid index is 11. A bad stored value must not read past the table, so the step
    // becomes 5 seconds: 8 + 5 = 13.
    appSettings().currentSeek = 42;  // out of the table: 5 seconds
    pauseAt(8.0);
    seekStep(+1);
    EXPECT_NEAR(position(), 13.0, 0.05);

    seekTo(12.5);
    EXPECT_NEAR(position(), 12.5, 0.05);
    seekTo(-3);
    EXPECT_NEAR(position(), 0.0, 0.05);
    seekTo(1e9);
    EXPECT_NEAR(position(), length(), 0.05);
}

TEST_F(SeekTest, TrackUnitsMoveThroughThePlaylistOrFallBackToTime) {
    // With a single entry, a track step turns into the lowest enabled time unit. Enabled {2, 0, 9}
    // from 10 seconds gives 11, since index 0 is one second; the order of the list does not matter
    // because it only sets flags.
    struct Case {
        const char* name;
        std::vector<int> enabled;
        int entries;
        int sign;
        double expectedPosition;  // in the open entry, when no track change
        int expectedCurrent;
    } cases[] = {
        {"one entry: the first enabled time unit", {1, 9}, 1, +1, 15.0, 0},
        {"one entry: the lowest enabled time unit wins", {2, 0, 9}, 1, +1, 11.0, 0},
        {"one entry, no time unit: nothing", {9}, 1, +1, 10.0, 0},
        {"two entries: next track", {9}, 2, +1, -1, 1},
        {"clamped to the first entry: nothing", {9}, 2, -1, 10.0, 0},
    };
    for (const Case& c : cases) {
        appSettings().seekEnabled.fill(false);
        for (int u : c.enabled) appSettings().seekEnabled[size_t(u)] = true;
        appSettings().currentSeek = 9;  // 1 track
        openPausedAt(10.0, c.entries);
        seekStep(c.sign);
        EXPECT_EQ(playlist().current(), c.expectedCurrent) << c.name;
        // A negative expected position means the track changed, and then only the current entry is
        // compared.
        if (c.expectedPosition >= 0) {
            EXPECT_NEAR(position(), c.expectedPosition, 0.05) << c.name;
        }
    }
}

TEST_F(SeekTest, SeekTracksClampsToThePlaylist) {
    openPausedAt(0, 3);
    seekTracks(10);
    EXPECT_EQ(playlist().current(), 2);
    seekTracks(-10);
    EXPECT_EQ(playlist().current(), 0);
}

TEST_F(SeekTest, CyclingNeverWrapsAndSaysTheUnit) {
    setPlaylist({"a.mp3", "b.mp3"}, 0);  // two entries make track units usable
    // A disabled starting unit is first replaced by the lowest enabled one and then stepped: from
    // 7 with {3, 5} it becomes 3, then 5. The first row enables the chapter unit too, but no
    // chapters are loaded, so 11 is still the last usable unit.
    struct Case {
        const char* name;
        std::vector<int> enabled;
        bool chapterUnit;
        int from, direction;
        int expectedUnit;
        const char* said;
    } cases[] = {
        {"forward past the last stays", {1, 9, 10, 11}, true, 11, +1, 11, "10 tracks"},
        {"back past the first stays", {1, 9}, false, 1, -1, 1, "5 seconds"},
        {"skips disabled units", {1, 4, 10}, false, 4, +1, 10, "5 tracks"},
        {"back over them too", {1, 4, 10}, false, 10, -1, 4, "1 minute"},
        {"a unit no longer enabled moves to the first, then steps", {3, 5}, false, 7, +1, 5, "5 minutes"},
        {"only one unit: said again", {6}, false, 6, +1, 6, "10 minutes"},
    };
    for (const Case& c : cases) {
        // A vector cannot be passed as an initializer_list, so this call clears the flags and the
        // loop below sets them.
        enableOnly({}, c.chapterUnit);
        for (int u : c.enabled) appSettings().seekEnabled[size_t(u)] = true;
        appSettings().currentSeek = c.from;
        cycleSeekUnit(c.direction);
        EXPECT_EQ(appSettings().currentSeek, c.expectedUnit) << c.name;
        EXPECT_EQ(spoken(), Said{c.said}) << c.name;
    }

    // Track units need two entries; the chapter unit needs chapters.
    setPlaylist({"a.mp3"}, 0);
    // Unit 9 is enabled but has one entry to move through, and the chapter unit has no chapters,
    // so cycling from 1 has nowhere to go.
    enableOnly({1, 9}, true);
    appSettings().currentSeek = 1;
    cycleSeekUnit(+1);
    EXPECT_EQ(appSettings().currentSeek, 1);
    EXPECT_EQ(spoken(), Said{"5 seconds"});
    chapters() = {{0, "Intro"}};
    cycleSeekUnit(+1);
    EXPECT_EQ(appSettings().currentSeek, kChapterSeekUnit);
    EXPECT_EQ(spoken(), Said{"1 chapter"});
    announceSeekUnit();
    EXPECT_EQ(spoken(), Said{"1 chapter"});
    chapters().clear();
}

TEST_F(SeekTest, WithEveryUnitOffCyclingSetsFiveSeconds) {
    for (int direction : {-1, +1}) {
        enableOnly({}, false);
        // Unit 7 is disabled as well, and the result is unit 1 in both directions even though its
        // own flag is off.
        appSettings().currentSeek = 7;
        cycleSeekUnit(direction);
        EXPECT_EQ(appSettings().currentSeek, 1);
        EXPECT_EQ(spoken(), Said{"5 seconds"});
    }
}

TEST_F(SeekTest, NextChapterSkipsOneThatIsAboutToStart) {
    openPausedAt(9.7);
    // At 9.7 the chapter at 10.0 is 0.3 seconds away and is passed over for 14.0. That one has no
    // title, so just its number is said.
    chapters() = {{0, "Intro"}, {10.0, "Middle"}, {14.0, ""}};
    EXPECT_TRUE(nextChapter());
    EXPECT_NEAR(position(), 14.0, 0.05);
    EXPECT_EQ(spoken(), Said{"Chapter 3"});
    EXPECT_FALSE(nextChapter()) << "no chapter after the last";
    EXPECT_NEAR(position(), 14.0, 0.05);
    EXPECT_EQ(spoken(), Said{});

    // The arrow keys with the chapter unit.
    appSettings().currentSeek = kChapterSeekUnit;
    pauseAt(1.0);
    seekStep(+1);
    EXPECT_NEAR(position(), 10.0, 0.05);
    EXPECT_EQ(spoken(), Said{"Chapter 2: Middle"});
}

TEST_F(SeekTest, PreviousChapterRestartsGoesBackOrSaysBeginning) {
    openPausedAt(0);
    // A chapter restarts once it is more than about 3 seconds in. At 3.5 the first chapter is 2.5
    // seconds old and has none before it, so the move goes to 0.0, not to its start at 1.0.
    struct Case {
        double at;
        double expected;
        Said said;
    } cases[] = {
        {12.0, 5.0, {"Chapter 2: Two"}},     // 2 s into chapter 3
        {15.0, 10.0, {"Chapter 3: Three"}},  // 5 s into chapter 3: restart it
        {3.5, 0.0, {"Beginning"}},           // within 3 s of the first
        {0.5, 0.0, {}},                      // before the first chapter
    };
    for (const Case& c : cases) {
        chapters() = {{1.0, "One"}, {5.0, "Two"}, {10.0, "Three"}};
        pauseAt(c.at);
        EXPECT_TRUE(previousChapter()) << c.at;
        EXPECT_NEAR(position(), c.expected, 0.05) << c.at;
        EXPECT_EQ(spoken(), c.said) << c.at;
    }
}

TEST_F(SeekTest, NothingToSeekIsIgnored) {
    // No stream at all.
    releaseTempoProcessor();
    playback::forgetStream();
    seekBy(5);
    seekTo(5);
    // Chapters are present here, so the false results come from the missing stream and not from an
    // empty list.
    chapters() = {{1, "One"}, {5, "Two"}};
    EXPECT_FALSE(nextChapter());
    EXPECT_FALSE(previousChapter());
    EXPECT_EQ(spoken(), Said{});

    // While the playlist is busy opening, and in video mode.
    openPausedAt(4.0);
    playback::setLoading(true);
    seekBy(5);
    playback::setLoading(false);
    playback::setVideoModeForTest(true);
    seekBy(5);
    seekTo(0);
    playback::setVideoModeForTest(false);
    // One check covers all three calls: a seekBy that got through would add 5 seconds, and the
    // seekTo would leave 0.
    EXPECT_NEAR(position(), 4.0, 0.05);
}

TEST_F(SeekTest, ALiveStreamIsNotSeekedAndHasNoChapters) {
    std::string mp3 = toneDir() + "/seek-live.mp3";
    ASSERT_TRUE(testsupport::makeTone(mp3, 4, 440, 0.5, 44100, 2, {"-b:a", "128k"}));
    std::string body = testsupport::readFile(mp3);
    testsupport::IcyServer server([&](const std::string&) {
        testsupport::HttpReply r;
        r.headers = {"Content-Type: audio/mpeg"};
        r.body = body;
        r.loop = true;
        return r;
    });
    // Opening the stream has to clear this list, or the chapter commands would act on another
    // file's chapters.
    chapters() = {{0, "From the file before"}};
    setPlaylist({server.url()}, 0);
    ASSERT_TRUE(openAndWait(server.url()));
    ASSERT_TRUE(playback::engine().live());
    EXPECT_TRUE(chapters().empty());

    // Paused, so any change in position would come from the seeks.
    al::channelPause(playback::engine().output());
    const double before = position();
    seekBy(30);
    EXPECT_NEAR(position(), before, 0.01);
    seekTo(60);
    EXPECT_NEAR(position(), before, 0.01);
    EXPECT_NE(playback::engine().output(), 0u);
}

TEST(JumpTime, ReadsClockTextsAndRejectsTheRest) {
    // Fields are weighted by 60 and may exceed 59, so "0:90" is 90. A fraction survives in a plain
    // number but is dropped after colons: "1:30:15.5" is 3600 + 1800 + 15 = 5415. Rejected text
    // gives -1, including numbers too large for a double, while trailing letters after a number
    // are ignored.
    struct Case {
        std::string text;
        double expected;
    } cases[] = {
        {"1:30", 90},      {"1:00:00", 3600}, {"75.5", 75.5},   {"abc", -1},   {"", -1},
        {" 2:05", 125},    {"0:90", 90},      {"1:30:15.5", 5415}, {"-5", -1}, {"12abc", 12},
        {":30", -1},       {"1e400", -1},     {"inf", -1},     {"nan", -1},
        {std::string(63, ' ') + "5", -1},  // only the first 63 characters are read
        {std::string(62, ' ') + "5", 5},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(parseJumpTime(c.text), c.expected) << '"' << c.text << '"';
}

}  // namespace
