// The effects chain on the engine's output stream: which effect each
// parameter reaches and with which field, effects switched while a track
// plays, and what the own processors and the volume stage do to the audio
// the engine plays on the no-sound device.
#include "playback/dsp_chain.h"

#include "audio/spatial_audio.h"
#include "audiolib/effects.h"
#include "playback/convolution_reverb.h"
#include "playback/effects.h"
#include "playback/volume.h"
#include "playback_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>

namespace {

namespace ts = testsupport;
using playbacktest::PlaybackTest;
using Buf = std::vector<float>;

// Copies every buffer just before and just after a stretch of the chain:
// the taps run at `beforePriority` and `afterPriority`.
class ChainProbe {
public:
    explicit ChainProbe(al::Handle output, int beforePriority = INT_MAX, int afterPriority = INT_MIN)
        : output_(output) {
        before_ = al::channelSetDsp(output, [this](al::Handle, al::Handle, float* b, uint32_t n, int c) {
            std::lock_guard lock(m_);
            pendingBefore_.assign(b, b + size_t(n) * size_t(c));
        }, beforePriority);
        after_ = al::channelSetDsp(output, [this](al::Handle, al::Handle, float* b, uint32_t n, int c) {
            std::lock_guard lock(m_);
            pairs_.emplace_back(pendingBefore_, Buf(b, b + size_t(n) * size_t(c)));
            channels_ = c;
            cv_.notify_all();
        }, afterPriority);
    }
    ~ChainProbe() {
        al::channelRemoveDsp(output_, before_);
        al::channelRemoveDsp(output_, after_);
    }
    ChainProbe(const ChainProbe&) = delete;
    ChainProbe& operator=(const ChainProbe&) = delete;

    // `count` buffers made after this call, before and after the stretch,
    // each side joined into one run of frames.  The first buffers after the
    // call are skipped: they may already have been on their way.
    std::pair<Buf, Buf> next(size_t count = 8, size_t skip = 2) {
        std::unique_lock lock(m_);
        pairs_.clear();
        EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(30), [&] { return pairs_.size() >= count + skip; }));
        std::pair<Buf, Buf> joined;
        for (size_t i = skip; i < pairs_.size() && i < count + skip; ++i) {
            joined.first.insert(joined.first.end(), pairs_[i].first.begin(), pairs_[i].first.end());
            joined.second.insert(joined.second.end(), pairs_[i].second.begin(), pairs_[i].second.end());
        }
        return joined;
    }
    int channels() {
        std::lock_guard lock(m_);
        return channels_;
    }

private:
    al::Handle output_, before_ = 0, after_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    Buf pendingBefore_;
    std::vector<std::pair<Buf, Buf>> pairs_;
    int channels_ = 0;
};

double db(double ratio) { return 20 * std::log10(ratio); }

// The difference (L - R) of every frame.
Buf side(const Buf& b) {
    Buf s(b.size() / 2);
    for (size_t f = 0; f < s.size(); ++f) s[f] = b[2 * f] - b[2 * f + 1];
    return s;
}

class DspChainTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        setMuted(false);
        resetDspValues();
        al::setNoSoundSpeed(4);
    }
    void TearDown() override {
        PlaybackTest::TearDown();
        resetDspValues();
        setHrtfFilePath(kDefaultHrtfFile);
    }
    static void resetDspValues() {
        for (int id = 4; id < kEffectParamCount; ++id) setEffectParameter(id, effectParamInfo(id).defaultValue);
    }
    static al::Handle play(const std::string& path) {
        setPlaylist({path});
        playIndex(0, true);
        EXPECT_NE(playback::engine().output(), 0u);
        return playback::engine().output();
    }
    // L = 0.5 sine, R = a quarter of it: a signal with a side part.
    static std::string leftHeavyTone() {
        static const std::string path = [] {
            std::string p = playbacktest::toneDir() + "/left-heavy.wav";
            EXPECT_TRUE(ts::makeTone(p, 60, 440, 0.5, 44100, 2, {"-af", "pan=stereo|c0=c0|c1=0.25*c0"}));
            return p;
        }();
        return path;
    }
    // A sweep: an offset into it can only match at the true delay.
    static std::string sweep() {
        static const std::string path = [] {
            std::string p = playbacktest::toneDir() + "/sweep.wav";
            EXPECT_TRUE(ts::makeSweep(p, 60, 200, 4000));
            return p;
        }();
        return path;
    }
    // A mono impulse response at 44.1 kHz: one click of `amp` at `at`.
    static std::string clickResponse(const std::string& name, size_t at, float amp = 1) {
        Buf samples(at + 1, 0.0f);
        samples[at] = amp;
        const std::string path = playbacktest::toneDir() + "/" + name;
        ts::writeFile(path, ts::floatWav(samples, 1, 44100));
        return path;
    }
};

