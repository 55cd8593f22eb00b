// The settings schema walked row by row through the real settings file:
// every key the player keeps has a row with the right default, survives a
// save and a load, is clamped as the file's rules say, and a value that is
// not a number gives the default.
#include "persistence/settings_schema.h"

#include "persistence/settings_store.h"
#include "platform/keyring.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// The key table of the settings file, as users' files hold it:
// section, key, type and default, in file order.  [DSPParams],
// [RecentFiles], [State], [Playlist], [Presets] and [Hotkeys] are lists
// that are not fields of the record; they have tests of their own.
struct ExpectedKey {
    const char* section;
    const char* key;
    SettingType type;
    // As written in the file, not in the record's units: Volume is "100" here and 1.0 in the
    // record.
    const char* defaultText;
};
constexpr SettingType B = SettingType::Bool, I = SettingType::Int, D = SettingType::Decimal,
                      P = SettingType::Percent, X = SettingType::Text;
// Kept by hand instead of being taken from the schema, so that a key dropped or a default changed
// there shows up as a difference. A new schema row needs its line here too.
const ExpectedKey kKeyTable[] = {
    {"Playback", "DeviceName", X, ""},
    {"Playback", "RewindOnPauseMs", I, "0"},
    {"Playback", "AllowAmplify", B, "0"},
    {"Playback", "RememberState", B, "0"},
    {"Playback", "RememberPosMinutes", I, "0"},
    {"Playback", "BringToFront", B, "1"},
    {"Playback", "MinimizeToTray", B, "1"},
    {"Playback", "LoadFolder", B, "0"},
    {"Playback", "RegisterFileTypes", B, "0"},
    {"Playback", "VolumeStep", P, "2"},
    {"Playback", "ShowTitleInWindow", B, "1"},
    {"Playback", "Volume", P, "100"},
    {"Playback", "Pitch", D, "0"},
    {"Playback", "Tempo", D, "0"},
    {"Playback", "Rate", D, "1.0"},
    {"Playback", "Shuffle", B, "0"},
    {"Playback", "AutoAdvance", B, "1"},
    {"Playback", "RepeatMode", I, "0"},
    {"Playback", "PlaylistFollow", B, "1"},
    {"Playback", "CheckForUpdates", B, "1"},
    {"Playback", "AllowMultipleInstances", B, "0"},
    {"Advanced", "BufferSize", I, "500"},
    {"Advanced", "UpdatePeriod", I, "100"},
    {"Advanced", "TempoAlgorithm", I, "0"},
    {"Advanced", "LegacyVolume", B, "0"},
    {"Advanced", "DisableBatchDelay", B, "0"},
    {"Advanced", "EQBassFreq", D, "50"},
    {"Advanced", "EQMidFreq", D, "1000"},
    {"Advanced", "EQTrebleFreq", D, "12000"},
    {"SoundTouch", "AntiAliasFilter", B, "1"},
    {"SoundTouch", "AAFilterLength", I, "32"},
    {"SoundTouch", "QuickAlgorithm", B, "0"},
    {"SoundTouch", "SequenceMs", I, "82"},
    {"SoundTouch", "SeekWindowMs", I, "28"},
    {"SoundTouch", "OverlapMs", I, "8"},
    {"SoundTouch", "PreventClick", B, "0"},
    {"SoundTouch", "Algorithm", I, "1"},
    {"Speedy", "NonlinearSpeedup", B, "1"},
    {"Signalsmith", "Preset", I, "0"},
    {"Signalsmith", "TonalityLimit", I, "0"},
    {"Effects", "ReverbAlgorithm", I, "0"},
    {"Effects", "Volume", B, "1"},
    {"Effects", "Pitch", B, "0"},
    {"Effects", "Tempo", B, "0"},
    {"Effects", "Rate", B, "0"},
    {"Effects", "CurrentEffect", I, "0"},
    {"Effects", "RateStepMode", I, "0"},
    {"MIDI", "SoundFont", X, ""},
    {"MIDI", "MaxVoices", I, "128"},
    {"MIDI", "SincInterp", B, "0"},
    {"YouTube", "YtdlpPath", X, ""},
    {"YouTube", "ApiKey", X, ""},
    {"YouTube", "VideoMode", B, "0"},
    {"YouTube", "YtdlpVersion", X, ""},
    {"Downloads", "Path", X, ""},
    {"Downloads", "OrganizeByFeed", B, "0"},
    {"Podcasts", "RefreshOnStart", B, "0"},
    {"Podcasts", "RefreshHours", I, "0"},
    {"Recording", "Path", X, ""},
    {"Recording", "Template", X, "%Y-%m-%d_%H-%M-%S"},
    {"Recording", "Format", I, "0"},
    {"Recording", "Bitrate", I, "192"},
    {"Speech", "TrackChange", B, "0"},
    {"Speech", "Volume", B, "1"},
    {"Speech", "Effect", B, "1"},
    {"Speech", "Verbosity", I, "0"},
    {"Speech", "StreamTitle", B, "0"},
    {"Speech", "Seek", B, "1"},
    {"Speech", "Download", B, "1"},
    {"Movement", "Seek1s", B, "0"},
    {"Movement", "Seek5s", B, "1"},
    {"Movement", "Seek10s", B, "0"},
    {"Movement", "Seek30s", B, "0"},
    {"Movement", "Seek1m", B, "0"},
    {"Movement", "Seek5m", B, "0"},
    {"Movement", "Seek10m", B, "0"},
    {"Movement", "Seek30m", B, "0"},
    {"Movement", "Seek1h", B, "0"},
    {"Movement", "Seek1t", B, "0"},
    {"Movement", "Seek5t", B, "0"},
    {"Movement", "Seek10t", B, "0"},
    {"Movement", "ChapterSeek", B, "1"},
    {"Movement", "CurrentSeek", I, "1"},
    {"Video", "HardwareDecoding", B, "1"},
    // mpv's output list: the graphics card, else software drawing.
    {"Video", "VideoOutput", X, "gpu,x11"},
    {"SleepTimer", "Warning", I, "60"},
    {"SleepTimer", "Fade", I, "30"},
    {"Loudness", "Mode", I, "0"},
    {"Loudness", "PreAmp", D, "0.0"},
    {"Loudness", "Target", D, "-18.0"},
    {"Loudness", "PreventClipping", B, "1"},
    {"SkipSilence", "Level", I, "0"},
    {"SkipSilence", "SavedSeconds", D, "0"},
    {"General", "Language", X, ""},
    {"DSPEffects", "Reverb", B, "0"},
    {"DSPEffects", "Echo", B, "0"},
    {"DSPEffects", "EQ", B, "0"},
    {"DSPEffects", "Compressor", B, "0"},
    {"DSPEffects", "StereoWidth", B, "0"},
    {"DSPEffects", "CenterCancel", B, "0"},
    {"DSPEffects", "Convolution", B, "0"},
    {"DSPEffects", "SpatialAudio", B, "0"},
    {"DSPEffects", "ConvolutionIR", X, ""},
};

