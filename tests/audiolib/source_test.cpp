// Decoding sources: files through FFmpeg, MIDI through FluidSynth, and the
// raw tag readers behind them.  Fixtures are made on the fly with the ffmpeg
// program; reference decodes come from the ffmpeg program too.
#include "audiolib/audiolib.h"
#include "audiolib/source.h"
#include "audiolib/tag_reader.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>

namespace {

using al::Error;
using al::TagType;
namespace ts = testsupport;

// Reads on from the source's current position, so after a seek it returns just the remainder. The
// result is interleaved: size divided by channels gives frames. maxFrames is tested after the
// append, so the result can run over it by up to one chunk.
std::vector<float> readAll(al::Source& s, size_t chunk = 1000, size_t maxFrames = size_t(1) << 24) {
    const size_t ch = size_t(s.channels());
    std::vector<float> out, buf(chunk * ch);
    for (;;) {
        size_t n = s.read(buf.data(), chunk);
        // A count above the request would make the insert below run past buf, so it ends the loop
        // just as the end of the stream does.
        if (n == 0 || n > chunk) break;
        out.insert(out.end(), buf.begin(), buf.begin() + long(n * ch));
        if (out.size() / ch > maxFrames) break;
    }
    return out;
}

// Opens with err preset to Unknown, so an opener that leaves it untouched fails the check. ASSERT
// macros need a void function, hence EXPECT here: the caller still has to test the returned
// pointer before using it.
std::unique_ptr<al::Source> openFile(const std::string& path) {
    Error err = Error::Unknown;
    auto s = al::openFileSource(path, err);
    EXPECT_EQ(err, Error::Ok) << path;
    return s;
}

// The directory is made on first use and shared by the tests of this run, so a file name written
// directly into it must not clash with a fixture's name.
const std::string& dir() {
    static const std::string d = ts::tempDir("source-test");
    return d;
}

// Fixtures are shared between tests and made once per run.
const std::string& fixture(const std::string& name, const std::function<bool(const std::string&)>& make) {
    // The key is the name alone. The first caller's recipe decides the contents, and later callers
    // with the same name get that file whatever they pass. References handed out stay valid as the
    // map grows, since std::map does not move its elements.
    static std::map<std::string, std::string> made;
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    std::string path = dir() + "/" + name;
    EXPECT_TRUE(make(path)) << "could not make " << name;
    // The path is recorded even when the recipe failed, so the failure is reported once and not
    // retried; later users then fail when they open the file.
    return made[name] = path;
}

// ------------------------------------------------------------ formats ---

struct FormatCase {
    // Serves as file extension, as part of the fixture names and as the test instance's name, so
    // it must be unique in the table and hold only characters GoogleTest accepts in a name.
    const char* ext;
    int rate;
    int channels;
    std::vector<std::string> extra;  // ffmpeg output options
    int lengthSlack;  // frames the decoded length may differ from the generated one
    int seekSlack = 1;  // frames a seek may land off
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FormatCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.ext; }

// Rows that leave out the last value get a seekSlack of 1. The larger ones are a millisecond in
// frames: 48 at 48000 Hz, and 44.1 rounded up to 45 at 44100 Hz.
const FormatCase kFormats[] = {
    {"mp3", 44100, 2, {}, 0},
    {"ogg", 44100, 2, {}, 0},
    {"opus", 48000, 2, {}, 0},
    {"flac", 44100, 1, {}, 0},
    {"wav", 22050, 1, {}, 0},
    {"m4a", 44100, 2, {}, 0},
    {"wv", 44100, 2, {}, 0},
    {"aiff", 48000, 2, {}, 0},
    {"caf", 44100, 2, {}, 0},
    {"tta", 44100, 2, {}, 0},
    // Matroska and ASF keep timestamps in milliseconds: seeks land within one.
    {"mka", 44100, 2, {"-c:a", "libvorbis"}, 256, 45},
    {"webm", 48000, 2, {}, 0, 48},
    // Codecs whose streams end on a block boundary FFmpeg does not trim.
    {"wma", 44100, 2, {}, 1024, 45},
    {"ac3", 48000, 2, {}, 1536},
};

// Builds its inputs through fixture(), so each format is encoded once per signal and the
// parameterized tests share the files.
class SourceFormat : public ::testing::TestWithParam<FormatCase> {
protected:
    std::string tone() {
        const FormatCase& c = GetParam();
        return fixture(std::string("tone.") + c.ext, [&](const std::string& p) {
            return ts::makeTone(p, 1.5, 440, 0.5, c.rate, c.channels, c.extra);
        });
    }
    // Seek tests need a signal that differs from moment to moment. In a steady tone the probe
    // would match again one period later, and locate() could not tell the right offset from a
    // wrong one.
    std::string sweep() {
        const FormatCase& c = GetParam();
        return fixture(std::string("sweep.") + c.ext, [&](const std::string& p) {
            return ts::makeSweep(p, 2.0, 200, 3000, 0.5, c.rate, c.channels, c.extra);
        });
    }
};

// The length is held against two things: what the source reports, within a frame, and the 1.5 s
// that were generated, within the codec's slack. At 44100 Hz that is 66150 frames; the wma row may
// be off by 1024.
TEST_P(SourceFormat, DecodesAtItsOwnRateWithTheReportedLength) {
    const FormatCase& c = GetParam();
    auto s = openFile(tone());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->rate(), c.rate);
    EXPECT_EQ(s->channels(), c.channels);
    std::vector<float> pcm = readAll(*s);
    int64_t frames = int64_t(pcm.size()) / c.channels;
    EXPECT_NEAR(double(frames), double(s->lengthFrames()), 1.0);
    EXPECT_NEAR(double(frames), 1.5 * c.rate, double(c.lengthSlack));
    EXPECT_NEAR(ts::peakFrequency(pcm, c.channels, c.rate), 440.0, 3.0);
    // pcm doubles as the scratch buffer here and is compared with the reference below, so a read
    // that returns 0 must also leave the samples alone.
    EXPECT_EQ(s->read(pcm.data(), 16), 0u) << "reading on past the end";