// The largest difference between `after` and `before` delayed by `delay`
// frames (interleaved stereo; the first `delay` frames are not compared).
double worstDelayedDifference(const Buf& before, const Buf& after, size_t delay) {
    double worst = 0;
    for (size_t i = 2 * delay; i < after.size() && i < before.size(); ++i)
        worst = std::max(worst, double(std::fabs(after[i] - before[i - 2 * delay])));
    return worst;
}

// Turns effect kind `kind` on or off (kind 0 with the reverb `algorithm`).
void switchKind(int kind, int algorithm, bool on) {
    if (kind == 0) setReverbAlgorithm(on ? algorithm : 0);
    else setDspEffectEnabled(kind, on);
}

template <class P>
P paramsOf(ChainSlot slot) {
    P p;
    EXPECT_TRUE(al::fxGetParameters(chainHandle(slot), p)) << int(slot);
    return p;
}

struct MappingRow {
    int id;
    float value;
    int kind, algorithm;  // the effect that owns the id
    const char* field;
    std::function<float()> read;
    float expected;
};

const std::vector<MappingRow>& mappingRows() {
    using S = ChainSlot;
    static const std::vector<MappingRow> rows = {
        {4, 40, 0, 1, "dryMix", [] { return paramsOf<al::FreeverbParams>(S::Reverb).dryMix; }, 0.6f},
        {4, 40, 0, 1, "wetMix", [] { return paramsOf<al::FreeverbParams>(S::Reverb).wetMix; }, 1.2f},
        {5, 70, 0, 1, "roomSize", [] { return paramsOf<al::FreeverbParams>(S::Reverb).roomSize; }, 0.7f},
        {6, 20, 0, 1, "damp", [] { return paramsOf<al::FreeverbParams>(S::Reverb).damp; }, 0.2f},
        {7, 2500, 0, 2, "reverbTime", [] { return paramsOf<al::Dx8ReverbParams>(S::Reverb).reverbTime; }, 2500},
        {8, 0.25f, 0, 2, "hfRatio", [] { return paramsOf<al::Dx8ReverbParams>(S::Reverb).highFreqRtRatio; }, 0.25f},
        {9, -6, 0, 2, "reverbMix", [] { return paramsOf<al::Dx8ReverbParams>(S::Reverb).reverbMix; }, -6},
        {10, -2500.7f, 0, 3, "room", [] { return float(paramsOf<al::I3dl2ReverbParams>(S::Reverb).room); }, -2500},
        {11, 4.5f, 0, 3, "decayTime", [] { return paramsOf<al::I3dl2ReverbParams>(S::Reverb).decayTime; }, 4.5f},
        {12, 60, 0, 3, "diffusion", [] { return paramsOf<al::I3dl2ReverbParams>(S::Reverb).diffusion; }, 60},
        {13, 40, 0, 3, "density", [] { return paramsOf<al::I3dl2ReverbParams>(S::Reverb).density; }, 40},
        {14, 500, 1, 0, "delay", [] { return paramsOf<al::EchoParams>(S::Echo).delay; }, 0.5f},
        {15, 60, 1, 0, "feedback", [] { return paramsOf<al::EchoParams>(S::Echo).feedback; }, 0.6f},
        {16, 25, 1, 0, "dryMix", [] { return paramsOf<al::EchoParams>(S::Echo).dryMix; }, 0.75f},
        {16, 25, 1, 0, "wetMix", [] { return paramsOf<al::EchoParams>(S::Echo).wetMix; }, 0.25f},
        {17, -6, 2, 0, "volume", [] { return paramsOf<al::VolumeParams>(S::EqPreamp).volume; }, 0.501187f},
        {18, 6, 2, 0, "bass gain", [] { return paramsOf<al::PeakEqParams>(S::EqBass).gain; }, 6},
        {19, -3, 2, 0, "mid gain", [] { return paramsOf<al::PeakEqParams>(S::EqMid).gain; }, -3},
        {20, 9, 2, 0, "treble gain", [] { return paramsOf<al::PeakEqParams>(S::EqTreble).gain; }, 9},
        {21, -30, 3, 0, "threshold", [] { return paramsOf<al::CompressorParams>(S::Compressor).threshold; }, -30},
        {22, 8, 3, 0, "ratio", [] { return paramsOf<al::CompressorParams>(S::Compressor).ratio; }, 8},
        {23, 5, 3, 0, "attack", [] { return paramsOf<al::CompressorParams>(S::Compressor).attack; }, 5},
        {24, 400, 3, 0, "release", [] { return paramsOf<al::CompressorParams>(S::Compressor).release; }, 400},
        {25, 3, 3, 0, "gain", [] { return paramsOf<al::CompressorParams>(S::Compressor).gain; }, 3},
    };
    return rows;
}

