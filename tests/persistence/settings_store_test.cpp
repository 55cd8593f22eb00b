/*
 * Drives the settings store through real files: a test typically writes INI text into a temporary
 * folder, loads it, and checks either appSettings() or the file that a save leaves behind. The
 * store works on process-wide state (the settings object, the current path, the keyring and the
 * notice handler), so the fixture points these at its own members before a test and detaches the
 * keyring and the handler afterwards. Loading takes two calls: loadSettings() for the bulk, and
 * loadEffectSettings() for the DSP switches and the recent files. The location tests at the end
 * run without the fixture and put the shared state back by hand.
 */
#include "support/scoped_env.h"
#include "persistence/settings_store.h"

#include "persistence/app_settings.h"
#include "platform/keyring.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

namespace fs = std::filesystem;
using namespace std::string_literals;
using testsupport::readFile;
using testsupport::tempDir;
using testsupport::writeFile;

namespace {

using testsupport::ScopedEnv;

// The ScopedEnv members are built before SetUp() runs and destroyed after TearDown(), so loads
// made by the fixture and by the test bodies see its locale and not that of the machine.
class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's own name goes into the folder name, so two tests of this suite do not share a
        // settings file.
        dir = tempDir(std::string("settings-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        path = dir + "/Voxtrellian.ini";
        // Path, keyring and handler must be in place before the first load: loading reads the file
        // at that path, can ask the keyring for the API key and can raise a notice.
        useSettingsPath(path);
        setKeyring(&secrets);
        setSettingsNoticeHandler([this](const std::string& text) { notices.push_back(text); });
        // Loading does not overwrite each field (ytdlpPath keeps its value), so the object is
        // reset before the load as well.
        appSettings() = AppSettings{};
        loadSettings();  // no file yet: also forgets what an earlier test left behind
        loadEffectSettings();
    }
    // The keyring pointer and the handler's captured this both point into the fixture, so they are
    // detached here, before its members are destroyed.
    void TearDown() override {
        setKeyring(nullptr);
        setSettingsNoticeHandler(nullptr);
        appSettings() = AppSettings{};
    }

    // Resets the settings between writing and loading, so a value seen afterwards comes from the
    // text or from the loading rules and not from the previous case. It does not call
    // loadEffectSettings(); a test that needs the DSP switches calls that itself.
    void loadFrom(const std::string& text) {
        writeFile(path, text);
        appSettings() = AppSettings{};
        loadSettings();
    }
    // Reads the file again from disk, past appSettings(). The fallback text tells a key that is
    // absent from one that is present but empty, which matters for cleared values such as ApiKey
    // and LastFile.
    std::string stored(const char* section, const char* key) {
        return IniFile::load(path).getString(section, key, "<missing>");
    }

    // LC_ALL and LC_MESSAGES take precedence over LANG, so they are put out of the way here and
    // LANG alone makes the system language English.
    ScopedEnv lcAll{"LC_ALL", nullptr};
    ScopedEnv lcMessages{"LC_MESSAGES", nullptr};
    ScopedEnv lang{"LANG", "en_US.UTF-8"};
    std::string dir, path;
    // Tests turn available off to act out a session without a keyring, look into secrets to see
    // what was stored, and compare calls to learn whether a save contacted it.
    MemorySecretStore secrets;
    // Keeps the texts in order of arrival, so a test can check that a notice came once and not
    // just that it came.
    std::vector<std::string> notices;
};

// ---- Loading and validation ----------------------------------------------------

TEST_F(SettingsStore, LoadingAppliesTheValidationRules) {
    // Volume and VolumeStep are percentages in the file and fractions in memory: 250 loads as 2.5
    // with amplification and is cut to 1.0 without. CurrentSeek is an index, with 1s at 0, 5s at
    // 1, 10s at 2, 30s at 3 and 1m at 4. The chapter unit is 12, one past the twelve time units,
    // so with 10s and 30s enabled it loads as 2. With no unit enabled the result is 1.
    const struct {
        const char* what;
        // Section and key names match in any letter case, as the lower-case soundtouch entry
        // shows. Keys left out of a text take their defaults, so switching Seek5s off is enough to
        // turn all seek units off.
        const char* file;
        // Bad values take different routes: a number out of range is usually clamped (Rate 0
        // becomes 0.25), text without a number gives the default (1.0), and text after a number is
        // dropped (2.5x gives 2.5). RepeatMode 7 is the exception and goes to 0, not to the
        // nearest mode.
        std::function<void(const AppSettings&)> check;
    } cases[] = {
        {"volume above 100 % without amplification", "[Playback]\nVolume=250\nAllowAmplify=0\n",
         [](const AppSettings& s) { EXPECT_FLOAT_EQ(s.volume, 1.0f); }},
        {"volume above 100 % with amplification", "[Playback]\nVolume=250\nAllowAmplify=1\n",
         [](const AppSettings& s) { EXPECT_FLOAT_EQ(s.volume, 2.5f); }},
        {"negative volume", "[Playback]\nVolume=-20\n",
         [](const AppSettings& s) { EXPECT_FLOAT_EQ(s.volume, 0.0f); }},
        {"volume step 0", "[Playback]\nVolumeStep=0\n",
         [](const AppSettings& s) { EXPECT_FLOAT_EQ(s.volumeStep, 0.01f); }},
        {"volume step 50", "[Playback]\nVolumeStep=50\n",
         [](const AppSettings& s) { EXPECT_FLOAT_EQ(s.volumeStep, 0.25f); }},
        {"chapter seek unit is never restored",
         "[Movement]\nSeek1s=0\nSeek5s=0\nSeek10s=1\nSeek30s=1\nCurrentSeek=12\n",
         [](const AppSettings& s) { EXPECT_EQ(s.currentSeek, 2); }},
        {"a disabled seek unit gives way to the first enabled one",
         "[Movement]\nSeek5s=0\nSeek1m=1\nCurrentSeek=1\n",
         [](const AppSettings& s) { EXPECT_EQ(s.currentSeek, 4); }},
        {"all seek units off",
         "[Movement]\nSeek5s=0\nCurrentSeek=7\n",
         [](const AppSettings& s) { EXPECT_EQ(s.currentSeek, 1); }},
        {"an enabled seek unit is kept", "[Movement]\nSeek30s=1\nCurrentSeek=3\n",
         [](const AppSettings& s) { EXPECT_EQ(s.currentSeek, 3); }},
        {"current effect not enabled", "[Effects]\nVolume=0\nTempo=1\nRate=1\nCurrentEffect=1\n",
         [](const AppSettings& s) { EXPECT_EQ(s.currentEffect, 2); }},
        {"current effect out of range, none enabled", "[Effects]\nVolume=0\nCurrentEffect=9\n",
         [](const AppSettings& s) { EXPECT_EQ(s.currentEffect, 0); }},
        {"repeat mode 7", "[Playback]\nRepeatMode=7\n",
         [](const AppSettings& s) { EXPECT_EQ(s.repeatMode, 0); }},
        {"garbled rate: the default, not the slowest rate", "[Playback]\nRate=fast\n",
         [](const AppSettings& s) { EXPECT_FLOAT_EQ(s.rate, 1.0f); }},
        {"rate 0 clamps", "[Playback]\nRate=0\n",
         [](const AppSettings& s) { EXPECT_FLOAT_EQ(s.rate, 0.25f); }},
        {"rate with trailing text", "[Playback]\nRate=  2.5x\n",
         [](const AppSettings& s) { EXPECT_FLOAT_EQ(s.rate, 2.5f); }},
        {"AA filter too short", "[SoundTouch]\nAAFilterLength=4\n",
         [](const AppSettings& s) { EXPECT_EQ(s.stAaFilterLength, 8); }},
        {"AA filter too long", "[soundtouch]\naafilterlength=1000\n",
         [](const AppSettings& s) { EXPECT_EQ(s.stAaFilterLength, 128); }},
        {"any non-zero number is true, text is the default",
         "[Playback]\nShuffle=2\nAutoAdvance=no\n",
         [](const AppSettings& s) { EXPECT_TRUE(s.shuffle); EXPECT_TRUE(s.autoAdvance); }},
        {"an unknown language means English", "[General]\nLanguage=de\n",
         [](const AppSettings& s) { EXPECT_EQ(s.language, "en"); }},
    };
    for (const auto& c : cases) {
        // The checks sit in lambdas inside the table, so the trace is what names the failing case.
        SCOPED_TRACE(c.what);
        loadFrom(c.file);
        c.check(appSettings());
    }

    // The letter takes two bytes in UTF-8, so 300 of them are 600 bytes. The limit counts
    // characters: 255 remain, which is 510 bytes. A cut at 255 bytes would split a letter in half.
    std::string longName;
    for (int i = 0; i < 300; ++i) longName += "é";
    loadFrom("[Playback]\nDeviceName=" + longName + "\n");
    EXPECT_EQ(appSettings().deviceName, longName.substr(0, 255 * 2)) << "cut to 255 characters";
}

// Files from before stream titles had a switch of their own keep speaking
// them with track changes; a file that names the switch is obeyed.
TEST_F(SettingsStore, StreamTitlesFollowTrackChangesUntilTheirOwnSwitchIsWritten) {
    const struct {
        const char* speech;
        bool titles;
    } cases[] = {{"TrackChange=1\n", true}, {"TrackChange=0\n", false}, {"TrackChange=1\nStreamTitle=0\n", false},
                 {"TrackChange=0\nStreamTitle=1\n", true}};
    for (const auto& c : cases) {
        loadFrom(std::string("[Speech]\n") + c.speech);
        EXPECT_EQ(appSettings().speakStreamTitle, c.titles) << c.speech;
    }
}

TEST_F(SettingsStore, AMissingFileGivesTheDefaults) {
    // This goes through an empty file; the load with no file at all is the one in SetUp().
    loadFrom("");
    AppSettings expected;
    // The language is worked out while loading, from the fixture's English locale, so the default
    // object needs it filled in before the comparison.
    expected.language = "en";
    EXPECT_EQ(appSettings(), expected);

    // yt-dlp is looked up afresh at every start: a path in the file never
    // replaces the one the lookup found.
    writeFile(path, "[YouTube]\nYtdlpPath=/tmp/elsewhere\n");
    // Set directly and followed by a plain loadSettings(), because loadFrom() would reset the
    // field before loading.
    appSettings().ytdlpPath = "/usr/bin/yt-dlp";
    loadSettings();
    EXPECT_EQ(appSettings().ytdlpPath, "/usr/bin/yt-dlp");
}

TEST_F(SettingsStore, LanguageFollowsTheMessagesLocale) {
    // The first non-empty variable decides, in the order LC_ALL, LC_MESSAGES, LANG, and only the
    // language part before the underscore or dot counts. fy_NL shares its first letter with French
    // and still gives English, so the whole code has to match.
    const struct { const char* lcAll; const char* lcMessages; const char* lang; const char* expected; } cases[] = {
        {nullptr, nullptr, "fr_FR.UTF-8", "fr"},
        {nullptr, nullptr, "fr_CA", "fr"},
        {nullptr, "fr_BE.UTF-8", "en_US.UTF-8", "fr"},
        {"en_GB.UTF-8", "fr_FR.UTF-8", "fr_FR.UTF-8", "en"},
        {"", "", "fr", "fr"},  // empty variables do not count
        {nullptr, nullptr, "C", "en"},
        {nullptr, nullptr, "fy_NL", "en"},
        {nullptr, nullptr, nullptr, "en"},
    };
    for (const auto& c : cases) {
        // These guards live for one iteration, on top of those of the fixture, so a row does not
        // inherit the variables of the row before.
        ScopedEnv a("LC_ALL", c.lcAll), m("LC_MESSAGES", c.lcMessages), l("LANG", c.lang);
        EXPECT_EQ(systemLanguageCode(), c.expected) << (c.lang ? c.lang : "(no LANG)");
    }

    // Only an empty setting follows the system; a stored choice wins.
    ScopedEnv french("LANG", "fr_FR.UTF-8");
    loadFrom("[General]\nLanguage=\n");
    EXPECT_EQ(appSettings().language, "fr");
    // With a French locale in force, English can only come from the stored choice.
    loadFrom("[General]\nLanguage=en\n");
    EXPECT_EQ(appSettings().language, "en");
}

// ---- Saving -----------------------------------------------------------------------

AppSettings everythingChanged() {
    // Values are meant to differ from the defaults: a field that is not saved or not loaded then
    // comes back as its default and the round trip fails. They must also pass the loading rules
    // unchanged, so some depend on each other. A new setting needs a line here, or the round trip
    // only compares its default with itself.
    AppSettings s;
    s.deviceName = "USB Audio « Salon »";
    s.rewindOnPauseMs = 1500;
    s.allowAmplify = true;
    s.rememberState = true;
    s.rememberPosMinutes = 10;
    s.bringToFront = false;
    s.minimizeToTray = false;
    s.loadFolder = true;
    s.registerFileTypes = true;
    s.volumeStep = 0.05f;
    s.showTitleInWindow = false;
    // Above 1.0 this survives loading only because allowAmplify is set; otherwise it would come
    // back as 1.0.
    s.volume = 1.5f;
    s.pitch = -3.5f;
    s.tempo = 12.5f;
    s.rate = 1.25f;
    s.shuffle = true;
    s.autoAdvance = false;
    s.repeatMode = 2;
    s.playlistFollow = false;
    s.checkForUpdates = false;
    s.allowMultipleInstances = true;
    s.bufferSize = 1000;
    s.updatePeriod = 50;
    s.tempoAlgorithm = 2;
    s.legacyVolume = true;
    s.disableBatchDelay = true;
    s.eqBassFreq = 80;
    s.eqMidFreq = 2500.5;
    s.eqTrebleFreq = 9000;
    s.stAntiAliasFilter = false;
    s.stAaFilterLength = 64;
    s.stQuickAlgorithm = true;
    s.stSequenceMs = 0;
    s.stSeekWindowMs = 15;
    s.stOverlapMs = 12;
    s.stPreventClick = true;
    s.stAlgorithm = 2;
    s.speedyNonlinear = false;
    s.ssPreset = 1;
    s.ssTonalityLimit = 8000;
    s.reverbAlgorithm = 3;
    s.effectVolume = false;
    s.effectPitch = true;
    s.effectTempo = true;
    s.effectRate = true;
    // Effect 2 is the tempo, which must be enabled above, or loading would move on to another
    // effect.
    s.currentEffect = 2;
    s.rateStepMode = 1;
    s.soundFont = "/usr/share/sounds/sf2/Piano.sf2";
    s.midiMaxVoices = 256;
    s.midiSincInterp = true;
    s.youtubeApiKey = "AIzaSyExampleKey-123";
    s.youtubeVideoMode = true;
    s.downloadPath = "/home/u/Podcasts";
    s.organizeByFeed = true;
    s.recordingPath = "/home/u/Enregistrements";
    s.recordingTemplate = "%Y%m%d";
    s.recordingFormat = 3;
    s.recordingBitrate = 320;
    s.speakTrackChange = true;
    s.speakVolume = false;
    s.speakEffect = false;
    s.seekEnabled = {true, false, true, false, true, false, true, false, true, false, true, true};
    s.chapterSeek = false;
    // Entry 10 of seekEnabled has to be on. If it were off, loading would pick the first enabled
    // unit, entry 0, and the comparison would fail.
    s.currentSeek = 10;
    s.hardwareDecoding = false;
    s.videoOutput = "x11";
    s.language = "fr";
    // The reverb switch in this list has to be on, because loading derives it from
    // reverbAlgorithm, which is 3 here.
    s.dspEnabled = {true, false, true, false, true, false, true, true};
    s.convolutionIR = "/home/u/hall.wav";
    s.recentFiles = {"/m/a.mp3", "/m/b.ogg"};
    return s;
}

TEST_F(SettingsStore, EverySettingSurvivesASaveAndALoad) {
    const AppSettings changed = everythingChanged();
    appSettings() = changed;
    // Set on the live object only. The path is written to the file but not taken back from it, so
    // after the reset below it stays at its default, just as in the untouched copy.
    appSettings().ytdlpPath = "/usr/bin/yt-dlp";
    setDspParamValue(8, 0.12345);   // DX8ReverbHFRatio keeps three decimals
    setDspParamValue(14, 250);      // EchoDelay
    setDspParamValue(40, 1);        // not a parameter: ignored
    ASSERT_TRUE(saveSettings());

    // The formats the file is written in.
    const struct { const char* section; const char* key; const char* text; } formats[] = {
        {"Playback", "Pitch", "-3.5"},          {"Playback", "Tempo", "12.5"},
        {"Playback", "Rate", "1.25"},           {"Playback", "Volume", "150"},
        {"Playback", "VolumeStep", "5"},        {"Playback", "AllowAmplify", "1"},
        {"Playback", "BringToFront", "0"},      {"Advanced", "EQMidFreq", "2500.5"},
        {"Advanced", "EQBassFreq", "80.0"},     {"DSPParams", "DX8ReverbHFRatio", "0.123"},
        {"DSPParams", "EchoDelay", "250.00"},   {"YouTube", "ApiKey", kApiKeyMarker},
        {"YouTube", "YtdlpPath", "/usr/bin/yt-dlp"}, {"General", "Language", "fr"},
        {"RecentFiles", "File1", "/m/b.ogg"},   {"RecentFiles", "File2", "<missing>"},
        {"DSPEffects", "SpatialAudio", "1"},    {"DSPParams", "ReverbMix", "<missing>"},
    };
    // Volume 1.5 is written as 150 and a step of 0.05 as 5; decimals depend on the key, so 80
    // becomes 80.0 and an echo delay of 250 becomes 250.00. ApiKey holds just the marker, because
    // the key itself went to the keyring. Recent files count from File0, so two entries end at
    // File1, and a DSP parameter that was never set gets no key.
    for (const auto& f : formats) EXPECT_EQ(stored(f.section, f.key), f.text) << f.section << "/" << f.key;

    appSettings() = AppSettings{};
    loadSettings();
    loadEffectSettings();
    EXPECT_EQ(appSettings(), changed);
    EXPECT_EQ(dspParamText(8), "0.123");
    // A parameter without a value has an empty text and not a zero, so the two can be told apart.
    EXPECT_EQ(dspParamText(4), "");
}

TEST_F(SettingsStore, TheReverbFlagFollowsTheAlgorithm) {
    // A hand edit that contradicts itself: the algorithm decides.
    const struct {
        const char* file;
        bool loaded;
        const char* saved;
    } cases[] = {
        {"[Effects]\nReverbAlgorithm=2\n[DSPEffects]\nReverb=0\n", true, "1"},
        {"[Effects]\nReverbAlgorithm=0\n[DSPEffects]\nReverb=1\n", false, "0"},
        {"[Effects]\nReverbAlgorithm=7\n", true, "1"},  // clamped to 3
    };
    for (const auto& c : cases) {
        loadFrom(c.file);
        // The reverb switch is settled in this second call, so without it the next check would see
        // the default.
        loadEffectSettings();
        EXPECT_EQ(appSettings().dspEnabled[DspReverb], c.loaded) << c.file;
        // Turned the wrong way on purpose: the saved flag can then only be right if saving derives
        // it from the algorithm. In the first case the algorithm is 2, the switch is forced off,
        // and the file still gets 1.
        appSettings().dspEnabled[DspReverb] = !c.loaded;
        ASSERT_TRUE(saveSettings());
        EXPECT_EQ(stored("DSPEffects", "Reverb"), c.saved) << c.file;
    }
    // Looks at the file of the last case: 7 was clamped to 3 while loading, and the clamped value
    // is what a save writes.
    EXPECT_EQ(stored("Effects", "ReverbAlgorithm"), "3");
}

TEST_F(SettingsStore, SavingKeepsWhatOtherModulesWrote) {
    writeFile(path,
              "[Hotkeys]\r\nEnabled=1\r\nCount=1\r\nHotkey0=3,80,0\r\n\r\n"
              "[YouTube]\r\nYtdlpVersion=2024.08.06\r\n\r\n"
              "[Preset_Voix]\r\nPitch=2.0000\r\n");
    // The YouTube section is shared: YtdlpVersion belongs to another module while ApiKey and
    // YtdlpPath are the store's own. Saving therefore has to merge key by key; replacing whole
    // sections would lose the version.
    loadSettings();
    ASSERT_TRUE(saveSettings());
    const std::string first = readFile(path);
    IniFile ini = IniFile::parse(first);
    EXPECT_EQ(ini.getString("Hotkeys", "Hotkey0"), "3,80,0");
    EXPECT_EQ(ini.getString("YouTube", "YtdlpVersion"), "2024.08.06");
    EXPECT_EQ(ini.getString("Preset_Voix", "Pitch"), "2.0000");

    // Saving again changes nothing: no key is duplicated or moved.
    loadSettings();
    ASSERT_TRUE(saveSettings());
    EXPECT_EQ(readFile(path), first);

    // Other modules change the file through this call. Count exists in both Presets and Hotkeys,
    // so the two reads below also show that the edit stays within its section.
    ASSERT_TRUE(editSettingsFile([](IniFile& f) { f.set("Presets", "Count", "1"); }));
    EXPECT_EQ(readSettingsFile().getString("Presets", "Count"), "1");
    EXPECT_EQ(readSettingsFile().getString("Hotkeys", "Count"), "1");
}

// ---- The API key --------------------------------------------------------------------

TEST_F(SettingsStore, APlainKeyMovesToTheKeyringAtTheNextSave) {
    loadFrom("[YouTube]\nApiKey=AIzaPlainOldKey\n");
    EXPECT_EQ(appSettings().youtubeApiKey, "AIzaPlainOldKey");

    ASSERT_TRUE(saveSettings());
    EXPECT_EQ(secrets.secrets[kApiKeySecretName], "AIzaPlainOldKey");
    EXPECT_EQ(stored("YouTube", "ApiKey"), kApiKeyMarker);
    // Searches the whole text and not just the ApiKey entry, so a plain copy left anywhere else in
    // the file would be found.
    EXPECT_EQ(readFile(path).find("AIzaPlainOldKey"), std::string::npos);

    // The file now holds only the marker, so the key that appears after this load was fetched from
    // the keyring.
    loadFrom(readFile(path));
    EXPECT_EQ(appSettings().youtubeApiKey, "AIzaPlainOldKey");
    // An unchanged key does not go back to the keyring at every save.
    const int calls = secrets.calls;
    ASSERT_TRUE(saveSettings());
    EXPECT_EQ(secrets.calls, calls);

    // Clearing the key clears the keyring too.
    appSettings().youtubeApiKey.clear();
    ASSERT_TRUE(saveSettings());
    EXPECT_TRUE(secrets.secrets.empty());
    EXPECT_EQ(stored("YouTube", "ApiKey"), "");
    EXPECT_TRUE(notices.empty());
}

TEST_F(SettingsStore, WithoutAKeyringTheFileKeepsWhatItHadUntilAKeyringTakesIt) {
    secrets.available = false;
    loadFrom("[YouTube]\nApiKey=AIzaPlainOldKey\n");

    // Exit with the old key unchanged: it stays where it was, and nobody
    // is bothered about it.
    ASSERT_TRUE(saveSettings());
    EXPECT_EQ(stored("YouTube", "ApiKey"), "AIzaPlainOldKey");
    EXPECT_TRUE(notices.empty());

    // A new key lasts this run only; the file still keeps the old one.
    appSettings().youtubeApiKey = "AIzaNewKey";
    ASSERT_TRUE(saveSettings());
    // The second save is there for the notice count below: the key still cannot be stored, but the
    // user is told once and not at each save.
    ASSERT_TRUE(saveSettings());
    EXPECT_EQ(appSettings().youtubeApiKey, "AIzaNewKey");  // still usable now
    EXPECT_EQ(stored("YouTube", "ApiKey"), "AIzaPlainOldKey");
    EXPECT_EQ(readFile(path).find("AIzaNewKey"), std::string::npos);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], kApiKeyNotStoredNotice);

    // The next run with a keyring moves the key there and out of the file.
    secrets.available = true;
    // Acts as the next run: the settings are reset, so the new key is gone, and the old one comes
    // from the file. With the keyring back, the save below can move it there as in the previous
    // test.
    loadFrom(readFile(path));
    ASSERT_TRUE(saveSettings());
    EXPECT_EQ(secrets.secrets[kApiKeySecretName], "AIzaPlainOldKey");
    EXPECT_EQ(stored("YouTube", "ApiKey"), kApiKeyMarker);
}