    // Sample for sample what the ffmpeg program makes of the file: catches
    // planar/interleaved and sample format mix-ups a spectrum would not.
    std::vector<float> ref = ts::decodeWithFfmpeg(tone(), c.rate, c.channels);
    // With an empty reference the loop below would compare nothing and worst would stay 0, which
    // passes.
    ASSERT_FALSE(ref.empty());
    // Just the common part is compared; a difference in length has been judged above.
    size_t n = std::min(ref.size(), pcm.size());
    double worst = 0;
    for (size_t i = 0; i < n; ++i) worst = std::max(worst, double(std::fabs(ref[i] - pcm[i])));
    // One step of 16-bit audio is 1/32768, about 0.00003, so the limit allows roughly three steps
    // of rounding but no swapped channels or wrong scaling.
    EXPECT_LT(worst, 1e-4);
}

// Offset of `probe` within `ref` (both channel 0 of interleaved data) near
// `around`, by least squares; also the residual relative to the probe energy.
std::pair<int64_t, double> locate(const std::vector<float>& ref, const std::vector<float>& probe, int ch,
                                  int64_t around, int64_t radius) {
    // Slides the probe over ref one frame at a time and keeps the offset with the smallest sum of
    // squared differences. The residual is 0 for an exact match and about 1 where the probe is
    // compared with silence.
    size_t n = probe.size() / size_t(ch);
    int64_t refFrames = int64_t(ref.size()) / ch;
    // Starts slightly above zero so that a silent probe does not divide by zero at the end.
    double energy = 1e-12;
    for (size_t i = 0; i < n; ++i) energy += double(probe[i * ch]) * probe[i * ch];
    // If no offset leaves room for the whole probe, these values are returned: offset -1 and an
    // enormous residual, which a caller's limits will reject.
    int64_t best = -1;
    double bestErr = 1e300;
    // The lower bound is clamped to the start and the probe must fit before the end, so no index
    // leaves ref. For target 1 and radius 1500 the search covers offsets 0 to 1501.
    for (int64_t o = std::max<int64_t>(0, around - radius); o <= around + radius && o + int64_t(n) <= refFrames; ++o) {
        double e = 0;
        // The sum can only grow, so an offset is dropped as soon as it is no better than the best
        // one so far.
        for (size_t i = 0; i < n && e < bestErr; ++i) {
            double d = double(ref[size_t(o + int64_t(i)) * ch]) - probe[i * ch];
            e += d * d;
        }
        // The strict comparison keeps the earliest of several equally good offsets.
        if (e < bestErr) bestErr = e, best = o;
    }
    return {best, bestErr / energy};
}

// One source is read straight through as the reference while a second one does the seeking, so the
// expected samples do not depend on seeking at all.
TEST_P(SourceFormat, SeekLandsOnTheExactFrame) {
    const FormatCase& c = GetParam();
    auto full = openFile(sweep());
    ASSERT_TRUE(full);
    std::vector<float> ref = readAll(*full);
    const int64_t len = full->lengthFrames();
    // Guards the fixed targets below: frame 12345 and the ones counted back from the end have to
    // lie inside the file.
    ASSERT_GT(len, c.rate);

    auto s = openFile(sweep());
    ASSERT_TRUE(s);
    std::vector<float> probe(2048 * size_t(c.channels));
    // Near the end matters as much as the middle: the last Ogg page is
    // one the demuxer cannot time after a seek.
    for (int64_t target : {int64_t(0), int64_t(1), int64_t(12345), len / 2 + 7, len - 8000, len - 4000, int64_t(3)}) {
        // The same source serves the whole list, and the last target jumps from near the end back
        // to frame 3, so anything left over from an earlier seek would show up here.
        SCOPED_TRACE("target " + std::to_string(target));
        ASSERT_TRUE(s->seek(target));
        // The target closest to the end is 4000 frames away from it, so a full probe of 2048 fits
        // and a short read is a failure.
        ASSERT_EQ(s->read(probe.data(), 2048), 2048u);
        // The search radius is far wider than the permitted slack, so a seek that misses by a few
        // hundred frames is reported with its distance and not merely as a poor match.
        auto [at, residual] = locate(ref, probe, c.channels, target, 1500);
        EXPECT_LE(std::llabs(at - target), c.seekSlack);
        EXPECT_LT(residual, 0.01);
    }

    // The position after a seek carries through to the end.
    ASSERT_TRUE(s->seek(len / 3));
    // For 88200 frames the seek goes to 29400, which leaves 58800 to read.
    EXPECT_NEAR(double(readAll(*s).size() / size_t(c.channels)), double(len - len / 3), 1.0);

    // Seeking to the end or beyond succeeds and leaves nothing to read; a negative frame is
    // refused.
    for (int64_t past : {len, len + 100000}) {
        EXPECT_TRUE(s->seek(past));
        EXPECT_EQ(s->read(probe.data(), 2048), 0u);
    }
    EXPECT_FALSE(s->seek(-1));
}

// The name generator makes a failure read as .../mp3 or .../flac where GoogleTest would otherwise
// print a bare index.
INSTANTIATE_TEST_SUITE_P(Source, SourceFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.ext); });

