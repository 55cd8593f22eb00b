// Putting an edited settings record into effect while a track plays: each
// change reaches the stream it is about, and nothing else is redone.
#include "playback/settings_apply.h"

#include "playback/dsp_chain.h"
#include "playback/effects.h"
#include "playback/volume.h"
#include "playback_env.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using playbacktest::PlaybackTest;

// Counts title refreshes and leaves everything else to the recording host. play() sets the count
// back to zero once a track is open, so a test sees only the refreshes that applySettings()
// caused.
class TitleCountingHost : public testsupport::RecordingHost {
public:
    void refreshTitle() override { ++titles; }
    int titles = 0;
};

// Each test takes a copy of the live settings, edits it, hands both to applySettings() and then
// checks three things: the returned set of kinds, the stored record, and the state read back from
// the engine.
class SettingsApplyTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        // Comes after the base set-up, so that this counting host is the one in force while the
        // test runs.
        setUiHost(&host);
        loadEffectSettings();
        loadEffectParameters();
    }
    void TearDown() override {
        PlaybackTest::TearDown();
        // These values belong to the audio library and not to one stream, so they outlast the test
        // that changes them. The tests here leave the buffer at 1000 or 100 and the period at 50.
        al::setConfig(al::Config::Buffer, 500);
        al::setConfig(al::Config::UpdatePeriod, 100);
    }
    // What was said since the last call.
    std::vector<std::string> said() {
        // Queued host work runs first, so that an announcement still waiting there is included in
        // what is read.
        host.runPending();
        return spoken();
    }
    void play() {
        // The second entry gives a test another file to move on to, and a minute of tone outlasts
        // the checks.
        setPlaylist({playbacktest::tone("apply.wav", 60), playbacktest::tone("apply-next.wav", 60)}, 0);
        ASSERT_TRUE(playbacktest::openAndWait(playlist().entries()[0]));
        // Throws away whatever opening the track announced. With the title count cleared as well,
        // later checks see only the effects of the settings change.
        said();
        host.titles = 0;
    }
    static al::Handle output() { return playback::engine().output(); }
    static float attribute(al::Attrib a) {
        // A failed read fails the test and also returns -1, which no caller expects as a value.
        float v = -1;
        EXPECT_TRUE(al::channelGetAttribute(output(), a, v));
        return v;
    }
    // Asks the effect in the chain rather than the settings, so a new frequency that was stored
    // but never reached the stream would show up.
    static float bassCentre() {
        al::PeakEqParams p;
        EXPECT_TRUE(al::fxGetParameters(chainHandle(ChainSlot::EqBass), p));
        return p.center;
    }

    TitleCountingHost host;
};

TEST_F(SettingsApplyTest, SettingsReadWhereTheyAreUsedAreStoredAndNothingIsRedone) {
    play();
    // The handle is kept to compare later: a stream that had been closed and opened again would
    // not be expected to have the same one.
    const al::Handle out = output();
    const AppSettings before = appSettings();
    AppSettings after = before;
    after.speakTrackChange = true;
    after.speakVolume = false;
    after.speakEffect = false;
    after.rememberState = true;
    after.recordingFormat = 2;
    after.rememberPosMinutes = 10;
    after.seekEnabled[0] = true;

    // An empty set means that no apply step was needed, not that the edit was dropped: the next
    // check finds the whole record stored.
    EXPECT_TRUE(applySettings(before, after).empty());
    EXPECT_EQ(appSettings(), after);
    EXPECT_EQ(output(), out);
    EXPECT_EQ(chainHandle(ChainSlot::Reverb), 0u);
    EXPECT_EQ(host.titles, 0);
    EXPECT_TRUE(said().empty());
    EXPECT_TRUE(host.messages.empty());

    // The same record again changes nothing at all.
    EXPECT_TRUE(applySettings(after, after).empty());
    EXPECT_EQ(output(), out);
}

