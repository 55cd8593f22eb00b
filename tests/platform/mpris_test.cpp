// The MPRIS service on a private session bus, driven by a second
// connection as a desktop's media controls would, with a stand-in player
// behind the hooks.  Both ends run on this thread's default main context,
// as the service and the GUI loop do in the player.
#include "platform/mpris.h"

#include "support/fixtures.h"
#include "support/scoped_env.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using testsupport::ScopedEnv;

namespace {

// Checks the MPRIS service end to end: a fixture starts one bus daemon, one client connection and
// one service for all its tests, and each test changes the global `fake`, then calls over the bus
// or announces with stateChanged. The service reads `fake` and acts on it through hooks, while
// onSignal turns what the client hears into text for the tests to compare. Nothing arrives unless
// the main context is iterated, so calls and signal checks go through iterateUntil. SetUp must
// have reset `fake` and emptied the signal list before a test counts signals. One test outside the
// fixture covers starting with no bus.
constexpr const char* kName = "org.mpris.MediaPlayer2.voxtrellian";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";

// What the stand-in player is and what the bus made it do.
struct FakePlayer {
    mpris::PlayerState state;
    int64_t positionUs = 0;
    std::vector<mpris::Action> actions;
    // Absolute positions in microseconds, as seekTo receives them, not the offsets a client sent.
    std::vector<int64_t> seeks;
    std::vector<double> volumes;
    std::vector<std::string> opened;
};
// Global so that the capture-free hook lambdas can reach it; hooks and tests share one thread, so
// there is no lock.
FakePlayer fake;

// Runs the default context until `done` or a hang guard of ten seconds.
template <class Done>
bool iterateUntil(Done done) {
    // Monotonic time in microseconds, so a change of the wall clock neither shortens nor stretches
    // the wait.
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > deadline) return false;
        // FALSE keeps the iteration from blocking: with no event pending, the loop still gets back
        // to check the deadline.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// Fixture whose bus, client and service live for the whole suite, while the player's state is
// reset for each test. Everything set up once is therefore static.
class MprisService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string dir = testsupport::tempDir("mpris-bus");
        std::string out;
        // The daemon forks, so the command returns and leaves its address and then its pid in the
        // output, in the order they are read below. The socket is put in the test's own folder.
        if (testsupport::runCommand({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1",
                                     "--address=unix:dir=" + dir},
                                    &out) != 0)
            return;
        std::istringstream lines(out);
        std::string address;
        lines >> address >> daemonPid;
        // Must come before startService, which finds the session bus through this variable.
        env = new ScopedEnv("DBUS_SESSION_BUS_ADDRESS", address.c_str());
        // A connection of its own, not GLib's shared one for the session bus. The message bus flag
        // makes GDBus say Hello to the daemon, without which the client would have no name on the
        // bus.
        client = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!client) return;
        // The null interface and member match every signal the service sends from this path, so an
        // unexpected one shows up in the counts too.
        g_dbus_connection_signal_subscribe(client, kName, nullptr, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                           onSignal, nullptr, nullptr);
        mpris::PlayerHooks hooks;
        hooks.state = [] { return fake.state; };
        hooks.positionUs = [] { return fake.positionUs; };
        hooks.act = [](mpris::Action a) { fake.actions.push_back(a); };
        // As the player does: the seek refreshes what the bus hears.
        hooks.seekTo = [](int64_t us) {
            fake.seeks.push_back(us);
            fake.positionUs = us;
            mpris::stateChanged();
        };
        hooks.setVolume = [](double v) { fake.volumes.push_back(v); };
        hooks.openUri = [](const std::string& location) { fake.opened.push_back(location); };
        hooks.log = [](const std::string&) {};
        fake.state = playing();
        if (mpris::startService(hooks) != mpris::StartResult::Started) return;
        // Set only after every earlier step has worked. Any early return leaves it false, and
        // SetUp then skips the tests.
        ready = iterateUntil(mpris::serviceOnBus);
    }
    // The service and the client let go while the daemon still runs. The checks cover a set-up
    // that returned early; with a pid of 0, kill would signal this whole process group.
    static void TearDownTestSuite() {
        mpris::stopService();
        if (client) g_object_unref(client);
        if (daemonPid > 0) kill(daemonPid, SIGTERM);
        delete env;
    }
    void SetUp() override {
        if (!ready) GTEST_SKIP() << "no private session bus (dbus-daemon)";
        fake = {};
        fake.state = playing();
        fake.positionUs = 10'000'000;
        // Announces the difference from what the previous test left behind, so that drainSignals
        // can discard it and the test starts from an empty list.
        mpris::stateChanged();
        drainSignals();
    }

    // The baseline the expected values build on: a 30 second track, which SetUp places at 10
    // seconds.
    static mpris::PlayerState playing() {
        mpris::PlayerState s;
        s.status = mpris::Status::Playing;
        s.trackId = "/org/voxtrellian/track/7";
        s.title = "Alpha";
        s.artists = {"Ann"};
        s.location = "/music/a b.mp3";
        s.lengthUs = 30'000'000;
        s.volume = 0.8;
        s.canPlay = s.canPause = s.canSeek = s.canGoNext = s.canGoPrevious = true;
        return s;
    }

    // Calls a method and waits for its answer; the error text, if any.
    static std::optional<std::string> call(const char* interface, const char* method, GVariant* params,
                                           GVariant** reply = nullptr) {
        struct Pending {
            bool done = false;
            GVariant* value = nullptr;
            std::string error;
        } pending;
        // Asynchronous because the service answers on this same thread: a blocking call would stop
        // the loop that has to produce the reply. The 5000 ms timeout is shorter than
        // iterateUntil's ten seconds, so a missing reply normally ends as a GDBus error. A
        // floating `params` is consumed here.
        g_dbus_connection_call(
            client, kName, kPath, interface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                GError* error = nullptr;
                p->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (error) {
                    p->error = error->message;
                    g_error_free(error);
                }
                p->done = true;
            },
            &pending);
        if (!iterateUntil([&] { return pending.done; })) return "no answer";
        // A caller that passes `reply` owns the value and must unref it; it is null when the call
        // failed.
        if (reply) *reply = pending.value;
        else if (pending.value) g_variant_unref(pending.value);
        if (!pending.error.empty()) return pending.error;
        // Empty means success, so the tests write EXPECT_FALSE(call(...)) for a call that must be
        // accepted and EXPECT_TRUE for one that must be refused.
        return std::nullopt;
    }
    // Null when the Get fails; otherwise the caller must unref the result.
    static GVariant* property(const char* name) {
        GVariant* reply = nullptr;
        if (call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kPlayer, name), &reply)) return nullptr;
        GVariant* value = nullptr;
        // Unpacking "v" yields a reference of its own, so the value outlives the reply released
        // next.
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }
    static void setVolume(double v) {
        call("org.freedesktop.DBus.Properties", "Set", g_variant_new("(ssv)", kPlayer, "Volume", g_variant_new_double(v)));
    }

    // Signals arrive in order behind the replies of calls made after them:
    // one more round trip brings in all sent so far.
    static void drainSignals() {
        call("org.freedesktop.DBus.Peer", "Ping", nullptr);
        signals.clear();
    }
    // Swapping empties the shared list, so each call reports only what came since the last one.
    static std::vector<std::string> signalsNow() {
        call("org.freedesktop.DBus.Peer", "Ping", nullptr);
        std::vector<std::string> out;
        out.swap(signals);
        return out;
    }

    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                         GVariant* params, gpointer) {
        // FALSE leaves out type annotations, so an int64 position prints as "Seeked (25000000,)";
        // the comma is how GVariant writes a tuple of one.
        gchar* text = g_variant_print(params, FALSE);
        signals.push_back(std::string(name) + " " + text);
        g_free(text);
    }

    static inline pid_t daemonPid = 0;
    // On the heap because it has to last from the suite's set-up to its tear-down.
    static inline ScopedEnv* env = nullptr;
    static inline GDBusConnection* client = nullptr;
    static inline bool ready = false;
    static inline std::vector<std::string> signals;
};

