// The speech speed-up processor through the engine: lengths, pitch,
// positions, seeks, the end of a file, the pacing of speech, the fallback to
// SoundTouch and the switch of engines at the next open.
#include "audio/speedy_processor.h"
#include "playback/effects.h"
#include "playback_env.h"
#include "shell/commands.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <random>

using namespace playbacktest;

namespace {

// Plays tones and made-up speech through the engine with the speech processor selected, and
// measures the length, main frequency, loud and quiet time and reported position of what comes
// out. Settings are written before a file is opened, a DSP callback on the output collects the
// samples, and the end of the track arrives as a command counted by countEnds. The counter and the
// settings are shared, so tests that render several times reset the counter before each run. The
// last test uses processors that are not attached to any stream.
constexpr int kRate = 44100;

// renderToEnd waits for this to rise above zero, so a count left from an earlier run would end the
// wait before anything was rendered.
std::atomic<int> endsSeen{0};
void countEnds(int command, long) {
    if (command == CmdNext) ++endsSeen;
}

// A stream that merely ended is also Stopped; the handle error is what shows it no longer exists.
// The state has to be asked first, because lastError reports on that call.
bool isFreed(al::Handle h) {
    return al::channelIsActive(h) == al::Active::Stopped && al::lastError() == al::Error::Handle;
}

// Bursts of speech-like sound between pauses: a buzzy vowel (a 150 Hz pulse
// train through its first harmonics) and a hiss (white noise), each
// `burst` seconds, separated by `pause` seconds of near silence.
struct SpeechFixture {
    std::string path;
    std::vector<float> samples;  // mono
    // Together these make 0.2 + 8 × (0.25 + 0.35) = 5 seconds: 2 of sound and 3 of near silence.
    static constexpr double burst = 0.25, pause = 0.35, lead = 0.2;
    static constexpr int cycles = 8;
};

const SpeechFixture& speechFixture() {
    static const SpeechFixture f = [] {
        SpeechFixture s;
        s.path = toneDir() + "/speech.wav";
        // A fixed seed gives the same noise on every run, so the measured ratios do not drift.
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        auto silence = [&](double seconds) {
            for (int i = 0; i < int(seconds * kRate); ++i) s.samples.push_back(0.0005f * noise(rng));
        };
        silence(SpeechFixture::lead);
        for (int c = 0; c < SpeechFixture::cycles; ++c) {
            const int n = int(SpeechFixture::burst * kRate);
            for (int i = 0; i < n; ++i) {
                const double t = double(i) / kRate;
                float v = 0;
                // Even cycles are the vowel, with harmonics from 150 to 750 Hz falling off as 1/h;
                // odd cycles are the hiss.
                if (c % 2 == 0) {
                    for (int h = 1; h <= 5; ++h) v += float(std::sin(2 * M_PI * 150 * h * t) / h);
                    v *= 0.25f;
                } else {
                    v = 0.3f * noise(rng);
                }
                s.samples.push_back(v);
            }
            silence(SpeechFixture::pause);
        }
        EXPECT_TRUE(testsupport::writeWav(s.path, s.samples, kRate, 1));
        return s;
    }();
    return f;
}

// 10 ms frames of a mono or stereo signal louder than -30 dB against its
// loudest frame, and the rest.
struct Split {
    double loud = 0, quiet = 0;  // seconds
};
Split splitByLevel(const std::vector<float>& x, int channels) {
    const size_t frame = kRate / 100;
    std::vector<double> levels;
    // An incomplete frame at the end is left out.
    for (size_t at = 0; (at + frame) * size_t(channels) <= x.size(); at += frame) {
        double sum = 0;
        for (size_t i = at * size_t(channels); i < (at + frame) * size_t(channels); ++i) sum += double(x[i]) * x[i];
        levels.push_back(sum / double(frame * size_t(channels)));
    }
    double top = 0;
    for (double l : levels) top = std::max(top, l);
    Split s;
    // Levels are mean squares, so a factor of 1e-3 is -30 dB. The comparison is strict, which puts
    // a fully silent signal under quiet.
    for (double l : levels) (l > top * 1e-3 ? s.loud : s.quiet) += 0.01;
    return s;
}

class SpeedyEngineTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        // The processor is chosen when a file is opened, so this has to be set before open().
        appSettings().tempoAlgorithm = 1;
        endsSeen = 0;
        playback::setCommandRunner(countEnds);
    }

    // Null when another kind of processor is current, which open() uses to detect a fallback.
    static SpeedyProcessor* speedy() { return dynamic_cast<SpeedyProcessor*>(currentTempoProcessor()); }

    // Opens `path` as the only entry through the engine.
    void open(const std::string& path) {
        setPlaylist({path}, 0);
        ASSERT_TRUE(openAndWait(path));
        ASSERT_NE(speedy(), nullptr) << "not the speech processor";
    }

    // Everything the engine plays of `path` from its start to its end, as
    // fast as the no-sound device goes; the engine's end sync ends it.
    std::vector<float> renderToEnd(const std::string& path) {
        open(path);
        const al::Handle out = playback::engine().output();
        // Paused while the position is reset and the callback attached, so the recording starts at
        // the first sample.
        al::channelPause(out);
        speedy()->setPosition(0);  // drops what the open already made
        std::mutex m;
        std::vector<float> heard;
        al::Handle dsp = al::channelSetDsp(
            out,
            [&](al::Handle, al::Handle, float* buf, uint32_t n, int ch) {
                // The callback may run on the engine's thread while the test reads the vector,
                // hence the lock. The count n is in frames, so the buffer holds n × ch floats.
                std::lock_guard lock(m);
                heard.insert(heard.end(), buf, buf + size_t(n) * size_t(ch));
            },
            INT32_MIN);
        al::setNoSoundSpeed(0);
        al::channelPlay(out, false);
        EXPECT_TRUE(waitUntil([] { return endsSeen > 0; })) << "no end";
        al::setNoSoundSpeed(1);
        // The callback refers to the local mutex and vector, so it must be gone before this
        // function returns.
        al::channelRemoveDsp(out, dsp);
        std::lock_guard lock(m);
        return heard;
    }
};

