// The built-in effects, checked by what they do to signals made in memory:
// impulses, sines and seeded noise, measured as levels, delays, decay times
// and band energies.
#include "audiolib/effects.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace {

using al::Effect;
using al::FxType;
using testsupport::peak;
using testsupport::rms;
using Buf = std::vector<float>;

constexpr int kRate = 44100;

// Every channel carries the same samples, starting at phase zero. seconds * rate is cut to whole
// frames: 0.5 s at 44100 Hz is 22050.
Buf sine(int channels, double seconds, double freq, double amp, int rate = kRate) {
    size_t frames = size_t(seconds * rate);
    Buf b(frames * size_t(channels));
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            b[f * size_t(channels) + size_t(c)] = float(amp * std::sin(2 * M_PI * freq * double(f) / rate));
    return b;
}

// Full-scale noise that differs between channels, because the samples are drawn in interleaved
// order. The generator starts from the seed on each call, so equal arguments give equal buffers; a
// test that wants its pieces to differ has to pass different seeds.
Buf noise(size_t frames, int channels, unsigned seed = 1234) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Buf b(frames * size_t(channels));
    for (float& v : b) v = dist(gen);
    return b;
}

// A unit impulse at frame 0 on `channel` (-1 = every channel).
Buf impulse(size_t frames, int channels, int channel = -1) {
    Buf b(frames * size_t(channels), 0.0f);
    for (int c = 0; c < channels; ++c)
        if (channel < 0 || channel == c) b[size_t(c)] = 1.0f;
    return b;
}

// Odd block size so block boundaries land everywhere in the delay lines.
void run(Effect& fx, Buf& b, int channels, size_t block = 333) {
    // process takes frames, not samples, and works in place, so the pointer moves by whole frames.
    // The last block is whatever remains: 1000 frames go through as 333, 333, 333 and 1.
    size_t frames = b.size() / size_t(channels);
    for (size_t f = 0; f < frames; f += block)
        fx.process(b.data() + f * size_t(channels), std::min(block, frames - f));
}

// Builds an effect with its parameters set. `type` has to belong to P, since set gets the struct's
// address and its type as two separate arguments. The checks are EXPECT because googletest's fatal
// assertions work only in functions returning void; on a failed creation the caller receives a
// null pointer.
template <class P>
std::unique_ptr<Effect> make(FxType type, int channels, const P& p, int rate = kRate) {
    auto fx = al::createEffect(type, rate, channels);
    EXPECT_TRUE(fx);
    if (fx) {
        EXPECT_TRUE(fx->set(&p, type));
    }
    return fx;
}

// Both ends are turned into whole frames before the multiplication by the channel count, so the
// cut starts on channel 0. They are held to the buffer's size, so a window reaching past the end
// comes back shorter or empty.
Buf slice(const Buf& b, int channels, double fromSec, double toSec, int rate = kRate) {
    size_t ch = size_t(channels);
    size_t from = std::min(b.size(), size_t(fromSec * rate) * ch), to = std::min(b.size(), size_t(toSec * rate) * ch);
    return Buf(b.begin() + long(from), b.begin() + long(to));
}

double db(double ratio) { return 20 * std::log10(ratio); }

double energy(const Buf& b) {
    double e = 0;
    for (float v : b) e += double(v) * v;
    return e;
}

// Energy of the first difference over energy: a crude "brightness" that
// falls as the high frequencies die away.
double brightness(const Buf& b, int channels) {
    double d = 0, e = 0;
    // Starts at the second frame and looks back by `channels` samples, so a sample is compared
    // with the one before it in its own channel. A constant signal gives 0, one that flips sign
    // every frame (1, -1, 1, -1) gives 4. Silence returns 0 instead of dividing by zero.
    for (size_t i = size_t(channels); i < b.size(); ++i) {
        double diff = double(b[i]) - b[i - size_t(channels)];
        d += diff * diff;
        e += double(b[i]) * b[i];
    }
    return e > 0 ? d / e : 0;
}

// RT60 of an impulse response by Schroeder backward integration: the time
// the energy-decay curve takes from -5 to -25 dB, times three.  Frames
// before `from` (the dry impulse) are ignored.
double decayTime(const Buf& ir, int channels, size_t from, int rate = kRate) {
    size_t frames = ir.size() / size_t(channels);
    // edc[f] is the energy from frame f to the end, summed over channels. The extra last entry
    // stays zero, so the backward sum can read edc[f + 1] at the final frame. The loop compares f
    // before lowering it, which lets the unsigned counter reach `from`, even 0, inside the body.
    std::vector<double> edc(frames + 1, 0.0);
    for (size_t f = frames; f-- > from;) {
        double e = 0;
        for (int c = 0; c < channels; ++c) e += double(ir[f * size_t(channels) + size_t(c)]) * ir[f * size_t(channels) + size_t(c)];
        edc[f] = edc[f + 1] + e;
    }
    double total = edc[from];
    if (total <= 0) return 0;
    size_t t5 = 0, t25 = 0;
    for (size_t f = from; f < frames; ++f) {
        // The level starts at 0 dB and falls. The tiny term keeps the logarithm finite where no
        // energy remains, giving about -3000 dB. In t5 and t25 zero means not found yet, so a
        // response that does not drop 25 dB inside the buffer returns 0, and callers must make it
        // long enough.
        double level = 10 * std::log10(edc[f] / total + 1e-300);
        if (!t5 && level <= -5) t5 = f;
        if (!t25 && level <= -25) {
            t25 = f;
            break;
        }
    }
    if (!t5 || !t25) return 0;
    // 20 dB of fall times three is 60 dB. If -5 dB is met at frame 4410 and -25 dB at 19110, the
    // 14700 frames between are a third of a second and the result is 1.0 s.
    return 3.0 * double(t25 - t5) / rate;
}

// ------------------------------------------------------------ factory/params ---

const FxType kAllTypes[] = {FxType::Volume,    FxType::PeakEq,    FxType::Echo4,         FxType::Compressor2,
                            FxType::Freeverb, FxType::Dx8Reverb, FxType::Dx8I3dl2Reverb};

using AnyParams = std::variant<al::VolumeParams, al::PeakEqParams, al::EchoParams, al::CompressorParams,
                               al::FreeverbParams, al::Dx8ReverbParams, al::I3dl2ReverbParams>;

// Gives default parameters of the struct that belongs to t, held in a variant so the caller owns
// storage of the right type. A new entry in kAllTypes needs a case here too; without one it would
// get volume parameters from the last return.
AnyParams paramsFor(FxType t) {
    switch (t) {
    case FxType::Volume: return al::VolumeParams{};
    case FxType::PeakEq: return al::PeakEqParams{};
    case FxType::Echo4: return al::EchoParams{};
    case FxType::Compressor2: return al::CompressorParams{};
    case FxType::Freeverb: return al::FreeverbParams{};
    case FxType::Dx8Reverb: return al::Dx8ReverbParams{};
    case FxType::Dx8I3dl2Reverb: return al::I3dl2ReverbParams{};
    }
    return al::VolumeParams{};
}

