// Moving through the playlist on the real engine (no-sound device, real
// decoded tone files): next, previous, shuffle, repeat, broken entries and
// the end of a track.
#include "playback_env.h"

#include "playback/open_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using playbacktest::garbage;
using playbacktest::PlaybackTest;
using playbacktest::tone;
using Entries = std::vector<std::string>;

class Navigation : public PlaybackTest {};

TEST_F(Navigation, ShuffleWithTwoEntriesAlwaysSwitches) {
    appSettings().shuffle = true;
    setPlaylist({tone("a.wav"), tone("b.wav")});
    playIndex(0, true);
    for (int i = 0; i < 16; ++i) {
        int before = playlist().current();
        nextTrack(true);
        ASSERT_EQ(playlist().current(), 1 - before) << "step " << i;
        ASSERT_TRUE(playing());
    }
    // With one entry there is nothing to shuffle: the end of the list stops.
    setPlaylist({tone("a.wav")});
    playIndex(0, true);
    nextTrack(true);
    EXPECT_EQ(playlist().current(), 0);
    EXPECT_EQ(playState(), al::Active::Stopped);
}

TEST_F(Navigation, RepeatModesAtTheEndAndInTheMiddle) {
    setPlaylist({tone("a.wav"), tone("b.wav")});
    playIndex(0, false);
    currentTempoProcessor()->setPosition(2.0);

    appSettings().repeatMode = 1;  // track: Next replays the same entry from its start
    nextTrack(false);
    EXPECT_EQ(playlist().current(), 0);
    EXPECT_LT(position(), 0.5);
    EXPECT_EQ(playState(), al::Active::Paused);

    appSettings().repeatMode = 2;  // all: the end wraps to the start
    playIndex(1, true);
    nextTrack(true);
    EXPECT_EQ(playlist().current(), 0);
    EXPECT_TRUE(playing());

    appSettings().repeatMode = 0;  // off: the end stops and keeps the last entry current
    playIndex(1, true);
    nextTrack(true);
    EXPECT_EQ(playlist().current(), 1);
    EXPECT_EQ(playState(), al::Active::Stopped);
    EXPECT_TRUE(host_.messages.empty());
}

TEST_F(Navigation, BrokenEntriesAreSkippedSilentlyAndTheSearchEndsAfterTen) {
    Entries eleventh(11);
    for (int i = 0; i < 11; ++i) eleventh[size_t(i)] = garbage("broken" + std::to_string(i) + ".mp3");
    eleventh.push_back(tone("a.wav"));

    setPlaylist({garbage("x.mp3"), garbage("y.ogg"), garbage("z.flac"), tone("a.wav")});
    playIndex(0, true);
    EXPECT_EQ(playlist().current(), 3);
    EXPECT_TRUE(playing());

    // Eleven in a row: ten tries, then nothing plays (the stream that was
    // playing is gone too) and the index rests on the last one tried.
    setPlaylist(eleventh, 3);
    playIndex(0, true);
    EXPECT_EQ(playlist().current(), kMaxOpenAttempts - 1);
    EXPECT_EQ(playback::engine().output(), 0u);
    EXPECT_FALSE(playback::engine().loading());

    // The last entry has nowhere to go on to.
    setPlaylist({tone("a.wav"), garbage("last.mp3")});
    playIndex(1, true);
    EXPECT_EQ(playlist().current(), 1);
    EXPECT_EQ(playback::engine().output(), 0u);
    EXPECT_TRUE(host_.messages.empty()) << host_.messages[0].text;

    // Alone, a broken file is an explicit choice and is reported.
    setPlaylist({garbage("alone.mp3")});
    playIndex(0, true);
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_EQ(host_.messages[0].kind, MessageKind::Error);
}

