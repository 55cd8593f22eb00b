// The engine's transport rules on the no-sound device with real files and a
// real loopback stream.
#include "playback_env.h"
#include "support/icy_server.h"

#include "playback/reconnect.h"

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <thread>

using namespace playbacktest;
using namespace std::chrono_literals;

namespace {

// An endless MP3 station.
testsupport::HttpReply radioReply() {
    // Encoded once and shared by later replies. Four seconds at 128 kbps are about 64000 bytes,
    // which `loop` repeats so that the station does not run out.
    static const std::string body = [] {
        std::string mp3 = toneDir() + "/live.mp3";
        EXPECT_TRUE(testsupport::makeTone(mp3, 4, 440, 0.5, 44100, 2, {"-b:a", "128k"}));
        return testsupport::readFile(mp3);
    }();
    testsupport::HttpReply r;
    // The icy-name is what the player speaks as the station's name, as in "Reconnected, Loopback".
    r.headers = {"Content-Type: audio/mpeg", "icy-name: Loopback"};
    r.body = body;
    r.loop = true;
    return r;
}

// A station whose headers come only when the test releases them: a server
// that is slow to answer but answers in the end.
class HeldStation {
public:
    // Runs before the members are destroyed, so a handler still waiting is let go and the server's
    // shutdown need not sit out the 60-second limit.
    ~HeldStation() { release(); }
    // The flag is set under the mutex so that a handler about to wait cannot miss it. It stays
    // set: later requests are answered at once.
    void release() {
        std::lock_guard<std::mutex> guard(m_);
        released_ = true;
        cv_.notify_all();
    }
    std::string url() const { return server_.url(); }
    // Counts a request while its answer is still held back, which is how tests know that a connect
    // is truly under way.
    size_t requests() const { return server_.requests().size(); }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
    // Declared last on purpose: the handler uses the mutex, the condition variable and the flag,
    // so they must be constructed before the server starts and destroyed after it.
    testsupport::IcyServer server_{[this](const std::string&) {
        std::unique_lock<std::mutex> lock(m_);
        // The predicate covers both an early release and a spurious wakeup. After 60 seconds the
        // station answers anyway, so a stuck test ends.
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; });
        return radioReply();
    }};
};

class EngineTest : public PlaybackTest {
protected:
    // Opens a six-second tone as the only entry and pauses it at `at` seconds.
    void openPausedAt(double at) {
        setPlaylist({tone("engine.mp3")}, 0);
        ASSERT_TRUE(openAndWait(playlist().entries()[0]));
        // Pauses the channel directly, because playback::pause() would also apply the
        // rewind-on-pause setting. Pausing before seeking keeps the position from running on.
        al::channelPause(playback::engine().output());
        currentTempoProcessor()->setPosition(at);
        ASSERT_NEAR(position(), at, 0.05);
    }
};

TEST_F(EngineTest, PlayWhilePlayingRestartsAndStopKeepsTheFileAtZero) {
    openPausedAt(3.0);
    // play() has two meanings: on a paused track it resumes from about 3.0, on a playing one it
    // restarts from the top.
    playback::play();  // paused: just resumes
    EXPECT_TRUE(playing());
    EXPECT_GT(position(), 2.9);
    playback::play();  // playing: from the top
    EXPECT_LT(position(), 0.3);

    currentTempoProcessor()->setPosition(2.0);
    playback::stop();
    EXPECT_EQ(playState(), al::Active::Stopped);
    // Stopping a file keeps its stream open at position 0, so the next play() has something to
    // start. A live stream, by contrast, is closed.
    EXPECT_NE(playback::engine().output(), 0u);
    EXPECT_EQ(position(), 0.0);
    playback::play();
    EXPECT_TRUE(playing());
}

TEST_F(EngineTest, RewindOnPauseNeverGoesBelowZero) {
    // 3000 ms back from 2.0 s would be -1.0 and is held at 0.0; from 5.0 s it is 2.0.
    appSettings().rewindOnPauseMs = 3000;
    struct Case {
        double at, expected;
    } cases[] = {{2.0, 0.0}, {5.0, 2.0}};
    for (auto c : cases) {
        openPausedAt(c.at);
        // The helper leaves the track paused, but the rewind belongs to pausing a playing one. The
        // channel is resumed directly, without a restart, so it goes on from c.at.
        al::channelPlay(playback::engine().output(), false);
        playback::pause();
        EXPECT_EQ(playState(), al::Active::Paused);
        EXPECT_NEAR(position(), c.expected, 0.1) << "paused at " << c.at;
    }
}

