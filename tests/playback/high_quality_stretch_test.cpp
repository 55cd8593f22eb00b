// The high-quality stretcher (TempoAlgorithm 2) through the engine: what it
// makes (length, pitch, the tail), the end of the stream, seeks, the
// position it reports against the audio actually heard, going in and out of
// unity (where the stretcher is left out), and attaching to what it cannot
// read.
#include "audio/signalsmith_processor.h"
#include "playback_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

namespace ts = testsupport;
using playbacktest::PlaybackTest;

constexpr int kRate = 44100;
constexpr int kChannels = 2;

// Sweep fixture: the frequency tells where in the source a piece of audio
// comes from.
constexpr double kSweepSeconds = 4.0, kSweepFrom = 200.0, kSweepTo = 4000.0;
double sweepTime(double frequency) {
    return (frequency - kSweepFrom) / (kSweepTo - kSweepFrom) * kSweepSeconds;
}

class HighQualityStretch : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        appSettings().tempoAlgorithm = 2;
        endSyncs_ = 0;
        playback::setCommandRunner([](int command, long) {
            if (command == 204) ++endSyncs_;
        });
    }
    void TearDown() override {
        PlaybackTest::TearDown();
        releaseTempoProcessor();
        setTempoAlgorithm(0);
    }

    // Opens `file` held at its start with nothing produced yet, and writes
    // down every frame the output stream makes from then on; the index in
    // `made_` is the output stream's own frame number.
    void openCapturing(const std::string& file) {
        ASSERT_TRUE(playbacktest::openAndWait(file));
        ASSERT_EQ(currentTempoProcessor()->getAlgorithm(), 2);
        playback::pause();
        currentTempoProcessor()->setPosition(0);
        const al::Handle out = playback::engine().output();
        const uint64_t start = al::channelGetPosition(out) / (kChannels * sizeof(float));
        {
            std::lock_guard<std::mutex> guard(madeLock_);
            start_ = size_t(start);
            made_.assign(start_ * kChannels, 0.0f);
        }
        // Not under madeLock_: the processor runs under the stream's lock
        // and takes madeLock_ itself.
        al::channelSetDsp(out, [this](al::Handle, al::Handle, float* b, uint32_t n, int c) {
            std::lock_guard<std::mutex> guard(madeLock_);
            made_.insert(made_.end(), b, b + size_t(n) * size_t(c));
        }, 100);
    }
    void playToEnd() {
        playback::play();
        ASSERT_TRUE(waitUntil([] { return playState() == al::Active::Stopped && endSyncs_ > 0; }));
    }
    std::vector<float> made(size_t fromFrame = 0) {
        std::lock_guard<std::mutex> guard(madeLock_);
        fromFrame = std::min(fromFrame * kChannels, made_.size());
        return std::vector<float>(made_.begin() + std::ptrdiff_t(fromFrame), made_.end());
    }
    static std::vector<float> slice(const std::vector<float>& v, size_t fromFrame, size_t frames) {
        fromFrame = std::min(fromFrame * kChannels, v.size());
        const size_t to = std::min(v.size(), fromFrame + frames * kChannels);
        return std::vector<float>(v.begin() + std::ptrdiff_t(fromFrame), v.begin() + std::ptrdiff_t(to));
    }

    // The output frame being heard.
    static double heardFrame() {
        return double(al::channelGetPosition(playback::engine().output())) / (kChannels * sizeof(float));
    }
    // The position the stretcher reports, with the frames heard just before
    // and just after asking it.
    struct PositionSample {
        double heardBefore, heardAfter, reported;
    };
    static PositionSample samplePosition() {
        PositionSample s;
        s.heardBefore = heardFrame();
        s.reported = currentTempoProcessor()->getPosition();
        s.heardAfter = heardFrame();
        return s;
    }

    static inline std::atomic<int> endSyncs_{0};  // end-of-track commands posted
    std::mutex madeLock_;
    std::vector<float> made_;
    size_t start_ = 0;  // output frame at which the capture began
};

