// Channels through the public interface: transport on the no-sound device,
// positions, syncs, DSP order, effects, encoders and handle errors.
#include "audiolib/audiolib.h"
#include "support/fixtures.h"
#include "support/icy_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Drives the audio library through its public calls and checks data, positions, sync counts and
// error codes. The fixture opens device 0 before a test and frees the output after it. Decoding
// streams are pulled by the test with channelGetData, while played streams are consumed by the
// device and the test waits for their syncs. SineProc feeds most of the streams, and Counter
// carries sync callbacks back to the test. An error code is read straight after the call it
// belongs to, before another library call can replace it.
constexpr int kRate = 44100;

// A user stream procedure that plays `frames` frames of a 441 Hz sine and
// then ends.
struct SineProc {
    // Shared, so copies of the procedure count down the same number. A test that keeps one copy
    // can refill a stream that was given another.
    std::shared_ptr<std::atomic<int64_t>> left;
    explicit SineProc(int64_t frames) : left(std::make_shared<std::atomic<int64_t>>(frames)) {}
    // A frame is two floats, 8 bytes. With 10000 frames left and requests of 32768 bytes (4096
    // frames), the calls deliver 4096, 4096 and then 1808 frames. The end flag is ORed into the
    // byte count of the call that empties the counter, so the last data and the end arrive
    // together.
    uint32_t operator()(al::Handle, float* buf, uint32_t bytes) {
        int64_t want = bytes / 8, n = std::min<int64_t>(want, *left);
        int64_t start = 0;  // phase continuity is not needed for these checks
        for (int64_t i = 0; i < n; ++i) {
            float v = 0.5f * std::sin(float(2 * M_PI * 441 * double(start + i) / kRate));
            buf[2 * i] = buf[2 * i + 1] = v;
        }
        *left -= n;
        return uint32_t(n * 8) | (*left == 0 ? al::StreamProcEnd : 0);
    }
};

// Waits for a counter to reach a value, without sleeping the test into
// correctness: the deadline is only a guard against a hang.
struct Counter {
    std::mutex m;
    std::condition_variable cv;
    int n = 0;
    // Counts under the mutex, because a sync may run on another thread than the one in waitFor.
    void bump() {
        std::lock_guard l(m);
        ++n;
        cv.notify_all();
    }
    // The predicate is tested before the first wait, so a bump that came earlier is not lost.
    // Returns false when the limit passes. A count above the target also satisfies it, which is
    // why tests compare n separately to catch extra syncs.
    bool waitFor(int target, std::chrono::milliseconds limit = 10s) {
        std::unique_lock l(m);
        return cv.wait_for(l, limit, [&] { return n >= target; });
    }
};

class Channels : public ::testing::Test {
protected:
    void SetUp() override {
        // Some tests raise the speed to 8, so it is set again here to keep tests independent of
        // their order.
        al::setNoSoundSpeed(1);
        // A fatal failure here makes gtest skip the test body, and TearDown still runs.
        ASSERT_TRUE(al::init(0)) << int(al::lastError());
    }
    void TearDown() override { al::freeOutput(); }
};

TEST_F(Channels, DevicesAndInitErrors) {
    al::DeviceInfo d;
    ASSERT_TRUE(al::getDeviceInfo(0, d));
    EXPECT_EQ(d.name, "No sound");
    EXPECT_TRUE(d.flags & al::DeviceEnabled);
    EXPECT_TRUE(d.flags & al::DeviceInit);
    EXPECT_FALSE(al::getDeviceInfo(999, d));
    EXPECT_EQ(al::lastError(), al::Error::Device);
    // SetUp has already opened device 0, so a second init must be refused and leave the current
    // device as it was.
    EXPECT_FALSE(al::init(0));
    EXPECT_EQ(al::lastError(), al::Error::Already);
    EXPECT_EQ(al::currentDevice(), 0);
}

