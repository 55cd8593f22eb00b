// A stream whose server is slow, stalls or never answers must not hold up
// the thread that asks about it: queries answer at once, teardown is prompt,
// an open can be cancelled, and every failure names its own reason.
#include "audiolib/audiolib.h"
#include "support/fixtures.h"
#include "support/icy_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <thread>

namespace {

using al::Active;
using al::Error;
namespace ts = testsupport;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Runs `f` and returns how long it took, in ms.
template <class F>
double timed(F&& f) {
    auto t = Clock::now();
    f();
    return msSince(t);
}

const std::string& dir() {
    static const std::string d = ts::tempDir("network-stall-test");
    return d;
}

// 128 kbps MPEG audio, as radio servers send it: 16000 bytes a second.
const std::string& radioMp3() { return ts::radioMp3(); }
constexpr double kBytesPerSecond = 16000;

ts::HttpReply endlessRadio() {
    ts::HttpReply r;
    r.headers = {"Content-Type: audio/mpeg", "icy-name:Slow Radio"};
    r.body = radioMp3();
    r.loop = true;
    return r;
}

class NetworkStall : public ::testing::Test {
protected:
    void SetUp() override {
        al::setNoSoundSpeed(1);
        ASSERT_TRUE(al::init(0)) << int(al::lastError());
        // Long enough that a stall is a stall, not the end of the stream.
        al::setConfig(al::Config::NetTimeout, 10000);
        al::setConfig(al::Config::NetBuffer, 1000);
        al::setConfig(al::Config::NetPrebuf, 50);
        al::setConfig(al::Config::Buffer, 300);
    }
    void TearDown() override {
        if (al::currentDevice() != -2) al::freeOutput();
        al::setConfig(al::Config::NetTimeout, 30000);
        al::setConfig(al::Config::NetBuffer, 10000);
        al::setConfig(al::Config::Buffer, 500);
    }