// Every parameter lands in its field twice over: changed while its effect
// runs, and stored while it is off and then taken when it is created.
TEST_F(DspChainTest, EachParameterSetsItsField) {
    play(playbacktest::tone("dsp-mapping.wav", 60));
    for (const MappingRow& row : mappingRows()) {
        SCOPED_TRACE(std::string("id ") + std::to_string(row.id) + " " + row.field);
        switchKind(row.kind, row.algorithm, true);
        setEffectParameter(row.id, row.value);
        EXPECT_NEAR(row.read(), row.expected, 1e-4f) << "while running";

        setEffectParameter(row.id, effectParamInfo(row.id).defaultValue);
        switchKind(row.kind, row.algorithm, false);
        setEffectParameter(row.id, row.value);
        switchKind(row.kind, row.algorithm, true);
        EXPECT_NEAR(row.read(), row.expected, 1e-4f) << "at creation";
        switchKind(row.kind, row.algorithm, false);
    }
    EXPECT_TRUE(host_.messages.empty());
}

TEST_F(DspChainTest, FixedFieldsAtCreation) {
    appSettings().eqBassFreq = 80;
    appSettings().eqMidFreq = 1500;
    appSettings().eqTrebleFreq = 9000;
    play(playbacktest::tone("dsp-fixed.wav", 60));
    for (int kind = 1; kind <= 3; ++kind) setDspEffectEnabled(kind, true);

    setReverbAlgorithm(1);
    auto fv = paramsOf<al::FreeverbParams>(ChainSlot::Reverb);
    EXPECT_EQ(fv.width, 1.0f);
    EXPECT_EQ(fv.mode, 0);
    EXPECT_EQ(fv.channel, al::ChanAll);
    EXPECT_FLOAT_EQ(fv.dryMix, 0.7f);  // defaults: mix 30 %
    EXPECT_FLOAT_EQ(fv.wetMix, 0.9f);

    setReverbAlgorithm(2);
    EXPECT_EQ(paramsOf<al::Dx8ReverbParams>(ChainSlot::Reverb).inGain, 0.0f);

    setReverbAlgorithm(3);
    auto i3 = paramsOf<al::I3dl2ReverbParams>(ChainSlot::Reverb);
    EXPECT_EQ(i3.room, -1000);
    EXPECT_EQ(i3.roomHf, 0);
    EXPECT_EQ(i3.roomRolloffFactor, 0.0f);
    EXPECT_FLOAT_EQ(i3.decayHfRatio, 0.83f);
    EXPECT_EQ(i3.reflections, -2602);
    EXPECT_FLOAT_EQ(i3.reflectionsDelay, 0.007f);
    EXPECT_EQ(i3.reverb, 200);
    EXPECT_FLOAT_EQ(i3.reverbDelay, 0.011f);
    EXPECT_EQ(i3.hfReference, 5000.0f);

    auto echo = paramsOf<al::EchoParams>(ChainSlot::Echo);
    EXPECT_TRUE(echo.stereo);
    EXPECT_EQ(echo.channel, al::ChanAll);

    const std::pair<ChainSlot, float> bands[] = {
        {ChainSlot::EqBass, 80}, {ChainSlot::EqMid, 1500}, {ChainSlot::EqTreble, 9000}};
    for (auto [slot, centre] : bands) {
        auto p = paramsOf<al::PeakEqParams>(slot);
        EXPECT_EQ(p.center, centre);
        EXPECT_EQ(p.bandwidth, 2.5f);
        EXPECT_EQ(p.q, 0.0f);
        EXPECT_EQ(p.band, 0);
        EXPECT_EQ(p.channel, al::ChanAll);
    }
    EXPECT_EQ(paramsOf<al::VolumeParams>(ChainSlot::EqPreamp).volume, 1.0f);
    EXPECT_EQ(paramsOf<al::CompressorParams>(ChainSlot::Compressor).channel, al::ChanAll);
}

TEST_F(DspChainTest, EchoSwitchedWhilePlaying) {
    ChainProbe probe(play(playbacktest::tone("dsp-echo.wav", 60)));
    auto [before, after] = probe.next();
    EXPECT_EQ(before, after);

    setEffectParameter(14, 100);
    setDspEffectEnabled(1, true);
    const al::Handle echo = chainHandle(ChainSlot::Echo);
    ASSERT_NE(echo, 0u);
    std::tie(before, after) = probe.next();
    EXPECT_NE(before, after);

    setDspEffectEnabled(1, false);
    EXPECT_EQ(chainHandle(ChainSlot::Echo), 0u);
    al::EchoParams gone;
    EXPECT_FALSE(al::fxGetParameters(echo, gone));
    std::tie(before, after) = probe.next();
    EXPECT_EQ(before, after);

    // The value survives the switch and comes back with the effect.
    EXPECT_EQ(getEffectParameter(14), 100.0f);
    setDspEffectEnabled(1, true);
    EXPECT_FLOAT_EQ(paramsOf<al::EchoParams>(ChainSlot::Echo).delay, 0.1f);

    // Applying again adds nothing more: the handles stay.
    const al::Handle again = chainHandle(ChainSlot::Echo);
    applyEffectChain();
    EXPECT_EQ(chainHandle(ChainSlot::Echo), again);
}