TEST(EffectFactory, CreatesEveryTypeAndRejectsUnknownOnes) {
    for (FxType t : kAllTypes)
        for (int channels : {1, 2, 6}) {
            auto fx = al::createEffect(t, 48000, channels);
            ASSERT_TRUE(fx) << int(t);
            EXPECT_EQ(fx->type(), t);
        }
    EXPECT_FALSE(al::createEffect(FxType(12345), 44100, 2));
    EXPECT_FALSE(al::createEffect(FxType::Volume, 0, 2));
    EXPECT_FALSE(al::createEffect(FxType::Volume, 44100, 0));
}

TEST(EffectParams, EveryOtherParameterTypeIsRejected) {
    for (FxType own : kAllTypes) {
        auto fx = al::createEffect(own, kRate, 2);
        ASSERT_TRUE(fx);
        for (FxType other : kAllTypes) {
            if (other == own) continue;
            AnyParams p = paramsFor(other);
            // The address of the struct held in p, good only while p lives and keeps that
            // alternative. p is not const, since get writes through the same pointer.
            void* ptr = std::visit([](auto& v) -> void* { return &v; }, p);
            // Refusal has to come from the type argument, as the pointer itself is valid. get
            // matters as much as set: filling a struct of another type would write a different
            // layout into it.
            EXPECT_FALSE(fx->set(ptr, other)) << int(own) << " took " << int(other);
            EXPECT_FALSE(fx->get(ptr, other)) << int(own) << " filled " << int(other);
        }
        AnyParams p = paramsFor(own);
        void* ptr = std::visit([](auto& v) -> void* { return &v; }, p);
        EXPECT_FALSE(fx->set(nullptr, own));
        EXPECT_TRUE(fx->set(ptr, own));
        EXPECT_TRUE(fx->get(ptr, own));
    }
}

