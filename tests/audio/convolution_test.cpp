// Convolution reverb on signals made in memory, compared sample by sample
// with the convolution done the slow way, and impulse-response files read
// through the layer's decoding: good ones, and every way a file can be
// unusable.
#include "audio/convolution.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

namespace ts = testsupport;
using Buf = std::vector<float>;

constexpr int B = PartitionedConvolver::kBlock;

Buf noise(size_t samples, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    Buf b(samples);
    for (float& v : b) v = dist(gen);
    return b;
}

// `length` frames of silence with `amp` at frame `at`.
Buf impulse(size_t length, size_t at, float amp = 1) {
    Buf b(length, 0.0f);
    b[at] = amp;
    return b;
}

// Odd buffer sizes, so block edges fall everywhere.
void convolve(PartitionedConvolver& c, Buf& stereo, float mix, float gainDb, size_t block = 333) {
    const size_t frames = stereo.size() / 2;
    for (size_t f = 0; f < frames; f += block)
        c.process(stereo.data() + 2 * f, uint32_t(std::min(block, frames - f)), 2, mix, gainDb);
}

double db(double ratio) { return 20 * std::log10(ratio); }

// One channel of interleaved stereo, from frame `from` on (`count` frames,
// or to the end).
Buf channelOf(const Buf& stereo, int channel, size_t from = 0, size_t count = SIZE_MAX) {
    Buf out;
    for (size_t f = from; f < stereo.size() / 2 && out.size() < count; ++f) out.push_back(stereo[2 * f + size_t(channel)]);
    return out;
}

double rmsOf(const Buf& mono) { return ts::rms(mono, 1); }

TEST(Convolution, ImpulseAtKDelaysTheWetSignalByKPlusOneBlock) {
    const size_t frames = 24000;
    const Buf in = noise(frames * 2, 7);
    for (size_t k : {size_t(0), size_t(1), size_t(700), size_t(1023), size_t(1024), size_t(5000)}) {
        PartitionedConvolver c(impulse(k + 1, k), impulse(k + 1, k));
        Buf out = in;
        convolve(c, out, 100, 0);
        const size_t delay = k + PartitionedConvolver::kLatency;
        for (size_t f = 0; f < delay; ++f) {
            ASSERT_NEAR(out[2 * f], 0.0f, 1e-6f) << "k " << k << " frame " << f;
            ASSERT_NEAR(out[2 * f + 1], 0.0f, 1e-6f) << "k " << k << " frame " << f;
        }
        for (size_t f = delay; f < frames; ++f) {
            ASSERT_NEAR(out[2 * f], in[2 * (f - delay)], 1e-5f) << "k " << k << " frame " << f;
            ASSERT_NEAR(out[2 * f + 1], in[2 * (f - delay) + 1], 1e-5f) << "k " << k << " frame " << f;
        }
        for (int ch = 0; ch < 2; ++ch) {
            const double level = db(rmsOf(channelOf(out, ch, delay)) / rmsOf(channelOf(in, ch, 0, frames - delay)));
            EXPECT_LT(std::fabs(level), 0.1) << "k " << k << " channel " << ch;
        }
    }
}

TEST(Convolution, PartitionsAreWholeBlocksOfTheResponse) {
    const std::pair<size_t, int> cases[] = {{1, 1}, {1024, 1}, {1025, 2}, {2048, 2}, {2049, 3}, {44100, 44}};
    for (auto [length, partitions] : cases) {
        EXPECT_EQ(PartitionedConvolver::partitionCount(length), partitions) << length;
        PartitionedConvolver c(Buf(length, 0.0f), Buf(length, 0.0f));
        EXPECT_EQ(c.partitions(), partitions) << length;
    }
    // The 1025th frame is a partition of its own, and it is heard.
    PartitionedConvolver c(impulse(1025, 1024), impulse(1025, 1024));
    ASSERT_EQ(c.partitions(), 2);
    Buf out(2 * 4 * B, 0.0f);
    out[0] = 1;
    out[1] = -1;
    convolve(c, out, 100, 0);
    EXPECT_NEAR(out[2 * (1024 + B)], 1.0f, 1e-5f);
    EXPECT_NEAR(out[2 * (1024 + B) + 1], -1.0f, 1e-5f);
    EXPECT_NEAR(ts::rms(out, 2), std::sqrt(2.0 / double(out.size())), 1e-5);  // nothing else sounds
}