TEST_F(SettingsStore, AKeyringThatCannotBeReadKeepsItsKey) {
    secrets.secrets[kApiKeySecretName] = "AIzaStored";
    secrets.available = false;  // e.g. started without the desktop session
    loadFrom(std::string("[YouTube]\nApiKey=") + kApiKeyMarker + "\n");
    EXPECT_EQ(appSettings().youtubeApiKey, "");
    // The key in memory is empty here just as after the user clears it, but this time because it
    // could not be read. The save must tell the two apart: writing an empty value or deleting the
    // secret would lose the key.
    ASSERT_TRUE(saveSettings());
    EXPECT_EQ(stored("YouTube", "ApiKey"), kApiKeyMarker);

    secrets.available = true;  // the next session has its keyring back
    loadFrom(readFile(path));
    EXPECT_EQ(appSettings().youtubeApiKey, "AIzaStored");
}

// ---- Playlist state -----------------------------------------------------------------

TEST_F(SettingsStore, PlaylistStateRoundTrip) {
    appSettings().rememberState = true;
    ASSERT_TRUE(savePlaylistState({"/m/a.mp3", "/m/b.ogg", "/m/c.flac"}, 1, 12.345));
    // Positions are stored with two decimals, so 12.345 is written as 12.35 and also comes back as
    // 12.35.
    EXPECT_EQ(stored("State", "LastPosition"), "12.35");
    EXPECT_EQ(stored("State", "LastFile"), "/m/b.ogg");

    PlaylistState state = readPlaylistState();
    EXPECT_EQ(state.entries, (std::vector<std::string>{"/m/a.mp3", "/m/b.ogg", "/m/c.flac"}));
    EXPECT_EQ(state.current, 1);
    EXPECT_DOUBLE_EQ(state.position, 12.35);

    // A shorter list replaces the longer one entirely.
    ASSERT_TRUE(savePlaylistState({"/m/z.mp3"}, -1, 99));
    EXPECT_EQ(stored("Playlist", "Track1"), "<missing>");
    EXPECT_EQ(stored("State", "CurrentTrack"), "-1");
    EXPECT_EQ(stored("State", "LastPosition"), "0");
    state = readPlaylistState();
    EXPECT_EQ(state.entries, std::vector<std::string>{"/m/z.mp3"});
    EXPECT_EQ(state.current, 0);
    EXPECT_EQ(state.position, 0.0);
}