TEST(MprisStart, WithoutASessionBusNothingIsTried) {
    const std::string runtime = testsupport::tempDir("mpris-no-bus");
    // Without an address, a session bus can still be found as a socket in XDG_RUNTIME_DIR, so that
    // is pointed at an empty folder as well.
    ScopedEnv noAddress("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv emptyRuntime("XDG_RUNTIME_DIR", runtime.c_str());
    mpris::PlayerHooks hooks;
    EXPECT_EQ(mpris::startService(hooks), mpris::StartResult::NoSessionBus);
    // What the player sets when it found none.
    ScopedEnv disabled("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    EXPECT_EQ(mpris::startService(hooks), mpris::StartResult::NoSessionBus);
    EXPECT_FALSE(mpris::serviceOnBus());
}

TEST_F(MprisService, MetadataDescribesTheOpenTrackOrNone) {
    GVariant* meta = property("Metadata");
    ASSERT_NE(meta, nullptr);
    // TRUE prints the types, so a track id sent as a plain string or a length that is not an int64
    // would fail the comparison. The order of the entries counts too.
    gchar* text = g_variant_print(meta, TRUE);
    EXPECT_STREQ(text,
                 "{'mpris:trackid': <objectpath '/org/voxtrellian/track/7'>, 'xesam:title': <'Alpha'>, "
                 "'xesam:artist': <['Ann']>, 'mpris:length': <int64 30000000>, "
                 "'xesam:url': <'file:///music/a%20b.mp3'>}");
    g_free(text);
    g_variant_unref(meta);

    // No stateChanged follows, so the next Get must read the state hook afresh.
    fake.state = {};
    meta = property("Metadata");
    ASSERT_NE(meta, nullptr);
    text = g_variant_print(meta, TRUE);
    EXPECT_STREQ(text, "{'mpris:trackid': <objectpath '/org/mpris/MediaPlayer2/TrackList/NoTrack'>}");
    g_free(text);
    g_variant_unref(meta);
}

TEST_F(MprisService, OnlyWhatChangedIsSignalled) {
    mpris::stateChanged();
    EXPECT_TRUE(signalsNow().empty()) << "nothing changed";

    fake.state.status = mpris::Status::Paused;
    mpris::stateChanged();
    std::vector<std::string> got = signalsNow();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "PropertiesChanged ('org.mpris.MediaPlayer2.Player', {'PlaybackStatus': <'Paused'>}, [])");

    fake.state.trackId = "/org/voxtrellian/track/8";
    fake.state.title = "Beta";
    fake.state.volume = 0.5;
    fake.positionUs = 0;  // a new track starts at 0: no seek
    mpris::stateChanged();
    got = signalsNow();
    // Track, title and volume changed together yet share one PropertiesChanged, and the position
    // going from 10 seconds to 0 adds no Seeked.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("'xesam:title': <'Beta'>"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("'Volume': <0.5>"), std::string::npos) << got[0];
    EXPECT_EQ(got[0].find("PlaybackStatus"), std::string::npos) << got[0];
}

TEST_F(MprisService, AJumpInPositionIsASeekAndRunningIsNot) {
    // Paused: any move is a seek (a key press, a rewind).
    fake.state.status = mpris::Status::Paused;
    mpris::stateChanged();
    drainSignals();
    // From 10 to 10.1 seconds: too small a difference to be announced.
    fake.positionUs += 100'000;
    mpris::stateChanged();
    EXPECT_TRUE(signalsNow().empty()) << "within the slack";
    fake.positionUs = 25'000'000;
    mpris::stateChanged();
    std::vector<std::string> got = signalsNow();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "Seeked (25000000,)");
    // Backwards while playing.
    fake.state.status = mpris::Status::Playing;
    // The change of status sends a signal of its own, which is drained so that only the jump from
    // 25 seconds to 1 is counted.
    mpris::stateChanged();
    drainSignals();
    fake.positionUs = 1'000'000;
    mpris::stateChanged();
    got = signalsNow();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "Seeked (1000000,)");
}