// Each case sets values outside the documented ranges (and a few inside)
// and checks what comes back.
TEST(EffectParams, OutOfRangeValuesAreClampedAndReadBack) {
    struct Case {
        const char* name;
        FxType type;
        std::function<void(Effect&)> check;
    };
    const Case cases[] = {
        {"volume", FxType::Volume,
         [](Effect& fx) {
             al::VolumeParams p{-7, -2.0f}, q;
             ASSERT_TRUE(fx.set(&p, FxType::Volume));
             ASSERT_TRUE(fx.get(&q, FxType::Volume));
             EXPECT_EQ(q.channel, -1);
             EXPECT_EQ(q.volume, 0.0f);
             p = {1, 0.25f};
             ASSERT_TRUE(fx.set(&p, FxType::Volume));
             ASSERT_TRUE(fx.get(&q, FxType::Volume));
             EXPECT_EQ(q.channel, 1);
             EXPECT_EQ(q.volume, 0.25f);
         }},
        {"peakeq", FxType::PeakEq,
         [](Effect& fx) {
             al::PeakEqParams p{-3, 100.0f, -1.0f, 30000.0f, 99.0f, -5}, q;
             ASSERT_TRUE(fx.set(&p, FxType::PeakEq));
             ASSERT_TRUE(fx.get(&q, FxType::PeakEq));
             EXPECT_EQ(q.band, 0);
             EXPECT_EQ(q.bandwidth, 10.0f);
             EXPECT_EQ(q.q, 0.0f);
             // 30000 Hz is above half the sample rate, 22050. The centre must come back below that
             // and above 0.45 * 44100 = 19845; the exact limit is left open.
             EXPECT_LT(q.center, kRate / 2.0f);
             EXPECT_GT(q.center, kRate * 0.45f);
             EXPECT_EQ(q.gain, 24.0f);
             EXPECT_EQ(q.channel, -1);
             p = {3, 2.0f, 0.7f, 250.0f, -6.5f, 0};
             ASSERT_TRUE(fx.set(&p, FxType::PeakEq));
             ASSERT_TRUE(fx.get(&q, FxType::PeakEq));
             EXPECT_EQ(q.band, 3);
             EXPECT_EQ(q.q, 0.7f);
             EXPECT_EQ(q.center, 250.0f);
             EXPECT_EQ(q.gain, -6.5f);
             EXPECT_EQ(q.channel, 0);
         }},
        {"echo", FxType::Echo4,
         [](Effect& fx) {
             // Mixes stop at 2 and -2, feedback at 1 and the delay at 6 s. The second set takes
             // the other side: a negative feedback is legal and kept as -0.3, while a negative
             // delay becomes 0.
             al::EchoParams p{5.0f, -5.0f, 2.0f, 60.0f, false, -9}, q;
             ASSERT_TRUE(fx.set(&p, FxType::Echo4));
             ASSERT_TRUE(fx.get(&q, FxType::Echo4));
             EXPECT_EQ(q.dryMix, 2.0f);
             EXPECT_EQ(q.wetMix, -2.0f);
             EXPECT_EQ(q.feedback, 1.0f);
             EXPECT_EQ(q.delay, 6.0f);
             EXPECT_FALSE(q.stereo);
             EXPECT_EQ(q.channel, -1);
             p = {0.5f, 0.5f, -0.3f, -1.0f, true, 1};
             ASSERT_TRUE(fx.set(&p, FxType::Echo4));
             ASSERT_TRUE(fx.get(&q, FxType::Echo4));
             EXPECT_EQ(q.feedback, -0.3f);
             EXPECT_EQ(q.delay, 0.0f);
             EXPECT_TRUE(q.stereo);
             EXPECT_EQ(q.channel, 1);
         }},
        {"compressor", FxType::Compressor2,
         [](Effect& fx) {
             al::CompressorParams p{100.0f, 10.0f, 0.5f, -1.0f, 1e6f, 0}, q;
             ASSERT_TRUE(fx.set(&p, FxType::Compressor2));
             ASSERT_TRUE(fx.get(&q, FxType::Compressor2));
             EXPECT_EQ(q.gain, 60.0f);
             EXPECT_EQ(q.threshold, 0.0f);
             EXPECT_EQ(q.ratio, 1.0f);
             EXPECT_GT(q.attack, 0.0f);
             EXPECT_EQ(q.release, 5000.0f);
             EXPECT_EQ(q.channel, 0);
         }},
        {"freeverb", FxType::Freeverb,
         [](Effect& fx) {
             al::FreeverbParams p{-1.0f, 9.0f, 2.0f, -1.0f, 1.5f, 7, -4}, q;
             ASSERT_TRUE(fx.set(&p, FxType::Freeverb));
             ASSERT_TRUE(fx.get(&q, FxType::Freeverb));
             EXPECT_EQ(q.dryMix, 0.0f);
             EXPECT_EQ(q.wetMix, 3.0f);
             EXPECT_EQ(q.roomSize, 1.0f);
             EXPECT_EQ(q.damp, 0.0f);
             EXPECT_EQ(q.width, 1.0f);
             EXPECT_EQ(q.mode, 1);
             EXPECT_EQ(q.channel, -1);
         }},
        {"dx8", FxType::Dx8Reverb,
         [](Effect& fx) {
             // The first set breaks a limit with every field. In the second the gains are legal
             // and come back as given, while time and ratio go in as 0 and must be raised to
             // 0.001, so neither stays zero inside the effect.
             al::Dx8ReverbParams p{6.0f, -200.0f, 10000.0f, 1.5f}, q;
             ASSERT_TRUE(fx.set(&p, FxType::Dx8Reverb));
             ASSERT_TRUE(fx.get(&q, FxType::Dx8Reverb));
             EXPECT_EQ(q.inGain, 0.0f);
             EXPECT_EQ(q.reverbMix, -96.0f);
             EXPECT_EQ(q.reverbTime, 3000.0f);
             EXPECT_EQ(q.highFreqRtRatio, 0.999f);
             p = {-3.0f, -12.0f, 0.0f, 0.0f};
             ASSERT_TRUE(fx.set(&p, FxType::Dx8Reverb));
             ASSERT_TRUE(fx.get(&q, FxType::Dx8Reverb));
             EXPECT_EQ(q.inGain, -3.0f);
             EXPECT_EQ(q.reverbMix, -12.0f);
             EXPECT_EQ(q.reverbTime, 0.001f);
             EXPECT_EQ(q.highFreqRtRatio, 0.001f);
         }},
        {"i3dl2", FxType::Dx8I3dl2Reverb,
         [](Effect& fx) {
             al::I3dl2ReverbParams p;
             p.room = 500;
             p.roomHf = -20000;
             p.roomRolloffFactor = 20;
             p.decayTime = 50;
             p.decayHfRatio = 0.01f;
             p.reflections = 5000;
             p.reflectionsDelay = 1;
             p.reverb = -20000;
             p.reverbDelay = -1;
             p.diffusion = 150;
             p.density = -10;
             p.hfReference = 5;
             al::I3dl2ReverbParams q;
             ASSERT_TRUE(fx.set(&p, FxType::Dx8I3dl2Reverb));
             ASSERT_TRUE(fx.get(&q, FxType::Dx8I3dl2Reverb));
             EXPECT_EQ(q.room, 0);
             EXPECT_EQ(q.roomHf, -10000);
             EXPECT_EQ(q.roomRolloffFactor, 10.0f);
             EXPECT_EQ(q.decayTime, 20.0f);
             EXPECT_EQ(q.decayHfRatio, 0.1f);
             EXPECT_EQ(q.reflections, 1000);
             EXPECT_EQ(q.reflectionsDelay, 0.3f);
             EXPECT_EQ(q.reverb, -10000);
             EXPECT_EQ(q.reverbDelay, 0.0f);
             EXPECT_EQ(q.diffusion, 100.0f);
             EXPECT_EQ(q.density, 0.0f);
             EXPECT_EQ(q.hfReference, 20.0f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fx = al::createEffect(c.type, kRate, 2);
        ASSERT_TRUE(fx);
        c.check(*fx);
    }
}

// Every effect with a `channel` field leaves the other channels bit-exact,
// and a channel past the stream's last one touches nothing.
TEST(EffectChannelSelection, OnlyTheSelectedChannelChanges) {
    struct Case {
        const char* name;
        FxType type;
        std::function<bool(Effect&, int channel)> set;
    };
    const Case cases[] = {
        {"volume", FxType::Volume,
         [](Effect& fx, int ch) { al::VolumeParams p{ch, 0.5f}; return fx.set(&p, FxType::Volume); }},
        {"peakeq", FxType::PeakEq,
         [](Effect& fx, int ch) {
             al::PeakEqParams p{0, 1, 0, 1000, 12, ch};
             return fx.set(&p, FxType::PeakEq);
         }},
        {"echo", FxType::Echo4,
         [](Effect& fx, int ch) {
             al::EchoParams p{1, 0.5f, 0.5f, 0.01f, true, ch};
             return fx.set(&p, FxType::Echo4);
         }},
        {"compressor", FxType::Compressor2,
         [](Effect& fx, int ch) {
             al::CompressorParams p{0, -30, 4, 1, 100, ch};
             return fx.set(&p, FxType::Compressor2);
         }},
        {"freeverb", FxType::Freeverb,
         [](Effect& fx, int ch) {
             al::FreeverbParams p{1, 1, 0.5f, 0.5f, 1, 0, ch};
             return fx.set(&p, FxType::Freeverb);
         }},
    };
    const int channels = 3;
    const Buf in = noise(kRate / 2, channels);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With three channels 1 is the middle one and 5 does not exist. set must accept 5 as well,
        // and the effect then has to leave the signal alone instead of falling back to another
        // channel.
        for (int sel : {1, 5}) {
            auto fx = al::createEffect(c.type, kRate, channels);
            ASSERT_TRUE(fx && c.set(*fx, sel));
            Buf out = in;
            run(*fx, out, channels);
            size_t changed[channels] = {};
            for (size_t i = 0; i < out.size(); ++i)
                if (out[i] != in[i]) ++changed[i % channels];
            EXPECT_EQ(changed[0], 0u) << "selected " << sel;
            EXPECT_EQ(changed[2], 0u) << "selected " << sel;
            // More than half of the 22050 samples of the channel must differ. Asking for all of
            // them would be too much: the echo has dry mix 1 and a delay of 0.01 s, so its first
            // 441 frames pass as they came.
            if (sel == 1)
                EXPECT_GT(changed[1], in.size() / channels / 2);
            else
                EXPECT_EQ(changed[1], 0u);
        }
    }
}

TEST(EffectReset, SilenceAfterResetStaysSilent) {
    const std::pair<const char*, FxType> cases[] = {
        {"peakeq", FxType::PeakEq},     {"echo", FxType::Echo4},          {"freeverb", FxType::Freeverb},
        {"dx8", FxType::Dx8Reverb}, {"i3dl2", FxType::Dx8I3dl2Reverb},
    };
    for (auto [name, type] : cases) {
        SCOPED_TRACE(name);
        auto fx = al::createEffect(type, kRate, 2);
        ASSERT_TRUE(fx);
        if (type == FxType::PeakEq) {
            al::PeakEqParams p{0, 1, 0, 100, 12, -1};  // long ringing low band
            ASSERT_TRUE(fx->set(&p, type));
        }
        Buf loud = noise(kRate / 2, 2);
        run(*fx, loud, 2);
        fx->reset();
        Buf quiet(size_t(kRate) * 2, 0.0f);
        run(*fx, quiet, 2);
        // Exactly zero, not merely quiet, so even a faint trace of the noise coming back within
        // this second fails the test.
        EXPECT_EQ(peak(quiet), 0.0);
    }
}

// The effects work through their input in runs (up to the next wrap of a
// delay line, a scratch buffer's length, a pair of channels at once); where
// the caller's blocks end must not change a sample.  Noise then silence, so
// the tails count too; 8 kHz makes the shortest diffuser delays shorter
// than a run.
TEST(EffectBlocks, OutputDoesNotDependOnBlockSize) {
    al::PeakEqParams eq{0, 2.5f, 0, 50, 4, -1};
    al::I3dl2ReverbParams room;
    room.reflectionsDelay = 0;  // the first reflection in the same frame
    struct Case {
        const char* name;
        FxType type;
        AnyParams params;
    };
    const Case cases[] = {
        {"freeverb", FxType::Freeverb, al::FreeverbParams{0.7f, 0.9f, 0.5f, 0.5f, 1, 0, -1}},
        {"freeverb one channel", FxType::Freeverb, al::FreeverbParams{0.7f, 0.9f, 0.5f, 0.5f, 1, 0, 0}},
        {"dx8", FxType::Dx8Reverb, al::Dx8ReverbParams{0, -10, 1000, 0.5f}},
        {"i3dl2", FxType::Dx8I3dl2Reverb, room},
        {"peakeq", FxType::PeakEq, eq},
        {"echo", FxType::Echo4, al::EchoParams{0.7f, 0.3f, 0.4f, 0.01f, true, -1}},
        {"compressor", FxType::Compressor2, al::CompressorParams{0, -20, 4, 20, 200, -1}},
    };
    for (const auto& [name, type, params] : cases) {
        for (int rate : {kRate, 8000}) {
            for (int channels : {1, 2, 3}) {
                SCOPED_TRACE(std::string(name) + " at " + std::to_string(rate) + " Hz, " + std::to_string(channels) +
                             " channels");
                Buf in = noise(size_t(rate) / 2, channels, 5);
                in.resize(in.size() * 3, 0.0f);
                Buf reference;
                // 4096 comes first and, reference being empty then, becomes the reference; 1 and
                // 257 are compared with it. Each size gets a new effect, as state from the run
                // before would change the output. Single frames are the extreme case, and 257 is
                // odd, so its edges drift through the delay lines and buffers.
                for (size_t block : {size_t(4096), size_t(1), size_t(257)}) {
                    auto fx = al::createEffect(type, rate, channels);
                    ASSERT_TRUE(fx);
                    AnyParams p = params;
                    ASSERT_TRUE(fx->set(std::visit([](auto& v) -> void* { return &v; }, p), type));
                    Buf out = in;
                    run(*fx, out, channels, block);
                    if (reference.empty()) {
                        reference = out;
                        continue;
                    }
                    for (size_t i = 0; i < out.size(); ++i)
                        ASSERT_NEAR(out[i], reference[i], 1e-6) << "block " << block << ", sample " << i;
                }
            }
        }
    }
}

// Full-scale noise for ten seconds through every effect at the edges of its
// ranges: nothing may turn into NaN/Inf or run away.  The bounds leave room
// for what the settings legitimately do (+20 dB of 20 s reverb, lossless
// echo loops that keep adding input).
TEST(EffectStability, FullScaleNoiseStaysFiniteAndBounded) {
    struct Case {
        const char* name;
        FxType type;
        AnyParams params;
        double bound;
        int freezeAfterSeconds = 0;  // Freeverb: switch to freeze mode part way
    };
    al::I3dl2ReverbParams bigRoom;
    bigRoom.room = 0;
    bigRoom.roomHf = 0;
    bigRoom.decayTime = 20;
    bigRoom.decayHfRatio = 2;
    bigRoom.reflections = 1000;
    bigRoom.reverb = 2000;
    bigRoom.density = 0;
    bigRoom.diffusion = 100;
    al::I3dl2ReverbParams sparse = bigRoom;
    sparse.density = 100;
    sparse.diffusion = 0;
    sparse.reflectionsDelay = 0;
    sparse.reverbDelay = 0;
    // Bounds are sample peaks, not decibels. For the compressor, full scale is 80 dB over the
    // threshold, of which ratio 100 keeps 0.8 dB: -80 + 0.8 + 60 = -19.2 dB when settled, so a
    // bound of 2 leaves room for the moments before that.
    const Case cases[] = {
        {"echo feedback 1", FxType::Echo4, al::EchoParams{2, 2, 1, 0.05f, false, -1}, 500},
        {"echo ping-pong -1", FxType::Echo4, al::EchoParams{1, 1, -1, 0.003f, true, -1}, 500},
        {"peakeq top", FxType::PeakEq, al::PeakEqParams{0, 10, 0, 22000, 24, -1}, 50},
        {"peakeq narrow low", FxType::PeakEq, al::PeakEqParams{0, 1, 100, 5, 24, -1}, 50},
        {"compressor fastest", FxType::Compressor2, al::CompressorParams{60, -80, 100, 0.01f, 0.01f, -1}, 2},
        {"freeverb room 1", FxType::Freeverb, al::FreeverbParams{1, 3, 1, 0, 0, 0, -1}, 100},
        {"freeverb freeze", FxType::Freeverb, al::FreeverbParams{1, 3, 1, 0, 1, 0, -1}, 100, 2},
        {"dx8 longest", FxType::Dx8Reverb, al::Dx8ReverbParams{0, 0, 3000, 0.999f}, 20},
        {"dx8 shortest", FxType::Dx8Reverb, al::Dx8ReverbParams{0, 0, 0.001f, 0.001f}, 20},
        {"i3dl2 big room", FxType::Dx8I3dl2Reverb, bigRoom, 200},
        {"i3dl2 sparse", FxType::Dx8I3dl2Reverb, sparse, 200},
    };
    for (const Case& c : cases) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + (channels == 1 ? " mono" : " stereo"));
            auto fx = al::createEffect(c.type, kRate, channels);
            ASSERT_TRUE(fx);
            AnyParams p = c.params;
            void* ptr = std::visit([](auto& v) -> void* { return &v; }, p);
            ASSERT_TRUE(fx->set(ptr, c.type));
            const size_t second = size_t(kRate) * size_t(channels);
            double worst = 0;
            for (int s = 0; s < 10; ++s) {
                // The first condition is essential: cases without a freeze hold 0, and at s == 0
                // they would otherwise enter, where std::get throws on the parameters of another
                // effect. With 2, the mode changes before the third second, when the reverb is
                // already full of noise.
                if (c.freezeAfterSeconds && s == c.freezeAfterSeconds) {
                    auto fp = std::get<al::FreeverbParams>(c.params);
                    fp.mode = 1;
                    ASSERT_TRUE(fx->set(&fp, c.type));
                }
                Buf b = noise(second / size_t(channels), channels, 77u + unsigned(s));
                run(*fx, b, channels, 1024);
                // Tested sample by sample before the peak is taken, because std::max(worst, NaN)
                // keeps worst and a NaN could pass the bound check unseen.
                for (float v : b) ASSERT_TRUE(std::isfinite(v)) << "second " << s;
                worst = std::max(worst, peak(b));
            }
            EXPECT_LT(worst, c.bound);
        }
    }
}