// Offline decoding on frame threads gives the very samples of the one-thread
// decode, from the start and after seeks (which drain the threads), and the
// same length: the threads' delay never shows.
TEST(SourceFile, FrameThreadsDecodeTheSameSamples) {
#if defined(__SANITIZE_THREAD__)
    // The frame threads hand frames over inside libavcodec, which is not
    // built for the thread sanitizer: it cannot see that order and reports
    // races that are FFmpeg's own bookkeeping.
    GTEST_SKIP() << "FFmpeg's frame threads are not instrumented";
#endif
    // These codecs are lossless, so the two decodes can be compared for equality with no
    // tolerance.
    for (const char* ext : {"flac", "wv", "tta"}) {
        SCOPED_TRACE(ext);
        // The prefix keeps this apart from the sweep.* fixtures, which are shorter and may have
        // another rate or channel count. Three seconds, 132300 frames, also leave room for the
        // seek to 70001.
        const std::string path = fixture(std::string("threads-sweep.") + ext, [](const std::string& p) {
            return ts::makeSweep(p, 3.0, 200, 3000, 0.5, 44100, 2, {});
        });
        Error err = Error::Unknown;
        auto one = al::openFileSource(path, err, false);
        ASSERT_TRUE(one);
        auto many = al::openFileSource(path, err, true);
        ASSERT_TRUE(many);
        EXPECT_EQ(err, Error::Ok);
        EXPECT_EQ(many->lengthFrames(), one->lengthFrames());
        // Reads of 777 frames do not line up with the usual codec block sizes, so blocks get split
        // between calls.
        EXPECT_EQ(readAll(*many, 777), readAll(*one, 777));
        // The buffers outlive the loop body. The target 3000 frames before the end fills just part
        // of them, and the rest still holds the previous round's samples, equal in both if that
        // round matched.
        std::vector<float> a(4096 * 2), b(4096 * 2);
        for (int64_t target : {int64_t(5), int64_t(70001), one->lengthFrames() - 3000, int64_t(0)}) {
            SCOPED_TRACE(target);
            ASSERT_TRUE(one->seek(target));
            ASSERT_TRUE(many->seek(target));
            const size_t n = one->read(a.data(), 4096);
            EXPECT_EQ(many->read(b.data(), 4096), n);
            EXPECT_EQ(a, b);
        }
    }
}

TEST(SourceFile, BitrateAndVariability) {
    // The name is also the fixture's file name, so its extension picks the format while extra
    // picks the encoder's rate mode.
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        double kbps;  // 0: only check it is positive
        bool vbr;
    } cases[] = {
        {"cbr.mp3", {"-b:a", "128k"}, 128, false},
        {"vbr.mp3", {"-q:a", "2"}, 0, true},
        {"pcm.wav", {}, 1411.2, false},
        {"lossless.flac", {}, 0, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = fixture(c.name, [&](const std::string& p) { return ts::makeTone(p, 2, 440, 0.5, 44100, 2, c.extra); });
        auto s = openFile(path);
        ASSERT_TRUE(s);
        // An exact figure can be asked for where the rate is constant: 16-bit stereo PCM gives
        // 44100 * 2 * 16 = 1411200 bits per second.
        if (c.kbps > 0) {
            EXPECT_NEAR(s->bitrateKbps(), c.kbps, 0.5);
        } else {
            EXPECT_GT(s->bitrateKbps(), 8);
        }
        EXPECT_EQ(s->variableBitrate(), c.vbr);
    }
}

// ------------------------------------------------------------ errors ---

TEST(SourceFile, ErrorCodes) {
    // The generator's seed is fixed, so the same bytes are written on each run and a failure can
    // be repeated.
    std::string garbage(4096, '\0');
    std::mt19937 rng(7);
    for (char& b : garbage) b = char(rng());
    ts::writeFile(dir() + "/garbage.bin", garbage);
    ts::writeFile(dir() + "/notes.txt", "Shopping list\nmilk\neggs\nbread\n");
    ts::writeFile(dir() + "/empty.mp3", "");
    // A directory with an audio extension must be reported as a file that cannot be opened, not as
    // one of an unknown form.
    std::filesystem::create_directories(dir() + "/folder.mp3");
    // A WAV whose format tag no decoder knows.
    std::string wav = "RIFF";
    // Appends the low n bytes of v, least significant first, as RIFF requires: le(44100, 4) gives
    // 44 ac 00 00 in hex.
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) wav.push_back(char(v >> (8 * i)));
    };
    // The RIFF size counts what follows it: 4 bytes of WAVE, 8 + 16 for the fmt chunk and 8 for
    // the data chunk's header make 36, plus 4000 bytes of samples.
    le(36 + 4000, 4);
    wav += "WAVEfmt ";
    // Apart from the format tag the fields agree with each other: two channels of 16 bits make 4
    // bytes a frame and 44100 * 4 bytes a second. The container therefore parses, and it is the
    // search for a decoder that fails.
    le(16, 4), le(0x7777, 2), le(2, 2), le(44100, 4), le(44100 * 4, 4), le(4, 2), le(16, 2);
    wav += "data";
    le(4000, 4);
    wav += std::string(4000, '\x11');
    ts::writeFile(dir() + "/unknown-codec.wav", wav);
    // A readable container with a video stream and no audio, which must be told apart from a file
    // of unknown form.
    std::string video = fixture("video.mp4", [](const std::string& p) {
        return ts::runCommand({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                               "testsrc=d=0.5:s=64x48:r=10", "-c:v", "mpeg4", p}) == 0;
    });

    struct Case {
        std::string path;
        Error want;
    } cases[] = {
        {dir() + "/does-not-exist.mp3", Error::FileOpen},
        {dir() + "/folder.mp3", Error::FileOpen},
        {dir() + "/garbage.bin", Error::FileForm},
        {dir() + "/notes.txt", Error::FileForm},
        {dir() + "/empty.mp3", Error::FileForm},
        {dir() + "/unknown-codec.wav", Error::Codec},
        {video, Error::NotAudio},
    };
    for (auto& c : cases) {
        // No case expects Ok, so a failure path that forgets to set err is caught.
        Error err = Error::Ok;
        auto s = al::openFileSource(c.path, err);
        EXPECT_EQ(s, nullptr) << c.path;
        EXPECT_EQ(err, c.want) << c.path;
    }
}