TEST_F(EngineTest, SwitchingTheOutputWhilePausedKeepsTrackPositionAndPause) {
    openPausedAt(2.5);
    // The track is paused off the start beforehand, so a reopened stream that began at zero or
    // began to play would be noticed.
    ASSERT_TRUE(playback::reinitOutput(0));
    EXPECT_EQ(playback::engine().deviceIndex(), 0);
    EXPECT_EQ(playState(), al::Active::Paused);
    EXPECT_NEAR(position(), 2.5, 0.1);
    EXPECT_EQ(playlist().current(), 0);
}

TEST_F(EngineTest, EndOfTrackAsksForTheNextOneByTheSettings) {
    // Static, so that the runner can use it without a capture and it outlives the test body. -1
    // stands for nothing posted yet.
    static std::atomic<long> posted{-1};
    playback::setCommandRunner([](int command, long param) {
        if (command == 204) posted = param;
    });
    // Lets the half-second track run out without waiting in real time.
    al::setNoSoundSpeed(0);
    // The parameter is 0 when auto-advance is on or the repeat mode is 2, and 1 when neither asks
    // for more.
    struct Case {
        bool autoAdvance;
        int repeat;
        long param;
    } cases[] = {{false, 0, 1}, {true, 0, 0}, {false, 2, 0}};
    for (auto c : cases) {
        appSettings().autoAdvance = c.autoAdvance;
        appSettings().repeatMode = c.repeat;
        // Must be reset before the open, or the previous case's value would satisfy the wait at
        // once.
        posted = -1;
        setPlaylist({tone("short.mp3", 0.5)}, 0);
        ASSERT_TRUE(openAndWait(playlist().entries()[0]));
        // A timeout needs no check of its own: `posted` would still be -1 and fail the comparison
        // below.
        waitUntil([] { return posted >= 0; });
        EXPECT_EQ(posted, c.param);
    }
}

TEST_F(EngineTest, FailedOpensExplainThemselvesOnlyForASingleEntry) {
    // Takes a port on which nothing listens, so the connect is refused straight away.
    const std::string refused = "http://127.0.0.1:" + std::to_string(testsupport::IcyServer::closedPort()) + "/x";
    // Nothing writes to these pipes: opened as files they would block.
    for (const char* pipe : {"/pipe.mid", "/pipe.mp3"}) {
        ::unlink((dir_ + pipe).c_str());
        ASSERT_EQ(::mkfifo((dir_ + pipe).c_str(), 0600), 0);
    }
    struct Case {
        std::string location;
        std::string message;
        MessageKind kind;
    } cases[] = {
        {toneDir() + "/missing.mp3", "Cannot play file:\nmissing.mp3\n\nCould not open the file.", MessageKind::Error},
        {garbage("broken.mp3"), "Cannot play file:\nbroken.mp3\n\nUnsupported file format.", MessageKind::Error},
        {dir_ + "/pipe.mid", "Cannot play file:\npipe.mid\n\nCould not open the file.", MessageKind::Error},
        {dir_ + "/pipe.mp3", "Cannot play file:\npipe.mp3\n\nCould not open the file.", MessageKind::Error},
        {"ftp://example.org/a.mp3", "Only http:// and https:// URLs are supported.", MessageKind::Warning},
        {refused, "Cannot play URL:\n" + refused + "\n\nError: Could not connect to URL. (code 2)", MessageKind::Error},
    };
    for (auto& c : cases) {
        host_.messages.clear();
        // The playlist has to hold this one entry: that is the condition for showing the box.
        setPlaylist({c.location}, 0);
        EXPECT_FALSE(openAndWait(c.location));
        ASSERT_EQ(host_.messages.size(), 1u) << c.location;
        EXPECT_EQ(host_.messages[0].text, c.message);
        EXPECT_EQ(host_.messages[0].kind, c.kind);
        // A failed open must leave neither a stream nor the opening flag behind, whichever check
        // turned the location down.
        EXPECT_EQ(playback::engine().output(), 0u);
        EXPECT_FALSE(playback::engine().opening());
    }
    // Inside a longer playlist a broken file is skipped without a box.
    host_.messages.clear();
    // The same broken file as above, now with a second entry behind it: the open still reports
    // failure, but no message is recorded.
    setPlaylist({garbage("broken.mp3"), tone("engine.mp3")}, 0);
    EXPECT_FALSE(openAndWait(playlist().entries()[0]));
    EXPECT_TRUE(host_.messages.empty());
}