// ------------------------------------------------------------------ volume ---

TEST(EffectVolume, MultipliesExactly) {
    for (float vol : {0.5f, 0.0f, 2.0f, 1.0f}) {
        auto fx = make(FxType::Volume, 2, al::VolumeParams{-1, vol});
        const Buf in = noise(1000, 2);
        Buf out = in;
        run(*fx, out, 2);
        for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i] * vol) << "volume " << vol << " at " << i;
    }
}

// -------------------------------------------------------------------- echo ---

TEST(EffectEcho, ImpulseRepeatsEveryDelayScaledByWetAndFeedback) {
    struct Case {
        int rate, channels;
        float delay, dry, wet, feedback;
    };
    const Case cases[] = {
        {48000, 1, 0.25f, 0.7f, 0.5f, 0.6f},
        {44100, 2, 0.1f, 1.0f, 0.8f, -0.5f},
        {22050, 3, 1.0f, 0.0f, 1.0f, 0.9f},
        {48000, 2, 0.02f, 0.3f, -0.4f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.rate) + " delay " + std::to_string(c.delay));
        auto fx = make(FxType::Echo4, c.channels, al::EchoParams{c.dry, c.wet, c.feedback, c.delay, false, -1}, c.rate);
        // Rounding matters: 0.02f is slightly under 0.02, so 0.02f * 48000 is a little less than
        // 960 and cutting it off would give 959. The buffer of 4 * d + 10 frames has room for four
        // echoes.
        const size_t d = size_t(std::lround(double(c.delay) * c.rate));
        Buf b = impulse(4 * d + 10, c.channels);
        run(*fx, b, c.channels);
        const size_t ch = size_t(c.channels);
        for (size_t f = 0; f < b.size() / ch; ++f) {
            // The k-th echo, at frame k * d, is wet * feedback^(k - 1). In the first case d is
            // 12000 and the echoes are 0.5, 0.3, 0.18 and 0.108. With feedback 0 the power 0^0 is
            // 1, so the first echo remains and the later ones vanish. Between echoes silence is
            // expected.
            float expected = 0;
            if (f == 0) expected = c.dry;
            else if (f % d == 0) expected = c.wet * std::pow(c.feedback, float(f / d - 1));
            for (size_t k = 0; k < ch; ++k) ASSERT_NEAR(b[f * ch + k], expected, 1e-6) << "frame " << f;
        }
    }
}