    // Opens as the player does: a decoding URL stream under a played tempo
    // stream that frees it.
    al::Handle playUrl(const std::string& url) {
        al::Handle src = al::streamCreateUrl(url, al::StreamDecode);
        EXPECT_NE(src, 0u) << int(al::lastError());
        if (!src) return 0;
        al::Handle tempo = al::tempoCreate(src, al::FxFreeSource);
        EXPECT_NE(tempo, 0u);
        EXPECT_TRUE(al::channelPlay(tempo, false));
        return tempo;
    }
};

// Every query the window's status timer and keys make, each timed; the
// slowest of all of them over `seconds` is returned.  Also tells whether the
// stream was ever seen stalled.
struct QueryReport {
    double worstMs = 0;
    bool sawStalled = false;
};
QueryReport queryFor(al::Handle h, double seconds) {
    QueryReport rep;
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::string> tags;
    float v = 0;
    while (Clock::now() < until) {
        for (double ms : {timed([&] { al::channelGetLength(h); }), timed([&] { al::channelGetPosition(h); }),
                          timed([&] { rep.sawStalled |= al::channelIsActive(h) == Active::Stalled; }),
                          timed([&] { al::channelGetAttribute(h, al::Attrib::Tempo, v); }),
                          timed([&] { al::channelSetAttribute(h, al::Attrib::Vol, 0.5f); }),
                          timed([&] { al::channelGetTags(h, al::TagType::Icy, tags); })})
            rep.worstMs = std::max(rep.worstMs, ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return rep;
}

TEST_F(NetworkStall, StarvingStreamsKeepQueriesAnsweringAndTearDownPromptly) {
    struct Case {
        const char* name;
        double bytesPerSecond;  // 0 = full speed
        size_t stallAfter;
        bool mustStall;
    } cases[] = {
        {"slow, 90 % of the bitrate", 0.9 * kBytesPerSecond, size_t(-1), false},
        {"trickle", 500, size_t(-1), true},
        {"stall mid-stream", 0, size_t(kBytesPerSecond * 1.5), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ts::IcyServer server([&](const std::string&) {
            ts::HttpReply r = endlessRadio();
            r.bytesPerSecond = c.bytesPerSecond;
            // Enough at full speed for the open's probing and pre-buffer.
            r.paceAfter = size_t(kBytesPerSecond * 1.5);
            r.stallAfter = c.stallAfter;
            return r;
        });
        al::Handle h = playUrl(server.url());
        ASSERT_NE(h, 0u);
        QueryReport rep = queryFor(h, c.mustStall ? 4 : 3);
        EXPECT_LT(rep.worstMs, 50);
        if (c.mustStall) {
            EXPECT_TRUE(rep.sawStalled);
        }
        Active s = al::channelIsActive(h);
        EXPECT_TRUE(s == Active::Playing || s == Active::Stalled) << int(s);
        EXPECT_LT(timed([&] { EXPECT_TRUE(al::channelStop(h)); }), 1000);
        EXPECT_LT(timed([&] { EXPECT_TRUE(al::streamFree(h)); }), 1000);
    }
}

// With the player's 10 s buffer a station starts on a second of audio, not
// half the buffer: a server that sends 1.5 s and then stalls is playing long
// before the open's timeout, and its stall shows as the stalled state.
TEST_F(NetworkStall, AStationStartsOnAShortPrebufferAndStallsAudibly) {
    al::setConfig(al::Config::NetBuffer, 10000);
    al::setConfig(al::Config::NetTimeout, 30000);
    ts::IcyServer server([&](const std::string&) {
        ts::HttpReply r = endlessRadio();
        r.stallAfter = size_t(kBytesPerSecond * 1.5);
        return r;
    });
    al::Handle h = 0;
    // Before, the open waited for 5 s of audio that never came: the whole
    // timeout.
    EXPECT_LT(timed([&] { h = playUrl(server.url()); }), 15000);
    ASSERT_NE(h, 0u);
    auto until = Clock::now() + std::chrono::seconds(10);
    while (al::channelIsActive(h) != Active::Stalled && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(al::channelIsActive(h), Active::Stalled);
    EXPECT_TRUE(al::streamFree(h));
}

// A stalled stream stays stalled through a pause: the mixer must not turn a
// pause back into Stalled or Playing.
TEST_F(NetworkStall, PauseAndStopOfAStalledStreamStand) {
    ts::IcyServer server([&](const std::string&) {
        ts::HttpReply r = endlessRadio();
        r.stallAfter = size_t(kBytesPerSecond * 1.5);
        return r;
    });
    al::Handle h = playUrl(server.url());
    ASSERT_NE(h, 0u);
    auto until = Clock::now() + std::chrono::seconds(10);
    while (al::channelIsActive(h) != Active::Stalled && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(al::channelIsActive(h), Active::Stalled);
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(al::channelPause(h));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(al::channelIsActive(h), Active::Paused) << i;
        ASSERT_TRUE(al::channelPlay(h, false));
    }
    ASSERT_TRUE(al::channelStop(h));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(al::channelIsActive(h), Active::Stopped);
    EXPECT_TRUE(al::streamFree(h));
}

TEST_F(NetworkStall, FreeOutputDuringAStallIsPrompt) {
    ts::IcyServer server([&](const std::string&) {
        ts::HttpReply r = endlessRadio();
        r.stallAfter = size_t(kBytesPerSecond * 1.5);
        return r;
    });
    al::setConfig(al::Config::NetTimeout, 600000);
    ASSERT_NE(playUrl(server.url()), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(timed([] { EXPECT_TRUE(al::freeOutput()); }), 1000);
}

// An open in progress on a worker thread ends promptly with Cancelled when
// its flag is raised or the output is freed, whatever the server does.
TEST_F(NetworkStall, OpensInProgressCanBeCancelled) {
    ts::IcyServer server([&](const std::string& head) {
        ts::HttpReply r = endlessRadio();
        if (head.rfind("GET /silent ", 0) == 0) r.silent = true;
        if (head.rfind("GET /slow-head ", 0) == 0) r.headByteIntervalMs = 200;
        if (head.rfind("GET /stall ", 0) == 0) r.stallAfter = 3000;  // too little to pre-buffer
        return r;
    });
    al::setConfig(al::Config::NetTimeout, 600000);
    for (const char* path : {"/silent", "/slow-head", "/stall"}) {
        for (bool byFreeOutput : {false, true}) {
            SCOPED_TRACE(std::string(path) + (byFreeOutput ? " by freeOutput" : " by flag"));
            if (al::currentDevice() == -2) {
                ASSERT_TRUE(al::init(0));
            }
            std::atomic<bool> cancel{false};
            auto open = std::async(std::launch::async, [&] {
                al::Handle h = al::streamCreateUrl(server.url(path), al::StreamDecode, &cancel);
                return std::make_pair(h, al::lastError());
            });
            // Let the open get under way.
            EXPECT_EQ(open.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
            auto t = Clock::now();
            if (byFreeOutput) {
                EXPECT_TRUE(al::freeOutput());
            } else {
                cancel = true;
            }
            ASSERT_EQ(open.wait_for(std::chrono::seconds(1)), std::future_status::ready);
            EXPECT_LT(msSince(t), 1000);
            auto [h, err] = open.get();
            EXPECT_EQ(h, 0u);
            EXPECT_EQ(err, Error::Cancelled);
        }
    }
}

TEST_F(NetworkStall, FailuresNameTheirReason) {
    std::string noise(40000, '\0');
    std::mt19937 rng(9);
    for (char& c : noise) c = char(rng());
    ts::IcyServer server([&](const std::string& head) {
        ts::HttpReply r = endlessRadio();
        std::string path = head.substr(0, head.find(" HTTP/"));
        if (path == "GET /flood") r.headerFlood = true;
        if (path == "GET /long-line") {
            r.headerFlood = true;
            r.floodLineBytes = 100000;
        }
        if (path == "GET /slow-head") r.headByteIntervalMs = 100;  // the head takes ~5 s
        if (path == "GET /silent") r.silent = true;
        if (path == "GET /noise") {
            r.body = noise;
            r.loop = false;
        }
        return r;
    });
    al::setConfig(al::Config::NetTimeout, 1500);
    struct Case {
        const char* path;
        Error want;
    } cases[] = {
        {"/flood", Error::NotStream},      // endless head: answered, but no stream
        {"/long-line", Error::NotStream},  // one header line too long
        {"/slow-head", Error::Timeout},   // each byte in time, the head not
        {"/silent", Error::Timeout},
        {"/noise", Error::FileForm},
    };
    for (const Case& c : cases) {
        double ms = 0;
        Error err = Error::Ok;
        ms = timed([&] {
            EXPECT_EQ(al::streamCreateUrl(server.url(c.path), al::StreamDecode), 0u) << c.path;
            err = al::lastError();
        });
        EXPECT_EQ(err, c.want) << c.path;
        EXPECT_LT(ms, 4 * 1500) << c.path;
    }
}

// Random bytes are not an audio file, whatever the name says.
TEST(FileErrors, RandomBytesAreAnUnsupportedFormat) {
    std::mt19937 rng(5);
    for (const char* name : {"noise.flac", "noise.mp3", "noise.bin"}) {
        std::string path = dir() + "/" + name;
        {
            std::ofstream out(path, std::ios::binary);
            for (int i = 0; i < 200000; ++i) out.put(char(rng()));
        }
        EXPECT_EQ(al::streamCreateFile(path, al::StreamDecode), 0u) << name;
        EXPECT_EQ(al::lastError(), Error::FileForm) << name;
    }
}

// No sync procedure runs after its removal returned, even one the sync
// thread had already picked up.
TEST_F(NetworkStall, SyncProceduresDoNotOutliveTheirRemoval) {
    for (bool byFree : {false, true}) {
        SCOPED_TRACE(byFree ? "streamFree" : "channelRemoveSync");
        al::Handle h = al::streamCreate(44100, 2, al::StreamDecode,
                                        [](al::Handle, float*, uint32_t) { return al::StreamProcEnd; });
        ASSERT_NE(h, 0u);
        std::atomic<bool> inProc{false}, entered{false};
        al::Handle sync = al::channelSetSync(h, al::SyncType::End, [&](al::Handle, al::Handle) {
            inProc = true;
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a slow procedure
            inProc = false;
        });
        ASSERT_NE(sync, 0u);
        float buf[64];
        al::channelGetData(h, buf, sizeof buf);
        auto until = Clock::now() + std::chrono::seconds(10);
        while (!entered && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(entered);
        if (byFree) {
            EXPECT_TRUE(al::streamFree(h));
        } else {
            EXPECT_TRUE(al::channelRemoveSync(h, sync));
            al::streamFree(h);
        }
        EXPECT_FALSE(inProc);
    }
}

}  // namespace
