// File encoders, checked by decoding what they wrote with the ffmpeg
// program rather than with anything from the library under test.

#include "audiolib/encoder.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <chrono>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace testsupport;
using al::EncoderKind;
using al::Error;

namespace {

constexpr int kRate = 44100;

struct KindCase {
    EncoderKind kind;
    const char* ext;
    const char* codec;        // as ffprobe names it
    double lengthToleranceS;  // decoded length vs. what was written
    double headerToleranceS;  // length the header announces, as ffprobe reads it
};

const KindCase kKinds[] = {
    {EncoderKind::Wav16, "wav", "pcm_s16le", 0.0, 0.001},
    // The LAME Info frame lets the decoder trim delay and padding exactly;
    // ffprobe's container duration still counts whole frames from it.
    {EncoderKind::Mp3, "mp3", "mp3", 0.002, 0.060},
    {EncoderKind::Ogg, "ogg", "vorbis", 0.030, 0.030},
    {EncoderKind::Flac16, "flac", "flac", 0.0, 0.001},
};

std::string kindName(const testing::TestParamInfo<KindCase>& info) { return info.param.ext; }
void PrintTo(const KindCase& k, std::ostream* os) { *os << k.ext; }

std::vector<float> sine(double seconds, int channels, double freq, double amplitude,
                        int onlyChannel = -1, int rate = kRate) {
    size_t frames = size_t(std::lround(seconds * rate));
    std::vector<float> v(frames * size_t(channels), 0.0f);
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            if (onlyChannel < 0 || c == onlyChannel)
                v[f * size_t(channels) + size_t(c)] =
                    float(amplitude * std::sin(2 * M_PI * freq * double(f) / rate));
    return v;
}

// Feeds `samples` in uneven pieces, including empty writes, the way a mixer
// with changing buffer sizes would.
void feed(al::EncoderSink& sink, const std::vector<float>& samples, int channels) {
    static constexpr size_t chunks[] = {1, 333, 4096, 0, 17, 2999, 1024, 65};
    size_t frames = samples.size() / size_t(channels), done = 0;
    for (size_t i = 0; done < frames; ++i) {
        size_t n = std::min(chunks[i % std::size(chunks)], frames - done);
        ASSERT_TRUE(sink.write(samples.data() + done * size_t(channels), n));
        done += n;
    }
}

// ffprobe's key=value lines for the first audio stream and the container.
std::map<std::string, std::string> probe(const std::string& path) {
    std::string out;
    runCommand({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                "stream=codec_name,bit_rate,channels,sample_rate:format=duration", "-of",
                "default=nw=1", path},
               &out);
    std::map<std::string, std::string> m;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            m[line.substr(0, eq)] = line.substr(eq + 1);
    return m;
}

// A numeric ffprobe field; NaN (which fails any EXPECT_NEAR) when absent or "N/A".
double number(const std::map<std::string, std::string>& info, const std::string& key) {
    auto it = info.find(key);
    char* end = nullptr;
    double v = it == info.end() ? NAN : std::strtod(it->second.c_str(), &end);
    return end && end != it->second.c_str() ? v : NAN;
}

double dB(double ratio) { return 20 * std::log10(ratio); }

uint32_t le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

std::unique_ptr<al::EncoderSink> open(EncoderKind kind, const std::string& path, int channels = 2,
                                      int kbps = 128) {
    Error err = Error::Unknown;
    auto sink = al::openEncoder(kind, path, kRate, channels, kbps, err);
    EXPECT_EQ(err, Error::Ok);
    return sink;
}

class EncoderKinds : public testing::TestWithParam<KindCase> {};

TEST_P(EncoderKinds, WritesTheToneBackAtItsLengthLevelAndPitch) {
    const KindCase& k = GetParam();
    std::string path = tempDir("enc-roundtrip") + "/tone." + k.ext;
    std::vector<float> in = sine(3.0, 2, 440, 0.5);
    auto sink = open(k.kind, path);
    ASSERT_TRUE(sink);
    feed(*sink, in, 2);
    ASSERT_TRUE(sink->finish());
    EXPECT_TRUE(sink->finish()) << "a second finish is harmless";
    EXPECT_FALSE(sink->write(in.data(), 16)) << "nothing is written after finish";
    sink.reset();

    std::vector<float> out = decodeWithFfmpeg(path);
    ASSERT_FALSE(out.empty());
    EXPECT_NEAR(double(out.size() / 2) / kRate, 3.0, k.lengthToleranceS + 0.5 / kRate);
    EXPECT_NEAR(dB(rms(out, 2) / rms(in, 2)), 0.0, 0.5);
    EXPECT_NEAR(peakFrequency(out, 2, kRate), 440.0, 2.0);

    auto info = probe(path);
    EXPECT_EQ(info["codec_name"], k.codec);
    EXPECT_EQ(info["sample_rate"], "44100");
    EXPECT_EQ(info["channels"], "2");
    // The header (WAV sizes, FLAC STREAMINFO, MP3 Info frame, last Ogg
    // granule) must announce the same length.
    EXPECT_NEAR(number(info, "duration"), 3.0, k.headerToleranceS);
    if (k.kind == EncoderKind::Mp3) {
        EXPECT_NEAR(number(info, "bit_rate"), 128000, 1000);
    }
    if (k.kind == EncoderKind::Wav16) {
        std::string bytes = readFile(path);
        ASSERT_GE(bytes.size(), 44u);
        EXPECT_EQ(le32(bytes, 4), bytes.size() - 8) << "RIFF size";
        size_t data = bytes.find("data");
        ASSERT_NE(data, std::string::npos);
        EXPECT_EQ(le32(bytes, data + 4), 3u * kRate * 2 * 2) << "data chunk size";
    }
}

TEST_P(EncoderKinds, DestroyingWithoutFinishStillLeavesACompleteFile) {
    const KindCase& k = GetParam();
    std::string path = tempDir("enc-abandon") + "/tone." + k.ext;
    {
        auto sink = open(k.kind, path);
        ASSERT_TRUE(sink);
        feed(*sink, sine(1.0, 2, 440, 0.5), 2);
    }
    std::vector<float> out = decodeWithFfmpeg(path);
    EXPECT_NEAR(double(out.size() / 2) / kRate, 1.0, k.lengthToleranceS + 0.5 / kRate);
    auto info = probe(path);
    EXPECT_NEAR(number(info, "duration"), 1.0, k.headerToleranceS);
    if (k.kind == EncoderKind::Wav16) {
        std::string bytes = readFile(path);
        ASSERT_GE(bytes.size(), 8u);
        EXPECT_EQ(le32(bytes, 4), bytes.size() - 8) << "RIFF size";
    }
}

// A process killed while it records never finishes its file.  A WAV's
// sizes are right after every write, so what was written reads in full.
TEST(EncoderWav, SizesAreCurrentBeforeFinish) {
    std::string path = tempDir("enc-unfinished") + "/tone.wav";
    auto sink = open(EncoderKind::Wav16, path);
    ASSERT_TRUE(sink);
    feed(*sink, sine(0.5, 2, 440, 0.5), 2);
    std::string bytes = readFile(path);  // the sink is still open
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8) << "RIFF size";
    size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(le32(bytes, data + 4), uint32_t(kRate / 2) * 2 * 2) << "data chunk size";
    EXPECT_EQ(decodeWithFfmpeg(path).size(), size_t(kRate / 2) * 2);
}