// Gives names such as "Playback/Volume". The special cases in allowValue and withOtherValue match
// on this exact spelling, and failure messages show it.
std::string where(const SettingRow& row) { return std::string(row.section) + "/" + row.key; }

// Switches count as numbers, 0 or 1, so only text rows are left out.
bool isNumber(const SettingRow& row) { return row.type != SettingType::Text; }

// File text for a number in the record's units.
std::string fileText(const SettingRow& row, double v) {
    // The value goes through a record so that the row does its own conversion: a Percent row holds
    // 2.5 where the file says 250.
    AppSettings s;
    setSettingNumber(row, s, v);
    return formatSetting(row, s);
}

// Rules that tie one key to another, so a value given alone would not stay.
void allowValue(const SettingRow& row, AppSettings& s) {
    // Called after the value is set, because two of the rules read the value just stored.
    const std::string key = where(row);
    // The current seek step must be one of the enabled ones, and currentSeek is the index into
    // that list.
    if (key == "Movement/CurrentSeek") s.seekEnabled[size_t(s.currentSeek)] = true;
    // Effect 2 can be current only while the tempo effect is switched on.
    if (key == "Effects/CurrentEffect") s.effectTempo = s.currentEffect == 2;
    // Reverb does not stay on with algorithm 0, the default, so another one is picked.
    if (key == "DSPEffects/Reverb") s.reverbAlgorithm = 1;
    // Without amplification a volume above 100 percent is cut back to 1.0.
    if (key == "Playback/Volume") s.allowAmplify = true;
}