// Pulls a stream of known length dry and checks that the byte total, the position and the single
// End sync agree.
TEST_F(Channels, DecodingUserStreamEndsOnceWithItsData) {
    al::Handle h = al::streamCreate(kRate, 2, al::StreamDecode, SineProc(10000));
    ASSERT_NE(h, 0u);
    Counter ends;
    ASSERT_NE(al::channelSetSync(h, al::SyncType::End, [&](al::Handle, al::Handle) { ends.bump(); }), 0u);
    std::vector<float> buf(4096 * 2);
    uint64_t total = 0;
    for (;;) {
        uint32_t got = al::channelGetData(h, buf.data(), uint32_t(buf.size() * 4));
        // Zero covers both the end and a failure to deliver, so the reason is checked through
        // lastError right after the loop.
        if (got == 0) break;
        // DataError is not zero and would otherwise be added to the total as if it were a byte
        // count.
        ASSERT_NE(got, al::DataError);
        total += got;
    }
    EXPECT_EQ(al::lastError(), al::Error::Ended);
    EXPECT_EQ(total, 10000u * 8);
    EXPECT_EQ(al::channelGetPosition(h), 10000u * 8);
    EXPECT_EQ(al::channelGetData(h, buf.data(), 64), 0u);
    ASSERT_TRUE(ends.waitFor(1));
    std::this_thread::sleep_for(50ms);  // room for a wrong second sync to show up
    EXPECT_EQ(ends.n, 1);
    EXPECT_FALSE(al::channelPlay(h, false));
    EXPECT_EQ(al::lastError(), al::Error::Decode);
}

TEST_F(Channels, PlayedStreamIsHeardToItsEndThenStops) {
    al::setNoSoundSpeed(8);
    // 22050 frames, which is the 0.5 seconds expected of the final position.
    al::Handle h = al::streamCreate(kRate, 2, 0, SineProc(kRate / 2));
    ASSERT_NE(h, 0u);
    Counter ends;
    al::channelSetSync(h, al::SyncType::End, [&](al::Handle, al::Handle) { ends.bump(); });
    ASSERT_TRUE(al::channelPlay(h, false));
    EXPECT_EQ(al::channelIsActive(h), al::Active::Playing);
    ASSERT_TRUE(ends.waitFor(1));
    EXPECT_EQ(al::channelIsActive(h), al::Active::Stopped);
    // Everything produced was heard before the end was reported.
    EXPECT_NEAR(al::channelBytes2Seconds(h, al::channelGetPosition(h)), 0.5, 0.01);
    EXPECT_EQ(ends.n, 1);
}

// Plays a quarter of a second, rewinds and plays half a second. The final position must be 0.5 and
// not 0.75, so it counts from the seek and not over both runs.
TEST_F(Channels, SeekingAUserStreamDropsItsBufferAndPlaysAgainAfterItsEnd) {
    al::setNoSoundSpeed(8);
    // Kept as a named object because its counter is refilled after the stream has run dry.
    SineProc proc(kRate / 4);
    al::Handle h = al::streamCreate(kRate, 2, 0, proc);
    ASSERT_NE(h, 0u);
    Counter ends;
    al::channelSetSync(h, al::SyncType::End, [&](al::Handle, al::Handle) { ends.bump(); });
    ASSERT_TRUE(al::channelPlay(h, false));
    ASSERT_TRUE(ends.waitFor(1));
    EXPECT_FALSE(al::channelPlay(h, false));  // ended: only a seek starts it again
    EXPECT_EQ(al::lastError(), al::Error::Ended);

    // The owner rewinds what feeds the procedure, then seeks the stream.
    *proc.left = kRate / 2;
    // The counter has to be refilled before this seek, or the procedure could report its end again
    // at once.
    ASSERT_TRUE(al::channelSetPosition(h, 0, al::PosFlush));
    EXPECT_EQ(al::channelGetPosition(h), 0u);
    ASSERT_TRUE(al::channelPlay(h, false));
    ASSERT_TRUE(ends.waitFor(2));
    EXPECT_NEAR(al::channelBytes2Seconds(h, al::channelGetPosition(h)), 0.5, 0.01);
    // Two ends from one channelSetSync call: the sync stays in place across the seek.
    EXPECT_EQ(ends.n, 2);
}