TEST_F(SettingsStore, RememberStateOffForgetsThePlaylist) {
    appSettings().rememberState = true;
    ASSERT_TRUE(savePlaylistState({"/m/a.mp3", "/m/b.ogg"}, 0, 5));
    appSettings().rememberState = false;
    // The same list is passed again, so what empties the file is the switch and not the arguments.
    ASSERT_TRUE(savePlaylistState({"/m/a.mp3", "/m/b.ogg"}, 0, 5));

    EXPECT_EQ(stored("State", "TrackCount"), "0");
    EXPECT_EQ(stored("State", "CurrentTrack"), "0");
    // The last file has to be cleared along with the tracks: with a track count of 0, reading
    // falls back to LastFile and would reopen that one file.
    EXPECT_EQ(stored("State", "LastFile"), "");
    EXPECT_EQ(stored("Playlist", "Track0"), "<missing>");
    EXPECT_TRUE(readPlaylistState().entries.empty());
    appSettings().rememberState = true;  // even turned back on, nothing is left to open
    EXPECT_TRUE(readPlaylistState().entries.empty());
}

TEST_F(SettingsStore, RestoringToleratesDamagedPlaylists) {
    const struct {
        const char* what;
        const char* file;
        // Tracks are taken by exact number, with the letter case ignored: TRACK0 counts, Track01
        // does not, an empty value is skipped, and Track2 lies outside a count of 2. With a count
        // of two billion and a single entry, a loop over the count would stall, so the keys
        // present have to lead the search.
        std::vector<std::string> entries;
        // Index into the list returned, not the number in the file: CurrentTrack=3 becomes 2 once
        // the missing Track1 is left out. It is -1 when there is nothing to open.
        int current;
        // The saved position holds only for the track it was saved with. When CurrentTrack is 9 in
        // a list of two, the first track plays instead and 30 seconds become 0.
        double position;
    } cases[] = {
        {"a missing track is skipped and the current one still found",
         "[State]\nTrackCount=4\nCurrentTrack=3\nLastFile=/d\nLastPosition=7.5\n"
         "[Playlist]\nTrack0=/a\nTrack2=/c\nTrack3=/d\n",
         {"/a", "/c", "/d"}, 2, 7.5},
        {"a current track beyond the list plays the first, from its start",
         "[State]\nTrackCount=2\nCurrentTrack=9\nLastFile=/x\nLastPosition=30\n"
         "[Playlist]\nTrack0=/a\nTrack1=/b\n",
         {"/a", "/b"}, 0, 0.0},
        {"keys beyond TrackCount and odd spellings are ignored",
         "[State]\nTrackCount=2\nCurrentTrack=0\n"
         "[Playlist]\nTRACK0=/a\nTrack01=/no\nTrack1=\nTrack2=/no\n",
         {"/a"}, 0, 0.0},
        {"no tracks: the last file alone",
         "[State]\nTrackCount=0\nLastFile=/only.mp3\nLastPosition=42.25\n",
         {"/only.mp3"}, 0, 42.25},
        {"a huge count does not stall the start",
         "[State]\nTrackCount=2000000000\nCurrentTrack=1999999999\n"
         "[Playlist]\nTrack1999999999=/far\n",
         {"/far"}, 0, 0.0},
        {"nothing saved", "[State]\nTrackCount=0\nLastFile=\n", {}, -1, 0.0},
    };
    appSettings().rememberState = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written directly, since loadFrom() would reset rememberState. No load is needed:
        // readPlaylistState() goes to the file itself.
        writeFile(path, c.file);
        PlaylistState state = readPlaylistState();
        EXPECT_EQ(state.entries, c.entries);
        EXPECT_EQ(state.current, c.current);
        EXPECT_DOUBLE_EQ(state.position, c.position);
    }
}

