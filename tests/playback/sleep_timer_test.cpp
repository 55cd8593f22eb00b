// The sleep timer on the real engine and the no-sound device: the warning,
// the fade heard on the output, the pause at the fade's start, a transport
// key's extension, the media modes at a faster tempo and the cycle key.
// The timer's clock is the test's own, so a minute takes no minute.
#include "playback/sleep_timer.h"

#include "playback/chapters.h"
#include "playback/effects.h"
#include "playback/engine.h"
#include "playback/media_session.h"
#include "playback/seeking.h"
#include "playback/volume.h"
#include "playback_env.h"
#include "shell/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace {

using namespace playback;
using playbacktest::PlaybackTest;

// The level of what leaves the player: the RMS of each buffer after the
// volume stage.
class LevelProbe {
public:
    // The smallest priority runs the callback behind the channel's other processors, so it hears
    // the volume and the fade already applied. It runs outside the test's thread, which is why
    // everything it shares with next() is written under the mutex.
    explicit LevelProbe(al::Handle output) : output_(output) {
        dsp_ = al::channelSetDsp(output, [this](al::Handle, al::Handle, float* b, uint32_t n, int c) {
            double sum = 0;
            const size_t count = size_t(n) * size_t(c);
            for (size_t i = 0; i < count; ++i) sum += double(b[i]) * b[i];
            std::lock_guard lock(m_);
            // An empty buffer counts as silence; without the check it would divide by zero.
            last_ = count ? std::sqrt(sum / double(count)) : 0;
            ++buffers_;
            cv_.notify_all();
        }, INT_MIN);
    }
    // The callback holds `this`, so it has to be gone before the mutex and the condition variable
    // are destroyed.
    ~LevelProbe() { al::channelRemoveDsp(output_, dsp_); }
    // A copy would remove the same processor a second time, while the callback went on writing to
    // the first object.
    LevelProbe(const LevelProbe&) = delete;
    LevelProbe& operator=(const LevelProbe&) = delete;

    // The level of a buffer made well after this call (the first ones may
    // have been on their way already).
    double next() {
        std::unique_lock lock(m_);
        // Counting buffers instead of setting a flag means no wake-up can be missed: with 7
        // buffers seen, the wait ends once the count is 10 or more, however late this thread runs.
        // A timeout fails the test but still returns the last level measured.
        const long target = buffers_ + 3;
        EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(30), [&] { return buffers_ >= target; }));
        return last_;
    }

private:
    al::Handle output_, dsp_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    long buffers_ = 0;
    double last_ = 0;
};

// The three marks of a one-minute timer follow from the settings below: the warning at 40 s (20 s
// left), the fade from 50 s (10 s left) and the stop at 60 s.
class SleepTimerTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        appSettings().sleepWarningSeconds = 20;
        appSettings().sleepFadeSeconds = 10;
        setMuted(false);
    }
    void TearDown() override {
        // sleepTimer() hands every test the same object, so a timer left running here would still
        // be set in the next one.
        sleepTimer().cancel();
        PlaybackTest::TearDown();
    }
    // Plays `path` from its start.
    void play(const std::string& path) {
        // The helper returns void because ASSERT_TRUE needs that; a failure leaves only the
        // helper, and the calling test goes on.
        setPlaylist({path}, 0);
        playIndex(0, true);
        ASSERT_TRUE(waitUntil([] { return playing(); }));
    }
    // spoken() hands over what was said since the last call and empties the log, so a call that
    // finds no match still uses up every other sentence.
    bool said(const std::string& text) {
        for (const std::string& s : spoken())
            if (s == text) return true;
        return false;
    }
};