TEST_F(EngineTest, LongAddressesAreCutInTheErrorBox) {
    // The 150 letters alone push the address past the limit; the box shows its first 100
    // characters and then "...".
    std::string url = "http://127.0.0.1:" + std::to_string(testsupport::IcyServer::closedPort()) + "/" +
                      std::string(150, 'a');
    setPlaylist({url}, 0);
    EXPECT_FALSE(openUrlAndWait(url, false));
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_NE(host_.messages[0].text.find(url.substr(0, 100) + "...\n"), std::string::npos);
    host_.messages.clear();
    EXPECT_FALSE(openUrlAndWait(url, true));  // quiet
    EXPECT_TRUE(host_.messages.empty());
}

TEST_F(EngineTest, ALiveStreamCannotPauseAndPlayPauseStopsIt) {
    testsupport::IcyServer server([&](const std::string&) { return radioReply(); });
    setPlaylist({server.url()}, 0);
    ASSERT_TRUE(openAndWait(server.url()));
    ASSERT_TRUE(playback::engine().live());
    spoken();
    // Refused pausing leaves the stream running, while Play/Pause below hangs up: the output
    // handle goes to 0 and the engine is no longer live.
    playback::pause();
    EXPECT_EQ(spoken(), std::vector<std::string>{"Cannot pause live stream"});
    EXPECT_TRUE(playing());
    playback::togglePlayPause();
    EXPECT_EQ(spoken(), std::vector<std::string>{"Stopped"}) << "the hang-up is said";
    EXPECT_EQ(playback::engine().output(), 0u);
    EXPECT_FALSE(playback::engine().live());
    playback::play();  // opens the address again from the playlist
    // play() returns before the connection stands, so the new stream has to be waited for.
    EXPECT_TRUE(waitUntil([] { return playback::engine().output() != 0; }));
    EXPECT_NE(playback::engine().output(), 0u);
    EXPECT_TRUE(playback::engine().live());
}

TEST_F(EngineTest, AUrlConnectsWhileTheKeysAnswerAndTheNewestOpenWins) {
    HeldStation held;
    testsupport::IcyServer quick([&](const std::string&) { return radioReply(); });
    std::vector<std::string> outcomes;
    // The name is copied into the callback, which runs after record() has returned. `outcomes` is
    // captured by reference and collects the reports in order of arrival.
    auto record = [&](const std::string& name) { return [&outcomes, name](bool ok) { outcomes.push_back(name + (ok ? " opened" : " failed")); }; };

    setPlaylist({tone("engine.mp3")}, 0);
    ASSERT_TRUE(openAndWait(tone("engine.mp3")));
    playback::openUrl(held.url(), false, record("held"));
    // The track that played stops at once; the connect runs elsewhere.
    EXPECT_EQ(playback::engine().output(), 0u);
    EXPECT_TRUE(playback::openPending());
    EXPECT_TRUE(playback::engine().opening());
    // Waits until the request has reached the held server; otherwise the next open might supersede
    // a connect that had not begun.
    ASSERT_TRUE(waitUntil([&] { return held.requests() == 1; }));

    // A newer open supersedes the held one, which never reports.
    playback::openUrl(quick.url(), false, record("quick"));
    ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes, std::vector<std::string>{"quick opened"});
    // The handle is kept to prove later that the very same stream is still the output.
    const al::Handle playing = playback::engine().output();
    EXPECT_NE(playing, 0u);
    EXPECT_TRUE(playback::engine().live());

    // When the held server answers at last, its stream is dropped.
    held.release();
    // The late answer has to be fully dealt with before the checks: the worker finishes first,
    // then what it posted is run. Checking earlier would pass without testing anything.
    ASSERT_TRUE(waitUntil([] { return playback::urlWorkersRunning() == 0; }));
    host_.runPending();
    EXPECT_EQ(outcomes, std::vector<std::string>{"quick opened"});
    EXPECT_EQ(playback::engine().output(), playing);
    EXPECT_FALSE(playback::openPending());
    EXPECT_TRUE(host_.messages.empty());
}

