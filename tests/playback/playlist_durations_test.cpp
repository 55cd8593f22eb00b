// The playlist's lengths: probed in the background from files the test
// makes, a few at a time and the entries after the current one first,
// streams and unreadable files left unknown, results for a list that
// changed meanwhile dropped, and a played entry's length known from the
// engine.
#include "playback/playlist_durations.h"

#include "playback/media_session.h"
#include "playback_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace playback;
using playbacktest::PlaybackTest;

class PlaylistDurations : public PlaybackTest {
protected:
    void TearDown() override {
        stopPlaylistDurations();
        PlaybackTest::TearDown();
    }
    // Waits for a probe's results to be posted, running nothing.
    bool resultPosted() {
        for (int i = 0; i < 6000; ++i) {
            if (host_.pendingCount() > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    int known(const std::vector<std::string>& locations) {
        int n = 0;
        for (const std::string& l : locations) n += playlist().duration(l) > 0;
        return n;
    }
};

TEST_F(PlaylistDurations, LocalFilesAreProbedAFewAtATimeAndStreamsNever) {
    struct Made {
        const char* name;
        double seconds;
        std::vector<std::string> extra;
        double tolerance;
    };
    const Made made[] = {
        {"long.wav", 61.5, {}, 0.05},
        {"cbr.mp3", 20, {"-b:a", "128k"}, 0.1},
        // No Xing header: the length is FFmpeg's estimate from the bit rate.
        {"headerless.mp3", 20, {"-b:a", "128k", "-write_xing", "0"}, 0.5},
        {"talk.ogg", 30, {}, 0.05},
        {"book.flac", 45, {}, 0.05},
        {"episode.m4a", 12, {}, 0.1},
    };
    std::vector<std::string> files;
    for (const Made& m : made) {
        files.push_back(dir_ + "/" + m.name);
        ASSERT_TRUE(testsupport::makeTone(files.back(), m.seconds, 440, 0.5, 44100, 2, m.extra)) << m.name;
    }
    const std::string stream = "http://127.0.0.1:9/live";
    const std::string broken = playbacktest::garbage("durations-broken.mp3");
    // The current entry is the stream: the files after it come first, then
    // round to those before it.
    std::vector<std::string> list = {files[0], broken, stream, files[1], files[2], files[3], files[4], files[5]};
    setPlaylist(list, 2);

    followPlaylistDurations();
    EXPECT_TRUE(probingPlaylistDurations());
    ASSERT_TRUE(host_.drain(1));
    EXPECT_EQ(known({files[1], files[2], files[3], files[4]}), kDurationProbeBatch) << "the next entries first";
    EXPECT_EQ(known({files[0], files[5]}), 0) << "a few at a time";
    ASSERT_TRUE(waitUntil([] { return !probingPlaylistDurations(); }));

    for (size_t i = 0; i < std::size(made); ++i)
        EXPECT_NEAR(playlist().duration(files[i]), made[i].seconds, made[i].tolerance) << made[i].name;
    EXPECT_LT(playlist().duration(stream), 0);
    EXPECT_LT(playlist().duration(broken), 0);
    // What no probe could read is not read again at the next look.
    followPlaylistDurations();
    EXPECT_FALSE(probingPlaylistDurations());
}

TEST_F(PlaylistDurations, ResultsForAListThatChangedAreDropped) {
    // The probe reads a file; before its result is taken the file is made
    // again twice as long and the list changes.  The first length must not
    // stick to the new list, whether the result or the status timer's look
    // comes first.
    const std::string other = playbacktest::tone("durations-other.wav", 5);
    for (bool timerFirst : {false, true}) {
        const std::string changing = dir_ + (timerFirst ? "/timer-first.wav" : "/result-first.wav");
        ASSERT_TRUE(testsupport::makeTone(changing, 10));
        setPlaylist({changing});
        followPlaylistDurations();
        ASSERT_TRUE(resultPosted());
        ASSERT_TRUE(testsupport::makeTone(changing, 20));
        setPlaylist({changing, other});
        if (timerFirst) followPlaylistDurations();
        host_.runPending();
        EXPECT_GT(std::fabs(playlist().duration(changing) - 10), 1) << "timer first: " << timerFirst;
        ASSERT_TRUE(waitUntil([] {
            followPlaylistDurations();
            return !probingPlaylistDurations();
        }));
        EXPECT_NEAR(playlist().duration(changing), 20, 0.05) << "timer first: " << timerFirst;
        EXPECT_NEAR(playlist().duration(other), 5, 0.05);
    }
}

TEST_F(PlaylistDurations, APlayedEntryIsKnownFromTheEngine) {
    const std::string midi = dir_ + "/song.mid";
    ASSERT_TRUE(testsupport::makeMidi(midi, 6));
    const std::string after = playbacktest::tone("durations-after.wav", 3);
    setPlaylist({midi, after});
    playIndex(0, false);
    ASSERT_TRUE(waitUntil([] { return currentSession().isOpen(); }));
    ASSERT_GT(currentSession().length(), 0);
    EXPECT_DOUBLE_EQ(playlist().duration(midi), currentSession().length());
    // Changing the list keeps the lengths of the entries that stay.
    playlist().erase(1);
    playlist().assign({after, midi});
    EXPECT_DOUBLE_EQ(playlist().duration(midi), currentSession().length());
    playlist().assign({after});
    playlist().assign({after, midi});
    EXPECT_LT(playlist().duration(midi), 0) << "an entry that left the list takes its length along";
}

TEST(ListeningLength, SaysHoursAndMinutesOrSeconds) {
    const std::pair<double, const char*> cases[] = {
        {0, "0 seconds"},          {45, "45 seconds"},        {89, "1 minute"},
        {91, "2 minutes"},         {3599, "1 hour"},          {3660, "1 hour 1 minute"},
        {7800, "2 hours 10 minutes"}, {-5, "0 seconds"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(listeningLengthText(seconds), text) << seconds;
}

}  // namespace