TEST(EffectEcho, StereoModeBouncesBetweenChannels) {
    const int rate = 48000;
    const size_t d = 4800;
    for (bool stereo : {true, false}) {
        SCOPED_TRACE(stereo ? "ping-pong" : "straight");
        auto fx = make(FxType::Echo4, 2, al::EchoParams{1, 0.5f, 0.5f, 0.1f, stereo, -1}, rate);
        // Impulse on the left alone. With wet and feedback at 0.5 the repeats are 0.5, 0.25 and
        // 0.125; in ping-pong mode the second is on the right and the third back on the left, with
        // the other side silent at each of these times.
        Buf b = impulse(5 * d, 2, 0);
        run(*fx, b, 2);
        auto at = [&](size_t frame, int c) { return b[frame * 2 + size_t(c)]; };
        EXPECT_FLOAT_EQ(at(d, 0), 0.5f);  // the first echo is always on time and on its own side
        EXPECT_EQ(at(d, 1), 0.0f);
        if (stereo) {
            EXPECT_EQ(at(2 * d, 0), 0.0f);
            EXPECT_FLOAT_EQ(at(2 * d, 1), 0.25f);
            EXPECT_FLOAT_EQ(at(3 * d, 0), 0.125f);
            EXPECT_EQ(at(3 * d, 1), 0.0f);
        } else {
            EXPECT_FLOAT_EQ(at(2 * d, 0), 0.25f);
            EXPECT_EQ(rms(b, 2, 1), 0.0);
        }
    }
}

// Lengthening the delay past what the line holds must keep the echoes
// already under way, just later.
TEST(EffectEcho, LongerDelayKeepsPendingEchoes) {
    const int rate = 8000;
    auto fx = make(FxType::Echo4, 1, al::EchoParams{1, 1, 0, 0.1f, false, -1}, rate);
    Buf head = impulse(400, 1);  // the echo at 800 is still pending
    run(*fx, head, 1);
    // 0.1 s at 8000 Hz is 800 frames, 5 s is 40000. The line has to grow while it holds the
    // impulse, so its contents must be carried over with their age intact.
    al::EchoParams longer{1, 1, 0, 5.0f, false, -1};
    ASSERT_TRUE(fx->set(&longer, FxType::Echo4));
    Buf tail(size_t(6 * rate), 0.0f);
    run(*fx, tail, 1);
    // The impulse entered the line 400 frames before the change; it now
    // comes out 5 s after it entered.
    const size_t expectedAt = size_t(5 * rate) - 400;
    EXPECT_FLOAT_EQ(tail[expectedAt], 1.0f);
    // An energy of 1 means the impulse came out once and nothing else did: no copy at its old
    // time, tail frame 400, and no click from the change.
    EXPECT_NEAR(energy(tail), 1.0, 1e-9);
}

// ------------------------------------------------------------------- peakEq ---