TEST_F(EngineTest, StopADeviceChangeOrAFileCancelAPendingConnect) {
    // Three ways to cancel a connect in progress. Opening a file is the one that leaves an output,
    // its own.
    struct Case {
        const char* name;
        std::function<void()> cancel;
        bool leavesAStream;
    } cases[] = {
        {"stop", [] { playback::stop(); }, false},
        {"device change", [] { ASSERT_TRUE(playback::reinitOutput(0)); }, false},
        {"file", [] { ASSERT_TRUE(openAndWait(tone("engine.mp3"))); }, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldStation held;
        setPlaylist({held.url()}, 0);
        bool reported = false;
        playback::openLocation(held.url(), [&](bool) { reported = true; });
        // The connect must be hanging at the server before it is cancelled.
        ASSERT_TRUE(waitUntil([&] { return held.requests() == 1; }));
        c.cancel();
        EXPECT_FALSE(playback::openPending());
        EXPECT_FALSE(playback::engine().opening());
        // The server now answers a connect nobody wants. The callback must stay silent even after
        // the worker has ended and the queue has run.
        held.release();
        ASSERT_TRUE(waitUntil([] { return playback::urlWorkersRunning() == 0; }));
        host_.runPending();
        EXPECT_FALSE(reported);
        EXPECT_EQ(playback::engine().output() != 0, c.leavesAStream);
        EXPECT_FALSE(playback::engine().live());
    }
}

TEST_F(EngineTest, AFailedConnectIsSpokenAsWellAsShown) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(testsupport::IcyServer::closedPort()) + "/x";
    setPlaylist({tone("engine.mp3")}, 0);
    ASSERT_TRUE(openAndWait(tone("engine.mp3")));
    // Drops what opening the tone may have said, leaving the failure as the one expected
    // utterance.
    spoken();
    EXPECT_FALSE(openUrlAndWait(refused, false));
    // The track that played before is gone and is not resumed after the failed connect.
    EXPECT_EQ(playback::engine().output(), 0u);
    // Speech gets the short reason without address or code; the box is shown in addition.
    EXPECT_EQ(spoken(), std::vector<std::string>{"Cannot play URL: Could not connect to URL."});
    EXPECT_EQ(host_.messages.size(), 1u);
}

// Each way a stream open fails is said with its own reason.
TEST_F(EngineTest, AFailedStreamOpenSaysWhy) {
    // The reply is picked by the start of the request line. A path that matches neither prefix
    // gets a header of 100000 characters, too large to be taken as a stream.
    testsupport::IcyServer server([](const std::string& head) {
        testsupport::HttpReply r;
        if (head.rfind("GET /missing", 0) == 0) r.statusLine = "HTTP/1.1 404 Not Found";
        else if (head.rfind("GET /broken", 0) == 0) r.statusLine = "HTTP/1.1 500 Internal Server Error";
        else r.headers = {"X-Padding: " + std::string(100000, 'x')};
        return r;
    });
    struct Case {
        // The spoken text differs by cause: an HTTP error gives its status number, an oversized
        // head counts as no stream, and a failed handshake names the secure connection.
        std::string url, said;
    } cases[] = {
        {server.url("/missing"), "Cannot play URL: the server answered 404"},
        {server.url("/broken"), "Cannot play URL: the server answered 500"},
        {server.url("/huge-head"), "Cannot play URL: The server answered, but not with a stream."},
        // A plain HTTP server spoken to in TLS fails its handshake.
        {"https://127.0.0.1:" + std::to_string(server.port()) + "/tls",
         "Cannot play URL: The secure connection failed: the server's certificate was not accepted."},
    };
    for (const Case& c : cases) {
        spoken();
        EXPECT_FALSE(openUrlAndWait(c.url, false)) << c.url;
        EXPECT_EQ(spoken(), std::vector<std::string>{c.said}) << c.url;
    }
}