TEST_F(DspChainTest, ReverbAlgorithmChangeReplacesTheEffect) {
    play(playbacktest::tone("dsp-reverb.wav", 60));
    setEffectParameter(11, 3.0f);
    setReverbAlgorithm(1);
    const al::Handle freeverb = chainHandle(ChainSlot::Reverb);
    ASSERT_NE(freeverb, 0u);
    EXPECT_TRUE(isDspEffectEnabled(0));

    setReverbAlgorithm(3);
    const al::Handle i3dl2 = chainHandle(ChainSlot::Reverb);
    ASSERT_NE(i3dl2, 0u);
    EXPECT_NE(i3dl2, freeverb);
    al::FreeverbParams old;
    EXPECT_FALSE(al::fxGetParameters(freeverb, old));  // removed from the stream
    EXPECT_FALSE(al::fxGetParameters(i3dl2, old));     // and not a Freeverb
    EXPECT_FLOAT_EQ(paramsOf<al::I3dl2ReverbParams>(ChainSlot::Reverb).decayTime, 3.0f);

    // Freeverb values do not reach an I3DL2 reverb.
    const auto kept = paramsOf<al::I3dl2ReverbParams>(ChainSlot::Reverb);
    setEffectParameter(5, 10);
    const auto now = paramsOf<al::I3dl2ReverbParams>(ChainSlot::Reverb);
    EXPECT_EQ(now.room, kept.room);
    EXPECT_EQ(now.decayTime, kept.decayTime);

    setReverbAlgorithm(0);
    EXPECT_EQ(chainHandle(ChainSlot::Reverb), 0u);
    EXPECT_FALSE(isDspEffectEnabled(0));
    setReverbAlgorithm(4);  // ignored
    EXPECT_EQ(reverbAlgorithm(), 0);
}

TEST_F(DspChainTest, EqBassChangesOnlyTheBassBand) {
    play(playbacktest::tone("dsp-eq.wav", 60));
    setDspEffectEnabled(2, true);
    auto mid = paramsOf<al::PeakEqParams>(ChainSlot::EqMid);
    auto treble = paramsOf<al::PeakEqParams>(ChainSlot::EqTreble);
    auto preamp = paramsOf<al::VolumeParams>(ChainSlot::EqPreamp);

    setEffectParameter(18, -7);
    auto bass = paramsOf<al::PeakEqParams>(ChainSlot::EqBass);
    EXPECT_EQ(bass.gain, -7.0f);
    EXPECT_EQ(bass.center, 50.0f);
    for (auto [slot, was] : {std::pair{ChainSlot::EqMid, mid}, std::pair{ChainSlot::EqTreble, treble}}) {
        auto p = paramsOf<al::PeakEqParams>(slot);
        EXPECT_EQ(p.gain, was.gain);
        EXPECT_EQ(p.center, was.center);
    }
    EXPECT_EQ(paramsOf<al::VolumeParams>(ChainSlot::EqPreamp).volume, preamp.volume);

    // A new centre frequency waits until the EQ is made again.
    appSettings().eqBassFreq = 120;
    setEffectParameter(18, -5);
    EXPECT_EQ(paramsOf<al::PeakEqParams>(ChainSlot::EqBass).center, 50.0f);
    setDspEffectEnabled(2, false);
    for (ChainSlot s : {ChainSlot::EqPreamp, ChainSlot::EqBass, ChainSlot::EqMid, ChainSlot::EqTreble})
        EXPECT_EQ(chainHandle(s), 0u);
    setDspEffectEnabled(2, true);
    bass = paramsOf<al::PeakEqParams>(ChainSlot::EqBass);
    EXPECT_EQ(bass.center, 120.0f);
    EXPECT_EQ(bass.gain, -5.0f);
}

// A band boosts a tone at its centre frequency by its gain, and hardly a
// tone three octaves away.
TEST_F(DspChainTest, EqBandGainLandsAtItsCentre) {
    struct Case {
        double midCentre;
        double minDb, maxDb;
    } cases[] = {{440, 11, 13}, {3520, -1, 4}};
    setEffectParameter(19, 12);
    // After the effects: the boost takes the tone past full scale, where
    // the final limiter would hold it down.
    ChainProbe probe(play(playbacktest::tone("dsp-eq440.wav", 60)), INT_MAX, -1);
    for (const Case& c : cases) {
        appSettings().eqMidFreq = c.midCentre;
        setDspEffectEnabled(2, false);
        setDspEffectEnabled(2, true);
        probe.next(8);  // the filter settles
        auto [before, after] = probe.next(8);
        const double gain = db(ts::rms(after, 2) / ts::rms(before, 2));
        EXPECT_GE(gain, c.minDb) << c.midCentre;
        EXPECT_LE(gain, c.maxDb) << c.midCentre;
    }
}