TEST_F(Channels, PositionIsWhatIsHeardNotWhatIsBuffered) {
    // Set before the stream is created, so that its buffer is far longer than the 0.1 seconds
    // allowed just after play.
    al::setConfig(al::Config::Buffer, 500);
    // Sixty seconds of data, so the stream cannot end while the test sleeps.
    al::Handle h = al::streamCreate(kRate, 2, 0, SineProc(int64_t(kRate) * 60));
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(al::channelPlay(h, false));
    // Right after play half a second is buffered but almost nothing heard.
    double atStart = al::channelBytes2Seconds(h, al::channelGetPosition(h));
    EXPECT_LT(atStart, 0.1);
    std::this_thread::sleep_for(300ms);
    double later = al::channelBytes2Seconds(h, al::channelGetPosition(h));
    // The sleep is 0.3 seconds; the wide bounds leave room for scheduling delays.
    EXPECT_GT(later, 0.15);
    EXPECT_LT(later, 0.6);
    ASSERT_TRUE(al::channelPause(h));
    EXPECT_EQ(al::channelIsActive(h), al::Active::Paused);
    double paused = al::channelBytes2Seconds(h, al::channelGetPosition(h));
    std::this_thread::sleep_for(150ms);
    // A position that kept running would move by about 0.15 seconds during the sleep, well outside
    // this tolerance.
    EXPECT_NEAR(al::channelBytes2Seconds(h, al::channelGetPosition(h)), paused, 0.03);
}

// The two stages do not commute, so the samples reveal their order: x * 0 + 1 gives 1, while (x +
// 1) * 0 would give 0.
TEST_F(Channels, DspRunsInPriorityOrderOnTheData) {
    al::Handle h = al::streamCreate(kRate, 2, al::StreamDecode, SineProc(1000));
    std::vector<int> order;
    // Added low first: the higher priority must still run first.
    al::channelSetDsp(h, [&](al::Handle, al::Handle, float* b, uint32_t n, int c) {
        order.push_back(2);
        for (uint32_t i = 0; i < n * uint32_t(c); ++i) b[i] += 1.0f;
    }, -2000000000);
    al::Handle first = al::channelSetDsp(h, [&](al::Handle, al::Handle, float* b, uint32_t n, int c) {
        order.push_back(1);
        for (uint32_t i = 0; i < n * uint32_t(c); ++i) b[i] *= 0.0f;
    }, 10);
    std::vector<float> buf(200);
    // 800 bytes are 200 floats, or 100 frames. The order list must then hold exactly one run of
    // each stage.
    ASSERT_EQ(al::channelGetData(h, buf.data(), 800), 800u);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    for (float v : buf) ASSERT_EQ(v, 1.0f);
    ASSERT_TRUE(al::channelRemoveDsp(h, first));
    EXPECT_FALSE(al::channelRemoveDsp(h, first));
    EXPECT_EQ(al::lastError(), al::Error::Handle);
}

TEST_F(Channels, EffectsThroughTheInterface) {
    // Echo through the public calls: the impulse comes back at the delay.
    int64_t left = 44100;
    al::Handle h = al::streamCreate(kRate, 2, al::StreamDecode, [&](al::Handle, float* b, uint32_t bytes) {
        uint32_t n = std::min<uint32_t>(bytes / 8, uint32_t(left));
        std::fill(b, b + n * 2, 0.0f);
        // The counter still has its starting value only until the first frames are delivered, so
        // the impulse is written once. The check on n avoids writing into an empty request.
        if (left == 44100 && n) b[0] = b[1] = 1.0f;
        left -= n;
        return n * 8 | (left == 0 ? al::StreamProcEnd : 0u);
    });
    al::Handle fx = al::channelSetFx(h, al::FxType::Echo4, 0);
    ASSERT_NE(fx, 0u);
    al::EchoParams p;
    // With no feedback and a wet mix of 0.5 there is a single echo at half level, 0.1 * 44100 =
    // 4410 frames after the impulse.
    p.dryMix = 1, p.wetMix = 0.5f, p.feedback = 0, p.delay = 0.1f, p.stereo = false;
    ASSERT_TRUE(al::fxSetParameters(fx, p));
    // Parameters of another effect type must be refused, and the echo settings read back below
    // must be unaffected.
    al::VolumeParams wrong;
    EXPECT_FALSE(al::fxSetParameters(fx, wrong));
    EXPECT_EQ(al::lastError(), al::Error::IllegalType);
    al::EchoParams back;
    ASSERT_TRUE(al::fxGetParameters(fx, back));
    EXPECT_FLOAT_EQ(back.delay, 0.1f);
    std::vector<float> buf(44100 * 2);
    ASSERT_EQ(al::channelGetData(h, buf.data(), uint32_t(buf.size() * 4)), buf.size() * 4);
    EXPECT_NEAR(buf[0], 1.0f, 1e-6);
    EXPECT_NEAR(buf[4410 * 2], 0.5f, 1e-3);
    // The frame just before the echo is still silent, which pins the delay to the exact frame.
    EXPECT_NEAR(buf[4409 * 2], 0.0f, 1e-3);
    EXPECT_EQ(al::channelSetFx(h, al::FxType(12345), 0), 0u);
    EXPECT_EQ(al::lastError(), al::Error::NoFx);
}