TEST_F(MprisService, SeekAndSetPositionStayInsideTheTrack) {
    struct Case {
        const char* what;
        const char* method;
        // A function rather than a ready value, because the floating variant it makes is used up
        // by the call.
        GVariant* (*params)();
        std::vector<int64_t> seeks;
        bool next;
    };
    // All start at 10 of 30 seconds. Seek adds its offset: 10 + 5 gives 15, 10 - 60 stops at 0,
    // and 10 + 25 passes the end and means Next. G_MAXINT64 would overflow a plain addition and
    // must still mean Next. SetPosition does nothing for a track that is not open or a place
    // outside 0 to 30 seconds.
    const Case cases[] = {
        {"forward", "Seek", [] { return g_variant_new("(x)", gint64(5'000'000)); }, {15'000'000}, false},
        {"back past the start", "Seek", [] { return g_variant_new("(x)", gint64(-60'000'000)); }, {0}, false},
        {"past the end", "Seek", [] { return g_variant_new("(x)", gint64(25'000'000)); }, {}, true},
        {"huge offset", "Seek", [] { return g_variant_new("(x)", G_MAXINT64); }, {}, true},
        {"to a place", "SetPosition",
         [] { return g_variant_new("(ox)", "/org/voxtrellian/track/7", gint64(20'000'000)); }, {20'000'000}, false},
        {"another track", "SetPosition",
         [] { return g_variant_new("(ox)", "/org/voxtrellian/track/6", gint64(20'000'000)); }, {}, false},
        {"beyond the length", "SetPosition",
         [] { return g_variant_new("(ox)", "/org/voxtrellian/track/7", gint64(31'000'000)); }, {}, false},
        {"negative", "SetPosition",
         [] { return g_variant_new("(ox)", "/org/voxtrellian/track/7", gint64(-1)); }, {}, false},
    };
    for (const Case& c : cases) {
        fake.seeks.clear();
        fake.actions.clear();
        fake.positionUs = 10'000'000;
        // Going back to 10 seconds after the last case's seek is itself a jump; its Seeked must be
        // gone before this case counts its own.
        mpris::stateChanged();
        drainSignals();
        // Requests that are ignored still succeed: the client gets a normal reply, not an error.
        EXPECT_FALSE(call(kPlayer, c.method, c.params())) << c.what;
        EXPECT_EQ(fake.seeks, c.seeks) << c.what;
        EXPECT_EQ(fake.actions.size(), c.next ? 1u : 0u) << c.what;
        if (c.next && !fake.actions.empty()) {
            EXPECT_EQ(fake.actions[0], mpris::Action::Next) << c.what;
        }
        // Each seek the bus asked for is answered with Seeked, however small.
        const std::vector<std::string> got = signalsNow();
        EXPECT_EQ(got.size(), c.seeks.size()) << c.what;
        if (!c.seeks.empty() && !got.empty()) {
            EXPECT_EQ(got[0], "Seeked (" + std::to_string(c.seeks[0]) + ",)") << c.what;
        }
    }
    // A live stream cannot seek: nothing moves.
    fake.seeks.clear();
    fake.state.canSeek = false;
    EXPECT_FALSE(call(kPlayer, "Seek", g_variant_new("(x)", gint64(1'000'000))));
    EXPECT_TRUE(fake.seeks.empty());
}