// The stored reverb parameters reach the effect in the units it works in:
// a longer setting leaves more sound 0.6 s after an impulse.
TEST_F(DspChainTest, ReverbParametersLengthenTheDecay) {
    struct Case {
        int algorithm, id;
        float shortValue, longValue;
    } cases[] = {{1, 5, 20, 95}, {2, 7, 300, 2500}, {3, 11, 0.3f, 5.0f}};
    play(playbacktest::tone("dsp-decay.wav", 60));
    auto tailEnergy = [](int algorithm) {
        const al::FxType types[] = {al::FxType::Freeverb, al::FxType::Dx8Reverb, al::FxType::Dx8I3dl2Reverb};
        const al::FxType type = types[algorithm - 1];
        auto fx = al::createEffect(type, 44100, 2);
        EXPECT_TRUE(fx);
        if (!fx) return 0.0;
        bool copied = false;
        if (algorithm == 1) {
            auto p = paramsOf<al::FreeverbParams>(ChainSlot::Reverb);
            copied = fx->set(&p, type);
        }
        if (algorithm == 2) {
            auto p = paramsOf<al::Dx8ReverbParams>(ChainSlot::Reverb);
            copied = fx->set(&p, type);
        }
        if (algorithm == 3) {
            auto p = paramsOf<al::I3dl2ReverbParams>(ChainSlot::Reverb);
            copied = fx->set(&p, type);
        }
        EXPECT_TRUE(copied);
        Buf b(size_t(44100) * 2 * 2, 0.0f);
        b[0] = b[1] = 1.0f;
        for (size_t f = 0; f < b.size() / 2; f += 512) fx->process(b.data() + f * 2, std::min<size_t>(512, b.size() / 2 - f));
        double e = 0;
        for (size_t i = size_t(0.6 * 44100) * 2; i < b.size(); ++i) e += double(b[i]) * b[i];
        return e;
    };
    for (const Case& c : cases) {
        setReverbAlgorithm(c.algorithm);
        setEffectParameter(c.id, c.shortValue);
        const double shortTail = tailEnergy(c.algorithm);
        setEffectParameter(c.id, c.longValue);
        const double longTail = tailEnergy(c.algorithm);
        EXPECT_GT(10 * std::log10(longTail / std::max(shortTail, 1e-30)), 6) << "algorithm " << c.algorithm;
    }
}

TEST_F(DspChainTest, StereoWidthAndCenterCancelOnPlayedAudio) {
    ChainProbe probe(play(leftHeavyTone()));
    probe.next(1);
    ASSERT_EQ(probe.channels(), 2);
    setDspEffectEnabled(4, true);
    ASSERT_NE(chainHandle(ChainSlot::StereoWidth), 0u);
    auto [before, after] = probe.next();
    EXPECT_EQ(before, after);  // 100 %: untouched

    setEffectParameter(26, 0);
    std::tie(before, after) = probe.next();
    for (size_t f = 0; f < after.size() / 2; ++f) ASSERT_EQ(after[2 * f], after[2 * f + 1]) << f;

    setEffectParameter(26, 200);
    std::tie(before, after) = probe.next();
    const Buf sideIn = side(before), sideOut = side(after);
    for (size_t f = 0; f < sideIn.size(); ++f) ASSERT_NEAR(sideOut[f], 2 * sideIn[f], 1e-5f) << f;

    setDspEffectEnabled(4, false);
    setDspEffectEnabled(5, true);
    setEffectParameter(27, -100);
    std::tie(before, after) = probe.next();
    for (size_t f = 0; f < after.size() / 2; ++f) ASSERT_EQ(after[2 * f], after[2 * f + 1]) << f;
}

TEST_F(DspChainTest, CenterCancelRemovesACentredTone) {
    setEffectParameter(27, 100);
    appSettings().dspEnabled[DspCenterCancel] = true;
    ChainProbe probe(play(playbacktest::tone("dsp-centre.wav", 60)));
    probe.next(16);  // past the start-up latency of the spectral path
    auto [before, after] = probe.next(16);
    EXPECT_LT(db(ts::rms(after, 2) / ts::rms(before, 2)), -20);
}

TEST_F(DspChainTest, MonoPassesUnchanged) {
    static const std::string mono = [] {
        std::string p = playbacktest::toneDir() + "/mono.wav";
        EXPECT_TRUE(ts::makeTone(p, 60, 440, 0.5, 44100, 1));
        return p;
    }();
    setEffectParameter(26, 200);
    setEffectParameter(27, 100);
    setEffectParameter(28, 100);
    appSettings().dspEnabled[DspStereoWidth] = true;
    appSettings().dspEnabled[DspCenterCancel] = true;
    appSettings().dspEnabled[DspSpatialAudio] = true;
    appSettings().dspEnabled[DspConvolution] = true;
    appSettings().convolutionIR = clickResponse("mono-ir.wav", 100);
    ChainProbe probe(play(mono));
    EXPECT_NE(chainHandle(ChainSlot::StereoWidth), 0u);
    EXPECT_NE(chainHandle(ChainSlot::CenterCancel), 0u);
    EXPECT_NE(chainHandle(ChainSlot::Convolution), 0u);
    EXPECT_NE(chainHandle(ChainSlot::Spatial), 0u);
    EXPECT_TRUE(getConvolver().loaded());
    auto [before, after] = probe.next(16);
    EXPECT_EQ(probe.channels(), 1);
    EXPECT_EQ(before, after);
    setEffectParameter(27, -100);
    std::tie(before, after) = probe.next();
    EXPECT_EQ(before, after);
}