TEST_P(SourceFormat, ProbedLengthIsTheDecodedOne) {
    // The container's word, read without decoding: close to what decoding
    // delivers (an MP3's frame count includes the encoder's delay and
    // padding, some 40 ms).
    const FormatCase& c = GetParam();
    const double probed = al::probeFileLength(tone());
    EXPECT_EQ(al::lastError(), Error::Ok);
    // The fixed 0.05 s covers encoder delay and padding, and the codec's slack is added in
    // seconds: for ac3, 1536 / 48000 = 0.032, so 0.082 in total.
    EXPECT_NEAR(probed, 1.5, 0.05 + double(c.lengthSlack) / c.rate);
}

TEST(SourceFile, ProbedLengthErrors) {
    ts::writeFile(dir() + "/probe-notes.txt", "Shopping list\nmilk\neggs\nbread\n");
    ts::writeFile(dir() + "/probe-empty.mp3", "");
    // The byte 0x5a repeated contains no MPEG sync word, so the extension alone must not make this
    // an MP3.
    ts::writeFile(dir() + "/probe-noise.mp3", std::string(4096, '\x5a'));
    std::filesystem::create_directories(dir() + "/probe-folder.mp3");
    const std::string tone = fixture("probe-tone.flac", [](const std::string& p) { return ts::makeTone(p, 1); });
    // Set before the probe starts, and paired with a valid file, so that cancellation is the one
    // reason left for that case to fail.
    const std::atomic<bool> cancelled{true};
    struct Case {
        std::string path;
        const std::atomic<bool>* cancel;
        Error want;
    } cases[] = {
        {dir() + "/does-not-exist.mp3", nullptr, Error::FileOpen},
        {dir() + "/probe-folder.mp3", nullptr, Error::FileOpen},
        {dir() + "/probe-notes.txt", nullptr, Error::FileForm},
        {dir() + "/probe-empty.mp3", nullptr, Error::FileForm},
        {dir() + "/probe-noise.mp3", nullptr, Error::FileForm},
        {tone, &cancelled, Error::Cancelled},
    };
    for (const Case& c : cases) {
        // The length has no room for an error code: -1 marks the failure and lastError() holds the
        // reason, so the two are checked together.
        EXPECT_EQ(al::probeFileLength(c.path, c.cancel), -1) << c.path;
        EXPECT_EQ(al::lastError(), c.want) << c.path;
    }
}

// Half the bytes of a 4 s tone should give about 2 s. The limits of 1 and 3 s leave room for
// headers and for bytes spread unevenly over time.
TEST(SourceFile, TruncatedFilesDecodeWhatIsThere) {
    for (const char* ext : {"mp3", "ogg", "flac", "m4a", "wav", "opus"}) {
        SCOPED_TRACE(ext);
        std::string full = fixture(std::string("long.") + ext, [&](const std::string& p) {
            return ts::makeTone(p, 4, 440, 0.5, ext == std::string("opus") ? 48000 : 44100, 2);
        });
        std::string bytes = ts::readFile(full);
        std::string cut = dir() + "/cut." + ext;
        ts::writeFile(cut, bytes.substr(0, bytes.size() / 2));
        Error err = Error::Ok;
        auto s = al::openFileSource(cut, err);
        if (!s) {
            // An MP4 cut before its index is unreadable; that is fine.
            EXPECT_TRUE(std::string(ext) == "m4a") << int(err);
            continue;
        }
        std::vector<float> pcm = readAll(*s);
        double seconds = double(pcm.size()) / s->channels() / s->rate();
        EXPECT_GT(seconds, 1.0);
        EXPECT_LT(seconds, 3.0);
        // rate() frames are one second, which the check above has shown to be inside the part that
        // survived.
        EXPECT_TRUE(s->seek(s->rate()));
    }
}

// Random bytes, alone or behind the magic of a format we parse ourselves:
// whatever comes of it, nothing may crash or read out of bounds.
TEST(SourceFile, RandomBytesNeverCrash) {
    const char* magics[] = {"", "ID3\x03\x00\x00\x00\x00\x02\x01", "OggS", "fLaC", "RIFF\x10\x00\x00\x00WAVEfmt ",
                            "\xff\xfb\x90\x64", "MThd\x00\x00\x00\x06\x00\x01\x00\x02\x01\xe0", "APETAGEX"};
    std::mt19937 rng(12345);
    for (int i = 0; i < 50; ++i) {
        // Cycles through the eight prefixes. The extension below changes on a cycle of three, so
        // over 50 files each prefix is tried with both extensions.
        std::string magic = magics[size_t(i) % (sizeof magics / sizeof *magics)];
        std::string bytes = magic;
        size_t n = 1 + rng() % 6000;
        for (size_t k = 0; k < n; ++k) bytes.push_back(char(rng()));
        std::string path = dir() + "/random" + std::to_string(i) + (i % 3 ? ".mp3" : ".bin");
        ts::writeFile(path, bytes);
        Error err = Error::Ok;
        // Either outcome is accepted. A source that opens must survive reading, seeking and tag
        // queries; one that does not must have replaced the Ok in err.
        if (auto s = al::openFileSource(path, err)) {
            // The limit of about a million frames keeps a header that promises an endless stream
            // from stalling the test.
            readAll(*s, 777, 1 << 20);
            s->seek(100);
            readAll(*s, 777, 1 << 20);
            std::vector<std::string> tags;
            for (TagType t : {TagType::Id3, TagType::Id3v2, TagType::Ogg, TagType::Ape, TagType::Mp4})
                s->tags(t, tags);
        } else {
            EXPECT_NE(err, Error::Ok);
        }
        // The MIDI opener gets the same file whether or not the file opener took it. Random delta
        // times can add up to a very long song, so reading is capped at about 5 s worth of frames
        // at 44100 Hz.
        if (auto m = al::openMidiSource(path, {}, err)) {
            m->seek(1000);
            readAll(*m, 4096, 44100 * 5);
        }
        // The tag readers are also called directly on the path, which reaches them even when no
        // source could be opened.
        std::vector<std::string> out;
        std::string raw;
        al::tags::readVorbisComments(path, out);
        al::tags::readApeTag(path, out);
        al::tags::readId3v2(path, raw);
    }
}

