// Radio end to end on a real Icecast server over loopback: the player as
// the user has it (engine, song history, speech, status texts) listening to
// mounts that ffmpeg feeds, with titles changed through the server's admin
// interface, and the server killed under a playing stream.
#include "playback/playback_env.h"

#include "persistence/app_database.h"
#include "playback/playlist.h"
#include "playback/reconnect.h"
#include "playback/recording.h"
#include "playback/status_text.h"
#include "playback/track_info.h"
#include "radio/favorites.h"
#include "radio/song_history.h"
#include "shell/commands.h"
#include "speech/speech_log.h"
#include "support/icecast_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace playbacktest;
using testsupport::IcecastServer;

namespace {

using Clock = std::chrono::steady_clock;

// One server for the file, with three mounts: titles are set on their own
// mount so that a title left by one test never reaches another.
constexpr const char* kMp3 = "/radio.mp3";
constexpr const char* kTitles = "/titles.mp3";
constexpr const char* kOgg = "/radio.ogg";

class IcecastTest : public PlaybackTest {
protected:
    static void SetUpTestSuite() {
        PlaybackTest::SetUpTestSuite();
        // The player's network settings, but a buffer of 2 s instead of 10:
        // its half would take longer to fill than the server's burst covers,
        // and every open here would wait for it (bench_radio measures that).
        al::setConfig(al::Config::NetTimeout, 30000);
        al::setConfig(al::Config::NetBuffer, 2000);
        al::setConfig(al::Config::NetPrebuf, 50);
        if (!IcecastServer::isAvailable(&skipReason())) return;
        server_ = new IcecastServer(testsupport::tempDir("icecast-server"));
        if (!server_->running()) {
            failure() = "Icecast did not start:\n" + server_->log();
            return;
        }
        IcecastServer::Feed mp3;
        mp3.mount = kMp3;
        IcecastServer::Feed titles = mp3;
        titles.mount = kTitles;
        IcecastServer::Feed ogg;
        ogg.mount = kOgg;
        ogg.format = "ogg";
        ogg.name = "Loopback Vorbis";
        ogg.bitrateKbps = 96;
        for (auto* f : {&mp3, &titles, &ogg})
            if (!server_->startFeed(*f)) failure() += "feeding " + f->mount + " failed\n";
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        al::setConfig(al::Config::NetBuffer, 10000);
        PlaybackTest::TearDownTestSuite();
    }

    void SetUp() override {
        if (!skipReason().empty()) GTEST_SKIP() << "Icecast tests skipped: " << skipReason();
        ASSERT_TRUE(failure().empty()) << failure();
        PlaybackTest::SetUp();
        ASSERT_TRUE(appDatabase().open(dir_ + "/Voxtrellian.db"));
        ASSERT_TRUE(setSpeechLogPath(dir_ + "/speech.log"));
        playback::setMetaHandler(onStreamMetadataChanged);
        // What the main window does with the next-track command.
        playback::setCommandRunner([](int command, long param) {
            if (command == CmdNext) nextTrack(param == 0);
        });
    }
    void TearDown() override {
        if (!skipReason().empty() || !failure().empty()) return;
        PlaybackTest::TearDown();
        playback::setMetaHandler(nullptr);
        setSpeechLogPath("");
        appDatabase().close();
    }

    // Opens `mount` as the only playlist entry, as a favorite plays.
    bool tune(const std::string& mount) {
        playSingleUrl(server_->url(mount));
        return waitUntil([] { return !playback::openPending() && playback::engine().output() != 0; }) &&
               playback::engine().live();
    }
    std::vector<std::string> historyTitles() {
        std::vector<std::string> titles;
        for (auto& row : appDatabase().getSongHistory()) titles.push_back(row.title);
        return titles;
    }
    // The utterances of the speech log, without their time stamps.
    std::vector<std::string> speechLog() {
        std::vector<std::string> lines;
        std::string all = testsupport::readFile(dir_ + "/speech.log");
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\n', at);
            if (end == std::string::npos) end = all.size();
            std::string line = all.substr(at, end - at);
            size_t text = line.find("] ");
            lines.push_back(text == std::string::npos ? line : line.substr(text + 2));
            at = end + 1;
        }
        return lines;
    }