// The output is as long as the source at the chosen tempo (the stretcher's
// tail flushed, its start delay dropped), the tone keeps its pitch unless
// the pitch is changed, and the end of the stream reaches the engine.
TEST_F(HighQualityStretch, LengthFollowsTempoAndPitchFollowsSemitones) {
    const struct Case {
        const char* what;
        float tempo, pitch;
        double lengthRatio, frequencyRatio;
    } cases[] = {
        {"tempo +100", 100, 0, 0.5, 1},
        {"tempo -50", -50, 0, 2.0, 1},
        {"pitch +12", 0, 12, 1.0, 2},
    };
    const std::string file = playbacktest::tone("stretch-tone.wav", 2.0);
    al::setNoSoundSpeed(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        appSettings().tempo = c.tempo;  // set before the processor attaches
        appSettings().pitch = c.pitch;
        endSyncs_ = 0;
        openCapturing(file);
        playToEnd();
        const std::vector<float> out = made(start_);
        const double seconds = double(out.size()) / kChannels / kRate;
        EXPECT_NEAR(seconds, 2.0 * c.lengthRatio, 0.03);
        EXPECT_NEAR(ts::peakFrequency(out, kChannels, kRate), 440.0 * c.frequencyRatio, 8.0);
        // The tone runs to the very end: the tail was not lost in the
        // stretcher, and the start is not silence.
        const size_t frames = out.size() / kChannels;
        const double level = ts::rms(out, kChannels);
        EXPECT_GT(ts::rms(slice(out, frames - 2205, 2205), kChannels), 0.5 * level);
        EXPECT_GT(ts::rms(slice(out, 441, 2205), kChannels), 0.7 * level);
        EXPECT_EQ(endSyncs_, 1);
    }
}

// A tonality limit keeps the spectral envelope while the pitch is shifted:
// a pure tone an octave up lies far above the envelope of the original and
// comes out much weaker than without the limit.  This holds whether the
// pitch was set before the stream was made or changed on the running
// stream (the envelope is only worked out while the pitch is shifted).
TEST_F(HighQualityStretch, TonalityLimitKeepsTheEnvelopeOfAShiftedTone) {
    const std::string file = playbacktest::tone("stretch-formant.wav", 1.0);
    al::setNoSoundSpeed(0);
    for (const bool pitchFirst : {true, false}) {
        SCOPED_TRACE(pitchFirst ? "pitch set before the stream" : "pitch set on the running stream");
        double level[2] = {0, 0};
        for (const int limit : {0, 8000}) {
            appSettings().ssTonalityLimit = limit;
            appSettings().pitch = pitchFirst ? 12.0f : 0.0f;
            endSyncs_ = 0;
            openCapturing(file);
            if (!pitchFirst) currentTempoProcessor()->setPitch(12);
            playToEnd();
            const std::vector<float> out = made(start_);
            level[limit ? 1 : 0] = ts::rms(out, kChannels);
            if (!limit) {
                EXPECT_NEAR(ts::peakFrequency(out, kChannels, kRate), 880.0, 8.0);
            }
        }
        EXPECT_GT(level[0], 0.1);
        EXPECT_LT(level[1], 0.3 * level[0]);
    }
}