TEST_F(Channels, EncoderWritesWhatTheChannelPlaysAndEndsWithIt) {
    std::string dir = testsupport::tempDir("channel-encoder");
    std::string path = dir + "/out.wav";
    al::Handle h = al::streamCreate(kRate, 2, al::StreamDecode, SineProc(kRate));
    al::Handle vol = al::channelSetFx(h, al::FxType::Volume, 0);
    al::VolumeParams vp;
    vp.volume = 0.5f;
    al::fxSetParameters(vol, vp);
    al::Handle enc = al::encodeStart(h, al::EncoderKind::Wav16, path, 0);
    ASSERT_NE(enc, 0u) << int(al::lastError());
    std::vector<float> buf(8192);
    // An empty read before the end means the network has not delivered yet.
    while (al::channelGetData(h, buf.data(), uint32_t(buf.size() * 4)) > 0 || al::lastError() != al::Error::Ended) {
    }
    // Reaching the end of the source does not stop the encoder; it stays active until its channel
    // is freed.
    EXPECT_TRUE(al::encodeIsActive(enc));
    ASSERT_TRUE(al::streamFree(h));  // finishes the file
    // Freeing the channel took the encoder with it, so its handle is already invalid.
    EXPECT_FALSE(al::encodeStop(enc));
    EXPECT_EQ(al::lastError(), al::Error::Handle);
    auto decoded = testsupport::decodeWithFfmpeg(path);
    // One second of stereo samples, with nothing lost or padded at the end.
    ASSERT_EQ(decoded.size(), size_t(kRate) * 2);
    // 0.5 amplitude sine halved by the volume effect: rms 0.25/sqrt(2)
    EXPECT_NEAR(testsupport::rms(decoded, 2), 0.25 / std::sqrt(2.0), 0.005);
    EXPECT_EQ(al::encodeStart(h, al::EncoderKind::Wav16, path, 0), 0u);
    EXPECT_EQ(al::lastError(), al::Error::Handle);
}