// 3D audio on a playing track: the louder left channel reaches the left
// ear louder, turned by 180 degrees the right one; blend 0 leaves the
// audio bit for bit.
TEST_F(DspChainTest, SpatialAudioOnPlayedAudio) {
    ChainProbe probe(play(leftHeavyTone()));
    probe.next(1);
    setDspEffectEnabled(DspSpatialAudio, true);
    ASSERT_NE(chainHandle(ChainSlot::Spatial), 0u);
    auto leftOverRight = [&] {
        auto [before, after] = probe.next(16);
        EXPECT_NE(before, after);
        return db(ts::rms(after, 2, 0) / ts::rms(after, 2, 1));
    };
    // At 440 Hz the head shades little: a few dB.
    EXPECT_GT(leftOverRight(), 1.5);
    setEffectParameter(32, 180);
    EXPECT_LT(leftOverRight(), -1.5);
    setEffectParameter(33, 1);  // 5.1 Surround: rotation turns the other way, the same half-turn
    EXPECT_LT(leftOverRight(), -1.5);

    setEffectParameter(30, 0);
    auto [before, after] = probe.next();
    EXPECT_EQ(before, after);
    EXPECT_TRUE(host_.messages.empty());
}

// Without its HRTF file 3D audio says so in a box, naming the file, and is
// off again; the sound plays on untouched.  The file is looked for again
// at the next try.
TEST_F(DspChainTest, SpatialAudioWithoutHrtfFile) {
    const std::string missing = dir_ + "/no-such.sofa";
    setHrtfFilePath(missing);
    ChainProbe probe(play(leftHeavyTone()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        toggleDspEffect(DspSpatialAudio);
        EXPECT_EQ(spoken(), std::vector<std::string>{"3D Audio enabled"});
        ASSERT_EQ(host_.messages.size(), size_t(attempt + 1));
        const playbacktest::MessageRecord& box = host_.messages.back();
        EXPECT_EQ(box.caption, "3D Audio Error");
        EXPECT_EQ(box.kind, MessageKind::Error);
        EXPECT_NE(box.text.find(missing), std::string::npos) << box.text;
        EXPECT_FALSE(isDspEffectEnabled(DspSpatialAudio));
        EXPECT_EQ(chainHandle(ChainSlot::Spatial), 0u);
    }
    auto [before, after] = probe.next();
    EXPECT_EQ(before, after);

    setHrtfFilePath(kDefaultHrtfFile);
    toggleDspEffect(DspSpatialAudio);
    EXPECT_TRUE(isDspEffectEnabled(DspSpatialAudio));
    EXPECT_NE(chainHandle(ChainSlot::Spatial), 0u);
    EXPECT_EQ(host_.messages.size(), 2u);
}

// A sample that is not a number, from a stage before it, stops 3D audio:
// it goes off, the user hears where it stopped, and the sound plays on dry.
TEST_F(DspChainTest, SpatialAudioFailureSwitchesItOff) {
    appSettings().dspEnabled[DspSpatialAudio] = true;
    const al::Handle out = play(leftHeavyTone());
    ASSERT_NE(chainHandle(ChainSlot::Spatial), 0u);
    std::atomic<bool> poison{true};
    const al::Handle injector = al::channelSetDsp(out, [&poison](al::Handle, al::Handle, float* b, uint32_t n, int) {
        if (n > 0 && poison.exchange(false)) b[0] = std::numeric_limits<float>::quiet_NaN();
    }, 1);
    ASSERT_TRUE(waitUntil([] { return chainHandle(ChainSlot::Spatial) == 0; }));
    EXPECT_FALSE(isDspEffectEnabled(DspSpatialAudio));
    EXPECT_EQ(spoken(), std::vector<std::string>{"3D Audio crashed at step 5 dot 160 with an invalid sample value. "
                                                 "120 is fill, 130 is deinterleave, 150 is surround, "
                                                 "160 is binaural, 170 is done."});
    ChainProbe probe(out);
    auto [before, after] = probe.next();
    EXPECT_EQ(before, after);
    al::channelRemoveDsp(out, injector);

    // Switched on again it renders afresh.
    setDspEffectEnabled(DspSpatialAudio, true);
    std::tie(before, after) = probe.next();
    EXPECT_NE(before, after);
    for (float v : after) ASSERT_TRUE(std::isfinite(v));
}

// The volume stage scales what the effects made: volume 0.5 multiplies the
// reverb's output by 0.25.
TEST_F(DspChainTest, VolumeStageRunsLast) {
    appSettings().volume = 0.5f;
    appSettings().reverbAlgorithm = 1;
    appSettings().dspEnabled[DspEcho] = true;
    const al::Handle out = play(playbacktest::tone("dsp-last.wav", 60));
    ASSERT_NE(chainHandle(ChainSlot::Reverb), 0u);
    ChainProbe probe(out, -1, INT_MIN);  // just after the effects, and at the very end
    auto [before, after] = probe.next();
    ASSERT_EQ(before.size(), after.size());
    size_t checked = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        if (std::fabs(before[i]) < 1e-3f) continue;
        ASSERT_NEAR(after[i] / before[i], 0.25f, 1e-5f) << i;
        ++checked;
    }
    EXPECT_GT(checked, before.size() / 2);
}