// What getPosition says while playing is the source position of the audio
// being heard, before and after a seek made while playing; right after the
// seek the new place is what is heard (nothing queued before it is).
TEST_F(HighQualityStretch, ReportedPositionIsTheSourcePositionHeard) {
    const std::string file = playbacktest::toneDir() + "/stretch-sweep.wav";
    ASSERT_TRUE(ts::makeSweep(file, kSweepSeconds, kSweepFrom, kSweepTo));
    appSettings().tempo = 50;
    // The device at half speed: a busy machine may not run the stretcher in
    // real time, and a device that outruns it hears the track out at once.
    al::setNoSoundSpeed(0.5);
    openCapturing(file);
    std::vector<PositionSample> samples;
    auto sample = [&] { samples.push_back(samplePosition()); };
    auto waitHeard = [&](double frames) { ASSERT_TRUE(waitUntil([&] { return heardFrame() >= frames; })); };

    const double startHeard = heardFrame();
    playback::play();
    for (double at : {0.0, 0.4, 0.8, 1.2}) {
        waitHeard(startHeard + at * kRate);
        sample();
    }
    currentTempoProcessor()->setPosition(0.5);
    sample();  // heard at once: still the place of the seek
    const double seekHeard = samples.back().heardBefore;
    EXPECT_NEAR(samples.back().reported, 0.5, 0.02);
    for (double after : {0.3, 0.7}) {
        waitHeard(seekHeard + after * kRate);
        sample();
    }
    playback::pause();

    const std::vector<float> all = made();
    for (const PositionSample& s : samples) {
        SCOPED_TRACE(s.reported);
        // The source time of the audio from the heard frame on, from its
        // frequency; the window's middle is 1024 output frames, or 1536
        // source frames, later.
        const double mid = (s.heardBefore + s.heardAfter) / 2;
        const size_t window = 2048;
        ASSERT_GT(all.size() / kChannels, size_t(mid) + window);
        const double heardSource =
            sweepTime(ts::peakFrequency(slice(all, size_t(mid), window), kChannels, kRate)) - 1536.0 / kRate;
        const double spread = (s.heardAfter - s.heardBefore) / kRate * 1.5;
        EXPECT_NEAR(s.reported, heardSource, 0.05 + spread);
    }
}

// Largest second difference of channel 0 over output frames [from, to):
// about 0.002 for the 440 Hz sine below wherever it is whole; a click, a
// step or a phase jump shows as a far larger one.
double largestBend(const std::vector<float>& v, size_t from, size_t to) {
    double worst = 0;
    to = std::min(to, v.size() / kChannels - 1);
    for (size_t f = std::max<size_t>(from, 1); f < to; ++f)
        worst = std::max(worst, std::fabs(double(v[(f + 1) * kChannels]) - 2 * v[f * kChannels] +
                                          v[(f - 1) * kChannels]));
    return worst;
}