// ---- Recent files -------------------------------------------------------------------

TEST_F(SettingsStore, RecentFilesKeepTenLocalFilesNewestFirst) {
    EXPECT_TRUE(recentMenuLabels().empty());

    addRecentFile("https://radio.example/stream");
    addRecentFile("file:///m/x.mp3");
    EXPECT_TRUE(appSettings().recentFiles.empty());

    addRecentFile("/Music/Song.mp3");
    addRecentFile("/music/other.ogg");
    addRecentFile("/MUSIC/song.MP3");  // another file: Linux names are case-sensitive
    addRecentFile("/music/other.ogg");  // the same file again moves to the front
    EXPECT_EQ(appSettings().recentFiles,
              (std::vector<std::string>{"/music/other.ogg", "/MUSIC/song.MP3", "/Music/Song.mp3"}));

    // Twelve additions to a list of three push out the three and then t0 and t1, which leaves t11
    // down to t2.
    for (int i = 0; i < 12; ++i) addRecentFile("/m/t" + std::to_string(i) + ".mp3");
    ASSERT_EQ(appSettings().recentFiles.size(), 10u);
    EXPECT_EQ(appSettings().recentFiles.front(), "/m/t11.mp3");
    EXPECT_EQ(appSettings().recentFiles.back(), "/m/t2.mp3");

    // The label shows what follows the last separator, and a backslash counts as one. The
    // ampersand is doubled because a single one marks the shortcut letter in a menu. Shortcuts run
    // from 1 to 9, and the tenth entry takes 0.
    appSettings().recentFiles[1] = "C:\\Music\\Rock & Roll.mp3";
    const auto labels = recentMenuLabels();
    ASSERT_EQ(labels.size(), 10u);
    EXPECT_EQ(labels[0], "&1 t11.mp3");
    EXPECT_EQ(labels[1], "&2 Rock && Roll.mp3");
    EXPECT_EQ(labels[8], "&9 t3.mp3");
    EXPECT_EQ(labels[9], "&0 t2.mp3");

    ASSERT_TRUE(saveSettings());
    const auto saved = appSettings().recentFiles;
    appSettings().recentFiles.clear();
    // Recent files come back through this call, so loadSettings() is not needed here.
    loadEffectSettings();
    EXPECT_EQ(appSettings().recentFiles, saved);
}