INSTANTIATE_TEST_SUITE_P(Encoder, EncoderKinds, testing::ValuesIn(kKinds), kindName);

// Past full scale the lossless formats must flatten the wave, not wrap it
// around to the opposite sign.
TEST(EncoderClipping, OverloadedSamplesAreStoredAsFullScale) {
    for (const KindCase& k : kKinds) {
        if (k.kind != EncoderKind::Wav16 && k.kind != EncoderKind::Flac16) continue;
        SCOPED_TRACE(k.ext);
        std::string path = tempDir("enc-clip") + "/loud." + k.ext;
        std::vector<float> in = sine(0.2, 2, 100, 1.5);
        auto sink = open(k.kind, path);
        ASSERT_TRUE(sink);
        feed(*sink, in, 2);
        ASSERT_TRUE(sink->finish());
        std::vector<float> out = decodeWithFfmpeg(path);
        ASSERT_EQ(out.size(), in.size());
        size_t wrong = 0;
        for (size_t i = 0; i < in.size(); ++i)
            if (std::fabs(out[i] - std::clamp(in[i], -1.0f, 1.0f)) > 1e-3f) ++wrong;
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(peak(out), 0.999);
    }
}

// LAME takes at most two channels: mono must stay mono, and wider sources
// must be folded so each source channel lands on its own side.
TEST(EncoderMp3Channels, MonoStaysMonoAndSurroundFoldsToStereo) {
    enum class Heard { Mono, Left, Right, Both };
    struct Case {
        int channels;
        int toneChannel;
        Heard heard;
    };
    const Case cases[] = {
        {1, 0, Heard::Mono},
        {6, 0, Heard::Left},   // 5.1 front left
        {6, 2, Heard::Both},   // centre
        {6, 5, Heard::Right},  // back right
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("channels " + std::to_string(c.channels) + ", tone in " +
                     std::to_string(c.toneChannel));
        const int outChannels = c.heard == Heard::Mono ? 1 : 2;
        std::string path = tempDir("enc-mp3ch") + "/x.mp3";
        std::vector<float> in = sine(1.0, c.channels, 440, 0.5, c.toneChannel);
        auto sink = open(EncoderKind::Mp3, path, c.channels);
        ASSERT_TRUE(sink);
        feed(*sink, in, c.channels);
        ASSERT_TRUE(sink->finish());
        EXPECT_EQ(probe(path)["channels"], std::to_string(outChannels));
        std::vector<float> out = decodeWithFfmpeg(path, kRate, outChannels);
        ASSERT_FALSE(out.empty());
        EXPECT_NEAR(double(out.size()) / outChannels / kRate, 1.0, 0.002);
        EXPECT_NEAR(peakFrequency(out, outChannels, kRate), 440.0, 2.0);
        if (c.heard == Heard::Mono) {
            EXPECT_NEAR(dB(rms(out, 1) / rms(in, 1)), 0.0, 0.5);
            continue;
        }
        double l = rms(out, 2, 0), r = rms(out, 2, 1);
        EXPECT_GT(std::max(l, r), 0.02) << "tone lost in the downmix";
        switch (c.heard) {
            case Heard::Left: EXPECT_GT(dB(l / r), 30.0); break;
            case Heard::Right: EXPECT_GT(dB(r / l), 30.0); break;
            default: EXPECT_NEAR(dB(l / r), 0.0, 0.5); break;
        }
    }
}