// ------------------------------------------------------------ tags ---

bool contains(const std::vector<std::string>& v, const std::string& s) {
    // Compares the whole KEY=value text, case included, so a key that was normalized on the way
    // would not be found.
    return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(SourceTags, VorbisCommentsComeBackVerbatimIncludingChapters) {
    for (const char* ext : {"ogg", "opus", "flac"}) {
        SCOPED_TRACE(ext);
        std::string path = fixture(std::string("chapters.") + ext, [&](const std::string& p) {
            return ts::makeTone(p, 0.5, 440, 0.5, 48000, 2,
                                {"-metadata", "CHAPTER000=00:00:00.000", "-metadata", "CHAPTER000NAME=Intro",
                                 "-metadata", "CHAPTER001=00:00:00.250", "-metadata", "CHAPTER001NAME=Verse",
                                 "-metadata", "title=Song Title", "-metadata", "Artist=Ünïcødé Band"});
        });
        auto s = openFile(path);
        ASSERT_TRUE(s);
        std::vector<std::string> tags;
        ASSERT_TRUE(s->tags(TagType::Ogg, tags));
        for (const char* want : {"CHAPTER000=00:00:00.000", "CHAPTER000NAME=Intro", "CHAPTER001=00:00:00.250",
                                 "CHAPTER001NAME=Verse", "title=Song Title", "Artist=Ünïcødé Band"})
            EXPECT_TRUE(contains(tags, want)) << want;
        // A tag type the file does not carry is answered with false, not with an empty success.
        EXPECT_FALSE(s->tags(TagType::Id3v2, tags));
        EXPECT_FALSE(s->tags(TagType::Mp4, tags));
    }
}

TEST(SourceTags, Id3BlocksComeBackRaw) {
    std::string path = fixture("tagged.mp3", [](const std::string& p) {
        return ts::makeTone(p, 0.5, 440, 0.5, 44100, 2,
                            {"-metadata", "title=Raw Title", "-write_id3v1", "1", "-id3v2_version", "3"});
    });
    std::string file = ts::readFile(path);
    auto s = openFile(path);
    ASSERT_TRUE(s);

    std::vector<std::string> tags;
    ASSERT_TRUE(s->tags(TagType::Id3v2, tags));
    ASSERT_EQ(tags.size(), 1u);
    const std::string& v2 = tags[0];
    ASSERT_GE(v2.size(), 10u);
    // An ID3v2 size is four bytes of 7 bits each and leaves out the 10-byte header: 00 00 02 01
    // means 2 * 128 + 1 = 257, so 267 bytes in all. The format keeps the top bits clear, so a
    // signed char does no harm in the shifts.
    size_t declared = 10 + (size_t(v2[6]) << 21 | size_t(v2[7]) << 14 | size_t(v2[8]) << 7 | size_t(v2[9]));
    EXPECT_EQ(v2.size(), declared);
    EXPECT_EQ(v2, file.substr(0, v2.size()));
    EXPECT_NE(v2.find("TIT2"), std::string::npos);
    // The title can be found as plain bytes because it is stored with one byte a character; in
    // UTF-16 there would be zeros in between.
    EXPECT_NE(v2.find("Raw Title"), std::string::npos);

    // The vector still holds the ID3v2 block, and the size of 1 below requires that tags()
    // replaces old contents and does not append to them.
    ASSERT_TRUE(s->tags(TagType::Id3, tags));
    ASSERT_EQ(tags.size(), 1u);
    // An ID3v1 tag is the last 128 bytes of the file and begins with TAG, directly followed by the
    // title.
    EXPECT_EQ(tags[0], file.substr(file.size() - 128));
    EXPECT_EQ(tags[0].substr(0, 12), "TAGRaw Title");

    EXPECT_FALSE(s->tags(TagType::Ogg, tags));
}

TEST(SourceTags, Id3v2SizeIsCappedAtTheFile) {
    // A header claiming far more than the file holds.
    std::string bytes = std::string("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10) + std::string(50, 'x');
    std::string path = dir() + "/lying-id3.bin";
    ts::writeFile(path, bytes);
    std::string raw;
    ASSERT_TRUE(al::tags::readId3v2(path, raw));
    EXPECT_EQ(raw, bytes);
}

// The four rows expect the same key, title, whatever name the container itself uses for that
// field.
TEST(SourceTags, ContainerTagsAnswerForTheirContainer) {
    struct Case {
        const char* file;
        std::vector<std::string> extra;
        TagType type;
        std::string want;
    } cases[] = {
        {"meta.m4a", {}, TagType::Mp4, "title=Box Title"},
        {"meta.wma", {}, TagType::Wma, "title=Box Title"},
        {"meta.wav", {}, TagType::RiffInfo, "title=Box Title"},
        {"meta.wv", {}, TagType::Ape, "title=Box Title"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = fixture(c.file, [&](const std::string& p) {
            auto extra = c.extra;
            // Added to a copy, so the table row stays as written.
            extra.insert(extra.end(), {"-metadata", "title=Box Title"});
            return ts::makeTone(p, 0.5, 440, 0.5, 44100, 2, extra);
        });
        auto s = openFile(path);
        ASSERT_TRUE(s);
        std::vector<std::string> tags;
        ASSERT_TRUE(s->tags(c.type, tags));
        EXPECT_TRUE(contains(tags, c.want));
        // Only the container's own kind answers.
        for (TagType other : {TagType::Mp4, TagType::Wma, TagType::RiffInfo, TagType::Ape})
            if (other != c.type) {
                EXPECT_FALSE(s->tags(other, tags)) << int(other);
            }
    }
}

TEST(SourceTags, VorbisCommentBlockParserStopsAtLyingLengths) {
    // Builds a comment block whose vendor length, entry count and entry lengths are given apart
    // from the actual strings, so each of them can claim something the bytes do not bear out.
    auto block = [](uint32_t vendorLen, const std::string& vendor, uint32_t count,
                    const std::vector<std::pair<uint32_t, std::string>>& entries) {
        std::string b;
        auto le = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
        };
        le(vendorLen);
        b += vendor;
        le(count);
        for (auto& [len, s] : entries) le(len), b += s;
        return b;
    };
    // Damage after the vendor string keeps the entries read so far and still counts as success; a
    // bad vendor length or a block too short for one fails. The length 0xfffffff0 would wrap if
    // added to a 32-bit position, so the parser has to compare it with the bytes that remain.
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        std::vector<std::string> want;
    } cases[] = {
        {"well formed", block(3, "abc", 2, {{5, "A=one"}, {5, "B=two"}}), true, {"A=one", "B=two"}},
        {"count larger than entries", block(3, "abc", 1000000, {{5, "A=one"}}), true, {"A=one"}},
        {"entry longer than block", block(3, "abc", 2, {{5, "A=one"}, {0xfffffff0u, "B=two"}}), true, {"A=one"}},
        {"vendor longer than block", block(0xffffffffu, "abc", 1, {{5, "A=one"}}), false, {}},
        {"truncated", "\x03\x00\x00", false, {}},
    };
    for (auto& c : cases) {
        std::vector<std::string> out;
        bool ok = al::tags::parseVorbisCommentBlock(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), out);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(out, c.want) << c.name;
    }
}

