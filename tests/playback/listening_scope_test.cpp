// Values remembered per folder with the real engine, a real database file
// and the real settings file: what a folder overrides comes back with it
// (in a new run too) and nowhere else, what is said when it comes back,
// the reset, and the defaults the settings file keeps.
#include "playback/listening_scope.h"

#include "persistence/app_database.h"
#include "playback/effects.h"
#include "playback/loudness.h"
#include "playback/media_session.h"
#include "playback/settings_apply.h"
#include "playback/skip_silence.h"
#include "playback_env.h"

#include <filesystem>
#include <optional>

namespace fs = std::filesystem;
using namespace playbacktest;

namespace {

constexpr int kTempo = 2, kRate = 3, kPitch = 1;

class ListeningScopeTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        ASSERT_TRUE(appDatabase().open(dbPath()));
        const std::string source = tone("scope-tone.ogg", 4);
        for (const char* file : {"Audiobook A/01.ogg", "Audiobook A/02.ogg", "Audiobook B/01.ogg", "Loose/x.ogg"}) {
            fs::create_directories(fs::path(dir_ + "/" + file).parent_path());
            fs::copy_file(source, dir_ + "/" + file, fs::copy_options::overwrite_existing);
        }
        a1 = dir_ + "/Audiobook A/01.ogg";
        a2 = dir_ + "/Audiobook A/02.ogg";
        b1 = dir_ + "/Audiobook B/01.ogg";
        loose = dir_ + "/Loose/x.ogg";
        setPlaylist({a1, a2, b1, loose});
        // An entry whose source puts it in no scope (a cached video).
        playlist().setSourceScope(loose, ListeningScope{});
        appSettings().speakTrackChange = true;
        startRun();
    }
    void TearDown() override {
        applier.reset();
        PlaybackTest::TearDown();
        appDatabase().close();
    }

    std::string dbPath() const { return dir_ + "/Voxtrellian.db"; }

    // A run of the player: its settings read from the file, then the applier.
    void startRun() {
        hooks.skipLevel = 0;
        hooks.offset = 0;
        applier.emplace(ScopeValueHooks{
            .setSkipSilenceLevel = [this](int level) { hooks.skipLevel = level; },
            .skipSilenceLevel = [this] { return hooks.skipLevel; },
            .setVolumeOffsetDb = [this](double dB) { hooks.offset = dB; },
            .volumeOffsetDb = [this] { return hooks.offset; },
        });
    }
    // The end of a run and the start of the next: the settings saved and
    // read back, the database closed and opened again.
    void restart() {
        playback::stop();
        ASSERT_TRUE(saveSettings());
        applier.reset();
        appDatabase().close();
        appSettings() = AppSettings{};
        loadSettings();
        ASSERT_TRUE(appDatabase().open(dbPath()));
        startRun();
    }

    // Plays `location` (an entry of the list) and says what was said.
    std::vector<std::string> play(const std::string& location) {
        const auto& entries = playlist().entries();
        const int index = int(std::find(entries.begin(), entries.end(), location) - entries.begin());
        spoken();
        playIndex(index, true);
        EXPECT_TRUE(playback::currentSession().isOpen()) << location;
        return spoken();
    }
    // The tempo, rate and pitch the stream plays with.
    static float streamTempo() { return currentTempoProcessor()->getTempo(); }
    static int streamProcessor() { return currentTempoProcessor()->getAlgorithm(); }

    struct {
        int skipLevel = 0;
        double offset = 0;
    } hooks;
    std::optional<ScopeApplier> applier;
    std::string a1, a2, b1, loose;
};