    static std::string& skipReason() {
        static std::string s;
        return s;
    }
    static std::string& failure() {
        static std::string s;
        return s;
    }
    static IcecastServer* server_;
};
IcecastServer* IcecastTest::server_ = nullptr;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(IcecastTest, AMountShowsItsStationBitrateAndEachNewTitle) {
    appSettings().speakTrackChange = true;
    appSettings().speakStreamTitle = true;
    ASSERT_TRUE(tune(kTitles));
    EXPECT_EQ(stationName(tagChannel()), "Loopback Radio");
    EXPECT_EQ(icyBitrate(tagChannel()), 128);
    // Ctrl+D offers the station under the name it sent.
    EXPECT_EQ(currentStreamOffer().name, "Loopback Radio");
    EXPECT_TRUE(waitUntil([] { return playing(); }));
    const auto status = statusTexts();
    EXPECT_TRUE(contains(status[2], "Playing")) << status[2];
    EXPECT_TRUE(contains(status[2], "128 kbps")) << status[2];

    const std::vector<std::string> titles = {"First Artist - Opening Song", "Second Artist - Middle Song",
                                             "Third Artist - Closing Song"};
    for (const auto& title : titles) {
        ASSERT_TRUE(server_->setTitle(kTitles, title));
        ASSERT_TRUE(waitUntil([&] { return currentStreamTitle() == title && !historyTitles().empty() &&
                                           historyTitles().front() == title; }))
            << "the player never got " << title;
        EXPECT_EQ(windowTitle(), "Voxtrellian - " + title);
    }
    // Newest first, one row per title; each spoken once.
    EXPECT_EQ(historyTitles(), std::vector<std::string>(titles.rbegin(), titles.rend()));
    std::vector<std::string> said;
    for (auto& line : speechLog())
        if (contains(line, " - ")) said.push_back(line);
    EXPECT_EQ(said, titles);
    // The status bar names the song that plays now.
    EXPECT_EQ(statusTexts()[2], "Playing | 128 kbps | " + titles.back());
}

// The station announcing the same song again: stored once, spoken again.
TEST_F(IcecastTest, ATitleSentTwiceIsStoredOnceAndSpokenTwice) {
    appSettings().speakTrackChange = true;
    appSettings().speakStreamTitle = true;
    ASSERT_TRUE(tune(kTitles));
    const std::string title = "Encore Artist - Same Song";
    auto timesSaid = [&] {
        const std::vector<std::string> said = speechLog();
        return std::count(said.begin(), said.end(), title);
    };
    ASSERT_TRUE(server_->setTitle(kTitles, title));
    ASSERT_TRUE(waitUntil([&] { return timesSaid() == 1; }));
    ASSERT_TRUE(server_->setTitle(kTitles, title));
    EXPECT_TRUE(waitUntil([&] { return timesSaid() == 2; })) << "the second announcement was not spoken";
    const std::vector<std::string> stored = historyTitles();
    EXPECT_EQ(std::count(stored.begin(), stored.end(), title), 1);
}

TEST_F(IcecastTest, TitlesAreRecordedButNotSpokenWithStreamTitlesOff) {
    ASSERT_TRUE(tune(kTitles));
    const std::string title = "Quiet Artist - Unspoken Song";
    ASSERT_TRUE(server_->setTitle(kTitles, title));
    ASSERT_TRUE(waitUntil([&] { return !historyTitles().empty() && historyTitles().front() == title; }));
    for (auto& line : speechLog()) EXPECT_FALSE(contains(line, title)) << line;
}

TEST_F(IcecastTest, ALiveMountCannotBePausedAndStopHangsUp) {
    ASSERT_TRUE(tune(kMp3));
    ASSERT_TRUE(waitUntil([] { return server_->listeners(kMp3) == 1; }));
    spoken();
    playback::pause();
    EXPECT_EQ(spoken(), std::vector<std::string>{"Cannot pause live stream"});
    EXPECT_TRUE(playing());

    // Play/Pause on a playing live stream stops it: the connection closes.
    ASSERT_TRUE(waitUntil([] { return playState() == al::Active::Playing; }));
    playback::togglePlayPause();
    EXPECT_EQ(playback::engine().output(), 0u);
    EXPECT_FALSE(playback::engine().live());
    EXPECT_TRUE(waitUntil([] { return server_->listeners(kMp3) == 0; }));

    // Play dials the station again.
    playback::play();
    ASSERT_TRUE(waitUntil([] { return playback::engine().output() != 0 && playback::engine().live(); }));
    EXPECT_TRUE(waitUntil([] { return server_->listeners(kMp3) == 1; }));
    playback::stop();
    EXPECT_EQ(playback::engine().output(), 0u);
    EXPECT_TRUE(waitUntil([] { return server_->listeners(kMp3) == 0; }));
}