// A track that ends just as the user moves on must not move the list twice.
TEST_F(EngineTest, TheEndOfAStreamThatNoLongerPlaysIsDropped) {
    static std::atomic<int> commands{0};
    // The counter is static and keeps its value between runs in one process, so it starts from
    // zero here.
    commands = 0;
    playback::setCommandRunner([](int, long) { ++commands; });
    al::setNoSoundSpeed(0);
    setPlaylist({tone("short.mp3", 0.5), tone("engine.mp3")}, 0);
    ASSERT_TRUE(openAndWait(playlist().entries()[0]));
    // The end is posted but not yet run when the next file opens.
    ASSERT_TRUE([&] {
        // Watches the queue without running it, because the end notice must still be waiting when
        // the next file opens. Gives up after 3000 * 10 ms = 30 seconds.
        for (int i = 0; i < 3000 && host_.pendingCount() == 0; ++i) std::this_thread::sleep_for(10ms);
        return host_.pendingCount() > 0;
    }());
    // Back to normal speed before the second file opens; at speed 0 it would finish too and post
    // an end of its own.
    al::setNoSoundSpeed(1);
    ASSERT_TRUE(openAndWait(playlist().entries()[1]));
    // Runs the first track's end notice now that another stream plays. It must be recognised as
    // outdated and send no command.
    host_.runPending();
    EXPECT_EQ(commands, 0);
}

// A station whose server closes the connection in the middle of the
// stream: the player says so once, dials again and plays on, instead of
// ending the playlist.  The first connection carries a few seconds of
// audio; the ones after it are endless.
// A server that stops sending without closing (a stalled network) counts
// the same once no data came for the network timeout.
TEST_F(EngineTest, AStationThatHangsUpIsDialledAgain) {
  // Both kinds of loss must sound the same to the user: first the server closes, then it goes
  // quiet with the connection still open.
  for (bool stall : {false, true}) {
    SCOPED_TRACE(stall ? "stalled" : "closed");
    static std::atomic<int> commands{0};
    commands = 0;
    playback::setCommandRunner([](int, long) { ++commands; });
    setReconnectTiming({200, 1000, 60000});
    // The timeout is a library-wide setting, so the old value is kept and put back at the end.
    // 1500 ms makes the stalled case count as lost soon.
    const int timeout = al::getConfig(al::Config::NetTimeout);
    al::setConfig(al::Config::NetTimeout, 1500);
    std::atomic<int> served{0};
    testsupport::IcyServer server([&](const std::string&) {
        testsupport::HttpReply r = radioReply();
        // Three seconds at 128 kbps.
        if (served++ == 0) (stall ? r.stallAfter : r.maxBytes) = 48000;
        return r;
    });
    playSingleUrl(server.url());
    ASSERT_TRUE(waitUntil([] { return playback::engine().output() != 0 && playing(); }));
    spoken();
    al::setNoSoundSpeed(0);  // the buffered seconds play out at once
    ASSERT_TRUE(waitUntil([] { return reconnecting(); }));
    // Normal speed returns while the player is still dialling, so the new stream is not drained
    // faster than it arrives.
    al::setNoSoundSpeed(1);
    std::vector<std::string> said;
    // The two announcements come at different moments, so they are gathered on each poll; reading
    // once at the end would join them.
    ASSERT_TRUE(waitUntil([&] {
        for (auto& s : spoken()) said.push_back(s);
        return !reconnecting();
    }));
    EXPECT_EQ(said, (std::vector<std::string>{"Connection lost, reconnecting", "Reconnected, Loopback"}));
    EXPECT_EQ(commands, 0) << "the playlist did not move on";
    EXPECT_GE(served, 2);
    ASSERT_TRUE(playback::engine().live());
    // An open stream is not yet proof of sound: the position must advance by half a second.
    const double at = playback::currentPosition();
    EXPECT_TRUE(waitUntil([&] { return playing() && playback::currentPosition() > at + 0.5; })) << "audio again";
    playback::stop();
    setReconnectTiming({});
    al::setConfig(al::Config::NetTimeout, timeout);
  }
}