// A record where only `row` (and what it needs) differs from the defaults.
AppSettings withOtherValue(const SettingRow& row) {
    AppSettings s;
    const AppSettings d;
    if (!isNumber(row)) {
        // Bytes a file name may hold on Linux, cut to what the key reads.
        std::string text = "/m/caf\xE9 \xC2\xAB" "cr\xC3\xA8me\xC2\xBB [x]=y;z";
        // Language takes a language code, so the path-like text used for the other text rows would
        // not do.
        if (where(row) == "General/Language") text = "fr";
        readSetting(row, text, s);
        return s;
    }
    // Picks a legal value that differs from the default. A switch is flipped; a checked row takes
    // its minimum, or its maximum when the minimum is the default, so a range of 0 to 3 with
    // default 0 gives 3. Unchecked rows move up by 7.5 or 2, the fraction showing whether decimals
    // survive.
    const double def = settingNumber(row, d);
    double v = 0;
    if (row.type == SettingType::Bool) v = def != 0 ? 0 : 1;
    else if (row.check != SettingCheck::None) v = row.minimum != def ? row.minimum : row.maximum;
    else v = def + (row.type == SettingType::Decimal ? 7.5 : 2);
    setSettingNumber(row, s, v);
    allowValue(row, s);
    return s;
}