// An Ogg station tells a new title by starting a new chained stream whose
// comments hold it; the player records and speaks it like an ICY title, and
// the sound goes on across the seam.
TEST_F(IcecastTest, AnOggMountPlaysAndItsTitlesAreRecorded) {
    appSettings().speakTrackChange = true;
    appSettings().speakStreamTitle = true;
    ASSERT_TRUE(tune(kOgg));
    EXPECT_EQ(stationName(tagChannel()), "Loopback Vorbis");
    EXPECT_EQ(icyBitrate(tagChannel()), 96);
    const std::string title = "Vorbis Artist - Chained Song";
    ASSERT_TRUE(server_->setTitle(kOgg, title));
    ASSERT_TRUE(waitUntil([&] { return !historyTitles().empty() && historyTitles().front() == title; }));
    EXPECT_EQ(currentStreamTitle(), title);
    std::vector<std::string> said = spoken();
    EXPECT_NE(std::find(said.begin(), said.end(), title), said.end());
    // Still decoding after the new stream began.
    const double at = playback::currentPosition();
    EXPECT_TRUE(waitUntil([&] { return playback::currentPosition() > at + 0.3 && playing(); }));
}

// A server that goes away while the player listens: the buffered audio
// plays out, then the player says the connection is lost and dials again
// until its time runs out, and names the station it could not reach; the
// playlist does not end.  Meanwhile every question the window asks is
// answered at once.
TEST_F(IcecastTest, TheServerGoingAwayIsRetriedThenGivenUp) {
    setReconnectTiming({200, 400, 2000});
    IcecastServer doomed(testsupport::tempDir("icecast-doomed"));
    ASSERT_TRUE(doomed.running()) << doomed.log();
    IcecastServer::Feed feed;
    ASSERT_TRUE(doomed.startFeed(feed));
    playSingleUrl(doomed.url(feed.mount));
    ASSERT_TRUE(waitUntil([] { return playback::engine().output() != 0 && playing(); }));
    spoken();

    doomed.kill();
    // Play the buffered seconds out quickly.
    al::setNoSoundSpeed(0);
    double slowest = 0;
    std::vector<std::string> said;
    bool ended = waitUntil([&] {
        auto t = Clock::now();
        statusTexts();
        windowTitle();
        playback::currentPosition();
        slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - t).count());
        for (auto& s : spoken()) said.push_back(s);
        return !said.empty() && !reconnecting() && !playback::openPending();
    });
    al::setNoSoundSpeed(1);
    setReconnectTiming({});
    ASSERT_TRUE(ended) << "nothing was said after the server went away";
    EXPECT_EQ(said, (std::vector<std::string>{"Connection lost, reconnecting", "Could not reconnect to Loopback Radio"}));
    EXPECT_EQ(playback::engine().output(), 0u);
    EXPECT_FALSE(playback::engine().live());
    // Hang detection, not a speed goal: a query that waited on the
    // network would take the connect timeout.
    EXPECT_LT(slowest, 1.0);
    EXPECT_TRUE(host_.messages.empty()) << "tries are quiet";
}

// The station's source stops and comes back, with a recording running:
// the player reconnects soon after the source is back, plays again and
// keeps recording into the same file; the playlist never ends.
TEST_F(IcecastTest, ASourceThatComesBackIsReconnectedAndTheRecordingGoesOn) {
    const std::string folder = dir_ + "/records";
    appSettings().recordingPath = folder;
    IcecastServer::Feed feed;
    feed.mount = "/comeback.mp3";
    ASSERT_TRUE(server_->startFeed(feed));
    ASSERT_TRUE(tune(feed.mount));
    ASSERT_TRUE(waitUntil([] { return playing(); }));
    toggleRecording();
    ASSERT_TRUE(isRecording());
    spoken();

    server_->stopFeed(feed.mount);
    std::vector<std::string> said;
    ASSERT_TRUE(waitUntil([&] {
        for (auto& s : spoken()) said.push_back(s);
        return reconnecting();
    }));
    EXPECT_EQ(said, std::vector<std::string>{"Connection lost, reconnecting"});
    // Down for a while, as a source that restarts is.
    const auto downUntil = Clock::now() + std::chrono::seconds(4);
    waitUntil([&] { return Clock::now() >= downUntil; });
    ASSERT_TRUE(server_->startFeed(feed));
    const auto back = Clock::now();
    said.clear();
    ASSERT_TRUE(waitUntil([&] {
        for (auto& s : spoken()) said.push_back(s);
        return !reconnecting();
    }));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - back).count(), 10.0);
    EXPECT_EQ(said, std::vector<std::string>{"Reconnected, Loopback Radio"});
    const double at = playback::currentPosition();
    EXPECT_TRUE(waitUntil([&] { return playing() && playback::currentPosition() > at + 1.0; })) << "audio again";
    EXPECT_TRUE(isRecording());
    toggleRecording();
    for (auto& line : speechLog()) EXPECT_FALSE(contains(line, "End of playlist")) << line;
    std::error_code ec;
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 1u) << "one file across the drop";
    EXPECT_GT(testsupport::decodeWithFfmpeg(files[0]).size(), size_t(2 * 44100 * 2)) << "both sides of the drop";
    server_->stopFeed(feed.mount);
}

}  // namespace