// An encoder takes the data between the stages of its priority and above
// and those below; the default takes it after every stage.  Two encoders
// of one priority both get the same data.
TEST_F(Channels, EncoderSitsAtItsPriorityInTheChain) {
    std::string dir = testsupport::tempDir("channel-encoder-priority");
    al::Handle h = al::streamCreate(kRate, 2, al::StreamDecode, SineProc(kRate / 2));
    auto halve = [](al::Handle, al::Handle, float* b, uint32_t n, int c) {
        for (uint32_t i = 0; i < n * uint32_t(c); ++i) b[i] *= 0.5f;
    };
    al::channelSetDsp(h, halve, 10);
    al::channelSetDsp(h, halve, -2000000000);
    // The stages sit at 10 and -2000000000, each halving a sine of 0.5. Priority 11 comes before
    // both (0.5), 0 and 10 come after the first (0.25), and INT32_MIN comes after both (0.125).
    // The case at 10 shows that an encoder follows a stage of equal priority.
    const struct {
        const char* name;
        int priority;
        // Holds the peak amplitude; it is divided by the square root of two when compared.
        double rms;
    } cases[] = {
        {"top", 11, 0.5}, {"middle", 0, 0.25}, {"middle2", 0, 0.25}, {"at10", 10, 0.25},
        {"bottom", INT32_MIN, 0.125},
    };
    for (const auto& c : cases)
        ASSERT_NE(al::encodeStart(h, al::EncoderKind::Wav16, dir + "/" + c.name + ".wav", 0, c.priority), 0u);
    std::vector<float> buf(8192);
    while (al::channelGetData(h, buf.data(), uint32_t(buf.size() * 4)) > 0) {
    }
    // Freed before decoding, since that is what completes the files.
    ASSERT_TRUE(al::streamFree(h));
    for (const auto& c : cases) {
        auto decoded = testsupport::decodeWithFfmpeg(dir + "/" + c.name + ".wav");
        EXPECT_EQ(decoded.size(), size_t(kRate)) << c.name;
        EXPECT_NEAR(testsupport::rms(decoded, 2), c.rms / std::sqrt(2.0), 0.005) << c.name;
    }
}

TEST_F(Channels, FreedHandlesAreRefusedEverywhere) {
    al::Handle h = al::streamCreate(kRate, 2, 0, SineProc(1000));
    ASSERT_TRUE(al::streamFree(h));
    float v;
    std::vector<std::string> tags;
    EXPECT_FALSE(al::channelPlay(h, false));
    EXPECT_EQ(al::lastError(), al::Error::Handle);
    // Stopped is also a normal answer, so only the error code tells a freed handle from a stopped
    // channel.
    EXPECT_EQ(al::channelIsActive(h), al::Active::Stopped);
    EXPECT_EQ(al::lastError(), al::Error::Handle);
    EXPECT_FALSE(al::channelGetAttribute(h, al::Attrib::Vol, v));
    EXPECT_FALSE(al::channelGetTags(h, al::TagType::Ogg, tags));
    EXPECT_FALSE(al::streamFree(h));
    EXPECT_EQ(al::channelGetLength(0), al::LengthUnknown);
}

// The container's chapter list, from the file stream and from a tempo
// stream over it; titles as stored, an untitled chapter with none.
TEST_F(Channels, ChaptersOfTheContainer) {
    const std::string dir = testsupport::tempDir("channel-chapters");
    const std::string wav = dir + "/tone.wav", meta = dir + "/meta.txt", mka = dir + "/chaptered.mka";
    ASSERT_TRUE(testsupport::makeTone(wav, 3));
    // Times are in thousandths of a second, so the second chapter starts at 1500 / 1000 = 1.5. The
    // title holds a two-byte UTF-8 character to show that the bytes come through unchanged.
    testsupport::writeFile(meta, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Caf\xC3\xA9\n"
                                 "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\n");
    // Audio comes from the first input and chapters from the second, the metadata file.
    ASSERT_EQ(testsupport::runCommand({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", wav, "-i", meta,
                                       "-map", "0:a", "-map_chapters", "1", "-c:a", "flac", mka}),
              0);
    al::Handle source = al::streamCreateFile(mka, al::StreamDecode);
    ASSERT_NE(source, 0u);
    std::vector<al::ChapterMark> marks;
    ASSERT_TRUE(al::channelGetChapters(source, marks));
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_DOUBLE_EQ(marks[0].start, 0);
    EXPECT_EQ(marks[0].title, "Caf\xC3\xA9");
    EXPECT_DOUBLE_EQ(marks[1].start, 1.5);
    EXPECT_EQ(marks[1].title, "");
    al::Handle tempo = al::tempoCreate(source, al::FxFreeSource);
    ASSERT_NE(tempo, 0u);
    // Cleared so that the two marks counted below cannot be left over from the source stream.
    marks.clear();
    ASSERT_TRUE(al::channelGetChapters(tempo, marks));
    EXPECT_EQ(marks.size(), 2u);
    al::streamFree(tempo);

    // None: a file without, a user stream, a freed handle.
    al::Handle plain = al::streamCreateFile(wav, al::StreamDecode);
    EXPECT_FALSE(al::channelGetChapters(plain, marks));
    EXPECT_EQ(al::lastError(), al::Error::NotAvailable);
    // The vector still held the tempo stream's two marks before the call, so a failed call must
    // empty it.
    EXPECT_TRUE(marks.empty());
    al::streamFree(plain);
    al::Handle user = al::streamCreate(kRate, 2, al::StreamDecode, SineProc(1000));
    EXPECT_FALSE(al::channelGetChapters(user, marks));
    al::streamFree(user);
    EXPECT_FALSE(al::channelGetChapters(user, marks));
    EXPECT_EQ(al::lastError(), al::Error::Handle);
}

