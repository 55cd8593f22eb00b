// Effect presets through the real settings file: what a preset holds, how
// it comes back, and names that must not break the file.
#include "playback/presets.h"

#include "playback/dsp_chain.h"
#include "playback/effects.h"
#include "playback/volume.h"
#include "playback_env.h"

#include <gtest/gtest.h>

namespace {

namespace ts = testsupport;
using playbacktest::PlaybackTest;

// Moves the live effect state, the settings file and the preset functions against each other: a
// test sets values, saves them or writes preset sections by hand, changes the live state, loads,
// and checks the getters or the file as parsed back from disk. The effect state and appSettings()
// are global, so every step builds on what the previous one left. A value proves that a load
// worked only if it differed just before the load.
class PresetsTest : public PlaybackTest {
protected:
    // The base SetUp must run first: it points the settings path at this test's own folder and
    // resets AppSettings, and the two loads then start from there instead of from the previous
    // test's state.
    void SetUp() override {
        PlaybackTest::SetUp();
        loadEffectSettings();
        loadEffectParameters();
    }
    std::string path() const { return dir_ + "/Voxtrellian.ini"; }
    // Parses the file again on every call, so it shows what is on disk at that moment; an IniFile
    // kept in a local stays as it was when read.
    IniFile file() const { return IniFile::load(path()); }