// ---- Hostile file names ----------------------------------------------------------------

TEST_F(SettingsStore, EveryPathComesBackByteForByte) {
    // These names clash with the file format or with text encoding: line breaks would end an
    // entry, outer spaces could be trimmed, brackets and semicolons look like sections and
    // comments, and some bytes are not valid UTF-8. The backslash followed by x41 is literal text
    // and must not come back as the letter A.
    const std::vector<std::string> names = {
        "/m/caf\xE9 (Latin-1).mp3",
        "/m/café/Été 🎵.flac",
        "/m/new\nline.mp3",
        "/m/carriage\rreturn.ogg",
        " /m/leading and trailing spaces.mp3 ",
        "/m/a=b.mp3",
        "[Playlist]",
        ";semicolon.mp3",
        "/m/back\\slash\\x41.mp3",
        "\"/m/quoted.mp3\"",
        "/m/\xFF\xFE\x01.wav",
        "/m/" + std::string(4000, 'l') + ".mp3",
    };
    appSettings().rememberState = true;
    ASSERT_TRUE(savePlaylistState(names, 1, 3.5));
    PlaylistState state = readPlaylistState();
    EXPECT_EQ(state.entries, names);
    EXPECT_EQ(state.current, 1);
    EXPECT_DOUBLE_EQ(state.position, 3.5);

    // The current entry is the one with a stray byte: LastFile carries it too.
    ASSERT_TRUE(savePlaylistState(names, 10, 7));
    state = readPlaylistState();
    EXPECT_EQ(state.current, 10);
    EXPECT_DOUBLE_EQ(state.position, 7);

    // Leaving out the first two names makes ten, the most the list keeps. They are assigned
    // directly, because addRecentFile() would reverse the order.
    appSettings().recentFiles.assign(names.begin() + 2, names.end());
    ASSERT_TRUE(saveSettings());
    appSettings().recentFiles.clear();
    loadEffectSettings();
    EXPECT_EQ(appSettings().recentFiles, std::vector<std::string>(names.begin() + 2, names.end()));
    EXPECT_EQ(readPlaylistState().entries, names);  // and after another save
}