// Rates and channel counts away from CD audio, at bitrates libvorbis's
// managed mode refuses for them and rates MP3 cannot carry.
TEST(EncoderOtherFormats, UnusualRatesAndChannelCountsStillEncode) {
    struct Case {
        EncoderKind kind;
        const char* ext;
        int rate, channels, kbps;
    };
    const Case cases[] = {
        {EncoderKind::Ogg, "ogg", 96000, 2, 192},
        {EncoderKind::Ogg, "ogg", 22050, 1, 192},
        {EncoderKind::Ogg, "ogg", 48000, 3, 128},
        {EncoderKind::Mp3, "mp3", 96000, 2, 192},
        {EncoderKind::Mp3, "mp3", 11000, 1, 64},
        {EncoderKind::Flac16, "flac", 96000, 8, 0},
        {EncoderKind::Wav16, "wav", 8000, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.rate) + " Hz, " +
                     std::to_string(c.channels) + " ch");
        std::string path = tempDir("enc-other") + "/x." + c.ext;
        Error err = Error::Unknown;
        auto sink = al::openEncoder(c.kind, path, c.rate, c.channels, c.kbps, err);
        ASSERT_TRUE(sink);
        EXPECT_EQ(err, Error::Ok);
        std::vector<float> in = sine(1.0, c.channels, 440, 0.5, -1, c.rate);
        feed(*sink, in, c.channels);
        ASSERT_TRUE(sink->finish());
        std::vector<float> out = decodeWithFfmpeg(path, kRate, 1);
        EXPECT_NEAR(double(out.size()) / kRate, 1.0, 0.030);
        EXPECT_NEAR(peakFrequency(out, 1, kRate), 440.0, 2.0);
    }
}