// A station whose data stops coming is heard as buffering, once per stall,
// long before the network timeout counts it as a drop; a moment's stall
// says nothing.
TEST_F(EngineTest, AStarvedStationIsSaidToBeBuffering) {
    const int timeout = al::getConfig(al::Config::NetTimeout);
    // Far longer than the test runs, so the stall cannot turn into a drop and a reconnect.
    al::setConfig(al::Config::NetTimeout, 60000);
    testsupport::IcyServer server([&](const std::string&) {
        testsupport::HttpReply r = radioReply();
        r.stallAfter = 48000;
        return r;
    });
    playSingleUrl(server.url());
    ASSERT_TRUE(waitUntil([] { return playback::engine().output() != 0 && playing(); }));
    spoken();
    al::setNoSoundSpeed(0);  // the buffered seconds play out at once
    ASSERT_TRUE(waitUntil([] { return playState() == al::Active::Stalled; }));
    // The clock is passed in, so the threshold is tested with made-up times instead of sleeping.
    // The first call starts the count at t0, one millisecond short of the limit is silent, the
    // limit speaks, and five times the limit adds nothing.
    const auto t0 = std::chrono::steady_clock::now();
    const auto ms = [&](int n) { return t0 + std::chrono::milliseconds(n); };
    playback::noticeStall(ms(0));
    playback::noticeStall(ms(playback::kStallSpokenAfterMs - 1));
    EXPECT_EQ(spoken(), std::vector<std::string>{});
    playback::noticeStall(ms(playback::kStallSpokenAfterMs));
    playback::noticeStall(ms(5 * playback::kStallSpokenAfterMs));
    EXPECT_EQ(spoken(), std::vector<std::string>{"Buffering"});
    al::setNoSoundSpeed(1);
    playback::stop();
    playback::noticeStall(ms(6 * playback::kStallSpokenAfterMs));
    al::setConfig(al::Config::NetTimeout, timeout);
}

// Retries give up after their time with the station named; Play/Pause and
// Stop cancel them at once.
TEST_F(EngineTest, RetriesEndInTimeOrWhenTheUserSaysSo) {
    setReconnectTiming({100, 200, 1000});
    // Three endings: 0 lets the retries run out of time, 1 presses Play/Pause, 2 calls stop().
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE(how);
        // Atomic because the test changes it while the server's handler reads it.
        std::atomic<bool> up{true};
        testsupport::IcyServer server([&](const std::string&) {
            testsupport::HttpReply r = radioReply();
            if (!up) r.statusLine = "HTTP/1.0 404 Not Found";
            // 32000 bytes are two seconds at 128 kbps, so the first connection ends by itself.
            r.maxBytes = 32000;
            return r;
        });
        playSingleUrl(server.url());
        ASSERT_TRUE(waitUntil([] { return playback::engine().output() != 0 && playing(); }));
        // Switched off once the station plays: the first connection succeeds and the later ones
        // meet a 404.
        up = false;
        al::setNoSoundSpeed(0);
        ASSERT_TRUE(waitUntil([] { return reconnecting(); }));
        al::setNoSoundSpeed(1);
        spoken();
        if (how == 0) {
            std::vector<std::string> said;
            ASSERT_TRUE(waitUntil([&] {
                for (auto& s : spoken()) said.push_back(s);
                return !reconnecting();
            }));
            EXPECT_EQ(said, std::vector<std::string>{"Could not reconnect to Loopback"});
            // The first connection plus at least two retries.
            EXPECT_GE(server.requests().size(), 3u) << "tried more than once";
        } else {
            // Counted before cancelling; a try already on its way to the server may still add one.
            const size_t before = server.requests().size();
            if (how == 1) playback::togglePlayPause();
            else playback::stop();
            EXPECT_FALSE(reconnecting());
            // Play/Pause confirms the hang-up with "Stopped", whereas stop() says nothing.
            EXPECT_EQ(spoken(), how == 1 ? std::vector<std::string>{"Stopped"} : std::vector<std::string>{});
            // Nothing more is tried: wait out more than the longest delay.
            for (auto end = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < end;) {
                // The queue keeps running during the wait, so a retry still scheduled would get
                // its chance and show up in the request count.
                host_.runPending();
                std::this_thread::sleep_for(10ms);
            }
            EXPECT_LE(server.requests().size(), before + 1) << "at most the try already under way";
        }
        EXPECT_EQ(playback::engine().output(), 0u);
        // Giving up is spoken but opens no error box, unlike a failed open by the user.
        EXPECT_TRUE(host_.messages.empty());
    }
    setReconnectTiming({});
}

}  // namespace