// Damaged copies of real tagged files: flipped bytes in the headers and
// cuts at every few hundred bytes go through every raw tag reader.
TEST(SourceTags, DamagedTagsNeverReadOutOfBounds) {
    // Where another test has already made a file of the same name, that file is used and the
    // recipe here is skipped; the recipes let this test run by itself.
    std::vector<std::string> sources = {
        fixture("chapters.ogg", [](const std::string& p) {
            return ts::makeTone(p, 0.5, 440, 0.5, 48000, 2, {"-metadata", "CHAPTER000=00:00:00.000"});
        }),
        fixture("chapters.flac", [](const std::string& p) {
            return ts::makeTone(p, 0.5, 440, 0.5, 48000, 2, {"-metadata", "CHAPTER000=00:00:00.000"});
        }),
        fixture("tagged.mp3", [](const std::string& p) {
            return ts::makeTone(p, 0.5, 440, 0.5, 44100, 2, {"-metadata", "title=Raw Title", "-write_id3v1", "1"});
        }),
        fixture("meta.wv", [](const std::string& p) {
            return ts::makeTone(p, 0.5, 440, 0.5, 44100, 2, {"-metadata", "title=Box Title"});
        }),
    };
    std::mt19937 rng(99);
    std::string path = dir() + "/damaged.bin";
    for (const std::string& src : sources) {
        std::string bytes = ts::readFile(src);
        // The flips below take a remainder by the file's size, which would be a division by zero
        // for an empty file.
        ASSERT_FALSE(bytes.empty());
        for (int round = 0; round < 60; ++round) {
            std::string d = bytes;
            if (round % 2) {
                // Odd rounds keep at most the first 8191 bytes, possibly none. The min stops
                // resize from lengthening a file that is already shorter.
                d.resize(std::min(d.size(), size_t(rng() % 8192)));
            } else {
                // Even rounds overwrite bytes within the first 8192, or within the whole file if
                // it is smaller, so the damage falls mostly on headers.
                for (int k = 0; k < 8; ++k) d[rng() % std::min<size_t>(d.size(), 8192)] = char(rng());
                // ...and at the end, where APE and ID3v1 tags live.
                for (int k = 0; k < 4; ++k) d[d.size() - 1 - rng() % std::min<size_t>(d.size(), 300)] = char(rng());
            }
            ts::writeFile(path, d);
            std::vector<std::string> out;
            std::string raw;
            // Each reader sees each damaged file, matching format or not. The results are ignored
            // on purpose, since with random damage either answer can be right.
            al::tags::readVorbisComments(path, out);
            al::tags::readApeTag(path, out);
            al::tags::readId3v2(path, raw);
            al::tags::readId3v1(path, raw);
        }
    }
}

// ------------------------------------------------------------ MIDI ---

std::string soundFont() {
    // An empty result means that the SoundFont is not installed; tests that have to hear something
    // skip themselves on it.
    const char* sf = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    return std::filesystem::exists(sf) ? sf : "";
}

// Wraps events in a track chunk with the length in big-endian order, as MIDI files need: 12 bytes
// of events are announced as 00 00 00 0c. The events must bring their own End-of-Track.
std::string smfTrack(const std::string& events) {
    std::string t = "MTrk";
    uint32_t n = uint32_t(events.size());
    t += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return t + events;
}