// On dense material the Ogg file's average bitrate should follow the
// requested one; a quality-only setting misses it by a third.
TEST(EncoderOggBitrate, AverageFollowsTheRequestedBitrate) {
    std::vector<float> noise(size_t(6 * kRate) * 2);
    uint32_t seed = 12345;
    for (float& s : noise) {
        seed = seed * 1664525u + 1013904223u;
        s = 0.3f * (float(seed >> 8) / float(1u << 24) * 2 - 1);
    }
    for (int kbps : {96, 192}) {
        SCOPED_TRACE(std::to_string(kbps) + " kbps");
        std::string path = tempDir("enc-oggrate") + "/noise.ogg";
        auto sink = open(EncoderKind::Ogg, path, 2, kbps);
        ASSERT_TRUE(sink);
        feed(*sink, noise, 2);
        ASSERT_TRUE(sink->finish());
        double actual = double(fs::file_size(path)) * 8 / 6.0 / 1000;
        EXPECT_NEAR(actual, kbps, kbps * 0.1);
    }
}

TEST(EncoderErrors, RefusesWhatCannotBeWrittenAndLeavesNoFile) {
    std::string dir = tempDir("enc-errors");
    writeFile(dir + "/plain", "not a directory");
    struct Case {
        const char* what;
        std::string path;  // extension appended per kind
        int rate, channels;
        Error expected;
    };
    const Case cases[] = {
        {"missing folder", dir + "/missing/out", kRate, 2, Error::Create},
        {"parent is a file", dir + "/plain/out", kRate, 2, Error::Create},
        {"zero rate", dir + "/zero-rate", 0, 2, Error::Format},
        {"negative rate", dir + "/neg-rate", -44100, 2, Error::Format},
        {"absurd rate", dir + "/huge-rate", 10'000'000, 2, Error::Format},
        {"no channels", dir + "/no-channels", kRate, 0, Error::Format},
        {"too many channels", dir + "/many-channels", kRate, 4096, Error::Format},
    };
    for (const Case& c : cases)
        for (const KindCase& k : kKinds) {
            SCOPED_TRACE(std::string(c.what) + ", " + k.ext);
            std::string path = c.path + "." + k.ext;
            Error err = Error::Ok;
            EXPECT_FALSE(al::openEncoder(k.kind, path, c.rate, c.channels, 128, err));
            EXPECT_EQ(err, c.expected);
            EXPECT_FALSE(fs::exists(path));
        }
    // FLAC itself stops at eight channels.
    Error err = Error::Ok;
    EXPECT_FALSE(al::openEncoder(EncoderKind::Flac16, dir + "/nine.flac", kRate, 9, 0, err));
    EXPECT_EQ(err, Error::Format);
    EXPECT_FALSE(fs::exists(dir + "/nine.flac"));
}

}  // namespace

namespace {

// A recording cut off by kill -9 (a crash, a power cut) still holds all
// but the last few seconds, in every format: each encoder hands its data to
// the file system every couple of seconds.
class KilledRecording : public testing::TestWithParam<KindCase> {};

TEST_P(KilledRecording, KeepsAllButTheLastSeconds) {
    const KindCase& c = GetParam();
    const std::string dir = tempDir(std::string("killed-") + c.ext);
    const std::string tone = dir + "/tone.wav", out = dir + "/rec." + c.ext;
    ASSERT_TRUE(makeTone(tone, 60));
    const char* argv[] = {VOX_RENDER, "--device", "0", "--quiet", "--record", out.c_str(), tone.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, VOX_RENDER, nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    // The file appears as the recording starts; about ten seconds later the
    // process is killed outright.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (!fs::exists(out) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Clock::time_point started = Clock::now();
    ASSERT_TRUE(fs::exists(out));
    int status = 0;
    while (Clock::now() - started < std::chrono::seconds(10) && waitpid(pid, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double ran = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_EQ(kill(pid, SIGKILL), 0) << "vox-render ended early";
    waitpid(pid, &status, 0);

    std::vector<float> pcm = decodeWithFfmpeg(out);
    const double seconds = double(pcm.size()) / 2 / kRate;
    EXPECT_GT(seconds, ran - 4.5) << c.ext << ": " << fs::file_size(out) << " bytes";
    EXPECT_NEAR(rms(pcm, 2), rms(decodeWithFfmpeg(tone), 2), 0.02);
}

INSTANTIATE_TEST_SUITE_P(, KilledRecording, testing::ValuesIn(kKinds), kindName);

}  // namespace