TEST_F(Navigation, PreviousRestartsAfterThreeSecondsOtherwiseGoesBack) {
    setPlaylist({tone("a.wav"), tone("b.wav"), tone("c.wav")});
    playIndex(1, false);

    currentTempoProcessor()->setPosition(3.5);
    previousTrack();
    EXPECT_EQ(playlist().current(), 1);
    EXPECT_LT(position(), 0.5);
    EXPECT_EQ(playState(), al::Active::Paused) << "a restart keeps the pause";

    currentTempoProcessor()->setPosition(2.0);
    previousTrack();
    EXPECT_EQ(playlist().current(), 0);
    EXPECT_TRUE(playing());

    // On the first entry it plays that entry again.
    al::channelPause(playback::engine().output());
    currentTempoProcessor()->setPosition(2.0);
    previousTrack();
    EXPECT_EQ(playlist().current(), 0);
    EXPECT_TRUE(playing());
}

TEST_F(Navigation, NothingMovesWhileAnEntryIsLoading) {
    setPlaylist({tone("a.wav"), tone("b.wav")});
    playIndex(0, true);
    playback::setLoading(true);
    nextTrack(true);
    previousTrack();
    playIndex(1, true);
    playback::setLoading(false);
    EXPECT_EQ(playlist().current(), 0);
}

// The end-of-track command as the engine posts it from its sync thread.
struct PostedCommands {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<int, long>> commands;

    static PostedCommands& get() {
        static PostedCommands p;
        return p;
    }
    static void post(int command, long param) {
        PostedCommands& p = get();
        std::lock_guard<std::mutex> guard(p.m);
        p.commands.emplace_back(command, param);
        p.cv.notify_all();
    }
    // The engine's post reaches the runner once the GUI side runs it.
    std::pair<int, long> waitForOne(playbacktest::RecordingHost& host) {
        for (int i = 0; i < 3000; ++i) {
            host.runPending();
            std::unique_lock<std::mutex> lock(m);
            if (cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return !commands.empty(); }))
                return commands.front();
        }
        return {0, -1};
    }
};

TEST_F(Navigation, WithoutAutoAdvanceTheEndLoadsTheNextEntryPaused) {
    appSettings().autoAdvance = false;
    appSettings().repeatMode = 0;
    PostedCommands::get().commands.clear();
    playback::setCommandRunner(&PostedCommands::post);
    al::setNoSoundSpeed(0);  // play the short first entry as fast as it decodes

    setPlaylist({tone("short.wav", 0.3), tone("b.wav")});
    playIndex(0, true);
    auto [command, param] = PostedCommands::get().waitForOne(host_);
    ASSERT_EQ(command, 204) << "the end of the track was not reported";
    EXPECT_EQ(param, 1);

    // Back to real time: the entry is opened playing and then paused, and
    // that moment must not run through the file.
    al::setNoSoundSpeed(1);
    nextTrack(param == 0);
    EXPECT_EQ(playlist().current(), 1);
    EXPECT_EQ(playState(), al::Active::Paused);
    EXPECT_LT(position(), 0.5);

    // After the last entry the player stops.
    nextTrack(false);
    EXPECT_EQ(playlist().current(), 1);
    EXPECT_EQ(playState(), al::Active::Stopped);
}

TEST_F(Navigation, ShuffleAndRepeatAreSpokenAndSaved) {
    Entries said;
    for (auto command : {toggleShuffle, toggleShuffle, cycleRepeat, cycleRepeat, cycleRepeat}) {
        command();
        for (const std::string& s : spoken()) said.push_back(s);
    }
    EXPECT_EQ(said, (Entries{"Shuffle on", "Shuffle off", "Repeat track", "Repeat all", "Repeat off"}));

    toggleShuffle();
    cycleRepeat();
    IniFile saved = readSettingsFile();
    EXPECT_EQ(saved.getInt("Playback", "Shuffle", -1), 1);
    EXPECT_EQ(saved.getInt("Playback", "RepeatMode", -1), 1);
}

TEST_F(Navigation, PlayingAnEntryKeepsItInRecentFilesAndTellsTheFollower) {
    int follows = 0;
    setPlaylistFollowHandler([&] { ++follows; });
    setPlaylist({garbage("x.mp3"), tone("a.wav")});
    playIndex(0, true);
    setPlaylistFollowHandler(nullptr);
    EXPECT_EQ(follows, 1);
    ASSERT_FALSE(appSettings().recentFiles.empty());
    EXPECT_EQ(appSettings().recentFiles[0], tone("a.wav"));
}

}  // namespace