// Against the sum written out: a decaying noise response of its own per
// channel, mixed with the dry signal at several settings.
TEST(Convolution, MatchesTheDirectSumAtEveryMix) {
    Buf irL = noise(2500, 11), irR = noise(1800, 12);
    for (size_t i = 0; i < irL.size(); ++i) irL[i] *= float(std::exp(-double(i) / 500));
    for (size_t i = 0; i < irR.size(); ++i) irR[i] *= float(std::exp(-double(i) / 300));
    const size_t frames = 12000;
    const Buf in = noise(frames * 2, 13);
    Buf wet(frames * 2, 0.0f);
    for (size_t f = 0; f < frames; ++f) {
        if (f < size_t(B)) continue;
        const size_t t = f - size_t(B);
        double l = 0, r = 0;
        for (size_t k = 0; k <= t && k < irL.size(); ++k) l += double(irL[k]) * in[2 * (t - k)];
        for (size_t k = 0; k <= t && k < irR.size(); ++k) r += double(irR[k]) * in[2 * (t - k) + 1];
        wet[2 * f] = float(l);
        wet[2 * f + 1] = float(r);
    }
    const std::pair<float, float> settings[] = {{100, 0}, {50, 6}, {25, -12}, {0, 20}};
    for (auto [mix, gainDb] : settings) {
        PartitionedConvolver c(irL, irR);
        Buf out = in;
        convolve(c, out, mix, gainDb, 517);
        const double m = mix / 100, g = std::pow(10.0, gainDb / 20.0);
        double worst = 0;
        for (size_t i = 0; i < out.size(); ++i)
            worst = std::max(worst, std::fabs(out[i] - (g * m * wet[i] + (1 - m) * in[i])));
        EXPECT_LT(worst, 1e-4) << "mix " << mix << " gain " << gainDb;
        if (mix == 0) {
            EXPECT_EQ(out, in);
        }
    }
}

TEST(Convolution, OnlyStereoIsTouchedAndResetForgetsTheTail) {
    PartitionedConvolver c(impulse(3000, 2999), impulse(3000, 2999));
    for (int channels : {1, 6}) {
        const Buf in = noise(6000 * size_t(channels), 3);
        Buf out = in;
        c.process(out.data(), 6000, channels, 100, 0);
        EXPECT_EQ(out, in) << channels;
    }
    Buf loud = noise(2 * 2 * B, 4);
    convolve(c, loud, 100, 0);  // the response is still to come
    c.reset();
    Buf quiet(2 * 8 * B, 0.0f);
    convolve(c, quiet, 100, 0);
    EXPECT_EQ(ts::peak(quiet), 0.0);
}

// ---------------------------------------------------------------- files ---