TEST_F(SpeedyEngineTest, TempoChangesTheLengthAndPitchTheFrequencyOnly) {
    const std::string path = tone("speedy-tone.wav", 3);
    // Tempo is a percentage change: 100 doubles the speed and halves the length, -50 doubles the
    // length. Pitch is in semitones, so 12 raises 440 Hz by an octave to 880 and leaves the length
    // alone.
    struct Case {
        float tempo, pitch;
        double lengthRatio, freq;
    } cases[] = {{100, 0, 0.5, 440}, {-50, 0, 2.0, 440}, {0, 12, 1.0, 880}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "tempo " << c.tempo << " pitch " << c.pitch);
        appSettings().tempo = c.tempo;
        appSettings().pitch = c.pitch;
        endsSeen = 0;
        std::vector<float> out = renderToEnd(path);
        // The output is interleaved stereo, so two floats make a frame. At tempo 100, 3 seconds
        // should give 66150 frames, with a margin of about 1686.
        const double frames = double(out.size()) / 2, expected = 3.0 * kRate * c.lengthRatio;
        EXPECT_NEAR(frames, expected, 0.01 * expected + 1024);
        EXPECT_NEAR(testsupport::peakFrequency(out, 2, kRate), c.freq, 0.02 * c.freq);
    }
}

TEST_F(SpeedyEngineTest, TheEndIsSignalledOnceAndStopThenPlayStartsOver) {
    appSettings().tempo = 100;
    std::vector<float> out = renderToEnd(tone("speedy-short.wav", 1));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(playState(), al::Active::Stopped);
    EXPECT_EQ(endsSeen, 1);

    // The ended stream plays again from the top once the engine stops it.
    playback::stop();
    EXPECT_EQ(position(), 0.0);
    playback::play();
    // Waiting for either outcome lets a wrongly repeated end signal stop the wait early; the count
    // below then tells the two apart.
    EXPECT_TRUE(waitUntil([] { return position() > 0.2 || endsSeen > 1; }));
    EXPECT_EQ(endsSeen, 1);
    EXPECT_TRUE(playing());
}

TEST_F(SpeedyEngineTest, PositionsAreTheSourceTimeOfWhatIsHeard) {
    appSettings().tempo = 100;
    // With uneven pacing, output time would not map to source time by a fixed factor of two.
    appSettings().speedyNonlinear = false;
    open(tone("speedy-long.wav", 6));
    EXPECT_NEAR(currentTempoProcessor()->getLength(), 6.0, 0.01);
    const al::Handle out = playback::engine().output();
    // This is the output's own clock, in seconds of sped-up sound. At 0.4 heard, the reported
    // source position should be 0.8.
    auto heard = [out] { return al::channelBytes2Seconds(out, al::channelGetPosition(out)); };
    // The source is read up to a second ahead (the play buffer at twice
    // the speed); what is reported must follow the ear.
    for (double at : {0.2, 0.4, 0.6, 0.8, 1.0}) {
        ASSERT_TRUE(waitUntil([&] { return heard() >= at; }));
        const double h = heard(), p = playback::currentPosition();
        EXPECT_NEAR(p, 2 * h, 0.05) << "heard " << h;
    }
}