TEST_F(MprisService, VolumeAndUrisFromTheBus) {
    setVolume(0.25);
    setVolume(-3);
    setVolume(1.5);  // amplification: the player decides whether it allows it
    // Below zero is raised to 0 before the hook sees it, while 1.5 passes unchanged.
    EXPECT_EQ(fake.volumes, (std::vector<double>{0.25, 0, 1.5}));

    EXPECT_FALSE(call(kPlayer, "OpenUri", g_variant_new("(s)", "file:///music/a%20b.mp3")));
    EXPECT_FALSE(call(kPlayer, "OpenUri", g_variant_new("(s)", "https://radio.example/live")));
    // Another scheme, or a file URI naming another host, is answered with an error and never
    // reaches openUri, as the list below confirms. Accepted file URIs arrive there as decoded
    // paths, web addresses as they were sent.
    EXPECT_TRUE(call(kPlayer, "OpenUri", g_variant_new("(s)", "ftp://example/a.mp3")));
    EXPECT_TRUE(call(kPlayer, "OpenUri", g_variant_new("(s)", "file://elsewhere/a.mp3")));
    EXPECT_EQ(fake.opened, (std::vector<std::string>{"/music/a b.mp3", "https://radio.example/live"}));

    EXPECT_TRUE(call("org.freedesktop.DBus.Properties", "Set",
                     g_variant_new("(ssv)", kPlayer, "PlaybackStatus", g_variant_new_string("Playing"))))
        << "read-only";
}

}  // namespace