float peakOf(const Buf& b) {
    float peak = 0;
    for (float x : b) peak = std::max(peak, std::fabs(x));
    return peak;
}

// Every effect on with every parameter at its maximum, and the volume at
// 400 %, drives the sound far past full scale: what leaves the chain never
// is.  A -6 dBFS tone with nothing on passes bit for bit.
TEST_F(DspChainTest, SafetyLimiterKeepsTheOutputWithinFullScale) {
    {
        const std::string clean = playbacktest::toneDir() + "/dsp-limiter-clean.wav";
        ASSERT_EQ(ts::runCommand({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=44100:d=60", clean}), 0);
        const al::Handle out = play(clean);  // peaks of 0.5: -6 dBFS
        ChainProbe probe(out, -1, INT_MIN);  // after the effects, and at the very end
        auto [before, after] = probe.next(16);
        ASSERT_FALSE(before.empty());
        EXPECT_NEAR(peakOf(before), 0.5f, 0.01f);
        EXPECT_EQ(before, after) << "nothing below full scale is touched";
    }
    appSettings().allowAmplify = true;
    setVolume(4.0f);
    for (int id = 4; id < kEffectParamCount; ++id) setEffectParameter(id, effectParamInfo(id).maximum);
    appSettings().reverbAlgorithm = 1;
    for (int kind : {DspEcho, DspEq, DspCompressor, DspStereoWidth, DspCenterCancel})
        appSettings().dspEnabled[size_t(kind)] = true;
    const al::Handle out = play(playbacktest::tone("dsp-limiter-loud.wav", 60));
    ChainProbe probe(out, -1, INT_MIN);
    auto [before, after] = probe.next(32, 8);
    ASSERT_FALSE(after.empty());
    EXPECT_GT(peakOf(before) * 16, 2.0f) << "the volume alone would take it past full scale";
    EXPECT_LE(peakOf(after), 1.0f);
    EXPECT_GT(peakOf(after), 0.5f) << "limited, not silenced";
}

// The chain follows the user from track to track, every effect renewed on
// the new stream.
TEST_F(DspChainTest, EnabledEffectsFollowToTheNextTrack) {
    appSettings().reverbAlgorithm = 2;
    for (int kind = 1; kind < kDspKindCount; ++kind) appSettings().dspEnabled[size_t(kind)] = true;
    const std::string path = playbacktest::tone("dsp-follow.wav", 60);
    setPlaylist({path, path});
    playIndex(0, true);
    const ChainSlot present[] = {ChainSlot::Reverb, ChainSlot::Echo, ChainSlot::EqPreamp, ChainSlot::EqBass,
                                 ChainSlot::EqMid, ChainSlot::EqTreble, ChainSlot::Compressor,
                                 ChainSlot::StereoWidth, ChainSlot::CenterCancel, ChainSlot::Convolution,
                                 ChainSlot::Spatial};
    std::vector<al::Handle> first;
    for (ChainSlot s : present) {
        first.push_back(chainHandle(s));
        EXPECT_NE(first.back(), 0u) << int(s);
    }

    playIndex(1, true);
    for (size_t i = 0; i < std::size(present); ++i) {
        EXPECT_NE(chainHandle(present[i]), 0u);
        EXPECT_NE(chainHandle(present[i]), first[i]);
    }
    al::Dx8ReverbParams old;
    EXPECT_FALSE(al::fxGetParameters(first[0], old));
    EXPECT_TRUE(host_.messages.empty());

    removeEffectChain();
    for (ChainSlot s : present) EXPECT_EQ(chainHandle(s), 0u);
}

// The stored impulse response is read when the effect goes on; the wet
// signal is the played sound one block plus the click's position late, at
// the level Conv Mix and Conv Gain give it.
TEST_F(DspChainTest, ConvolutionDelaysThePlayedSoundByTheResponse) {
    appSettings().convolutionIR = clickResponse("click-100.wav", 100);
    setEffectParameter(28, 100);
    ChainProbe probe(play(sweep()));
    probe.next(1);
    spoken();
    toggleDspEffect(DspConvolution);
    EXPECT_EQ(spoken(), std::vector<std::string>{"Convolution enabled"});
    ASSERT_NE(chainHandle(ChainSlot::Convolution), 0u);
    const size_t delay = 100 + PartitionedConvolver::kLatency;
    auto [before, after] = probe.next(16);
    ASSERT_GT(after.size(), 4 * delay);
    EXPECT_LT(worstDelayedDifference(before, after, delay), 1e-4);

    // Half wet at -6 dB: the dry half plus a quarter of the delayed sound.
    setEffectParameter(28, 50);
    setEffectParameter(29, -6);
    std::tie(before, after) = probe.next(16, 4);
    const float g = std::pow(10.0f, -6.0f / 20);
    double worst = 0;
    for (size_t i = 2 * delay; i < after.size(); ++i)
        worst = std::max(worst, double(std::fabs(after[i] - (0.5f * before[i] + 0.5f * g * before[i - 2 * delay]))));
    EXPECT_LT(worst, 1e-4);

    setEffectParameter(28, 0);
    std::tie(before, after) = probe.next(4, 4);
    EXPECT_EQ(before, after);
    setDspEffectEnabled(DspConvolution, false);
    EXPECT_EQ(chainHandle(ChainSlot::Convolution), 0u);
}

// Files that cannot be used are refused with a box that says why; the
// music plays on, the response in use (or none) stays, and so does the
// setting.  A good file is heard at once and stored.
TEST_F(DspChainTest, AnUnusableResponseIsRefusedAndTheMusicPlaysOn) {
    setEffectParameter(28, 100);
    appSettings().dspEnabled[DspConvolution] = true;
    ChainProbe probe(play(sweep()));
    ASSERT_NE(chainHandle(ChainSlot::Convolution), 0u);
    auto [before, after] = probe.next(4);
    EXPECT_EQ(before, after);  // on, but nothing to convolve with yet

    const std::string dir = playbacktest::toneDir();
    const std::string longOne = dir + "/long-ir.wav";
    ts::writeFile(longOne, ts::floatWav(Buf(31 * 8000, 0.01f), 1, 8000));
    const std::string empty = dir + "/empty-ir.wav";
    ts::writeFile(empty, "");
    const std::pair<std::string, std::string> refused[] = {
        {dir + "/missing-ir.wav", "The impulse response file was not found or cannot be read: missing-ir.wav"},
        {playbacktest::garbage("garbage-ir.wav"), "The impulse response file is not audio that can be decoded: garbage-ir.wav"},
        {empty, "The impulse response file holds no sound: empty-ir.wav"},
        {longOne, "The impulse response is longer than 30 seconds: long-ir.wav"},
    };
    for (const auto& [path, text] : refused) {
        host_.messages.clear();
        EXPECT_FALSE(chooseImpulseResponse(path));
        ASSERT_EQ(host_.messages.size(), 1u) << path;
        EXPECT_EQ(host_.messages[0].text, text);
        EXPECT_EQ(host_.messages[0].kind, MessageKind::Error);
        EXPECT_TRUE(playing()) << path;
        EXPECT_EQ(appSettings().convolutionIR, "");
    }
    std::tie(before, after) = probe.next(4);
    EXPECT_EQ(before, after);
    // Switched on again, the effect says why it changes nothing.
    spoken();
    toggleDspEffect(DspConvolution);
    toggleDspEffect(DspConvolution);
    EXPECT_EQ(spoken(), std::vector<std::string>{
                            "Convolution disabled, Convolution enabled. The impulse response is longer than 30 "
                            "seconds: long-ir.wav"});

    const std::string good = clickResponse("good-ir.wav", 500);
    host_.messages.clear();
    ASSERT_TRUE(chooseImpulseResponse(good));
    EXPECT_TRUE(host_.messages.empty());
    EXPECT_EQ(spoken(), std::vector<std::string>{"Impulse response loaded: good-ir.wav"});
    EXPECT_EQ(appSettings().convolutionIR, good);
    const size_t delay = 500 + PartitionedConvolver::kLatency;
    std::tie(before, after) = probe.next(16, 4);
    EXPECT_LT(worstDelayedDifference(before, after, delay), 1e-4);

    EXPECT_FALSE(chooseImpulseResponse(longOne));
    EXPECT_EQ(appSettings().convolutionIR, good);
    std::tie(before, after) = probe.next(16, 4);
    EXPECT_LT(worstDelayedDifference(before, after, delay), 1e-4);
    EXPECT_TRUE(playing());
}

// A stored file that has gone: the effect goes on, says so, and the track
// plays unchanged.
TEST_F(DspChainTest, AMissingStoredResponseIsSaidWhenSwitchedOn) {
    appSettings().convolutionIR = playbacktest::toneDir() + "/moved-away/hall.wav";
    setEffectParameter(28, 100);
    ChainProbe probe(play(sweep()));
    spoken();
    toggleDspEffect(DspConvolution);
    EXPECT_EQ(spoken(), std::vector<std::string>{
                            "Convolution enabled. The impulse response file was not found or cannot be read: hall.wav"});
    EXPECT_TRUE(host_.messages.empty());
    auto [before, after] = probe.next(4);
    EXPECT_EQ(before, after);
    EXPECT_TRUE(playing());
}

}  // namespace