TEST_F(SpeedyEngineTest, ASeekIsHeardAtOnceAndDropsWhatWasQueued) {
    appSettings().tempo = 100;
    const std::string path = toneDir() + "/speedy-sweep.wav";
    ASSERT_TRUE(testsupport::makeSweep(path, 6, 200, 2000));
    open(path);
    const al::Handle out = playback::engine().output();
    ASSERT_TRUE(waitUntil([out] { return al::channelBytes2Seconds(out, al::channelGetPosition(out)) > 0.2; }));
    al::channelPause(out);
    // Seeking while paused, and attaching the callback afterwards, means the first samples
    // collected are those that follow the seek.
    speedy()->setPosition(3.0);
    EXPECT_NEAR(position(), 3.0, 0.01);

    std::mutex m;
    std::vector<float> next;
    al::Handle dsp = al::channelSetDsp(
        out,
        [&](al::Handle, al::Handle, float* buf, uint32_t n, int ch) {
            std::lock_guard lock(m);
            next.insert(next.end(), buf, buf + size_t(n) * size_t(ch));
        },
        INT32_MIN);
    al::channelPlay(out, false);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(m);
        // 4096 stereo frames last about 93 ms, or 186 ms of source at double speed. The sweep
        // climbs 300 Hz per second, so it reaches about 1156 Hz, still inside the 60 Hz margin.
        return next.size() >= 4096 * 2;
    }));
    al::channelRemoveDsp(out, dsp);
    // The callback delivers whole blocks and may overshoot. Trimming happens without the lock, so
    // it has to follow the removal.
    next.resize(4096 * 2);
    // The sweep passes 1100 Hz at 3 s; the audio queued before the seek was
    // below 400 Hz.
    EXPECT_NEAR(testsupport::peakFrequency(next, 2, kRate), 1100, 60);
}

TEST_F(SpeedyEngineTest, SpeechPacingShortensPausesMoreThanSounds) {
    const SpeechFixture& f = speechFixture();
    // The input is measured in the same way as the output, so the results are ratios of like with
    // like.
    const Split in = splitByLevel(f.samples, 1);
    const double inSeconds = double(f.samples.size()) / kRate;
    appSettings().tempo = 100;
    struct Result {
        double loud, quiet, total;
    };
    auto run = [&](bool nonlinear) {
        appSettings().speedyNonlinear = nonlinear;
        endsSeen = 0;
        std::vector<float> out = renderToEnd(f.path);
        // Confirms that the setting reached the processor, since otherwise both runs would be the
        // same.
        EXPECT_EQ(speedy()->nonlinear(), nonlinear);
        const Split s = splitByLevel(out, 1);
        return Result{s.loud / in.loud, s.quiet / in.quiet, double(out.size()) / kRate / inSeconds};
    };
    const Result uniform = run(false), paced = run(true);
    SCOPED_TRACE(testing::Message() << "uniform " << uniform.loud << "/" << uniform.quiet << " paced " << paced.loud
                                    << "/" << paced.quiet);
    EXPECT_NEAR(uniform.total, 0.5, 0.025);
    EXPECT_NEAR(paced.total, 0.5, 0.025);
    EXPECT_NEAR(uniform.loud, uniform.quiet, 0.1);
    // Both runs must halve the total, so sound that is kept longer has to be paid for by the
    // pauses. If the 2 seconds of sound shrink to 1.2 (0.6), the 3 seconds of pause must fit in
    // 1.3 (0.43), a quotient of about 0.72.
    EXPECT_LT(paced.quiet, 0.75 * paced.loud);
    EXPECT_GT(paced.loud, 0.6);
}

// The pacing moves time between pauses and sounds; the whole must still
// last what the speed the user set asks for, at every speed-up.
TEST_F(SpeedyEngineTest, SpeechPacingKeepsTheSpeedTheUserSet) {
    const SpeechFixture& f = speechFixture();
    const double inSeconds = double(f.samples.size()) / kRate;
    appSettings().speedyNonlinear = true;
    for (float tempo : {25.0f, 50.0f, 150.0f}) {
        appSettings().tempo = tempo;
        endsSeen = 0;
        const double seconds = double(renderToEnd(f.path).size()) / kRate;
        EXPECT_NEAR(seconds / (inSeconds * 100.0 / (100.0 + tempo)), 1.0, 0.05) << "tempo " << tempo;
    }
}