// Gives each test its own settings file, an in-memory keyring and a default record. The record,
// the path and the keyring are reached through global functions, so SetUp has to point them at the
// fixture and TearDown must let go of the keyring before the fixture's members are destroyed.
class SettingsSchema : public ::testing::Test {
protected:
    void SetUp() override {
        // The running test's name goes into the directory name, which keeps the tests' files
        // apart.
        dir = testsupport::tempDir(std::string("schema-") +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        path = dir + "/Voxtrellian.ini";
        useSettingsPath(path);
        // The keyring is handed over as a pointer to a member, valid only as long as this fixture.
        setKeyring(&secrets);
        appSettings() = AppSettings{};
    }
    void TearDown() override {
        // Without this the global pointer would outlive the secrets member it refers to.
        setKeyring(nullptr);
        appSettings() = AppSettings{};
    }
    // The record the player has after starting with `text` as its file.
    AppSettings startWith(const std::string& text) {
        // The record is reset between writing and loading, so whatever differs from the defaults
        // afterwards came from the load. Both load calls are needed, as the effect settings are
        // read by the second. The keyring is not reset, which lets a saved key come back. The
        // result is a copy that later calls leave alone.
        writeFile(path, text);
        appSettings() = AppSettings{};
        loadSettings();
        loadEffectSettings();
        return appSettings();
    }

    // With no language chosen a load takes the system's, so LANG is fixed here to keep the result
    // the same on every machine. LC_ALL would win over LANG and is therefore handled as well.
    testsupport::ScopedEnv lang{"LANG", "en_US.UTF-8"};
    testsupport::ScopedEnv lcAll{"LC_ALL", nullptr};
    std::string dir, path;
    MemorySecretStore secrets;
};

// Checks both directions: each table line must find a row, and each row must be in the table.
TEST_F(SettingsSchema, EveryKeyOfTheFileHasItsRowWithItsDefault) {
    std::set<std::string> expected;
    for (const ExpectedKey& k : kKeyTable) {
        SCOPED_TRACE(std::string(k.section) + "/" + k.key);
        expected.insert(std::string(k.section) + "/" + k.key);
        const SettingRow* row = findSetting(k.section, k.key);
        // Fatal, because the lines below dereference the row.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->type, k.type);
        // The default as written in a fresh file reads as the record's default.
        AppSettings s;
        // The comparison is made in the record's units, so the table may spell a default "1.0" or
        // "0.0" whatever text the schema writes for it.
        readSetting(*row, k.defaultText, s);
        EXPECT_TRUE(sameSetting(*row, s, AppSettings{})) << settingDefaultText(*row);
    }
    for (const SettingRow& row : settingsSchema()) EXPECT_TRUE(expected.count(where(row))) << where(row);
    // The two loops would both pass if the schema held one key twice; the count shows it.
    EXPECT_EQ(settingsSchema().size(), std::size(kKeyTable));
    // Equal pointers mean the very same row, found whatever the case of section and key.
    EXPECT_EQ(findSetting("playback", "rate"), findSetting("Playback", "Rate"));
    EXPECT_EQ(findSetting("DSPParams", "EchoMix"), nullptr);

    // The effect values keep their own list, in parameter order.
    const char* dspParams[] = {
        "ReverbMix", "ReverbRoom", "ReverbDamp", "DX8ReverbTime", "DX8ReverbHFRatio", "DX8ReverbMix", "I3DL2Room",
        "I3DL2DecayTime", "I3DL2Diffusion", "I3DL2Density", "EchoDelay", "EchoFeedback", "EchoMix", "EQPreamp",
        "EQBass", "EQMid", "EQTreble", "CompThreshold", "CompRatio", "CompAttack", "CompRelease", "CompGain",
        "StereoWidth", "CenterCancel", "ConvolutionMix", "ConvolutionGain", "SpatialBlend", "SpatialWidth",
        "SpatialRotation", "SpatialMode", "SpatialRearCenter", "SpatialX", "SpatialY", "SpatialZ"};
    // Fatal on a mismatch, since the loop below indexes both arrays up to kDspParamCount.
    ASSERT_EQ(std::size(dspParams), size_t(kDspParamCount));
    for (int i = 0; i < kDspParamCount; ++i) EXPECT_STREQ(kDspParamKeys[i], dspParams[i]);
}

// Changes one row at a time, saves, and loads the result into a reset record, so a row that is not
// written, not read, or stored in another row's field shows up under its own name.
TEST_F(SettingsSchema, EveryRowSurvivesASaveAndALoadThroughTheFile) {
    for (const SettingRow& row : settingsSchema()) {
        SCOPED_TRACE(where(row));
        AppSettings changed = withOtherValue(row);
        // A load leaves a normalised record, so the one to compare with has to be normalised
        // first.
        normaliseSettings(changed);
        // If normalising put the default back, the round trip would pass without proving anything.
        // A new rule that ties keys together then needs its line in allowValue.
        ASSERT_FALSE(sameSetting(row, changed, AppSettings{})) << "the test's value must differ from the default";

        appSettings() = changed;
        ASSERT_TRUE(saveSettings());
        const std::string saved = readFile(path);
        // Writes the same bytes back and loads them into a default record; nothing carries over in
        // memory except the keyring.
        AppSettings loaded = startWith(saved);
        if (row.storage == SettingStorage::WrittenOnly) {
            // Written for the record; the next start looks it up afresh.
            EXPECT_EQ(IniFile::parse(saved).getString(row.section, row.key), formatSetting(row, changed));
            EXPECT_TRUE(sameSetting(row, loaded, AppSettings{}));
            continue;
        }
        // Compares the row as file text first, which names the value in a failure, before the
        // whole record is compared below.
        EXPECT_EQ(formatSetting(row, loaded), formatSetting(row, changed));
        // No language chosen: the system's is written, and comes back.
        if (row.storage != SettingStorage::LanguageCode) changed.language = loaded.language;
        EXPECT_EQ(loaded, changed) << "nothing else moved";
        if (row.storage == SettingStorage::Keyring) {
            // The key still has to equal the saved one in the checks above, so it can only have
            // come back through the keyring.
            EXPECT_EQ(saved.find(changed.youtubeApiKey), std::string::npos) << "never in clear";
        }
    }
}

// Tries each checked row one step outside both bounds and exactly on them. A Clamp row must give
// the nearest bound, a row with another check its default; the bounds themselves must be kept.
TEST_F(SettingsSchema, ValuesOutsideTheirRangeAreBroughtIntoIt) {
    int checked = 0;
    for (const SettingRow& row : settingsSchema()) {
        if (row.check == SettingCheck::None) continue;
        SCOPED_TRACE(where(row));
        const double def = settingNumber(row, AppSettings{});
        const bool clamps = row.check == SettingCheck::Clamp;
        const struct { double value, expected; } cases[] = {
            {row.minimum - 1, clamps ? row.minimum : def},
            {row.maximum + 1, clamps ? row.maximum : def},
            {row.minimum, row.minimum},
            {row.maximum, row.maximum},
        };
        for (const auto& c : cases) {
            // A row open at the top has the largest int as its maximum. One more than that fits a
            // double but not an int field, so the case is skipped.
            if (c.value > std::numeric_limits<int>::max()) continue;  // no upper bound to pass
            const std::string text = fileText(row, c.value);
            SCOPED_TRACE(text);
            // Amplification on, so that only Volume's own range limits it.
            const std::string section = row.section == std::string("Playback") ? "" : "[" + std::string(row.section) + "]\n";
            // For a Playback row the section text is empty and the key lands under the [Playback]
            // header already written; other rows get a header of their own.
            const AppSettings s = startWith("[Playback]\nAllowAmplify=1\n" + section + row.key + "=" + text + "\n");
            // Some fields are float and others double, so both sides are compared at float
            // precision.
            EXPECT_FLOAT_EQ(float(settingNumber(row, s)), float(c.expected));
            ++checked;
        }
    }
    // Guards against an empty pass: if the rows lost their checks, the loop would skip them all
    // and nothing above would fail.
    EXPECT_GT(checked, 60);

    // Cases the file format's rules name.
    EXPECT_FLOAT_EQ(startWith("[Playback]\nVolume=250\n").volume, 1.0f);
    // 250 percent is 2.5 in the record and stays so with amplification on; the same line without
    // it, just above, is cut to 1.0.
    EXPECT_FLOAT_EQ(startWith("[Playback]\nVolume=250\nAllowAmplify=1\n").volume, 2.5f);
    EXPECT_FLOAT_EQ(startWith("[Playback]\nRate=0\n").rate, 0.25f);
    EXPECT_EQ(startWith("[Playback]\nRewindOnPauseMs=-40\n").rewindOnPauseMs, 0);
    // Negative values become 0, but there is no upper limit to pull this one down.
    EXPECT_EQ(startWith("[Playback]\nRewindOnPauseMs=99999999\n").rewindOnPauseMs, 99999999);
    // An unknown algorithm goes back to the default 0, not to the nearest valid number.
    EXPECT_EQ(startWith("[Advanced]\nTempoAlgorithm=3\n").tempoAlgorithm, 0);
    // This row clamps instead, so 9 becomes 3, the highest algorithm, and not the default 0.
    EXPECT_EQ(startWith("[Effects]\nReverbAlgorithm=9\n").reverbAlgorithm, 3);
    EXPECT_DOUBLE_EQ(startWith("[Advanced]\nEQBassFreq=700\n").eqBassFreq, 700);  // only the dialog limits it
}

TEST_F(SettingsSchema, AValueThatIsNotANumberGivesTheDefault) {
    // Covers special values in both spellings, overflow in both directions, and the fragments of a
    // number, a sign, a dot or an exponent, that have no digits to go with them.
    const char* unparsable[] = {"nan", "inf", "-inf", "abc", "", "1e999", "-1e999", "NaN", "+", ".", "e5"};
    int checked = 0;
    for (const SettingRow& row : settingsSchema()) {
        // Text rows accept such strings as they are, and WrittenOnly rows are not read back from
        // the file.
        if (!isNumber(row) || row.storage == SettingStorage::WrittenOnly) continue;
        for (const char* text : unparsable) {
            SCOPED_TRACE(where(row) + " = \"" + text + "\"");
            const AppSettings s = startWith("[" + std::string(row.section) + "]\n" + row.key + "=" + text + "\n");
            EXPECT_TRUE(sameSetting(row, s, AppSettings{})) << formatSetting(row, s);
            ++checked;
        }
    }
    // With 11 texts per row this needs at least 64 numeric rows, so a filter that skipped too many
    // would be noticed.
    EXPECT_GT(checked, 700);
    // A number followed by other text is that number, as the file format has it.
    EXPECT_FLOAT_EQ(startWith("[Playback]\nRate=  2.5x\n").rate, 2.5f);
    // The exponent counts for whole numbers too: 1e3 is 1000, not 1.
    EXPECT_EQ(startWith("[Advanced]\nBufferSize=1e3\n").bufferSize, 1000);
    // Percent values are read as whole numbers, so 50.7 is 50 percent and gives 0.5.
    EXPECT_FLOAT_EQ(startWith("[Playback]\nVolume=50.7\n").volume, 0.5f);
    // A record given NaN (never the file: it cannot say NaN) falls back too.
    AppSettings s;
    // NaN compares false with both bounds, so a plain range test would let it through;
    // normaliseSettings has to catch it separately.
    s.rate = std::numeric_limits<float>::quiet_NaN();
    // Infinity falls back to the default 1000 as well, and is not clamped to a bound.
    s.eqMidFreq = std::numeric_limits<double>::infinity();
    normaliseSettings(s);
    EXPECT_FLOAT_EQ(s.rate, 1.0f);
    EXPECT_DOUBLE_EQ(s.eqMidFreq, 1000);
}

TEST_F(SettingsSchema, NamesThatAreNotUtf8ComeBackByteForByte) {
    // A Latin-1 "café" as a file manager hands it over, typed into the file
    // by another program: raw bytes, no quotes.
    const std::string name = "/m/caf\xE9.mp3";
    // C9 and E9 are É and é in Latin-1. Neither byte forms valid UTF-8 here, so converting the
    // path would make it name another folder.
    const std::string folder = "/home/u/Musique/\xC9t\xE9";
    const std::string file = "[Recording]\nPath=" + folder + "\n[Downloads]\nPath=" + folder +
                             "/podcasts\n[MIDI]\nSoundFont=/sf/Pi\xE0no.sf2\n[DSPEffects]\nConvolutionIR=/ir/" +
                             "\xC9glise.wav\n[RecentFiles]\nFile0=" + name + "\nFile1=/m/caf\xC3\xA9.mp3\n";
    AppSettings s = startWith(file);
    // The same name once in Latin-1 and once in UTF-8: they are different files on disk and must
    // stay two entries, in file order.
    const std::vector<std::string> recent = {name, "/m/caf\xC3\xA9.mp3"};
    EXPECT_EQ(s.recentFiles, recent);
    EXPECT_EQ(s.recordingPath, folder);
    EXPECT_EQ(s.downloadPath, folder + "/podcasts");
    EXPECT_EQ(s.soundFont, "/sf/Pi\xE0no.sf2");
    EXPECT_EQ(s.convolutionIR, "/ir/\xC9glise.wav");

    // Saved, the file stays UTF-8 text; loaded again, the same bytes.
    ASSERT_TRUE(saveSettings());
    const std::string saved = readFile(path);
    // The Latin-1 name is written in quotes with its byte escaped, which keeps the file valid
    // UTF-8.
    EXPECT_NE(saved.find("File0=\"/m/caf\\xE9.mp3\""), std::string::npos) << saved;
    // The UTF-8 name needs no escape and is written plainly, without quotes.
    EXPECT_NE(saved.find("File1=/m/caf\xC3\xA9.mp3\n"), std::string::npos) << saved;
    // The first load read raw bytes, this one reads the escaped form; both must lead to the same
    // names.
    const AppSettings again = startWith(saved);
    EXPECT_EQ(again.recentFiles, recent);
    EXPECT_EQ(again.recordingPath, folder);
    EXPECT_EQ(again.downloadPath, folder + "/podcasts");
    EXPECT_EQ(again.soundFont, "/sf/Pi\xE0no.sf2");
    EXPECT_EQ(again.convolutionIR, "/ir/\xC9glise.wav");
}

// Walks the rows tab by tab, as the dialog lists them, and checks that each has what its kind of
// control needs.
TEST_F(SettingsSchema, RowsDescribeTheOptionsDialog) {
    int shown = 0;
    std::set<int> ids;
    for (int t = 0; t < kOptionsTabCount; ++t) {
        const auto tab = OptionsTab(t);
        EXPECT_STRNE(optionsTabName(tab), "");
        const auto rows = optionsTabRows(tab);
        for (size_t i = 0; i < rows.size(); ++i) {
            const SettingRow& row = *rows[i];
            SCOPED_TRACE(where(row));
            ++shown;
            // The set is shared by all tabs, so an id used again on another tab fails too.
            EXPECT_TRUE(ids.insert(row.controlId).second) << "control ids are unique";
            ASSERT_NE(row.label, nullptr);
            EXPECT_NE(row.control, OptionsControl::None);
            // Rows of a tab come in strictly rising position, so two of them cannot share one. The
            // first has no predecessor, and i - 1 would wrap round at 0.
            if (i > 0) {
                EXPECT_LT(rows[i - 1]->position, row.position);
            }
            if (row.control == OptionsControl::Check) {
                EXPECT_EQ(row.type, SettingType::Bool);
            }
            // Every item of a list is a value the key can hold, as written.
            for (const SettingChoice& c : row.choices) {
                AppSettings s;
                // Each choice is read into a fresh record, checked and formatted again. The text
                // must come back exactly, because the current value is matched with the items as
                // text: an item "1.0" would not match a row that formats as "1".
                readSetting(row, c.value, s);
                EXPECT_FALSE(checkSetting(row, s)) << c.value;
                EXPECT_EQ(formatSetting(row, s), c.value);
            }
            // The default is among the items, so an unknown value has one to show.
            if (row.control == OptionsControl::Choice) {
                const std::string def = settingDefaultText(row);
                // The Language default is empty and stands for the system's language, so it is
                // exempt from being among the listed codes.
                bool found = where(row) == "General/Language";  // empty: the system's language
                for (const SettingChoice& c : row.choices) found |= def == c.value;
                EXPECT_TRUE(found) << def;
            }
            if (row.control == OptionsControl::Folder || row.control == OptionsControl::File) {
                // Rows for a folder or a file come with a browse button, which needs an id of its
                // own and a title for the chooser.
                EXPECT_NE(row.browseId, 0);
                EXPECT_NE(row.browseTitle, nullptr);
            }
        }
    }
    EXPECT_EQ(optionsTabName(OptionsTab::Midi), std::string("MIDI"));
    // This tab exists but takes no rows from the schema, since hotkeys are kept as a list outside
    // the record.
    EXPECT_TRUE(optionsTabRows(OptionsTab::GlobalHotkeys).empty());
    EXPECT_TRUE(optionsTabRows(OptionsTab::None).empty());
    // An exact count, so a row added to or taken from the dialog must be counted here too.
    EXPECT_EQ(shown, 81);

    // What the dialog's number fields take.
    const SettingRow& bass = *findSetting("Advanced", "EQBassFreq");
    // 700 is refused as an entry in the dialog, though the same value loaded from the file is
    // kept.
    EXPECT_FALSE(acceptsEntry(bass, 700));
    EXPECT_TRUE(acceptsEntry(bass, 20));
    EXPECT_FALSE(acceptsEntry(bass, std::nan("")));
    // Accepted even though it is out of range, because it is brought into range afterwards and not
    // rejected.
    EXPECT_TRUE(acceptsEntry(*findSetting("Playback", "RewindOnPauseMs"), -5));  // negative becomes 0 on OK
    const SettingRow& bitrate = *findSetting("Recording", "Bitrate");
    AppSettings s;
    // Whether the bitrate field can be used depends on the recording format in the record passed
    // in: available for format 1, not for format 3.
    s.recordingFormat = 1;
    EXPECT_TRUE(bitrate.enabledWhen(s));
    s.recordingFormat = 3;
    EXPECT_FALSE(bitrate.enabledWhen(s));
}

// Compares two records and collects what has to be applied again for the rows that differ.
TEST_F(SettingsSchema, ChangedRowsNameWhatMustBeReapplied) {
    AppSettings before, after;
    // Equal records give an empty set, so nothing is reapplied.
    EXPECT_TRUE(changedSettings(before, after).empty());
    after.speakVolume = false;
    after.rememberState = true;
    EXPECT_TRUE(changedSettings(before, after).empty()) << "read where they are used";
    after.tempoAlgorithm = 2;
    after.dspEnabled[DspEcho] = true;
    after.deviceName = "USB";
    // Three further changes give three actions. speakVolume and rememberState still differ at this
    // point and must add nothing to the set.
    EXPECT_EQ(changedSettings(before, after),
              (SettingApplySet{SettingApply::NextFileLoad, SettingApply::EffectsChain, SettingApply::OutputDevice}));
}

}  // namespace
