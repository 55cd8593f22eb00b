// Remembered positions with the real engine and a real database file: a
// long track is saved when the playlist moves on and picked up again when
// it is reopened; short tracks, values outside the track, the rule turned
// off and a closed database leave the start where it is.
#include "persistence/app_database.h"
#include "playback_env.h"

using namespace playbacktest;

namespace {

// Five minutes at a low rate: long enough for the five-minute rule, cheap
// to make and to decode.
const std::string& longTrack() {
    static const std::string path = [] {
        std::string p = toneDir() + "/five-minutes.ogg";
        EXPECT_TRUE(testsupport::makeTone(p, 300, 440, 0.5, 8000, 1)) << p;
        return p;
    }();
    return path;
}

class RememberedPositionTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        ASSERT_TRUE(appDatabase().open(dir_ + "/Voxtrellian.db"));
        appSettings().rememberPosMinutes = 5;
        shortTrack = tone("remember-short.ogg");
        setPlaylist({longTrack(), shortTrack});
    }
    void TearDown() override {
        PlaybackTest::TearDown();
        appDatabase().close();
    }

    // Plays entry `index`, paused at `at` seconds (when given).
    void playPausedAt(int index, double at = -1) {
        playIndex(index, true);
        ASSERT_NE(playback::engine().output(), 0u);
        al::channelPause(playback::engine().output());
        if (at >= 0) currentTempoProcessor()->setPosition(at);
    }
    static double length() { return currentTempoProcessor()->getLength(); }

    std::string shortTrack;
};

TEST_F(RememberedPositionTest, LongTrackIsSavedOnLeavingAndRestoredOnReturn) {
    playPausedAt(0, 100);
    EXPECT_GE(length(), 300 - 0.5);
    playIndex(1, true);  // leaving the long track saves it
    EXPECT_NEAR(appDatabase().getSavedPosition(longTrack()), 100, 0.1);

    playIndex(0, true);
    EXPECT_NEAR(position(), 100, 0.5);
    EXPECT_TRUE(playing());
}

TEST_F(RememberedPositionTest, ShortTrackIsNeitherSavedNorRestored) {
    appDatabase().savePosition(shortTrack, 2.0);  // as if saved under an earlier setting
    playPausedAt(1);
    EXPECT_LT(position(), 0.5);

    currentTempoProcessor()->setPosition(4.0);
    playIndex(0, true);
    EXPECT_DOUBLE_EQ(appDatabase().getSavedPosition(shortTrack), 2.0);  // untouched
}

TEST_F(RememberedPositionTest, SavedValueOutsideTheTrackIsIgnored) {
    playPausedAt(0);
    const double len = length();
    for (double saved : {len, len + 60, -5.0}) {
        SCOPED_TRACE(saved);
        playIndex(1, true);
        appDatabase().savePosition(longTrack(), saved);  // after leaving, which saved the real position
        playPausedAt(0);
        EXPECT_LT(position(), 0.5);
    }
}

TEST_F(RememberedPositionTest, NothingHappensWithTheRuleOffOrTheDatabaseClosed) {
    appDatabase().savePosition(longTrack(), 100);

    appSettings().rememberPosMinutes = 0;
    playPausedAt(0, 200);
    playIndex(1, true);
    EXPECT_DOUBLE_EQ(appDatabase().getSavedPosition(longTrack()), 100);  // not overwritten
    playPausedAt(0);
    EXPECT_LT(position(), 0.5);

    appSettings().rememberPosMinutes = 5;
    appDatabase().close();
    playIndex(1, true);
    playPausedAt(0);
    EXPECT_LT(position(), 0.5);
    currentTempoProcessor()->setPosition(50);
    playIndex(1, true);  // nowhere to save to: no harm done

    ASSERT_TRUE(appDatabase().open(dir_ + "/Voxtrellian.db"));
    EXPECT_DOUBLE_EQ(appDatabase().getSavedPosition(longTrack()), 100);
}

}  // namespace