TEST(EffectPeakEq, BoostsOrCutsTheBandAndLeavesDistantTones) {
    struct Case {
        float gain;
        double toneHz, expectDb;
    };
    const Case cases[] = {
        {12, 1000, 12}, {12, 100, 0}, {12, 10000, 0}, {-12, 1000, -12}, {-12, 100, 0}, {-12, 10000, 0},
        {6, 1000, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("gain " + std::to_string(c.gain) + " tone " + std::to_string(c.toneHz));
        auto fx = make(FxType::PeakEq, 2, al::PeakEqParams{0, 1, 0, 1000, c.gain, -1});
        const Buf in = sine(2, 1.0, c.toneHz, 0.25);
        Buf out = in;
        run(*fx, out, 2);
        // The second half is measured, when the filter has settled. Dividing by the input makes
        // the amplitude cancel; 0.25 is low enough that 12 dB, about four times, stays within full
        // scale.
        double change = db(rms(slice(out, 2, 0.5, 1.0), 2) / rms(slice(in, 2, 0.5, 1.0), 2));
        EXPECT_NEAR(change, c.expectDb, 1.0);
    }
}

TEST(EffectPeakEq, QOverridesBandwidth) {
    // An octave above the centre: a narrow q leaves it, four octaves lift it.
    auto levelAt2k = [](al::PeakEqParams p) {
        auto fx = make(FxType::PeakEq, 1, p);
        const Buf in = sine(1, 1.0, 2000, 0.25);
        Buf out = in;
        run(*fx, out, 1);
        return db(rms(slice(out, 1, 0.5, 1.0), 1) / rms(slice(in, 1, 0.5, 1.0), 1));
    };
    // Both calls ask for a bandwidth of 4 octaves and 12 dB at 1000 Hz and differ in q alone. With
    // q 10 the bandwidth is ignored and 2000 Hz moves less than 1 dB; with q 0 the wide band
    // applies and the tone rises by more than 6 dB.
    EXPECT_LT(std::fabs(levelAt2k({0, 4, 10, 1000, 12, -1})), 1.0);
    EXPECT_GT(levelAt2k({0, 4, 0, 1000, 12, -1}), 6.0);
}

TEST(EffectPeakEq, SettingParametersKeepsTheFilterRunning) {
    const al::PeakEqParams p{0, 1, 0, 200, 9, -1};
    const Buf in = noise(20000, 2);
    Buf straight = in, interrupted = in;
    auto a = make(FxType::PeakEq, 2, p);
    run(*a, straight, 2);
    auto b = make(FxType::PeakEq, 2, p);
    // 10000 frames are 20000 samples in stereo, hence the offset of 20000 for the second half. Had
    // set cleared the filter's history, the output would differ from frame 10000 on. The
    // comparison is exact, although the other copy went through in blocks of 333.
    b->process(interrupted.data(), 10000);
    al::PeakEqParams again = p;
    again.band = 4;  // only the id differs
    ASSERT_TRUE(b->set(&again, FxType::PeakEq));
    b->process(interrupted.data() + 20000, 10000);
    EXPECT_EQ(straight, interrupted);
}

// --------------------------------------------------------------- compressor ---

TEST(EffectCompressor, SteadyLevelFollowsThresholdRatioAndGain) {
    struct Case {
        double inDb;
        float threshold, ratio, gain;
        double expectDb, tolerance;
    };
    // The expected level is threshold + (in - threshold) / ratio + gain when the input is over the
    // threshold, and in + gain when it is not. First row: -20 + 14 / 4 = -16.5; last row: -30 + 27
    // / 100 = -29.73.
    const Case cases[] = {
        {-6, -20, 4, 0, -16.5, 0.5},         // 14 dB over, a quarter of it kept
        {-26, -20, 4, 0, -26, 0.2},          // below the threshold: untouched
        {-26, -20, 4, 6, -20, 0.2},          // make-up gain alone
        {-6, -20, 4, 6, -10.5, 0.5},         // compressed, then made up
        {-6, -20, 1, 0, -6, 0.2},            // ratio 1 does nothing
        {-3, -30, 100, 0, -29.73, 0.5},      // ratio 100 is a limiter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("in " + std::to_string(c.inDb) + " thr " + std::to_string(c.threshold) + " ratio " +
                     std::to_string(c.ratio) + " gain " + std::to_string(c.gain));
        auto fx = make(FxType::Compressor2, 2, al::CompressorParams{c.gain, c.threshold, c.ratio, 10, 200, -1});
        Buf b = sine(2, 1.0, 1000, std::pow(10, c.inDb / 20));
        run(*fx, b, 2);
        EXPECT_NEAR(db(peak(slice(b, 2, 0.5, 1.0))), c.expectDb, c.tolerance);
    }
}

TEST(EffectCompressor, DetectionIsLinkedAcrossChannels) {
    // Loud left, quiet right: both are turned down by the same amount.
    auto fx = make(FxType::Compressor2, 2, al::CompressorParams{0, -20, 4, 10, 200, -1});
    // 0.5 is about -6 dB, 14 over the threshold, and ratio 4 takes away three quarters of that,
    // 10.5 dB. 0.05 is about -26 dB, under the threshold, and would pass untouched if the channels
    // were judged separately.
    const Buf loud = sine(1, 1.0, 1000, 0.5), quiet = sine(1, 1.0, 1000, 0.05);
    Buf b(loud.size() * 2);
    for (size_t f = 0; f < loud.size(); ++f) {
        b[2 * f] = loud[f];
        b[2 * f + 1] = quiet[f];
    }
    run(*fx, b, 2);
    Buf tail = slice(b, 2, 0.5, 1.0);
    double leftDrop = db(rms(tail, 2, 0) / rms(slice(loud, 1, 0.5, 1.0), 1));
    double rightDrop = db(rms(tail, 2, 1) / rms(slice(quiet, 1, 0.5, 1.0), 1));
    EXPECT_NEAR(leftDrop, -10.5, 0.5);
    EXPECT_NEAR(rightDrop, leftDrop, 0.05);
}

TEST(EffectCompressor, SlowerAttackLetsMoreOfTheOnsetThrough) {
    // Over the first 20 ms of a loud burst a slow attack lets far more through.
    auto onset = [](float attackMs) {
        auto fx = make(FxType::Compressor2, 1, al::CompressorParams{0, -20, 10, attackMs, 200, -1});
        // The buffer is the 20 ms onset itself, 882 frames. Once settled, ratio 10 takes nine
        // tenths of the 14 dB excess, 12.6 dB. The 0.1 ms attack gets there almost at once, while
        // the slow one spends the buffer on its way. 6 dB is a factor of two in rms.
        Buf b = sine(1, 0.02, 1000, 0.5);
        run(*fx, b, 1);
        return rms(b, 1);
    };
    EXPECT_GT(db(onset(20) / onset(0.1f)), 6.0);
}

TEST(EffectCompressor, ResetForgetsThePastLevel) {
    // Slow release: without the reset the quiet signal would still be held down.
    auto fx = make(FxType::Compressor2, 1, al::CompressorParams{0, -20, 4, 1, 2000, -1});
    Buf loud = sine(1, 0.5, 1000, 0.9);
    run(*fx, loud, 1);
    fx->reset();
    // About -26 dB, under the -20 dB threshold, so a compressor with no past passes it unchanged.
    // With a release of 2000 ms, what the 0.9 signal left behind would still act during these 0.1
    // s.
    const Buf quiet = sine(1, 0.1, 1000, 0.05);
    Buf out = quiet;
    run(*fx, out, 1);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], quiet[i], 1e-7);
}