class ImpulseResponseFile : public ::testing::Test {
protected:
    void SetUp() override { dir_ = ts::tempDir("ir-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())); }
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        ts::writeFile(path, bytes);
        return path;
    }
    std::string dir_;
};

TEST_F(ImpulseResponseFile, ReadsTheFirstTwoChannelsAtTheFileRate) {
    struct Case {
        int channels;
        size_t expectLeftAt, expectRightAt;
    };
    // Channel c carries an impulse at frame 10 + 10c.
    for (Case c : {Case{1, 10, 10}, Case{2, 10, 20}, Case{4, 10, 20}}) {
        const size_t frames = 3000;
        Buf samples(frames * size_t(c.channels), 0.0f);
        for (int ch = 0; ch < c.channels; ++ch) samples[size_t(10 + 10 * ch) * size_t(c.channels) + size_t(ch)] = 0.75f;
        const std::string path = write("ir" + std::to_string(c.channels) + ".wav", ts::floatWav(samples, c.channels, 48000));
        ImpulseResponse ir;
        ASSERT_EQ(readImpulseResponse(path, ir), IrError::None) << c.channels;
        EXPECT_EQ(ir.path, path);
        EXPECT_EQ(ir.rate, 48000);
        EXPECT_EQ(ir.channels, c.channels);
        ASSERT_EQ(ir.frames(), frames);
        ASSERT_EQ(ir.right.size(), frames);
        EXPECT_EQ(std::max_element(ir.left.begin(), ir.left.end()) - ir.left.begin(), long(c.expectLeftAt));
        EXPECT_EQ(std::max_element(ir.right.begin(), ir.right.end()) - ir.right.begin(), long(c.expectRightAt));
        EXPECT_FLOAT_EQ(ir.left[c.expectLeftAt], 0.75f);
    }
}

TEST_F(ImpulseResponseFile, UnusableFilesAreRefusedWithTheirReason) {
    const Buf second = impulse(8000, 0);
    const std::string good = ts::floatWav(second, 1, 8000);
    std::string noChannels = good;
    noChannels[22] = 0;  // the format chunk's channel count
    // 550 s of silence at 48 kHz: a small file holding over 100 MiB of
    // float samples.
    const std::string huge = dir_ + "/huge.flac";
    ASSERT_EQ(ts::runCommand({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                              "anullsrc=r=48000:cl=mono", "-t", "550", "-c:a", "flac", huge}),
              0);
    struct Case {
        const char* what;
        std::string path;
        IrError expected;
    };
    const Case cases[] = {
        {"missing", dir_ + "/missing.wav", IrError::NotFound},
        {"a folder", dir_, IrError::NotFound},
        {"zero bytes", write("zero.wav", ""), IrError::Empty},
        {"a header and no samples", write("header.wav", ts::floatWav({}, 2, 44100)), IrError::Undecodable},
        {"not audio", write("noise.wav", std::string(4096, '\x5a')), IrError::Undecodable},
        {"cut inside the header", write("cut.wav", good.substr(0, 30)), IrError::Undecodable},
        {"no channels", write("nochannels.wav", noChannels), IrError::Undecodable},
        {"100 channels", write("many.wav", ts::floatWav(Buf(100 * 100, 0.1f), 100, 8000)), IrError::Undecodable},
        {"over 100 MiB", huge, IrError::TooLarge},
        {"31 seconds", write("long.wav", ts::floatWav(Buf(31 * 8000, 0.01f), 1, 8000)), IrError::TooLong},
    };
    for (const Case& c : cases) {
        ImpulseResponse ir;
        ir.path = "kept";
        EXPECT_EQ(readImpulseResponse(c.path, ir), c.expected) << c.what;
        EXPECT_EQ(ir.path, "kept") << c.what;
        EXPECT_TRUE(ir.left.empty()) << c.what;
    }
    // 30 seconds is still taken.
    ImpulseResponse ir;
    EXPECT_EQ(readImpulseResponse(write("thirty.wav", ts::floatWav(Buf(30 * 8000, 0.01f), 1, 8000)), ir), IrError::None);
    // A header that claims 4 GiB of samples: the decoder finds where they
    // really end, and the second that is there is the response.
    ASSERT_EQ(readImpulseResponse(write("absurd.wav", ts::floatWav(second, 1, 8000, -1, 0xFFFFFFF0ll)), ir),
              IrError::None);
    EXPECT_EQ(ir.frames(), second.size());
}

// A file whose samples stop before the length its header gives is used
// for what it holds.
TEST_F(ImpulseResponseFile, CutShortInTheSamplesKeepsWhatIsThere) {
    const std::string whole = ts::floatWav(impulse(4000, 5, 0.5f), 1, 44100);
    const std::string path = write("short.wav", whole.substr(0, 44 + 2000 * 4));
    ImpulseResponse ir;
    ASSERT_EQ(readImpulseResponse(path, ir), IrError::None);
    EXPECT_EQ(ir.frames(), 2000u);
    EXPECT_FLOAT_EQ(ir.left[5], 0.5f);
}

// ---------------------------------------------------------------- the effect ---

// Where the loudest sample of channel 0 lies after one click at frame 0.
size_t clickResponsePeak(Convolver& c, size_t frames) {
    Buf b(frames * 2, 0.0f);
    b[0] = b[1] = 1;
    for (size_t f = 0; f < frames; f += 441) c.process(b.data() + 2 * f, uint32_t(std::min<size_t>(441, frames - f)), 2, 100, 0);
    const Buf left = channelOf(b, 0);
    return size_t(std::max_element(left.begin(), left.end(), [](float a, float x) { return std::fabs(a) < std::fabs(x); }) -
                  left.begin());
}

TEST_F(ImpulseResponseFile, TheResponseIsResampledToTheStreamRate) {
    // 0.1 s into a 0.2 s response at 48 kHz.
    const std::string path = write("48k.wav", ts::floatWav(impulse(9600, 4800), 1, 48000));
    Convolver c;
    EXPECT_FALSE(c.prepareConvolver(44100));  // nothing to prepare yet
    ASSERT_EQ(c.loadImpulseResponse(path), IrError::None);
    // Prepared before the load: made ready at once for that rate.
    EXPECT_EQ(c.preparedRate(), 44100);
    EXPECT_EQ(c.partitions(), PartitionedConvolver::partitionCount(8820));
    EXPECT_NEAR(double(clickResponsePeak(c, 8 * 1024 + 4410)), 4410 + B, 1);

    ASSERT_TRUE(c.prepareConvolver(48000));
    EXPECT_EQ(c.partitions(), PartitionedConvolver::partitionCount(9600));
    EXPECT_EQ(clickResponsePeak(c, 16 * 1024), size_t(4800 + B));
}

TEST_F(ImpulseResponseFile, AFailedLoadKeepsTheResponseInUse) {
    const std::string first = write("first.wav", ts::floatWav(impulse(200, 100), 1, 44100));
    const std::string second = write("second.wav", ts::floatWav(impulse(400, 300), 1, 44100));
    Convolver c;
    ASSERT_EQ(c.loadImpulseResponse(first), IrError::None);
    ASSERT_TRUE(c.prepareConvolver(44100));
    EXPECT_EQ(c.loadImpulseResponse(dir_ + "/gone.wav"), IrError::NotFound);
    EXPECT_EQ(c.loadImpulseResponse(write("bad.wav", "RIFF")), IrError::Undecodable);
    ASSERT_TRUE(c.loaded());
    EXPECT_EQ(c.impulseResponse()->path, first);
    EXPECT_EQ(clickResponsePeak(c, 4 * 1024), size_t(100 + B));

    // A good file takes over the running effect at once.
    ASSERT_EQ(c.loadImpulseResponse(second), IrError::None);
    EXPECT_EQ(clickResponsePeak(c, 4 * 1024), size_t(300 + B));
}

}  // namespace