// Tempo 0 -> +50 -> 0 on a sine (left; a sweep on the right makes every
// frame of the source unique).  At tempo 0 the stretcher is left out: the
// output is the source itself, frame for frame.  Going into the stretcher
// and back out bends the sine no more than the stretcher does while it
// plays steadily (the paths are cross-faded, nothing is skipped), and the
// position reported all along is monotonic, moves at the rate played, and
// is exact where the source is heard as it is.
TEST_F(HighQualityStretch, UnityLeavesTheStretcherOutAndSwitchesWithoutAClickOrAJump) {
    const std::string file = playbacktest::toneDir() + "/stretch-unity.wav";
    {
        const size_t frames = size_t(5.0 * kRate);
        std::vector<float> pcm(frames * kChannels);
        double phase = 0;
        for (size_t f = 0; f < frames; ++f) {
            const double t = double(f) / kRate;
            pcm[f * kChannels] = float(0.5 * std::sin(2 * M_PI * 440 * t));
            phase += 2 * M_PI * (300 + 540 * t) / kRate;
            pcm[f * kChannels + 1] = float(0.3 * std::sin(phase));
        }
        ASSERT_TRUE(ts::writeWav(file, pcm, kRate, kChannels));
    }
    // The source as the player decodes it, and where each frame lies.
    std::vector<float> source;
    {
        const al::Handle d = al::streamCreateFile(file, al::StreamDecode | al::SampleFloat);
        ASSERT_NE(d, 0u);
        std::vector<float> buf(4096 * kChannels);
        for (uint32_t got; (got = al::channelGetData(d, buf.data(), uint32_t(buf.size() * 4))) > 0 &&
                           got != al::DataError;)
            source.insert(source.end(), buf.begin(), buf.begin() + got / 4);
        al::streamFree(d);
    }
    auto key = [](const float* frame) {
        uint64_t k;
        std::memcpy(&k, frame, sizeof k);
        return k;
    };
    // 16-bit samples: two frames of the source can be alike.
    std::unordered_multimap<uint64_t, size_t> where;
    for (size_t f = 0; f < source.size() / kChannels; ++f) where.emplace(key(&source[f * kChannels]), f);
    // The source frame that output frames from `at` on copy exactly, for 64
    // frames; -1 when they are not the source as it is.
    auto copiedFrom = [&](const std::vector<float>& out, size_t at) -> int64_t {
        if ((at + 64) * kChannels > out.size()) return -1;
        auto [it, end] = where.equal_range(key(&out[at * kChannels]));
        for (; it != end; ++it)
            if ((it->second + 64) * kChannels <= source.size() &&
                !std::memcmp(&out[at * kChannels], &source[it->second * kChannels], 64 * kChannels * sizeof(float)))
                return int64_t(it->second);
        return -1;
    };

    appSettings().tempo = 0;
    al::setNoSoundSpeed(0.5);  // as above: a busy machine still keeps up
    openCapturing(file);
    std::vector<PositionSample> samples;
    auto playUntil = [&](double frame) {
        while (heardFrame() < frame) {
            const PositionSample s = samplePosition();
            samples.push_back(s);
            ASSERT_TRUE(waitUntil([&] { return heardFrame() >= s.heardAfter + 220; }));
        }
    };
    const double start = heardFrame();
    playback::play();
    playUntil(start + 0.6 * kRate);
    currentTempoProcessor()->setTempo(50);
    playUntil(start + 1.8 * kRate);
    currentTempoProcessor()->setTempo(0);
    playUntil(start + 3.0 * kRate);
    playback::pause();
    const std::vector<float> all = made();

    // Where the output is the source as it is: from the start up to the
    // switch in, and from the end of the fade out on.
    const size_t from = start_, to = all.size() / kChannels - 64;
    size_t firstStretched = from, lastDirect = to;
    while (firstStretched < to && copiedFrom(all, firstStretched) >= 0) firstStretched += 64;
    while (lastDirect > firstStretched && copiedFrom(all, lastDirect) >= 0) lastDirect -= 64;
    ASSERT_GT(firstStretched, from + size_t(0.4 * kRate)) << "tempo 0 is not the source as it is";
    ASSERT_GT(lastDirect, firstStretched + size_t(1.0 * kRate)) << "no stretched stretch in between";
    ASSERT_LT(lastDirect, to - size_t(0.4 * kRate)) << "back at tempo 0 the source is not heard as it is";
    // No frame skipped or heard twice within each run of the source.
    const int64_t head = copiedFrom(all, from);
    EXPECT_EQ(copiedFrom(all, firstStretched - 64), head + int64_t(firstStretched - 64 - from));
    const int64_t tail = copiedFrom(all, lastDirect + 64);
    EXPECT_EQ(copiedFrom(all, to - 64), tail + int64_t(to - 64 - lastDirect - 64));

    const size_t fade = 4096;  // beyond the fade and the stretcher's own start
    const double steady = largestBend(all, firstStretched + 2 * fade, lastDirect - 2 * fade);
    const double switchIn = largestBend(all, firstStretched - fade, firstStretched + 2 * fade);
    const double switchOut = largestBend(all, lastDirect - 2 * fade, lastDirect + fade);
    const double plain = largestBend(all, from + 64, firstStretched - 64);
    EXPECT_LT(steady, 0.01);
    EXPECT_LT(plain, 0.003);
    EXPECT_LT(switchIn, std::max(1.25 * steady, plain * 1.5));
    EXPECT_LT(switchOut, std::max(1.25 * steady, plain * 1.5));

    ASSERT_GT(samples.size(), size_t(20));
    for (size_t i = 0; i < samples.size(); ++i) {
        const PositionSample& s = samples[i];
        SCOPED_TRACE("heard at " + std::to_string(s.heardBefore / kRate));
        if (i > 0) {
            // Monotonic, and never faster than +50 % (plus the sampling).
            const PositionSample& p = samples[i - 1];
            EXPECT_GE(s.reported, p.reported - 1e-9);
            EXPECT_LE(s.reported - p.reported, (s.heardAfter - p.heardBefore) * 1.5 / kRate + 0.005);
        }
        // Where the source is heard as it is, the position is its own frame.
        const size_t before = size_t(s.heardBefore), after = size_t(s.heardAfter);
        int64_t base = -1;
        size_t baseAt = 0;
        if (after + 64 < firstStretched) base = head, baseAt = from;
        else if (before > lastDirect + 64 && after < to) base = tail, baseAt = lastDirect + 64;
        if (base < 0) continue;
        EXPECT_GE(s.reported * kRate, double(base) + double(before - baseAt) - 1);
        EXPECT_LE(s.reported * kRate, double(base) + double(after - baseAt) + 1);
    }
}