// ----------------------------------------------------------------- freeverb ---

TEST(EffectFreeverb, TailDecaysAndLastsLongerInABiggerRoom) {
    auto response = [](float room, int channels) {
        auto fx = make(FxType::Freeverb, channels, al::FreeverbParams{0, 1, room, 0.5f, 1, 0, -1});
        // Dry mix is 0, so the buffer holds reverb alone and decayTime can start at frame 0. Six
        // seconds must cover a 25 dB fall even in the big room, or decayTime returns 0. In stereo
        // the impulse is on the left only, which the last check relies on.
        Buf b = impulse(size_t(kRate) * 6, channels, 0);
        run(*fx, b, channels);
        return b;
    };
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        Buf small = response(0.3f, channels), big = response(0.9f, channels);
        // Window energies fall from one 200 ms window to the next.
        for (double t = 0.2; t < 1.0; t += 0.2)
            EXPECT_LT(energy(slice(big, channels, t + 0.2, t + 0.4)), energy(slice(big, channels, t, t + 0.2))) << t;
        double tSmall = decayTime(small, channels, 0), tBig = decayTime(big, channels, 0);
        EXPECT_GT(tSmall, 0.1);
        EXPECT_GT(tBig, 2.0 * tSmall);
        if (channels == 2) {
            // An impulse on the left alone still reverberates on both sides.
            EXPECT_GT(rms(slice(big, 2, 0.1, 1.0), 2, 1), 0.3 * rms(slice(big, 2, 0.1, 1.0), 2, 0));
        }
    }
}

TEST(EffectFreeverb, NoWetLeavesTheDrySignalExactly) {
    for (int channels : {1, 2, 5}) {
        auto fx = make(FxType::Freeverb, channels, al::FreeverbParams{1, 0, 0.8f, 0.2f, 1, 0, -1});
        const Buf in = noise(20000, channels);
        Buf out = in;
        run(*fx, out, channels);
        EXPECT_EQ(out, in) << channels << " channels";
    }
}

TEST(EffectFreeverb, FreezeHoldsTheTail) {
    auto afterInput = [](int mode) {
        al::FreeverbParams p{0, 1, 0.5f, 0.5f, 1, 0, -1};
        auto fx = make(FxType::Freeverb, 2, p);
        Buf in = noise(kRate / 2, 2);
        run(*fx, in, 2);
        // The mode changes after half a second of noise, so that there is a tail to hold. Mode 0
        // goes through the same second set, which makes it a control: its fall of more than 40 dB
        // shows that the hold comes from the mode, not from setting parameters.
        p.mode = mode;
        EXPECT_TRUE(fx->set(&p, FxType::Freeverb));
        Buf tail(size_t(kRate) * 3 * 2, 0.0f);
        run(*fx, tail, 2);
        return db(rms(slice(tail, 2, 2.5, 3.0), 2) / rms(slice(tail, 2, 0.1, 0.6), 2));
    };
    EXPECT_NEAR(afterInput(1), 0.0, 1.0);
    EXPECT_LT(afterInput(0), -40.0);
}

// ------------------------------------------------------------ DX8 reverb ---

TEST(EffectDx8Reverb, DecayTimeFollowsReverbTime) {
    double measured[2] = {};
    const float settings[2] = {500, 2000};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(settings[i]);
        // The 0.999 ratio lets high frequencies die almost as slowly as the low ones, so one decay
        // time describes the whole tail. The buffer is 2.5 times the expected time plus 0.3 s:
        // 1.55 s for 500 ms and 5.3 s for 2000 ms.
        auto fx = make(FxType::Dx8Reverb, 2, al::Dx8ReverbParams{0, 0, settings[i], 0.999f});
        Buf b = impulse(size_t(kRate * (2.5 * settings[i] / 1000 + 0.3)), 2);
        run(*fx, b, 2);
        // Starting at frame 1 leaves out the dry impulse, whose energy would otherwise count as
        // the start of the decay and distort the measured time.
        measured[i] = decayTime(b, 2, 1);
        EXPECT_NEAR(measured[i] / (settings[i] / 1000), 1.0, 0.15);
    }
    EXPECT_GT(measured[1], 2.5 * measured[0]);
}

// Output = input * inGain + reverb(input * inGain) * reverbMix, all in dB.
TEST(EffectDx8Reverb, GainsScaleDryAndWet) {
    const Buf in = noise(kRate, 2);
    double reference = 0;
    struct Case {
        float inGain, mix;
    };
    // The 0 / 0 case has to come first, since it sets the reference the others are measured
    // against.
    for (Case c : {Case{0, 0}, Case{0, -20}, Case{-6, 0}, Case{-6, -10}}) {
        SCOPED_TRACE(std::to_string(c.inGain) + " / " + std::to_string(c.mix));
        auto fx = make(FxType::Dx8Reverb, 2, al::Dx8ReverbParams{c.inGain, c.mix, 1000, 0.5f});
        Buf out = in;
        run(*fx, out, 2);
        const float g = float(std::pow(10.0, c.inGain / 20.0));
        Buf wet(out.size());
        // Taking off the input times its gain leaves the reverb part. Its level moves by the sum
        // of both settings, because the input gain acts before the reverb: -6 and -10 give -16 dB.
        for (size_t i = 0; i < out.size(); ++i) wet[i] = out[i] - in[i] * g;
        double level = db(rms(wet, 2));
        if (c.inGain == 0 && c.mix == 0) {
            reference = level;
            // The wet path is a real part of the sound, not a whisper.
            EXPECT_GT(level, db(rms(in, 2)) - 15);
        }
        EXPECT_NEAR(level - reference, c.inGain + c.mix, 0.1);
    }
    // The bottom of the mix scale is silence.
    auto fx = make(FxType::Dx8Reverb, 2, al::Dx8ReverbParams{-6, -96, 1000, 0.5f});
    Buf out = in;
    run(*fx, out, 2);
    // Equality is exact, so at -96 the wet part must vanish entirely and the gain must be the same
    // float: the power taken in double and then narrowed.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], in[i] * float(std::pow(10.0, -6 / 20.0)));
}

// ------------------------------------------------------------ I3DL2 reverb ---

al::I3dl2ReverbParams lateOnly(float decay) {
    // Late tail alone: room and reverb at 0 mB, early reflections at their floor of -10000, and no
    // extra loss of highs (roomHf 0, decayHfRatio 1). Tests of decay and level then measure the
    // tail without reflections in the way; other fields keep their defaults.
    al::I3dl2ReverbParams p;
    p.room = 0;
    p.roomHf = 0;
    p.decayTime = decay;
    p.decayHfRatio = 1;
    p.reflections = -10000;
    p.reverb = 0;
    return p;
}