    // A state far from the defaults.
    static void setSomething() {
        AppSettings& s = appSettings();
        s.effectVolume = false;
        s.effectPitch = s.effectRate = true;
        // Presets store ids 1, 2 and 3 under the keys Pitch, Tempo and Rate, while the later ids
        // go under Param followed by the id.
        setEffectParameter(1, 3);
        setEffectParameter(2, 20);
        setEffectParameter(3, 1.25f);
        setReverbAlgorithm(2);
        setDspEffectEnabled(DspEcho, true);
        setDspEffectEnabled(DspSpatialAudio, true);
        setEffectParameter(8, 0.123f);
        setEffectParameter(14, 500);
        setEffectParameter(32, -90);
    }
    // Undoes each change setSomething makes, so that its values can only reappear through a load.
    // Anything added there needs its counterpart here. Parameter 0 is left out of both, as the
    // tests set it themselves.
    static void backToDefaults() {
        AppSettings& s = appSettings();
        s.effectVolume = true;
        s.effectPitch = s.effectRate = false;
        setEffectParameter(1, 0);
        setEffectParameter(2, 0);
        setEffectParameter(3, 1);
        setReverbAlgorithm(0);
        setDspEffectEnabled(DspEcho, false);
        setDspEffectEnabled(DspSpatialAudio, false);
        for (int id : {8, 14, 32}) setEffectParameter(id, effectParamInfo(id).defaultValue);
    }
};

TEST_F(PresetsTest, APresetComesBackFromTheFileWithoutTheVolume) {
    // A section that has nothing to do with presets is there first, to show that saving keeps the
    // rest of the file.
    ts::writeFile(path(), "[Playback]\nDeviceName=Desk\n");
    setSomething();
    // The volume is 0.4 when saved and 0.7 when loaded; 0.7 afterwards shows that the preset did
    // not bring its own.
    setEffectParameter(0, 0.4f);
    ASSERT_TRUE(savePreset("Slow talk"));

    const IniFile f = file();
    EXPECT_EQ(f.getString("Presets", "Count"), "1");
    EXPECT_EQ(f.getString("Presets", "Name0"), "Slow talk");
    const struct {
        const char* key;
        const char* text;
    } stored[] = {
        {"StreamEnabled0", "0"},   {"StreamEnabled1", "1"},       {"Pitch", "3.0000"},
        {"Tempo", "20.0000"},      {"Rate", "1.2500"},            {"ReverbAlgorithm", "2"},
        {"DSPEnabled0", "1"},      {"DSPEnabled1", "1"},          {"DSPEnabled2", "0"},
        {"DSPEnabled7", "1"},      {"Param8", "0.123000"},        {"Param14", "500.000000"},
        {"Param32", "-90.000000"}, {"Param37", "0.000000"},
    };
    // The text is compared, not the number, which pins the format: four decimals for the named
    // stream values, six for the Param keys. Effects that are off and parameters at zero are
    // written too.
    for (const auto& s : stored) EXPECT_EQ(f.getString("Preset_Slow talk", s.key), s.text) << s.key;
    EXPECT_FALSE(f.has("Preset_Slow talk", "Param0"));
    EXPECT_EQ(f.getString("Playback", "DeviceName"), "Desk");

    backToDefaults();
    setEffectParameter(0, 0.7f);
    ASSERT_EQ(listPresets(), std::vector<std::string>{"Slow talk"});
    ASSERT_TRUE(loadPreset("Slow talk"));
    EXPECT_FLOAT_EQ(getEffectParameter(0), 0.7f);
    EXPECT_FLOAT_EQ(getEffectParameter(1), 3);
    EXPECT_FLOAT_EQ(getEffectParameter(2), 20);
    EXPECT_FLOAT_EQ(getEffectParameter(3), 1.25f);
    EXPECT_FLOAT_EQ(getEffectParameter(8), 0.123f);
    EXPECT_FLOAT_EQ(getEffectParameter(14), 500);
    EXPECT_FLOAT_EQ(getEffectParameter(32), -90);
    EXPECT_EQ(reverbAlgorithm(), 2);
    EXPECT_TRUE(isDspEffectEnabled(DspEcho));
    EXPECT_TRUE(isDspEffectEnabled(DspSpatialAudio));
    EXPECT_FALSE(appSettings().effectVolume);
    EXPECT_TRUE(appSettings().effectRate);
}

TEST_F(PresetsTest, HostileNamesNeverBreakTheFile) {
    ts::writeFile(path(), "[Playback]\nDeviceName=Desk\n");
    const std::string longName(300, 'x');
    // Brackets, equals signs and control characters each become an underscore, and spaces and tabs
    // are trimmed from the ends. A final carriage return is replaced, not trimmed, hence
    // "two_lines_". Quotes, semicolons, backslashes and UTF-8 text stay, and 300 characters are
    // cut to 127.
    const struct {
        std::string typed, stored;
    } cases[] = {
        {"[Rock] = loud", "_Rock_ _ loud"},
        {"  \tpadded\t  ", "padded"},
        {"two\nlines\r", "two_lines_"},
        {"tab\tinside", "tab_inside"},
        {longName, std::string(127, 'x')},
        {"Café ♫ 日本語", "Café ♫ 日本語"},
        {";not a comment", ";not a comment"},
        {"a\"quoted\"", "a\"quoted\""},
        {"\"both ends\"", "\"both ends\""},
        {"back\\slash=", "back\\slash_"},
    };
    std::vector<std::string> names;
    for (const auto& c : cases) {
        EXPECT_EQ(cleanPresetName(c.typed), c.stored);
        ASSERT_TRUE(savePreset(c.typed)) << c.stored;
        names.push_back(c.stored);
    }
    // Names with nothing left after cleaning are refused, and the list compared below must not
    // have gained an entry from them.
    EXPECT_FALSE(savePreset(" \t "));
    EXPECT_FALSE(savePreset(""));

    // Read back from the bytes on disk.
    const IniFile f = file();
    EXPECT_FALSE(f.damaged());
    EXPECT_EQ(f.getString("Playback", "DeviceName"), "Desk");
    EXPECT_EQ(listPresets(), names);
    for (const std::string& name : names) {
        EXPECT_TRUE(f.has("Preset_" + name, "Param37")) << name;
        EXPECT_TRUE(loadPreset(name)) << name;
    }
    ASSERT_TRUE(deletePreset(names[0]));
    names.erase(names.begin());
    EXPECT_EQ(listPresets(), names);
    // The file is parsed anew, since f still holds the state before the deletion. The double
    // underscore is the one from "Preset_" followed by the one that replaced the bracket.
    EXPECT_FALSE(file().hasSection("Preset__Rock_ _ loud"));
}

TEST_F(PresetsTest, KeysMissingFromAPresetKeepTheCurrentValues) {
    setSomething();
    ts::writeFile(path(),
                  "[Presets]\nCount=3\nName0=Sparse\nName1=\nName2=Gone\n"
                  "[Preset_Sparse]\nPitch=-2\nParam14=9999\nDSPEnabled1=0\nParam20=\n");
    // The blank Name1 is skipped without ending the list, so Name2 is still found.
    EXPECT_EQ(listPresets(), (std::vector<std::string>{"Sparse", "Gone"}));

    // Listed, but without its section: nothing changes, and the user hears why.
    spoken();
    EXPECT_FALSE(loadPreset("Gone"));
    EXPECT_FLOAT_EQ(getEffectParameter(1), 3);
    EXPECT_EQ(spoken(), std::vector<std::string>{"Could not load preset Gone: its settings are missing."});

    ASSERT_TRUE(loadPreset("Sparse"));
    EXPECT_FLOAT_EQ(getEffectParameter(1), -2);
    EXPECT_FLOAT_EQ(getEffectParameter(14), 2000);  // clamped
    EXPECT_FALSE(isDspEffectEnabled(DspEcho));
    // Everything the section does not name stays.
    EXPECT_FLOAT_EQ(getEffectParameter(2), 20);
    EXPECT_FLOAT_EQ(getEffectParameter(3), 1.25f);
    EXPECT_FLOAT_EQ(getEffectParameter(32), -90);
    EXPECT_FLOAT_EQ(getEffectParameter(20), 0);
    EXPECT_EQ(reverbAlgorithm(), 2);
    EXPECT_TRUE(isDspEffectEnabled(DspSpatialAudio));
    // The section has no StreamEnabled keys, so the switches for pitch and rate stay on as well.
    EXPECT_TRUE(appSettings().effectPitch);
}

TEST_F(PresetsTest, ValuesThatAreNotNumbersTakeTheDefaultAndOthersClamp) {
    setSomething();
    // Rate 0 is a number below the range; "nan", "inf", "abc", "1e999" are
    // not numbers at all and must not become the bottom of the range.
    const struct {
        const char* text;
        // One text gives three results because the ranges differ: "999" stops at 4, 200 and 100,
        // and "-99" at 0.25, -75 and 0. Text that is not a number gives the defaults 1, 0 and 30.
        float rate, tempo, echoMix;
    } cases[] = {
        {"0", 0.25f, 0, 0},     {"nan", 1, 0, 30},   {"inf", 1, 0, 30},  {"-inf", 1, 0, 30},
        {"abc", 1, 0, 30},      {"1e999", 1, 0, 30}, {"999", 4, 200, 100}, {"-99", 0.25f, -75, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Rate is given under its own key and as Param3 with the same text, so the expected value
        // does not depend on which is read. Pitch stays a valid 1 to show that a bad neighbour
        // does not spoil it.
        ts::writeFile(path(), std::string("[Presets]\nCount=1\nName0=Odd\n[Preset_Odd]\nPitch=1\nTempo=") + c.text +
                                  "\nRate=" + c.text + "\nParam3=" + c.text + "\nParam16=" + c.text + "\n");
        ASSERT_TRUE(loadPreset("Odd"));
        EXPECT_FLOAT_EQ(getEffectParameter(3), c.rate);
        EXPECT_FLOAT_EQ(appSettings().rate, c.rate);
        EXPECT_FLOAT_EQ(getEffectParameter(2), c.tempo);
        EXPECT_FLOAT_EQ(getEffectParameter(16), c.echoMix);  // EchoMix, 0..100, default 30
        EXPECT_FLOAT_EQ(getEffectParameter(1), 1);
    }
    // A bad value is replaced silently: the load succeeds and nothing is spoken.
    EXPECT_TRUE(spoken().empty());
}

TEST_F(PresetsTest, SavingAgainRewritesInPlaceAndDeleteRemovesEveryEntry) {
    ASSERT_TRUE(savePreset("A"));
    ASSERT_TRUE(savePreset("B"));
    setSomething();
    // The second save finds pitch at 3 instead of the default; A must take the new values and keep
    // its place before B.
    ASSERT_TRUE(savePreset("A"));
    EXPECT_EQ(listPresets(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(file().getString("Preset_A", "Pitch"), "3.0000");
    // The file keeps one section for names that differ only in case.
    ASSERT_TRUE(savePreset("a"));
    EXPECT_EQ(listPresets(), (std::vector<std::string>{"A", "B"}));

    // A name listed twice (a hand edit) goes entirely.
    ASSERT_TRUE(writePresetList({"A", "B", "A"}));
    EXPECT_EQ(file().getString("Presets", "Count"), "3");
    ASSERT_TRUE(deletePreset("A"));
    EXPECT_EQ(listPresets(), std::vector<std::string>{"B"});
    EXPECT_FALSE(file().hasSection("Preset_A"));
    // With both A entries gone, B moves up to Name0, and the old numbered keys behind it must not
    // stay in the file.
    EXPECT_FALSE(file().has("Presets", "Name1"));
    EXPECT_FALSE(deletePreset("A"));
    EXPECT_FALSE(deletePreset(""));
    EXPECT_FALSE(loadPreset(""));
}

TEST_F(PresetsTest, LoadingWhilePlayingAppliesAtOnce) {
    setSomething();
    ASSERT_TRUE(savePreset("Fast"));
    // The stream opens with default values, so the tempo and pitch read from the channel below can
    // only come from the load during playback.
    backToDefaults();
    setPlaylist({playbacktest::tone("presets.wav", 60)}, 0);
    ASSERT_TRUE(playbacktest::openAndWait(playlist().entries()[0]));
    ASSERT_TRUE(loadPreset("Fast"));
    float tempo = 0, pitch = 0, freq = 0;
    const al::Handle out = playback::engine().output();
    ASSERT_TRUE(al::channelGetAttribute(out, al::Attrib::Tempo, tempo));
    ASSERT_TRUE(al::channelGetAttribute(out, al::Attrib::TempoPitch, pitch));
    ASSERT_TRUE(al::channelGetAttribute(out, al::Attrib::Freq, freq));
    EXPECT_FLOAT_EQ(tempo, 20);
    EXPECT_FLOAT_EQ(pitch, 3);
    // The rate reaches the channel as a playback frequency, a multiple of the source's own: at
    // 44100 Hz, 1.25 gives 55125.
    EXPECT_FLOAT_EQ(freq, 1.25f * playback::engine().sampleRate());
}

}  // namespace