// A seek after the stream ended brings it back; the end then comes once
// more, at the new end.
TEST_F(HighQualityStretch, SeekAfterTheSourceEndedPlaysOn) {
    appSettings().tempo = 100;
    al::setNoSoundSpeed(0);
    openCapturing(playbacktest::tone("stretch-tone.wav", 2.0));
    playToEnd();
    const size_t before = made().size() / kChannels;
    endSyncs_ = 0;
    currentTempoProcessor()->setPosition(1.0);
    playToEnd();
    // From the seek on: one second of source at twice the speed.
    EXPECT_NEAR(double(made(before).size()) / kChannels / kRate, 0.5, 0.03);
    EXPECT_EQ(endSyncs_, 1);
}

// What the stretcher cannot pull is refused without side effects; the same
// object then attaches to a real source.  Settings made while detached are
// kept and reported.
TEST_F(HighQualityStretch, AttachRefusesWhatItCannotRead) {
    SignalsmithProcessor p;
    p.setTempo(25);
    p.setPitch(-3);
    EXPECT_EQ(p.getTempo(), 25.0f);
    EXPECT_EQ(p.getPitch(), -3.0f);
    EXPECT_EQ(p.getPosition(), 0.0);
    p.setPosition(1.0);  // detached: nothing happens

    const std::string file = playbacktest::tone("stretch-tone.wav", 2.0);
    const al::Handle played = al::streamCreateFile(file, 0);  // not a decoding channel
    ASSERT_NE(played, 0u);
    for (al::Handle bad : {al::Handle(0), played, al::Handle(0x7ffffff0)}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(p.attach(bad, 44100), 0u);
        EXPECT_FALSE(p.isActive());
        EXPECT_EQ(p.getSourceChannel(), 0u);
        EXPECT_EQ(p.getLength(), 0.0);
    }
    // The refused channel is still the caller's.
    EXPECT_TRUE(al::streamFree(played));

    const al::Handle source = al::streamCreateFile(file, al::StreamDecode | al::SampleFloat);
    ASSERT_NE(source, 0u);
    const al::Handle out = p.attach(source, 44100);
    ASSERT_NE(out, 0u);
    EXPECT_TRUE(p.isActive());
    EXPECT_EQ(p.getSourceChannel(), source);
    EXPECT_NEAR(p.getLength(), 2.0, 0.01);
    EXPECT_EQ(p.getTempo(), 25.0f);
    p.detach();
    EXPECT_FALSE(p.isActive());
    EXPECT_EQ(al::channelIsActive(out), al::Active::Stopped);  // the output is gone
    EXPECT_FALSE(al::streamFree(source));                       // and its source with it
}

}  // namespace