TEST_F(SleepTimerTest, WarnsFadesAndPausesAtTheFadesStart) {
    play(playbacktest::tone("sleep-long.wav", 240));
    LevelProbe probe(engine().output());
    const double full = probe.next();
    ASSERT_GT(full, 0.1);

    SleepTimer& timer = sleepTimer();
    timer.startMinutes(1, 0);
    double warnedAt = -1, stoppedAt = -1, fadeFrom = -1, fadeTo = -1, fadeAt = -1;
    std::vector<double> levels;
    // A quarter of a second of timer time per round, up to 63 s: three seconds beyond the expected
    // stop, so a timer that never stops ends the loop with stoppedAt still -1.
    for (int quarter = 0; quarter <= 4 * 63 && stoppedAt < 0; ++quarter) {
        const double now = quarter / 4.0;
        // The tone plays in real time while the timer's clock is simulated, so the position is
        // read on both sides of the tick. The place where the fade began must lie between the two
        // readings.
        const double before = position();
        const bool wasFading = timer.fading();
        timer.tick(now);
        if (warnedAt < 0 && said("Sleep timer: stopping in 20 seconds")) warnedAt = now;
        if (!wasFading && timer.fading()) {
            fadeFrom = before;
            fadeTo = position();
            fadeAt = now;
        }
        // Off is checked first, so no level is awaited from an output that has just been paused.
        // Otherwise one level is taken per whole second after the fade's first tick: a fade from
        // 50 gives readings at 51 to 59, nine of them, where the test asks for eight.
        if (timer.mode() == SleepMode::Off) stoppedAt = now;
        else if (timer.fading() && now > fadeAt && quarter % 4 == 0) levels.push_back(probe.next());
    }
    EXPECT_NEAR(warnedAt, 40, 2);
    EXPECT_NEAR(stoppedAt, 60, 2);
    EXPECT_NEAR(fadeAt, 50, 2);
    // An assertion, because front() and back() below need a list that is not empty.
    ASSERT_GE(levels.size(), 8u);
    EXPECT_LT(levels.front(), full);
    for (size_t i = 1; i < levels.size(); ++i) EXPECT_LT(levels[i], levels[i - 1]) << "second " << i;
    // At second 59 a straight line from 50 to 60 would still leave a tenth of the level, so this
    // bound asks for a fade that falls faster than that.
    EXPECT_LT(levels.back(), full * 0.05);

    // Paused where the fade began, and at full level for the next play.
    ASSERT_TRUE(waitUntil([] { return !playing(); }));
    EXPECT_EQ(currentSession().playState(), PlayState::Paused);
    EXPECT_GE(position(), fadeFrom - 0.05);
    EXPECT_LE(position(), fadeTo + 0.05);
    // The fade has a level of its own beside the user's volume. Both must read 1 after the pause,
    // or the next play would start silent or at a changed volume.
    EXPECT_FLOAT_EQ(fadeLevel(), 1.0f);
    EXPECT_FLOAT_EQ(currentVolume(), 1.0f) << "the user's volume is untouched";
}

TEST_F(SleepTimerTest, TransportKeyDuringTheFadeExtendsAndRestoresTheLevel) {
    play(playbacktest::tone("sleep-long.wav", 240));
    LevelProbe probe(engine().output());
    // The tone's level once playing has settled (two readings agree).
    double full = probe.next();
    // Later checks compare against this level within 2 %, so the reading must be steady first: two
    // neighbours within 0.2 %. After 40 tries the last reading is taken as it is.
    for (int i = 0; i < 40; ++i) {
        const double again = probe.next();
        const bool settled = std::fabs(again - full) <= again * 0.002;
        full = again;
        if (settled) break;
    }
    SleepTimer& timer = sleepTimer();
    timer.startMinutes(1, 0);
    // 50 seconds are left here, well before the warning at 20, so the timer must leave the key
    // alone.
    timer.tick(10);
    EXPECT_FALSE(timer.takeTransportKey(10)) << "before the warning a key does its usual work";
    // The clock jumps from 10 to 40, then takes 61 ticks through the warning and the fade's start
    // at 50. It ends exactly on 55, halfway through the fade, since quarters add up without
    // rounding.
    for (double now = 40; now <= 55; now += 0.25) timer.tick(now);
    ASSERT_TRUE(timer.fading());
    EXPECT_LT(probe.next(), full * 0.5);
    // Empties the log of the warning, so the comparison below sees the extension alone.
    spoken();

    ASSERT_TRUE(isTransportCommand(CmdPlayPause));
    EXPECT_TRUE(timer.takeTransportKey(55));
    EXPECT_EQ(spoken(), std::vector<std::string>{"Sleep timer extended: stopping in 1 minute"});
    // The level comes back within a few buffers (on a busy machine, those
    // made before the key may still be on their way).
    double restored = probe.next();
    for (int i = 0; i < 40 && std::fabs(restored - full) > full * 0.02; ++i) restored = probe.next();
    EXPECT_NEAR(restored, full, full * 0.02);
    EXPECT_TRUE(playing());
    // The extension counts a full minute from the key and does not add the 5 seconds that were
    // left. The warning is cleared with it.
    EXPECT_DOUBLE_EQ(timer.secondsLeft(55), 60);
    EXPECT_FALSE(timer.warned());
    EXPECT_FALSE(isTransportCommand(CmdVolumeUp));
}