// Where each kind of entry belongs: what its source said, else a station
// for a URL (named as its source named it), else the file's folder.
TEST_F(ListeningScopeTest, EachEntryFindsItsScope) {
    const std::string radio = "http://radio.example:8000/live";
    const std::string episode = "http://feeds.example/ep1.mp3";
    playlist().assign({a1, radio, episode, loose, "http://bare.example/stream"});
    playlist().setSourceTitle(radio, {"Jazz Radio", {}});
    playlist().setSourceScope(episode, feedScope("http://feeds.example/rss", "Morning Show"));
    struct Case {
        std::string location;
        ScopeKind kind;
        std::string identity, name;
    };
    const Case cases[] = {
        {a1, ScopeKind::Folder, dir_ + "/Audiobook A", "Audiobook A"},
        {radio, ScopeKind::Station, radio, "Jazz Radio"},
        {episode, ScopeKind::Feed, "http://feeds.example/rss", "Morning Show"},
        {loose, ScopeKind::None, "", ""},
        {"http://bare.example/stream", ScopeKind::Station, "http://bare.example/stream", "http://bare.example/stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        const ListeningScope scope = scopeOfLocation(c.location);
        EXPECT_EQ(scope.kind, c.kind);
        EXPECT_EQ(scope.identity, c.identity);
        EXPECT_EQ(scope.name, c.name);
    }
}

TEST_F(ListeningScopeTest, AFoldersTempoComesBackWithItAndInTheNextRun) {
    play(a1);
    setEffectParameter(kTempo, 50);  // what the tempo keys do
    EXPECT_EQ(streamTempo(), 50);

    play(b1);
    EXPECT_EQ(streamTempo(), 0);
    EXPECT_EQ(appSettings().tempo, 0);

    play(a2);  // another file of the same folder
    EXPECT_EQ(streamTempo(), 50);

    // The settings file keeps the default, not the folder's value.
    restart();
    EXPECT_EQ(appSettings().tempo, 0);
    play(b1);
    EXPECT_EQ(streamTempo(), 0);
    play(a1);
    EXPECT_EQ(streamTempo(), 50);
    EXPECT_EQ(applier->scope().kind, ScopeKind::Folder);
    EXPECT_EQ(applier->scope().identity, dir_ + "/Audiobook A");
}

TEST_F(ListeningScopeTest, ComingBackSaysOnlyWhatDiffersFromTheDefault) {
    play(a1);
    setEffectParameter(kTempo, 50);
    setEffectParameter(kPitch, 2);
    setEffectParameter(kPitch, 0);  // back to the default: not the folder's any more
    setEffectParameter(kRate, 1.25f);
    setEffectParameter(kRate, 1.0f);

    EXPECT_EQ(play(b1), std::vector<std::string>{"01.ogg"});
    // After the track announcement, and only what differs.
    EXPECT_EQ(play(a1), std::vector<std::string>{"01.ogg, Tempo 50%"});
    // The next file of the same book says nothing more.
    EXPECT_EQ(play(a2), std::vector<std::string>{"02.ogg"});
}

TEST_F(ListeningScopeTest, TheProcessorChosenInABookIsTheBooksOwn) {
    play(a1);
    AppSettings edited = appSettings();
    edited.tempoAlgorithm = 1;  // the Options dialog: the next stream takes it
    applySettings(appSettings(), edited);

    play(b1);
    EXPECT_EQ(streamProcessor(), 0);
    EXPECT_EQ(play(a2), std::vector<std::string>{"02.ogg, Tempo processor Speedy"});
    EXPECT_EQ(streamProcessor(), 1);
}

TEST_F(ListeningScopeTest, ChangesOutsideAnyScopeAreTheNewDefaults) {
    play(a1);
    setEffectParameter(kTempo, 50);
    play(loose);
    EXPECT_EQ(streamTempo(), 0);
    setEffectParameter(kTempo, 20);

    play(b1);  // follows the default
    EXPECT_EQ(streamTempo(), 20);
    play(a1);  // keeps its own
    EXPECT_EQ(streamTempo(), 50);
    restart();
    EXPECT_EQ(appSettings().tempo, 20);
}

TEST_F(ListeningScopeTest, SayAndResetTheScope) {
    applier->sayScope();
    EXPECT_EQ(spoken(), std::vector<std::string>{"Default settings"});
    applier->resetScope();
    EXPECT_EQ(spoken(), std::vector<std::string>{"Nothing playing"});

    play(a1);
    applier->sayScope();  // a folder that overrides nothing
    EXPECT_EQ(spoken(), std::vector<std::string>{"Default settings"});
    setEffectParameter(kTempo, 50);
    spoken();
    applier->sayScope();
    EXPECT_EQ(spoken(), std::vector<std::string>{"Settings of the folder Audiobook A"});

    applier->resetScope();
    EXPECT_EQ(spoken(), std::vector<std::string>{"Default settings for the folder Audiobook A"});
    EXPECT_EQ(streamTempo(), 0);
    applier->sayScope();
    EXPECT_EQ(spoken(), std::vector<std::string>{"Default settings"});

    // Forgotten for good, not only for the file that played.
    play(b1);
    restart();
    play(a2);
    EXPECT_EQ(streamTempo(), 0);
}

// The skip-silence level and the volume offset belong to other modules: the
// applier reads them and sets them through its hooks.
TEST_F(ListeningScopeTest, TheHookedValuesFollowTheirScopeToo) {
    play(a1);
    hooks.skipLevel = 2;
    hooks.offset = -6;
    applier->noticeChanges();  // what their commands call after a change

    play(b1);
    EXPECT_EQ(hooks.skipLevel, 0);
    EXPECT_EQ(hooks.offset, 0);
    EXPECT_EQ(play(a1), std::vector<std::string>{"01.ogg, Skip silence medium, Volume offset -6 dB"});
    EXPECT_EQ(hooks.skipLevel, 2);
    EXPECT_EQ(hooks.offset, -6);
}

// The same through the real modules and their keys: Q and the volume
// offset keys change what the folder keeps.
TEST_F(ListeningScopeTest, TheSkipSilenceAndVolumeOffsetKeysAreKeptByTheFolder) {
    applier.reset();
    applier.emplace(ScopeValueHooks{
        .setSkipSilenceLevel = playback::setSkipSilenceLevel,
        .skipSilenceLevel = playback::skipSilenceLevel,
        .setVolumeOffsetDb = setVolumeOffsetDb,
        .volumeOffsetDb = volumeOffsetDb,
    });
    play(a1);
    spoken();
    playback::cycleSkipSilence();
    applier->stepVolumeOffset(1);
    applier->stepVolumeOffset(1);
    const std::vector<std::string> said = spoken();
    ASSERT_FALSE(said.empty());
    EXPECT_TRUE(said.front().starts_with("Skip silence: mild")) << said.front();
    EXPECT_TRUE(said.back().ends_with("Volume offset +2 dB")) << said.back();

    play(b1);
    EXPECT_EQ(playback::skipSilenceLevel(), 0);
    EXPECT_EQ(volumeOffsetDb(), 0);
    EXPECT_EQ(play(a1), std::vector<std::string>{"01.ogg, Skip silence mild, Volume offset +2 dB"});
    EXPECT_EQ(playback::skipSilenceLevel(), 1);
    EXPECT_EQ(volumeOffsetDb(), 2);
    // The settings file keeps the default level, not the folder's.
    playback::stop();
    ASSERT_TRUE(saveSettings());
    appSettings() = AppSettings{};
    loadSettings();
    EXPECT_EQ(appSettings().skipSilenceLevel, 0);
}

// The session at start opens its entry without the playlist commands: it
// gets its folder's values all the same.
TEST_F(ListeningScopeTest, TheRestoredSessionPlaysWithItsFoldersValues) {
    play(a1);
    setEffectParameter(kTempo, -25);
    restart();
    restoreSession({a1, a2, b1}, 1, 1.0);
    ASSERT_TRUE(waitUntil([] { return playback::currentSession().isOpen(); }));
    EXPECT_EQ(streamTempo(), -25);
    std::vector<std::string> said = spoken();
    ASSERT_FALSE(said.empty());
    EXPECT_TRUE(said.back().ends_with("Tempo -25%")) << said.back();
}

}  // namespace