// ---- Files that must not be destroyed -------------------------------------------------

TEST_F(SettingsStore, AFileThatCannotBeReadIsLeftAlone) {
    const std::string original = "[Playback]\nVolume=37\nRememberState=1\n";
    // make puts the unreadable file in place and repair makes it readable again where that is
    // possible. asRoot says whether the case also works for root, whom file permissions do not
    // stop; a looping link fails for any user.
    const struct { const char* what; std::function<void()> make; std::function<void()> repair; bool asRoot; } cases[] = {
        {"no read permission",
         [&] { writeFile(path, original); fs::permissions(path, fs::perms::none); },
         [&] { fs::permissions(path, fs::perms(0600)); }, false},
        {"a link that loops",
         [&] { fs::create_symlink("Voxtrellian.ini", path); },
         [&] {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.asRoot && geteuid() == 0) continue;  // root reads everything
        // Removes what the previous case left. On a link this takes away the link itself, so it
        // works for the loop too.
        fs::remove(path);
        notices.clear();
        setSettingsNoticeHandler([this](const std::string& text) { notices.push_back(text); });  // re-armed
        useSettingsPath(path);
        c.make();
        // Holds the link's target, or stays empty for a regular file, and so also selects the
        // comparison further down. Both calls look at the link without following it, which matters
        // because following it fails.
        const std::string before = fs::is_symlink(path) ? fs::read_symlink(path).string() : std::string();

        appSettings() = AppSettings{};
        loadSettings();
        loadEffectSettings();
        // The file says 37, so 1.0 shows that the defaults are in use. Saving them would overwrite
        // the user's values, which is why both saves below must fail.
        EXPECT_FLOAT_EQ(appSettings().volume, 1.0f);
        appSettings().rememberState = true;
        EXPECT_FALSE(savePlaylistState({"/m/a.mp3"}, 0, 1));
        c.repair();  // readable again later in the run: still holds the user's values, not ours
        EXPECT_FALSE(saveSettings());

        // One load and two refused saves together give a single notice.
        ASSERT_EQ(notices, std::vector<std::string>{kSettingsNotReadNotice});
        if (before.empty()) {
            EXPECT_EQ(readFile(path), original);
        } else {
            EXPECT_TRUE(fs::is_symlink(path));
            EXPECT_EQ(fs::read_symlink(path).string(), before);
        }
        // One entry in the folder means that the refused saves left neither a temporary file nor a
        // backup.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    }
}

TEST_F(SettingsStore, ADamagedFileIsReplacedAndKeptBesideIt) {
    // The s suffix keeps the embedded zero bytes; a plain literal would end at the first one. The
    // literal is split after the first byte because E is a hex digit and would otherwise join the
    // escape.
    const std::string damaged = "\x7F" "ELF\x02\x01\x01\0\0\0[Playback]\nVolume=\x01\x02\n\xFF\xFE\x03\0\n"s;
    loadFrom(damaged);
    EXPECT_FLOAT_EQ(appSettings().volume, 1.0f);
    appSettings().volume = 0.5f;
    ASSERT_TRUE(saveSettings());
    // The backup must match byte for byte, zeros included, since it is the only copy of what the
    // user had.
    EXPECT_EQ(readFile(path + ".bak"), damaged);
    EXPECT_EQ(stored("Playback", "Volume"), "50");
    EXPECT_FALSE(IniFile::parse(readFile(path)).damaged());

    // A file with a few odd lines is read and kept as it is: no backup.
    fs::remove(path + ".bak");
    // Volume also appears under Speech with 0, so a result of 0.8 shows that the odd line did not
    // disturb the sections around it.
    loadFrom("[Playback]\nVolume=80\nsomething odd\n[Speech]\nVolume=0\n");
    EXPECT_FLOAT_EQ(appSettings().volume, 0.8f);
    ASSERT_TRUE(saveSettings());
    EXPECT_FALSE(fs::exists(path + ".bak"));
    EXPECT_NE(readFile(path).find("something odd\n"), std::string::npos);
    EXPECT_TRUE(notices.empty());
}

TEST_F(SettingsStore, ALinkedFileIsWrittenThroughItsLink) {
    fs::create_directories(dir + "/dotfiles");
    writeFile(dir + "/dotfiles/vox.ini", "[Playback]\nVolume=40\n");
    fs::remove(path);
    fs::create_symlink("dotfiles/vox.ini", path);
    loadFrom(readFile(dir + "/dotfiles/vox.ini"));  // writes through the link as well
    EXPECT_FLOAT_EQ(appSettings().volume, 0.4f);
    appSettings().volume = 0.6f;
    ASSERT_TRUE(saveSettings());
    // A save that renamed a new file over this path would turn the link into a regular file and
    // leave the target at 40.
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(IniFile::load(dir + "/dotfiles/vox.ini").getInt("Playback", "Volume", 0), 60);
}

TEST_F(SettingsStore, NewFilesAreTheUsersAloneAndOldTemporaryFilesGo) {
    // With this mask a new file would normally be readable by everyone, so 0600 below has to come
    // from the store. The mask belongs to the whole process and is put back afterwards.
    const mode_t oldMask = umask(022);
    appSettings().volume = 0.3f;
    ASSERT_TRUE(saveSettings());
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
    // The zero byte makes the file count as damaged, so the next save creates a backup, which has
    // to be as private as the settings.
    loadFrom("\0garbage"s);
    ASSERT_TRUE(saveSettings());
    EXPECT_EQ(fs::status(path + ".bak").permissions(), fs::perms(0600));
    umask(oldMask);

    // A save killed half-way left this; no process has that pid any more.
    pid_t gone = fork();
    // _exit() ends the child at once, without running the exit handlers or flushing the buffers it
    // shares with the test program.
    if (gone == 0) _exit(0);
    // Until it is waited for, an ended child still occupies its pid and would look like a running
    // process.
    waitpid(gone, nullptr, 0);
    const std::string leftover = path + ".tmp" + std::to_string(gone) + "-0";
    writeFile(leftover, std::string(1 << 20, 'x'));
    // Leftovers are cleared while loading, and the pid in the name tells whose file it is.
    loadSettings();
    EXPECT_FALSE(fs::exists(leftover));
}

// ---- Location -------------------------------------------------------------------------

TEST(SettingsLocation, PortableBesideTheProgramInstalledInTheConfigFolder) {
    const std::string root = tempDir("settings-location");
    const std::string exeDir = root + "/app";
    fs::create_directories(exeDir);
    // Keeps the test away from the user's real configuration folder.
    ScopedEnv config("XDG_CONFIG_HOME", (root + "/config").c_str());

    EXPECT_EQ(resolveSettingsPath(exeDir), exeDir + "/Voxtrellian.ini");
    // A portable copy must not leave an empty configuration folder behind, so just asking for the
    // path creates nothing there.
    EXPECT_FALSE(fs::exists(root + "/config"));

    // The presence of this file is what marks an installed copy; its content does not matter. The
    // configuration folder is then created as part of finding the path.
    writeFile(exeDir + "/installed.txt", "");
    EXPECT_EQ(resolveSettingsPath(exeDir), root + "/config/Voxtrellian/Voxtrellian.ini");
    EXPECT_TRUE(fs::is_directory(root + "/config/Voxtrellian"));
}

// A portable copy in a folder it may not write (a system-wide copy) keeps
// its settings, and so its database, in the configuration folder; with
// nowhere to write, loading says so once.  Root may write anywhere: a
// read-only mount stands in then.
TEST(SettingsLocation, AProgramFolderThatCannotBeWrittenFallsBackToTheConfigFolder) {
    const std::string root = tempDir("settings-fallback");
    const std::string exeDir = root + "/app";
    fs::create_directories(exeDir);
    // Mounting needs privileges, so for an ordinary user this fails and the permission bits below
    // do the job instead.
    const bool mounted = ::mount("tmpfs", exeDir.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
    if (!mounted) ::chmod(exeDir.c_str(), 0555);
    // Root can write despite mode 0555, so a root user who may not mount, as in some containers,
    // cannot set up this situation.
    if (::access(exeDir.c_str(), W_OK) == 0) GTEST_SKIP() << "every folder is writable for this user";
    ScopedEnv config("XDG_CONFIG_HOME", (root + "/config").c_str());
    EXPECT_EQ(resolveSettingsPath(exeDir), root + "/config/Voxtrellian/Voxtrellian.ini");

    // Nowhere to write: the program's folder stays, and loading says so.
    const std::string previous = settingsPath();
    // The configuration folder now lies inside the folder that cannot be written, so it cannot be
    // created either.
    ScopedEnv noConfig("XDG_CONFIG_HOME", (exeDir + "/config").c_str());
    const std::string stuck = resolveSettingsPath(exeDir);
    EXPECT_EQ(stuck, exeDir + "/Voxtrellian.ini");
    std::vector<std::string> notices;
    setSettingsNoticeHandler([&](const std::string& text) { notices.push_back(text); });
    useSettingsPath(stuck);
    loadSettings();
    // Loaded twice to show that the notice is not repeated.
    loadSettings();
    EXPECT_EQ(notices, std::vector<std::string>{kSettingsNotWritableNotice});
    // The handler refers to the local list above, so it has to go before the function returns. The
    // path is put back for the tests that follow.
    setSettingsNoticeHandler(nullptr);
    useSettingsPath(previous);
    // The lazy unmount works even if something still holds the folder open; the other branch makes
    // the folder writable again, so that it can be cleaned up.
    if (mounted) ::umount2(exeDir.c_str(), MNT_DETACH);
    else ::chmod(exeDir.c_str(), 0755);
}

}  // namespace