TEST_F(SleepTimerTest, EndOfChapterCountsMediaTimeAtTheCurrentSpeed) {
    // At four times real time and a tempo of 1.5, about 6 media seconds pass per real second, so
    // the 35.5 seconds to the chapter's end take roughly 6.
    al::setNoSoundSpeed(4);
    const std::string& talk = playbacktest::chapteredTalk();
    play(talk);
    ASSERT_EQ(chapters().size(), 3u);
    setEffectParameter(2, 50);  // tempo +50 %: media time runs 1.5 times as fast
    seekTo(85);
    // The upper bound keeps the start ahead of the warning, which is due at 90.5.
    ASSERT_TRUE(waitUntil([] { return position() >= 85 && position() < 90; }));

    SleepTimer& timer = sleepTimer();
    ASSERT_TRUE(timer.startEndOfChapter(0));
    // Chapter 2 ends at 120.5: 23.7 s away at 1.5x.
    EXPECT_NEAR(timer.secondsLeft(0), (120.5 - position()) / 1.5, 0.2);
    double warnedAt = -1, fadeFrom = -1, last = 0;
    // The clock handed to the timer stays at 0 throughout, so whatever moves it on must come from
    // the playing position. The round limit gives up after 40 seconds or more.
    for (int i = 0; i < 20000 && timer.mode() != SleepMode::Off; ++i) {
        const double before = position();
        const bool wasFading = timer.fading();
        timer.tick(0);
        if (warnedAt < 0 && timer.warned()) warnedAt = before;
        if (!wasFading && timer.fading()) fadeFrom = before;
        last = before;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(timer.mode(), SleepMode::Off);
    // The warning 20 s and the fade 10 s before the end, in wall time:
    // 30 and 15 media seconds before it.
    EXPECT_NEAR(warnedAt, 120.5 - 30, 0.75);
    EXPECT_NEAR(fadeFrom, 120.5 - 15, 0.75);
    // The last position read before the tick that switched the timer off: within a second of the
    // chapter's end, but not past it.
    EXPECT_GT(last, 119.5);
    EXPECT_LT(last, 120.5) << "the pause comes before the next chapter";
    ASSERT_TRUE(waitUntil([] { return !playing(); }));
    // The pause goes back to where the fade began, about 105.5, so the 15 media seconds that faded
    // away are heard again.
    EXPECT_NEAR(position(), fadeFrom, 0.75);
}

TEST_F(SleepTimerTest, CycleKeySaysEachSettingAndSkipsWhatCannotApply) {
    struct Case {
        const char* name;
        bool chaptered;
        std::vector<std::string> said;
    };
    // The order of the presses matters: end of chapter comes after end of item, and only where
    // there are chapters. That makes 8 presses for a full round with chapters and 7 without.
    const std::vector<std::string> minutes = {"Sleep timer: 15 minutes", "Sleep timer: 30 minutes",
                                              "Sleep timer: 45 minutes", "Sleep timer: 60 minutes",
                                              "Sleep timer: 90 minutes", "Sleep timer: end of item"};
    std::vector<std::string> withChapters = minutes, without = minutes;
    withChapters.push_back("Sleep timer: end of chapter");
    withChapters.push_back("Sleep timer off");
    without.push_back("Sleep timer off");
    const Case cases[] = {{"a file with chapters", true, withChapters}, {"a file without", false, without}};
    for (const Case& c : cases) {
        play(c.chaptered ? playbacktest::chapteredTalk() : playbacktest::tone("sleep-plain.wav", 30));
        spoken();
        SleepTimer& timer = sleepTimer();
        std::vector<std::string> heard;
        // One press per expected sentence; the last one switches the timer off, which is also the
        // state the next case starts from.
        for (size_t i = 0; i < c.said.size(); ++i) {
            timer.cycle(1000);
            for (const std::string& s : spoken()) heard.push_back(s);
        }
        EXPECT_EQ(heard, c.said) << c.name;
        EXPECT_EQ(timer.mode(), SleepMode::Off) << c.name;
        EXPECT_EQ(timer.leftText(1000), "Sleep timer off");
    }
    SleepTimer& timer = sleepTimer();
    timer.cycle(1000);
    EXPECT_EQ(timer.leftText(1000), "Sleep timer: 15 minutes left");
    // Half a minute left is given in seconds. The line after it has 900 - 800 = 100 seconds left,
    // which is given as 2 whole minutes.
    EXPECT_EQ(timer.leftText(1000 + 14.5 * 60), "Sleep timer: 30 seconds left");
    EXPECT_EQ(timer.leftText(1000 + 13 * 60 + 20), "Sleep timer: 2 minutes left");
}

TEST_F(SleepTimerTest, DialogChoicesSetTheTimerAndSayIt) {
    const std::string& talk = playbacktest::chapteredTalk();
    play(talk);
    // The position must stand still: the seconds left in the cases below are all worked out from
    // one reading of it.
    currentSession().holdPaused();
    seekTo(10);  // in the first of three chapters
    ASSERT_TRUE(waitUntil([] { return std::fabs(currentSession().position() - 10) < 0.5; }));
    const SleepTimerChoices offered = sleepTimerChoices();
    EXPECT_TRUE(offered.endOfItem);
    EXPECT_TRUE(offered.chapters);
    // The chapter being played counts as one of those left.
    EXPECT_EQ(offered.chaptersLeft, 3);
    EXPECT_EQ(sleepTimerChoicesNote(offered), "");
    spoken();

    // `mode` and `count` go into choose(); `said`, `set` and `left` are what must come out. `set`
    // can differ from `mode`: a count of one chapter becomes EndOfChapter.
    struct Case {
        SleepMode mode;
        int count;
        std::string said;
        SleepMode set;
        double left;  // seconds, -1 when off
    };
    const double here = currentSession().position();
    // From a position of 10, two chapters leave 120.5 - 10 = 110.5 seconds, and nine are cut to
    // the three there are, up to the item's end at 186.5. Tempo is normal, so media seconds equal
    // seconds on the clock.
    const Case cases[] = {
        {SleepMode::Chapters, 2, "Sleep timer: after 2 chapters", SleepMode::Chapters, 120.5 - here},
        // More chapters than are left: the end of the item, said as such a count.
        {SleepMode::Chapters, 9, "Sleep timer: after 3 chapters", SleepMode::Chapters, 186.5 - here},
        {SleepMode::Chapters, 1, "Sleep timer: end of chapter", SleepMode::EndOfChapter, 60 - here},
        {SleepMode::EndOfItem, 0, "Sleep timer: end of item", SleepMode::EndOfItem, 186.5 - here},
        {SleepMode::Minutes, 25, "Sleep timer: 25 minutes", SleepMode::Minutes, 25 * 60},
        {SleepMode::Off, 0, "Sleep timer off", SleepMode::Off, -1},
    };
    SleepTimer& timer = sleepTimer();
    for (const Case& c : cases) {
        EXPECT_TRUE(timer.choose(c.mode, c.count, 500)) << c.said;
        EXPECT_EQ(spoken(), std::vector<std::string>{c.said});
        EXPECT_EQ(timer.mode(), c.set) << c.said;
        if (c.left >= 0) {
            EXPECT_NEAR(timer.secondsLeft(500), c.left, 0.3) << c.said;
        }
    }

    // The sleep key goes on from a setting the dialog made.
    timer.choose(SleepMode::Minutes, 25, 500);
    spoken();
    // 25 minutes is not one of the key's own steps, so the key moves on to the next longer one.
    timer.cycle(500);
    EXPECT_EQ(spoken(), std::vector<std::string>{"Sleep timer: 30 minutes"});
}

TEST_F(SleepTimerTest, ChapterModesRefusedWithoutChaptersAndTheTimerKept) {
    play(playbacktest::tone("sleep-plain.wav", 30));
    const SleepTimerChoices offered = sleepTimerChoices();
    EXPECT_TRUE(offered.endOfItem);
    EXPECT_FALSE(offered.chapters);
    const std::string why = "This item has no chapters: the timer cannot count them.";
    EXPECT_EQ(sleepTimerChoicesNote(offered), why);
    SleepTimer& timer = sleepTimer();
    timer.choose(SleepMode::Minutes, 40, 0);
    spoken();
    // A refused choice returns false, speaks the same reason the dialog's note gives, and leaves
    // the 40-minute timer with its full time.
    for (SleepMode mode : {SleepMode::Chapters, SleepMode::EndOfChapter}) {
        EXPECT_FALSE(timer.choose(mode, 2, 0));
        EXPECT_EQ(spoken(), std::vector<std::string>{why});
        EXPECT_EQ(timer.mode(), SleepMode::Minutes);
        EXPECT_DOUBLE_EQ(timer.secondsLeft(0), 40 * 60);
    }

    // After a failed open nothing is open.
    EXPECT_FALSE(playbacktest::openAndWait(playbacktest::garbage("sleep-broken.mp3")));
    spoken();
    // With nothing open there is no end to count towards, so end of item is refused too, with a
    // reason of its own.
    const SleepTimerChoices none = sleepTimerChoices();
    EXPECT_FALSE(none.endOfItem);
    EXPECT_FALSE(timer.choose(SleepMode::EndOfItem, 0, 0));
    EXPECT_EQ(spoken(), std::vector<std::string>{"Nothing with an end is playing: the sleep timer can only count minutes."});
}

}  // namespace