TEST(EffectI3dl2Reverb, DecayTimeFollowsDecayTime) {
    double measured[2] = {};
    const float settings[2] = {0.5f, 2.0f};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(settings[i]);
        auto fx = make(FxType::Dx8I3dl2Reverb, 2, lateOnly(settings[i]));
        Buf b = impulse(size_t(kRate * (2.5 * settings[i] + 0.3)), 2);
        run(*fx, b, 2);
        measured[i] = decayTime(b, 2, 1);
        EXPECT_NEAR(measured[i] / settings[i], 1.0, 0.15);
    }
    EXPECT_GT(measured[1], 2.5 * measured[0]);
}

TEST(EffectI3dl2Reverb, ReflectionsAndTailStartAfterTheirDelays) {
    auto wet = [](al::I3dl2ReverbParams p) {
        auto fx = make(FxType::Dx8I3dl2Reverb, 2, p);
        Buf b = impulse(size_t(kRate), 2);
        run(*fx, b, 2);
        b[0] -= 1;  // the dry impulse passes at unity
        b[1] -= 1;
        return b;
    };
    auto firstSound = [](const Buf& b) {
        // i / 2 turns a stereo sample index into a frame. For silence the result is the number of
        // samples, larger than any frame index, so a comparison with an expected frame fails.
        for (size_t i = 0; i < b.size(); ++i)
            if (std::fabs(b[i]) > 1e-6) return i / 2;
        return b.size();
    };
    al::I3dl2ReverbParams p;
    p.reflectionsDelay = 0.05f;
    p.reverbDelay = 0.04f;
    const Buf base = wet(p);
    EXPECT_EQ(firstSound(base), size_t(std::lround(0.05 * kRate)));

    // Moving either delay shifts what follows it by exactly that much.
    auto shiftedBy = [&](const Buf& later, const Buf& earlier, size_t frames) {
        // Compares sample i of the earlier response with the one `frames` later, two samples a
        // frame, up to the end of the buffer. The tail counts too, so when reflectionsDelay grows
        // it must move together with the reflections.
        for (size_t i = 0; i + frames * 2 < earlier.size(); ++i)
            if (std::fabs(later[i + frames * 2] - earlier[i]) > 1e-6) return false;
        return true;
    };
    al::I3dl2ReverbParams q = p;
    q.reflectionsDelay = 0.1f;
    EXPECT_TRUE(shiftedBy(wet(q), base, size_t(std::lround(0.05 * kRate))));

    // Reflections are turned off for this part, because they do not move with reverbDelay and
    // would break the comparison. 0.09 - 0.04 is again a shift of 0.05 s.
    p.reflections = -10000;
    q = p;
    q.reverbDelay = 0.09f;
    const Buf lateBase = wet(p);
    EXPECT_TRUE(shiftedBy(wet(q), lateBase, size_t(std::lround(0.05 * kRate))));
    // The tail arrives about reverbDelay after the first reflection.
    EXPECT_NEAR(double(firstSound(lateBase)) / kRate, 0.09, 0.005);
}

TEST(EffectI3dl2Reverb, LevelsAreInMillibels) {
    auto wetEnergyDb = [](al::I3dl2ReverbParams p) {
        auto fx = make(FxType::Dx8I3dl2Reverb, 1, p);
        Buf b = impulse(size_t(kRate * 3), 1);
        run(*fx, b, 1);
        // Takes the dry impulse out, leaving the wet energy. Energy is already a square, hence 10
        // * log10 and not db().
        b[0] -= 1;
        return 10 * std::log10(energy(b));
    };
    al::I3dl2ReverbParams p = lateOnly(1.0f);
    const double late = wetEnergyDb(p);
    // 100 mB are 1 dB, so 600 must add 6 dB. room scales the wet part as a whole: -1000 lowers it
    // by 10 dB.
    p.reverb = 600;
    EXPECT_NEAR(wetEnergyDb(p) - late, 6.0, 0.05);
    p.reverb = 0;
    p.room = -1000;
    EXPECT_NEAR(wetEnergyDb(p) - late, -10.0, 0.05);

    // Reflections alone at 0 mB carry the impulse's own energy.
    al::I3dl2ReverbParams er = lateOnly(1.0f);
    er.reflections = 0;
    er.reverb = -10000;
    EXPECT_NEAR(wetEnergyDb(er), 0.0, 0.1);
    er.reflections = -600;
    EXPECT_NEAR(wetEnergyDb(er), -6.0, 0.1);

    // Room at its floor (-10000 mB, "off") leaves exactly the dry signal.
    al::I3dl2ReverbParams silent;
    silent.room = -10000;
    auto fx = make(FxType::Dx8I3dl2Reverb, 2, silent);
    const Buf in = noise(kRate, 2);
    Buf out = in;
    run(*fx, out, 2);
    EXPECT_EQ(out, in);
}

// ------------------------------------------------- high-frequency damping ---

TEST(EffectReverbDamping, HighFrequencyControlsDarkenTheTail) {
    // Brightness of the same stretch of tail with the control off and on.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Effect>(bool dark)> make;
    };
    const Case cases[] = {
        {"dx8 highFreqRtRatio",
         [](bool dark) {
             return make(FxType::Dx8Reverb, 2, al::Dx8ReverbParams{0, 0, 1500, dark ? 0.1f : 0.999f});
         }},
        {"i3dl2 decayHfRatio",
         [](bool dark) {
             // lateOnly leaves both high-frequency controls neutral, so this case and the next
             // each change one of them and nothing else.
             auto p = lateOnly(1.5f);
             p.decayHfRatio = dark ? 0.3f : 1.0f;
             return make(FxType::Dx8I3dl2Reverb, 2, p);
         }},
        {"i3dl2 roomHf",
         [](bool dark) {
             auto p = lateOnly(1.5f);
             p.roomHf = dark ? -1200 : 0;
             return make(FxType::Dx8I3dl2Reverb, 2, p);
         }},
        {"freeverb damp",
         [](bool dark) {
             return make(FxType::Freeverb, 2, al::FreeverbParams{0, 1, 0.8f, dark ? 1.0f : 0.0f, 1, 0, -1});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double bright[2];
        for (int dark = 0; dark < 2; ++dark) {
            auto fx = c.make(dark == 1);
            Buf b = impulse(size_t(kRate), 2);
            run(*fx, b, 2);
            // From 0.3 to 0.8 s, clear of the impulse and the early part, where damping has had
            // little time to act.
            bright[dark] = brightness(slice(b, 2, 0.3, 0.8), 2);
        }
        // brightness is a ratio of energies and db serves here just as a scale: below -6 means the
        // dark tail has less than about half the brightness.
        EXPECT_LT(db(bright[1] / bright[0]), -6.0) << bright[0] << " vs " << bright[1];
    }
}

}  // namespace