TEST_F(SettingsApplyTest, EachChangeReachesThePlayingStream) {
    // Each row holds an edit, the exact kinds it must report and a check against the engine. The
    // check is left empty where the returned kind, or the title count in the loop, is all there is
    // to look at.
    const struct {
        const char* what;
        std::function<void(AppSettings&)> edit;
        SettingApplySet kinds;
        std::function<void()> check;
    } cases[] = {
        {"reverb algorithm", [](AppSettings& s) { s.reverbAlgorithm = 2; }, {SettingApply::EffectsChain},
         [] {
             EXPECT_NE(chainHandle(ChainSlot::Reverb), 0u);
             EXPECT_EQ(reverbAlgorithm(), 2);
         }},
        {"echo and compressor on", [](AppSettings& s) { s.dspEnabled[DspEcho] = s.dspEnabled[DspCompressor] = true; },
         {SettingApply::EffectsChain},
         [] {
             EXPECT_NE(chainHandle(ChainSlot::Echo), 0u);
             EXPECT_NE(chainHandle(ChainSlot::Compressor), 0u);
             EXPECT_EQ(chainHandle(ChainSlot::Reverb), 0u);
         }},
        {"buffer and update period", [](AppSettings& s) { s.bufferSize = 1000; s.updatePeriod = 50; },
         {SettingApply::AudioBuffers},
         [] {
             EXPECT_EQ(al::getConfig(al::Config::Buffer), 1000);
             EXPECT_EQ(al::getConfig(al::Config::UpdatePeriod), 50);
         }},
        {"rate and pitch", [](AppSettings& s) { s.rate = 1.5f; s.pitch = 2; }, {SettingApply::StreamValues},
         [] {
             // The attribute is an absolute frequency, so a rate of 1.5 on a 44100 Hz track would
             // read 66150.
             EXPECT_FLOAT_EQ(attribute(al::Attrib::Freq), 1.5f * playback::engine().sampleRate());
             EXPECT_FLOAT_EQ(attribute(al::Attrib::TempoPitch), 2);
         }},
        {"legacy volume", [](AppSettings& s) { s.legacyVolume = true; s.volume = 0.5f; }, {SettingApply::Volume},
         [] { EXPECT_FLOAT_EQ(attribute(al::Attrib::Vol), 0.25f); }},
        {"window title", [](AppSettings& s) { s.showTitleInWindow = false; }, {SettingApply::WindowTitle}, [] {}},
        // The window's to do: switching the language retranslates its menus.
        {"language", [](AppSettings& s) { s.language = "fr"; }, {SettingApply::Language}, [] {}},
        {"soundfont voices", [](AppSettings& s) { s.midiMaxVoices = 64; }, {SettingApply::MidiFont},
         [] { EXPECT_EQ(al::getConfig(al::Config::MidiVoices), 64); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Back to defaults before the track is opened, so that neither the record nor the new
        // stream carries over the previous row's edit.
        appSettings() = AppSettings{};
        play();
        const al::Handle out = output();
        const AppSettings before = appSettings();
        AppSettings after = before;
        c.edit(after);
        // Compares the whole set, so a kind reported needlessly fails just as a missing one does.
        EXPECT_EQ(applySettings(before, after), c.kinds);
        normaliseSettings(after);  // the reverb flag follows the algorithm
        EXPECT_EQ(appSettings(), after);
        EXPECT_EQ(output(), out) << "the stream is kept";
        EXPECT_EQ(host.titles, c.kinds.has(SettingApply::WindowTitle) ? 1 : 0);
        c.check();
        EXPECT_TRUE(said().empty());
    }
}

TEST_F(SettingsApplyTest, AnotherTempoEngineTakesOverAtTheNextFile) {
    play();
    const al::Handle out = output();
    const AppSettings before = appSettings();
    AppSettings after = before;
    after.tempoAlgorithm = 1;
    after.speedyNonlinear = false;
    // Two fields are edited but one kind covers both.
    EXPECT_EQ(applySettings(before, after), SettingApplySet{SettingApply::NextFileLoad});
    // As the Options label says: the track that plays keeps its engine.
    EXPECT_EQ(output(), out);
    EXPECT_EQ(currentTempoProcessor()->getAlgorithm(), 0);

    ASSERT_TRUE(playbacktest::openAndWait(playlist().entries()[1]));
    EXPECT_EQ(currentTempoProcessor()->getAlgorithm(), 1);
}

TEST_F(SettingsApplyTest, VolumeFollowsTheAmplificationLimitAndTheLegacySwitch) {
    appSettings().allowAmplify = true;
    // Above 1 is possible only while amplification is allowed; switching that off below brings 2.5
    // down to 1.
    appSettings().volume = 2.5f;
    play();
    AppSettings before = appSettings();
    AppSettings after = before;
    after.allowAmplify = false;
    EXPECT_EQ(applySettings(before, after), SettingApplySet{SettingApply::Volume});
    EXPECT_FLOAT_EQ(currentVolume(), 1.0f);

    // Legacy on: the stream's volume attribute carries the gain; off again:
    // the attribute is back at 1 and the gain stage does the work.
    storeVolume(0.5f);
    // Read again because storeVolume() has changed the live record; the earlier copy would no
    // longer describe what is in force.
    before = appSettings();
    after = before;
    after.legacyVolume = true;
    applySettings(before, after);
    // The attribute is not on the scale of the setting: a stored volume of 0.5 appears here as
    // 0.25.
    EXPECT_FLOAT_EQ(attribute(al::Attrib::Vol), 0.25f);
    before = appSettings();
    after = before;
    after.legacyVolume = false;
    applySettings(before, after);
    EXPECT_FLOAT_EQ(attribute(al::Attrib::Vol), 1.0f);
    EXPECT_FLOAT_EQ(currentVolume(), 0.5f);
}

TEST_F(SettingsApplyTest, EqBandsAreRebuiltAtTheirNewFrequencies) {
    appSettings().dspEnabled[DspEq] = true;
    play();
    EXPECT_FLOAT_EQ(bassCentre(), 50);
    const AppSettings before = appSettings();
    AppSettings after = before;
    after.eqBassFreq = 120;
    EXPECT_EQ(applySettings(before, after), SettingApplySet{SettingApply::EffectsChain});
    EXPECT_FLOAT_EQ(bassCentre(), 120);
    // The preamp slot must still be filled after the bands were rebuilt.
    EXPECT_NE(chainHandle(ChainSlot::EqPreamp), 0u);
}

TEST_F(SettingsApplyTest, TheEditedRecordIsBroughtIntoRangeFirst) {
    play();
    const AppSettings before = appSettings();
    AppSettings after = before;
    after.rate = std::numeric_limits<float>::quiet_NaN();
    after.bufferSize = 1;
    after.currentSeek = 7;  // not an enabled unit
    // Only the buffer counts as changed. The invalid rate becomes 1 and the seek unit becomes 1,
    // which are the values already in force, while the buffer goes from 1 up to 100 and so still
    // differs from the old record.
    EXPECT_EQ(applySettings(before, after), SettingApplySet{SettingApply::AudioBuffers});
    EXPECT_FLOAT_EQ(appSettings().rate, 1.0f);
    EXPECT_EQ(appSettings().bufferSize, 100);
    EXPECT_EQ(al::getConfig(al::Config::Buffer), 100);
    EXPECT_EQ(appSettings().currentSeek, 1);
}

TEST_F(SettingsApplyTest, AFailureToApplyIsSaid) {
    play();
    AppSettings before = appSettings();
    AppSettings after = before;
    after.deviceName = "A device that is not plugged in";
    // The kind is reported even though the switch fails: the set tells what was attempted, and the
    // failure is told by speech.
    EXPECT_EQ(applySettings(before, after), SettingApplySet{SettingApply::OutputDevice});
    EXPECT_EQ(said(), std::vector<std::string>{"Failed to switch audio device"});
    EXPECT_EQ(appSettings().deviceName, playback::engine().deviceName()) << "the device in use is recorded";
    EXPECT_TRUE(playing());

    const std::string broken = dir_ + "/broken.sf2";
    testsupport::writeFile(broken, "not a SoundFont");
    // A fresh copy is needed, since the failed switch left the device name different from the one
    // in the edited record.
    before = appSettings();
    after = before;
    after.soundFont = broken;
    EXPECT_EQ(applySettings(before, after), SettingApplySet{SettingApply::MidiFont});
    EXPECT_EQ(said(), std::vector<std::string>{
                          "The SoundFont could not be loaded; MIDI files play with the system's SoundFont."});

    before = appSettings();
    after = before;
    // Turning convolution on changes the chain and naming a file changes the impulse response,
    // hence two kinds. The same unreadable file serves again.
    after.dspEnabled[DspConvolution] = true;
    after.convolutionIR = broken;
    EXPECT_EQ(applySettings(before, after),
              (SettingApplySet{SettingApply::EffectsChain, SettingApply::ImpulseResponse}));
    const std::vector<std::string> words = said();
    // One failure gives one announcement, although two kinds were applied.
    ASSERT_EQ(words.size(), 1u);
    EXPECT_NE(words[0].find("broken.sf2"), std::string::npos) << words[0];
    // The slot is filled even though its impulse response could not be loaded.
    EXPECT_NE(chainHandle(ChainSlot::Convolution), 0u);
}

}  // namespace