// Makes the 14-byte header chunk. The format and track count are written as one low byte under a
// zero, which is enough for small numbers; the division is split over two bytes, so 480 becomes 01
// e0.
std::string smfHeader(int format, int tracks, int division) {
    return std::string("MThd\0\0\0\x06", 8) + char(0) + char(format) + char(0) + char(tracks) + char(division >> 8) +
           char(division & 0xff);
}

TEST(SourceMidi, RendersTheSongForExactlyItsLength) {
    if (soundFont().empty()) GTEST_SKIP() << "no General MIDI SoundFont installed";
    std::string path = dir() + "/four-notes.mid";
    ASSERT_TRUE(ts::makeMidi(path, 4));
    EXPECT_TRUE(al::looksLikeMidi(path));
    Error err = Error::Unknown;
    al::MidiOptions opt;
    opt.soundFont = soundFont();
    auto s = al::openMidiSource(path, opt, err);
    ASSERT_EQ(err, Error::Ok);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->rate(), 44100);
    EXPECT_EQ(s->channels(), 2);
    // Four notes of half a second each: the song ends with the last note-off.
    EXPECT_EQ(s->lengthFrames(), 88200);
    std::vector<float> pcm = readAll(*s, 4096);
    ASSERT_EQ(pcm.size() / 2, 88200u);
    // Each note starts on its half second: every half second has sound, and
    // its first 100 ms (the attack) are louder than the decay just before.
    auto level = [&](int from, int frames) {
        return ts::rms(std::vector<float>(pcm.begin() + from * 2, pcm.begin() + (from + frames) * 2), 2);
    };
    for (int note = 0; note < 4; ++note) {
        EXPECT_GT(level(note * 22050, 22050), 0.003) << "note " << note;
        // The first note has no earlier sound to be compared with, and its window would start
        // before the buffer.
        if (note > 0) {
            EXPECT_GT(level(note * 22050, 4410), 1.2 * level(note * 22050 - 4410, 4410)) << "note " << note;
        }
    }

    // Seeking to the start of the third note: the rest of the song, and it sounds.
    ASSERT_TRUE(s->seek(44100));
    std::vector<float> rest = readAll(*s, 4096);
    EXPECT_EQ(rest.size() / 2, 88200u - 44100u);
    // ...and it is the third note (D, 293.7 Hz) that sounds, not the first (C).
    std::vector<float> third(rest.begin(), rest.begin() + 17640 * 2);
    // The window is 17640 frames, or 0.4 s, and so ends before the fourth note starts at 0.5 s.
    EXPECT_GT(ts::rms(third, 2), 0.003);
    EXPECT_GT(ts::toneEnergy(third, 2, 44100, 293.66), 4 * ts::toneEnergy(third, 2, 44100, 261.63));
    EXPECT_TRUE(s->seek(88200));
    EXPECT_EQ(s->read(rest.data(), 100), 0u);
    EXPECT_FALSE(s->seek(-5));
}

TEST(SourceMidi, OptionsAndMissingSoundFont) {
    std::string path = dir() + "/two-notes.mid";
    ASSERT_TRUE(ts::makeMidi(path, 2));
    // A SoundFont that is missing or will not load is not an error: the song opens and keeps its
    // length, but is silent. The second row names a path that is no SoundFont, whether or not the
    // test that writes that MIDI file has run.
    struct Case {
        const char* name;
        al::MidiOptions opt;
        bool audible;
    } cases[] = {
        {"no soundfont", {"", 256, false, 44100}, false},
        {"soundfont that does not load", {dir() + "/four-notes.mid", 256, false, 44100}, false},
        {"sinc interpolation at 48 kHz", {soundFont(), 64, true, 48000}, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.audible && soundFont().empty()) continue;
        Error err = Error::Unknown;
        auto s = al::openMidiSource(path, c.opt, err);
        ASSERT_EQ(err, Error::Ok);
        EXPECT_EQ(s->rate(), c.opt.rate);
        // Two notes of half a second last one second, so the length in frames equals the rate.
        EXPECT_EQ(s->lengthFrames(), int64_t(c.opt.rate));
        std::vector<float> pcm = readAll(*s, 4096);
        EXPECT_EQ(pcm.size() / 2, size_t(c.opt.rate));
        if (c.audible) {
            EXPECT_GT(ts::rms(pcm, 2), 0.003);
        } else {
            EXPECT_LT(ts::peak(pcm), 1e-4);
        }
    }
}