TEST_F(Channels, UrlStreamSyncsOncePerTitleChangeAndHasNoLength) {
    std::string mp3 = testsupport::tempDir("channel-url") + "/radio.mp3";
    // Three seconds at 128 kbit/s are about 48000 bytes. The Xing header is left out because it
    // would describe the length of a single pass, while the server repeats the body.
    ASSERT_TRUE(testsupport::makeTone(mp3, 3, 440, 0.5, 44100, 2, {"-b:a", "128k", "-write_xing", "0"}));
    std::string body = testsupport::readFile(mp3);
    testsupport::IcyServer server([&](const std::string&) {
        testsupport::HttpReply r;
        r.headers = {"Content-Type: audio/mpeg", "icy-name:Loopback FM"};
        // Looped well past the pre-buffer, so the changes come while the
        // stream is read, after the sync is in place.
        r.body = body;
        r.loop = true;
        r.maxBytes = 600000;
        r.metaInt = 3000;
        // The first title is there from the start, before the sync is set. Only the changes to the
        // second and third titles are counted, hence two syncs.
        r.titles = {{0, "StreamTitle='One';"}, {300000, "StreamTitle='Two';"}, {450000, "StreamTitle='Three';"}};
        return r;
    });
    al::Handle h = al::streamCreateUrl(server.url(), al::StreamDecode);
    ASSERT_NE(h, 0u) << int(al::lastError());
    Counter metas;
    al::channelSetSync(h, al::SyncType::Meta, [&](al::Handle, al::Handle) { metas.bump(); });
    EXPECT_EQ(al::channelGetLength(h), al::LengthUnknown);
    std::vector<std::string> icy;
    ASSERT_TRUE(al::channelGetTags(h, al::TagType::Icy, icy));
    EXPECT_EQ(icy.at(0), "icy-name:Loopback FM");
    std::vector<float> buf(8192);
    // An empty read before the end means the network has not delivered yet.
    while (al::channelGetData(h, buf.data(), uint32_t(buf.size() * 4)) > 0 || al::lastError() != al::Error::Ended) {
    }
    ASSERT_TRUE(metas.waitFor(2));
    std::vector<std::string> meta;
    ASSERT_TRUE(al::channelGetTags(h, al::TagType::Meta, meta));
    // The tags hold only the latest title, not a history.
    EXPECT_EQ(meta, std::vector<std::string>{"StreamTitle='Three';"});
    std::this_thread::sleep_for(50ms);  // room for a wrong extra sync to show up
    EXPECT_EQ(metas.n, 2);

    // Nothing listens on this port, so the connection fails and creation must return 0.
    EXPECT_EQ(al::streamCreateUrl("http://127.0.0.1:" + std::to_string(testsupport::IcyServer::closedPort()) + "/",
                                  al::StreamDecode),
              0u);
    EXPECT_EQ(al::lastError(), al::Error::FileOpen);
}

// Uses plain TEST without the fixture, so no device is open. A played stream is refused, while a
// decoding stream, which the caller pulls itself, can still be created.
TEST(ChannelsWithoutOutput, PlayedStreamsNeedAnOutput) {
    EXPECT_EQ(al::streamCreate(kRate, 2, 0, SineProc(10)), 0u);
    EXPECT_EQ(al::lastError(), al::Error::Init);
    al::Handle dec = al::streamCreate(kRate, 2, al::StreamDecode, SineProc(10));
    EXPECT_NE(dec, 0u);
    al::streamFree(dec);
}

}  // namespace