// A speed changed while playing holds from the change on: the pacing owes
// the new speed nothing of what the old one made (from normal speed it
// played the rest at three times normal, making up for the past).
TEST_F(SpeedyEngineTest, APacedSpeedChangedWhilePlayingHoldsFromTheChange) {
    const SpeechFixture& f = speechFixture();
    const double inSeconds = double(f.samples.size()) / kRate;
    appSettings().speedyNonlinear = true;
    for (float from : {100.0f, 0.0f}) {
        appSettings().tempo = from;
        open(f.path);
        const al::Handle out = playback::engine().output();
        std::mutex m;
        size_t heard = 0;  // frames made
        al::Handle dsp = al::channelSetDsp(
            out,
            [&](al::Handle, al::Handle, float*, uint32_t n, int) {
                std::lock_guard lock(m);
                heard += n;
            },
            INT32_MIN);
        endsSeen = 0;
        ASSERT_TRUE(waitUntil([&] { return speedy()->getPosition() >= 0.4 * inSeconds; }));
        size_t heardAtChange;
        double changedAt;
        {
            std::lock_guard lock(m);
            setEffectParameter(2, 50);
            // Both on the making side: what was made so far, and how far
            // into the source the speed-up has read.
            heardAtChange = heard;
            const al::Handle source = speedy()->getSourceChannel();
            changedAt = al::channelBytes2Seconds(source, al::channelGetPosition(source));
        }
        ASSERT_TRUE(waitUntil([] { return endsSeen > 0; })) << "no end";
        al::channelRemoveDsp(out, dsp);
        const double after = double(heard - heardAtChange) / kRate;
        EXPECT_NEAR(after / ((inSeconds - changedAt) / 1.5), 1.0, 0.05) << "from tempo " << from;
    }
}

TEST_F(SpeedyEngineTest, AnEngineThatCannotAttachFallsBackToSoundTouchAndSaysSo) {
    // Sample rates below 1000 Hz cannot be played through a user stream.
    const std::string path = toneDir() + "/speedy-800hz.wav";
    std::vector<float> samples(1600);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * float(std::sin(2 * M_PI * 100 * double(i) / 800));
    ASSERT_TRUE(testsupport::writeWav(path, samples, 800, 1));
    spoken();
    setPlaylist({path}, 0);
    ASSERT_TRUE(openAndWait(path));
    EXPECT_EQ(currentTempoProcessor()->getAlgorithm(), 0);
    // The fallback took the source over, as every engine does.
    EXPECT_NE(playback::engine().source(), 0u);
    EXPECT_EQ(playback::engine().source(), currentTempoProcessor()->getSourceChannel());
    EXPECT_TRUE(playing());
    EXPECT_TRUE(host_.messages.empty());
    const std::vector<std::string> said = spoken();
    EXPECT_EQ(std::count(said.begin(), said.end(), "Speech speed-up unavailable, using SoundTouch."), 1);
}

TEST_F(SpeedyEngineTest, ANewEngineTakesOverAtTheReopenWithPositionAndPauseKept) {
    appSettings().tempoAlgorithm = 0;
    setPlaylist({tone("speedy-switch.mp3", 6)}, 0);
    ASSERT_TRUE(openAndWait(playlist().entries()[0]));
    ASSERT_EQ(currentTempoProcessor()->getAlgorithm(), 0);
    struct Step {
        int algorithm;
        bool paused;
        double at;
    } steps[] = {{1, true, 2.5}, {0, false, 4.0}, {1, false, 1.0}};
    for (auto s : steps) {
        SCOPED_TRACE(testing::Message() << "to " << s.algorithm);
        const al::Handle oldOutput = playback::engine().output(), oldSource = playback::engine().source();
        if (s.paused) al::channelPause(oldOutput);
        else al::channelPlay(oldOutput, false);
        currentTempoProcessor()->setPosition(s.at);
        appSettings().tempoAlgorithm = s.algorithm;
        ASSERT_TRUE(playback::reinitOutput(0));

        EXPECT_EQ(currentTempoProcessor()->getAlgorithm(), s.algorithm);
        EXPECT_EQ(playState() == al::Active::Paused, s.paused);
        EXPECT_NEAR(position(), s.at, 0.15);
        // Whatever the engine, the stream's source is known, and the one
        // before went with its output.
        EXPECT_NE(playback::engine().source(), 0u);
        EXPECT_TRUE(isFreed(oldOutput));
        EXPECT_TRUE(isFreed(oldSource));
    }
}

// ---------------------------------------------------------------- settings ---

TEST(SpeedyProcessorSettings, SpeedFollowsTempoAndRateWithinLimits) {
    // Speed is (1 + tempo / 100) × rate, held between 0.1 and 6. Tempo 100 with rate 4 would be 8
    // and becomes 6; tempo -95 with rate 0.5 would be 0.025 and becomes 0.1.
    struct Case {
        float tempo, rate, speed;
    } cases[] = {{0, 1, 1}, {100, 1, 2}, {-75, 1, 0.25f}, {100, 4, 6}, {-95, 0.5f, 0.1f}};
    for (auto c : cases) {
        SpeedyProcessor p;
        p.setTempo(c.tempo);
        p.setRate(c.rate);
        EXPECT_FLOAT_EQ(p.speed(), c.speed) << c.tempo << " " << c.rate;
        EXPECT_FALSE(p.isActive());
        EXPECT_EQ(p.getAlgorithm(), 1);
        EXPECT_EQ(p.getPosition(), 0.0);
        p.setPosition(1.0);  // detached: nothing to do
    }
}

}  // namespace