TEST(SourceMidi, LengthFollowsTheTempoMapAcrossTracks) {
    // Delta 480 as a variable-length quantity.
    const std::string d480 = "\x83\x60";
    // Begins with its own zero delta time. The explicit lengths on these strings matter, since
    // several contain zero bytes.
    const std::string tempo120 = std::string("\x00\xff\x51\x03\x07\xa1\x20", 7);  // 500000 us per quarter
    // Has no delta time of its own, unlike the one above, so whoever uses it must put one in
    // front.
    const std::string tempo240 = std::string("\xff\x51\x03\x03\xd0\x90", 6);      // 250000 us per quarter
    const std::string noteOn = std::string("\x00\x90\x3c\x64", 4), eot = std::string("\x00\xff\x2f\x00", 4);
    // Waits 480 ticks, one quarter at a division of 480, so a noteOn and noteOff pair lasts half a
    // second at tempo120.
    const std::string noteOff = d480 + std::string("\x80\x3c\x00", 3);
    // The first row plays a quarter at 0.5 s and one at 0.25 s, 0.75 s together. In the second the
    // tempo track ends at once, while three quarters in the other track give 3 * 0.5 = 1.5 s, so
    // the tempo has to apply across tracks.
    struct Case {
        const char* name;
        std::string file;
        // The third row sets no tempo, so the MIDI default of 120 quarters a minute applies. Its
        // division is 96 and 0x60 is 96 ticks: two notes, ended by velocity 0 under running
        // status, then a silent quarter before End-of-Track, make 3 * 0.5 = 1.5 s.
        double seconds;
    } cases[] = {
        {"tempo doubles after one quarter",
         smfHeader(0, 1, 480) + smfTrack(tempo120 + noteOn + noteOff + std::string("\x00", 1) + tempo240 + noteOn +
                                         noteOff + eot),
         0.75},
        {"format 1: tempo in the first track, the longest track decides",
         smfHeader(1, 2, 480) + smfTrack(tempo120 + eot) +
             smfTrack(noteOn + noteOff + noteOn + noteOff + noteOn + noteOff + eot),
         1.5},
        {"running status and a late end of track",
         smfHeader(0, 1, 96) + smfTrack(std::string("\x00\x90\x3c\x64\x60\x3c\x00\x00\x3e\x64\x60\x3e\x00", 13) +
                                        std::string("\x60\xff\x2f\x00", 4)),
         1.5},
        {"RMID wrapper", "", 1.0},
    };
    // Wrap a two-note file in RIFF RMID.
    std::string plain = dir() + "/plain.mid";
    ASSERT_TRUE(ts::makeMidi(plain, 2));
    std::string smf = ts::readFile(plain);
    uint32_t n = uint32_t(smf.size());
    // RIFF lengths are little-endian, the reverse of those inside the MIDI data they enclose.
    std::string data = "data" + std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + smf;
    // Counts the four letters RMID and the whole data chunk with its header, but not the RIFF tag
    // and this size itself.
    uint32_t riff = uint32_t(4 + data.size());
    // Fills in the row left empty above by its position, so the RMID case must stay at index 3.
    cases[3].file = "RIFF" + std::string{char(riff), char(riff >> 8), char(riff >> 16), char(riff >> 24)} + "RMID" + data;

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir() + "/tempo.mid";
        ts::writeFile(path, c.file);
        EXPECT_TRUE(al::looksLikeMidi(path));
        Error err = Error::Unknown;
        auto s = al::openMidiSource(path, {}, err);
        ASSERT_EQ(err, Error::Ok);
        // The length is rounded to the nearest frame: 0.75 s gives 33075.
        EXPECT_EQ(s->lengthFrames(), std::llround(c.seconds * 44100));
    }
}

TEST(SourceMidi, ErrorCodes) {
    std::string full = dir() + "/ok.mid";
    ASSERT_TRUE(ts::makeMidi(full, 3));
    std::string smf = ts::readFile(full);
    // Ten bytes keep the MThd tag and its length but lose most of the header's fields; the 14
    // bytes below are a complete header with no track behind it.
    ts::writeFile(dir() + "/cut-header.mid", smf.substr(0, 10));
    ts::writeFile(dir() + "/no-tracks.mid", smf.substr(0, 14));
    ts::writeFile(dir() + "/text.mid", "not a midi file at all");
    struct Case {
        std::string path;
        Error want;
        bool midiLike;
    } cases[] = {
        {dir() + "/missing.mid", Error::FileOpen, false},
        {dir() + "/text.mid", Error::FileForm, false},
        {dir() + "/cut-header.mid", Error::FileForm, true},
        {dir() + "/no-tracks.mid", Error::FileForm, true},
    };
    for (auto& c : cases) {
        Error err = Error::Ok;
        EXPECT_EQ(al::openMidiSource(c.path, {}, err), nullptr) << c.path;
        EXPECT_EQ(err, c.want) << c.path;
        // Both shortened files still count as MIDI-like though they cannot be opened: the check
        // recognizes the kind of file and does not promise that it plays.
        EXPECT_EQ(al::looksLikeMidi(c.path), c.midiLike) << c.path;
    }
    // A track cut before its End-of-Track still plays what it has.
    ts::writeFile(dir() + "/cut-track.mid", smf.substr(0, smf.size() - 4));
    Error err = Error::Unknown;
    auto s = al::openMidiSource(dir() + "/cut-track.mid", {}, err);
    ASSERT_EQ(err, Error::Ok);
    // Three notes of half a second, 66150 frames, just as with the uncut file.
    EXPECT_EQ(s->lengthFrames(), 3 * 22050);
}

}  // namespace

// A radio listener's first bytes start wherever the server's buffer stood;
// the decoder is shown the stream from the first whole frame on.
TEST(FirstMpegFrame, FindsTheFirstOfThreeChainedFrames) {
    const std::string& mp3 = ts::radioMp3();
    // firstMpegFrame returns an offset into the bytes, and the full size when it finds no chain of
    // frames.
    auto at = [](const std::string& bytes) {
        return al::tags::firstMpegFrame(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    };
    ASSERT_EQ(at(mp3), 0u);
    // 128 kbps at 44.1 kHz: frames of 417 or 418 bytes.
    const size_t cut = 500;
    // Frames here average 144 * 128000 / 44100 = 417.96 bytes, so byte 500 falls inside the second
    // one, and the third starts some 335 bytes after the cut.
    const size_t first = at(mp3.substr(cut));
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, 418u);
    EXPECT_EQ(at(mp3.substr(cut + first)), 0u);
    // A stray sync word in the junk is not a frame unless two more follow.
    std::string junk(307, '\x11');
    // These bytes look like the header of a 417-byte frame, which would put the next one at 517.
    // That is byte 210 of the real stream, inside its first frame, so the chain breaks and the
    // search goes on to 307.
    junk[100] = '\xff';
    junk[101] = '\xfb';
    junk[102] = '\x90';
    EXPECT_EQ(at(junk + mp3), 307u);
    EXPECT_EQ(at(junk), junk.size());
    EXPECT_EQ(at(mp3.substr(0, 600)), 600u);  // only one whole frame: not enough
}
