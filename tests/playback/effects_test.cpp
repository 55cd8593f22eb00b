// The effect parameters: which ones the keys walk, how each key changes a
// value, what is spoken, and what reaches a playing stream.
#include "playback/effects.h"

#include "playback/dsp_chain.h"
#include "playback/volume.h"
#include "playback_env.h"
#include "support/icy_server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

namespace ts = testsupport;
using playbacktest::PlaybackTest;
using Said = std::vector<std::string>;

// What reaches the speech output when several announcements queue up
// before the GUI thread's next turn: one utterance, in order.
Said joined(const Said& parts) {
    // The separator depends on whether `all` is still empty, so {"a", "b"} becomes the single
    // element "a, b". Empty input still gives a list of one empty string, which is not equal to an
    // empty list.
    std::string all;
    for (const std::string& p : parts) all += (all.empty() ? "" : ", ") + p;
    return {all};
}

// Tests address parameters by row id: 0 to 3 are Volume, Pitch, Tempo and Rate, and the reverb and
// DSP rows follow up to 37.
class EffectsTest : public PlaybackTest {
protected:
    // The base fixture comes first, then the values are loaded, and last row 0 is selected. The
    // tests count on starting at Volume with its default of 100%.
    void SetUp() override {
        PlaybackTest::SetUp();
        setMuted(false);
        // The settings file is new and empty: every value at its default.
        loadEffectSettings();
        loadEffectParameters();
        selectEffectParameter(0);
    }

    // Makes `id` current with its value at `value`.
    static void at(int id, float value) {
        // Neither call may speak, because callers press one key afterwards and compare everything
        // in spoken() with that key's text.
        setEffectParameter(id, value);
        selectEffectParameter(id);
    }

    // A fatal assertion in here leaves this helper and not the calling test.
    void openTone() {
        setPlaylist({playbacktest::tone("effects.wav", 60)}, 0);
        ASSERT_TRUE(playbacktest::openAndWait(playlist().entries()[0]));
    }

    // Starting from NAN makes a failed read visible: NAN compares equal to nothing, so a value
    // that was not written cannot pass an expectation.
    static float attribute(al::Attrib a) {
        float v = NAN;
        al::channelGetAttribute(playback::engine().output(), a, v);
        return v;
    }
};

TEST_F(EffectsTest, TheCycleListHoldsTheRowsOfWhatIsEnabled) {
    // Both ends are included: all(0, 6) gives the seven ids 0 to 6.
    auto all = [](int first, int last, std::vector<int> before = {}) {
        for (int id = first; id <= last; ++id) before.push_back(id);
        return before;
    };
    // The expected lists are compared whole, so order counts as well as membership. The rows come
    // in ascending id, whatever order the effects were enabled in.
    const struct {
        const char* name;
        std::function<void(AppSettings&)> enable;
        std::vector<int> expected;
    } cases[] = {
        {"defaults", [](AppSettings&) {}, {0}},
        {"DX8 reverb", [](AppSettings&) { setReverbAlgorithm(2); }, {0, 7, 8, 9}},
        {"stream rows and Freeverb",
         [](AppSettings& s) {
             // Volume is on by default and supplies row 0, these three flags add rows 1 to 3, and
             // Freeverb adds 4 to 6.
             s.effectPitch = s.effectTempo = s.effectRate = true;
             setReverbAlgorithm(1);
         },
         all(0, 6)},
        {"I3DL2, echo and EQ without volume",
         [](AppSettings& s) {
             // Volume is the one row on by default; without switching it off the list would begin
             // with 0 and not with 10.
             s.effectVolume = false;
             setReverbAlgorithm(3);
             setDspEffectEnabled(DspEcho, true);
             setDspEffectEnabled(DspEq, true);
         },
         all(10, 20)},
        {"compressor, width, center cancel, convolution, 3D",
         [](AppSettings& s) {
             s.effectVolume = false;
             // Counts on the enumerators from DspCompressor to DspSpatialAudio being consecutive,
             // in the order the case name gives.
             for (int kind = DspCompressor; kind <= DspSpatialAudio; ++kind) setDspEffectEnabled(kind, true);
         },
         all(21, 37)},
        {"nothing", [](AppSettings& s) { s.effectVolume = false; }, {}},
    };
    for (const auto& c : cases) {
        // This assignment has to clear the reverb choice and the DSP flags too: the compressor
        // case expects no row below 21, although the case before it enabled I3DL2, echo and EQ.
        appSettings() = AppSettings{};
        c.enable(appSettings());
        EXPECT_EQ(buildEffectCycleList(), c.expected) << c.name;
    }
}

// The blocks build on one another: the selected row, the enabled flags and the volume carry over
// from step to step, so inserting a key press changes what the later ones say.
TEST_F(EffectsTest, BracketsWalkTheListWithoutWrappingAndSpeak) {
    cycleEffectParameter(+1);  // only Volume: stays and says it again
    EXPECT_EQ(spoken(), Said{"Volume 100%"});

    appSettings().effectPitch = appSettings().effectTempo = true;
    // One key per turn of the event loop, as typed.
    Said each;
    // From row 0 the three presses land on 1, 2 and 2 again, since the end of the list holds.
    // spoken() is emptied after each press to keep the texts separate; left queued, they would
    // come out joined as one utterance.
    for (int i = 0; i < 3; ++i) {
        cycleEffectParameter(+1);
        for (const std::string& s : spoken()) each.push_back(s);
    }
    EXPECT_EQ(each, (Said{"Pitch +0 semitones", "Tempo 0%", "Tempo 0%"}));
    cycleEffectParameter(-1);
    EXPECT_EQ(currentEffectParameter(), 1);
    // Drops the text of the step back to Pitch, so the next check sees the toggle alone.
    spoken();

    // Switching the current effect off: the keys start over at the first row.
    toggleStreamEffect(1);
    EXPECT_EQ(spoken(), Said{"Pitch disabled"});
    // Pitch was current but has left the list, so the key falls back to the first row and already
    // acts on it: 1.00 - 0.02 = 0.98, spoken as 98%.
    adjustEffectParameter(-1);
    EXPECT_EQ(currentEffectParameter(), 0);
    EXPECT_EQ(spoken(), Said{"Volume 98%"});
    // With Pitch off, the row after Volume is Tempo.
    cycleEffectParameter(+1);
    EXPECT_EQ(spoken(), Said{"Tempo 0%"});

    // With an empty list the bracket key explains itself, while the adjusting keys stay silent and
    // change nothing. The volume still holds the 0.98 from above.
    appSettings().effectVolume = appSettings().effectTempo = false;
    cycleEffectParameter(+1);
    EXPECT_EQ(spoken(), Said{"No parameters available"});
    adjustEffectParameter(+1);
    resetEffectParameter();
    setEffectParameterToMaximum();
    EXPECT_TRUE(spoken().empty());
    EXPECT_FLOAT_EQ(getEffectParameter(0), 0.98f);
}

TEST_F(EffectsTest, UpAndDownStepClampAndWrap) {
    // Ranges end in one of two ways. Most rows clamp: volume 0.01 - 0.02 stops at 0. Rotation, 3D
    // mode and rear speaker wrap: 180 + 5 = 185 becomes -175, and mode 1 + 1 returns to 0. The
    // volume's upper end depends on `amplify`: from 1.0 a step up stays at 100% without it and
    // gives 102% with it.
    const struct {
        int id;
        float start;
        int direction;
        bool amplify;
        float expected;
        const char* said;
    } cases[] = {
        {0, 1.0f, +1, false, 1.0f, "Volume 100%"},
        {0, 1.0f, +1, true, 1.02f, "Volume 102%"},
        {0, 0.01f, -1, false, 0.0f, "Volume 0%"},
        {1, 0, -1, false, -1, "Pitch -1 semitones"},
        {1, 12, +1, false, 12, "Pitch +12 semitones"},
        {2, 195, +1, false, 200, "Tempo 200%"},
        {2, -75, -1, false, -75, "Tempo -75%"},
        {3, 1.0f, +1, false, 1.01f, "Rate 1.01x"},
        {7, 1000, +1, false, 1100, "DX8 Reverb Time 1100ms"},
        {10, -10000, -1, false, -10000, "I3DL2 Room -10000mB"},
        {18, 1, -1, false, 0, "EQ Bass +0dB"},
        {20, -14, -1, false, -15, "EQ Treble -15dB"},
        {22, 4, +1, false, 5, "Comp Ratio 5:1"},
        {31, 90, +1, false, 90, "3D Width 90 deg"},
        {32, 180, +1, false, -175, "3D Rotation -175 deg"},
        {32, -180, -1, false, 175, "3D Rotation 175 deg"},
        {33, 0, +1, false, 1, "3D Mode: 5.1 Surround"},
        {33, 1, +1, false, 0, "3D Mode: Binaural"},
        {33, 0, -1, false, 1, "3D Mode: 5.1 Surround"},
        {34, 1, +1, false, 0, "3D Rear Speaker: Off"},
        {35, 0, -1, false, -1, "3D Listener X -1"},
    };
    for (const auto& c : cases) {
        appSettings() = AppSettings{};
        appSettings().allowAmplify = c.amplify;
        appSettings().effectPitch = appSettings().effectTempo = appSettings().effectRate = true;
        // One reverb's rows are listed at a time, so case 10 needs I3DL2 while case 7 needs DX8. A
        // row missing from the list would send the key to the first row instead.
        setReverbAlgorithm(c.id == 10 ? 3 : 2);
        for (int kind = DspEcho; kind <= DspSpatialAudio; ++kind) setDspEffectEnabled(kind, true);
        at(c.id, c.start);
        adjustEffectParameter(c.direction);
        // The tolerance absorbs float rounding, yet stays far below the smallest step in the
        // table, 0.01.
        EXPECT_NEAR(getEffectParameter(c.id), c.expected, 1e-4) << c.said;
        EXPECT_EQ(spoken(), Said{c.said});
    }
}

TEST_F(EffectsTest, AnnouncementTextsFollowTheirFormats) {
    // Rounding shows here: 0.805 is read as 81%, and -0.3 semitones as "+0" without a minus sign.
    // A switch counts 0.5 as On.
    const struct {
        int id;
        float value;
        const char* text;
    } cases[] = {
        {0, 0.805f, "Volume 81%"},       {1, -0.3f, "Pitch +0 semitones"}, {1, 2, "Pitch +2 semitones"},
        {3, 1.25f, "Rate 1.25x"},        {8, 0.5f, "DX8 HF Ratio 0.5"},    {11, 1.49f, "I3DL2 Decay 1.49s"},
        {14, 300, "Echo Delay 300ms"},   {22, 4, "Comp Ratio 4:1"},        {27, -100, "Center Cancel -100%"},
        {34, 0.5f, "3D Rear Speaker: On"}, {37, 50, "3D Listener Z 50"},
        // Steps below one are heard to their decimals, range ends to theirs.
        {8, 0.001f, "DX8 HF Ratio 0.001"}, {8, 0.7f, "DX8 HF Ratio 0.7"},  {11, 2, "I3DL2 Decay 2.0s"},
        {23, 0.01f, "Comp Attack 0.01ms"},
    };
    for (const auto& c : cases) {
        // The text is built from the stored value, so the row need be neither enabled nor
        // selected; just Volume is enabled here.
        setEffectParameter(c.id, c.value);
        EXPECT_EQ(effectParameterText(c.id), c.text);
    }
    // The last row is 37; an id past it gives an empty text.
    EXPECT_EQ(effectParameterText(38), "");

    // The setting silences the adjusting and bracket keys. The one utterance left is the toggle's.
    appSettings().speakEffect = false;
    adjustEffectParameter(-1);
    cycleEffectParameter(+1);
    toggleStreamEffect(2);  // toggles always speak
    EXPECT_EQ(spoken(), Said{"Tempo enabled"});
}

// A semitone is a factor of 2^(1/12), about 1.0595: one step up from 1.0 is spoken as 1.06x, and
// twelve steps double the rate.
TEST_F(EffectsTest, SemitoneModeMultipliesTheRate) {
    appSettings().effectVolume = false;
    appSettings().effectRate = true;
    appSettings().rateStepMode = 1;
    at(3, 1.0f);
    adjustEffectParameter(+1);
    EXPECT_EQ(spoken(), Said{"Rate 1.06x"});
    Said twelve;
    // The first step was taken above, so eleven more make twelve. The last but one entry is
    // therefore the eleventh step, 2^(11/12) = 1.888, spoken as 1.89x.
    for (int i = 1; i < 12; ++i) {
        adjustEffectParameter(+1);
        for (const std::string& s : spoken()) twelve.push_back(s);
    }
    EXPECT_NEAR(getEffectParameter(3), 2.0, 1e-4);
    // Stops the test before size() - 2 could wrap around on a shorter list.
    ASSERT_GE(twelve.size(), 2u);
    EXPECT_EQ(twelve[twelve.size() - 2], "Rate 1.89x");
    EXPECT_EQ(twelve.back(), "Rate 2.00x");

    // The multiplied value is clamped as well: 0.26 / 1.0595 = 0.245 ends at 0.25, and 3.9 *
    // 1.0595 = 4.13 ends at 4.
    at(3, 0.26f);
    adjustEffectParameter(-1);
    EXPECT_FLOAT_EQ(getEffectParameter(3), 0.25f);
    at(3, 3.9f);
    adjustEffectParameter(+1);
    EXPECT_FLOAT_EQ(getEffectParameter(3), 4.0f);
}

TEST_F(EffectsTest, ResetMinimumAndMaximum) {
    // Tempo must be in the list, or the keys below would act on the first row, Volume.
    appSettings().effectTempo = true;
    at(2, 40);
    setEffectParameterToMinimum();
    EXPECT_EQ(spoken(), Said{"Tempo -75%"});
    setEffectParameterToMaximum();
    EXPECT_EQ(spoken(), Said{"Tempo 200%"});
    resetEffectParameter();
    EXPECT_EQ(spoken(), Said{"Tempo 0%"});

    at(0, 0.5f);
    setEffectParameterToMaximum();  // 100 % without amplification
    EXPECT_EQ(spoken(), Said{"Volume 100%"});
    // The maximum is looked up at the moment of the key press, so the same call now goes to 400%.
    appSettings().allowAmplify = true;
    setEffectParameterToMaximum();
    EXPECT_EQ(spoken(), Said{"Volume 400%"});
}

TEST_F(EffectsTest, ValuesFromTheSettingsFileAreClamped) {
    ts::writeFile(dir_ + "/Voxtrellian.ini",
                  "[DSPParams]\nEchoDelay=99999\nReverbMix=abc\nStereoWidth=\nCompRatio=-5\n"
                  "DX8ReverbHFRatio=0.25\nSpatialRotation=-3000\n");
    loadEffectSettings();
    loadEffectParameters();
    // Loading clamps where the keys would wrap: a rotation of -3000 becomes -180. EchoMix (16) is
    // absent from the file and gets its default, 30.
    const struct {
        int id;
        float expected;
    } cases[] = {{14, 2000}, {4, effectParamInfo(4).defaultValue},  // not a number: the default
                 {26, 100}, {22, 1}, {8, 0.25f}, {32, -180}, {16, 30}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(getEffectParameter(c.id), c.expected) << c.id;

    // What is loaded is what is saved, in the file's formats.
    ASSERT_TRUE(saveSettings());
    // Read back from disk: the clamped 2000 has replaced 99999, and the number of decimals belongs
    // to the parameter, two for EchoDelay and three for the HF ratio.
    IniFile f = IniFile::load(dir_ + "/Voxtrellian.ini");
    EXPECT_EQ(f.getString("DSPParams", "EchoDelay"), "2000.00");
    EXPECT_EQ(f.getString("DSPParams", "DX8ReverbHFRatio"), "0.250");
    EXPECT_EQ(f.getString("DSPParams", "EchoMix"), "30.00");
}

TEST_F(EffectsTest, TogglesSayWhatChanged) {
    // Reverb has four states, Off and three algorithms, so the fifth press is back at Freeverb.
    // Nothing reads spoken() between presses, hence one joined utterance.
    for (int i = 0; i < 5; ++i) toggleDspEffect(DspReverb);
    EXPECT_EQ(spoken(), joined({"Reverb: Freeverb", "Reverb: DX8 Reverb", "Reverb: I3DL2 Reverb", "Reverb: Off",
                              "Reverb: Freeverb"}));
    EXPECT_EQ(reverbAlgorithm(), 1);

    toggleDspEffect(DspEcho);
    toggleDspEffect(DspEcho);
    toggleDspEffect(DspCenterCancel);
    toggleStreamEffect(0);
    EXPECT_EQ(spoken(), joined({"Echo enabled", "Echo disabled", "Center Cancel enabled", "Volume disabled"}));

    // Not processed yet, or nothing to convolve with: the flag is kept, and
    // the user is told.
    toggleDspEffect(DspConvolution);
    toggleDspEffect(DspSpatialAudio);
    toggleDspEffect(DspConvolution);
    EXPECT_EQ(spoken(), joined({"Convolution enabled. No impulse response file is chosen.", "3D Audio enabled",
                              "Convolution disabled"}));
    EXPECT_TRUE(isDspEffectEnabled(DspSpatialAudio));
    // Volume was disabled above and the reverb was left on Freeverb, so the list starts at row 4.
    EXPECT_EQ(buildEffectCycleList().front(), 4);  // Freeverb rows first
    // Neither number names an effect (the stream effects are 0 to 3); both calls must be ignored
    // without a word.
    toggleDspEffect(8);
    toggleStreamEffect(4);
    EXPECT_TRUE(spoken().empty());
}

TEST_F(EffectsTest, ChangesReachThePlayingStream) {
    openTone();
    // The Freq attribute is in hertz, not a factor: at a source rate of 44100, a rate of 1.5 must
    // arrive as 66150.
    const float rate = playback::engine().sampleRate();
    setEffectParameter(2, 25);
    EXPECT_FLOAT_EQ(attribute(al::Attrib::Tempo), 25);
    setEffectParameter(1, -3);
    EXPECT_FLOAT_EQ(attribute(al::Attrib::TempoPitch), -3);
    setEffectParameter(3, 1.5f);
    EXPECT_FLOAT_EQ(attribute(al::Attrib::Freq), 1.5f * rate);
    setEffectParameter(0, 0.5f);  // the volume changes without "Volume 50%"
    EXPECT_FLOAT_EQ(currentVolume(), 0.5f);
    EXPECT_TRUE(spoken().empty());

    // Ctrl+2 takes Pitch out of the list; the track stays shifted.
    appSettings().effectPitch = true;
    // Pitch was switched on just before, so this toggle turns it off. The flag governs the key
    // list and leaves the stream's pitch alone.
    toggleStreamEffect(1);
    EXPECT_EQ(buildEffectCycleList(), std::vector<int>{0});
    EXPECT_FLOAT_EQ(attribute(al::Attrib::TempoPitch), -3);

    // The next stream starts with the same values.
    openTone();
    EXPECT_FLOAT_EQ(attribute(al::Attrib::Tempo), 25);
    EXPECT_FLOAT_EQ(attribute(al::Attrib::TempoPitch), -3);
    EXPECT_FLOAT_EQ(attribute(al::Attrib::Freq), 1.5f * rate);
}

TEST_F(EffectsTest, TempoAndRateAreRefusedOnALiveStream) {
    testsupport::IcyServer server([](const std::string&) {
        static const std::string body = [] {
            std::string mp3 = playbacktest::toneDir() + "/effects-live.mp3";
            // An EXPECT, because the ASSERT macros return without a value and this lambda must
            // return a string.
            EXPECT_TRUE(testsupport::makeTone(mp3, 4, 440, 0.5, 44100, 2, {"-b:a", "128k"}));
            return testsupport::readFile(mp3);
        }();
        testsupport::HttpReply r;
        r.headers = {"Content-Type: audio/mpeg"};
        r.body = body;
        r.loop = true;
        return r;
    });
    setPlaylist({server.url()}, 0);
    ASSERT_TRUE(playbacktest::openUrlAndWait(server.url(), true));
    ASSERT_TRUE(playback::engine().live());
    // Drops whatever opening the stream announced, so that the refusals stand alone.
    spoken();
    appSettings().effectPitch = appSettings().effectTempo = appSettings().effectRate = true;
    for (int id : {2, 3}) {
        // Three keys are refused per row, and their messages come out as one utterance. The value
        // is compared exactly, since a refused key must not touch it.
        const float before = getEffectParameter(id);
        selectEffectParameter(id);
        adjustEffectParameter(+1);
        resetEffectParameter();
        setEffectParameterToMaximum();
        EXPECT_EQ(spoken(), joined(Said(3, "Not available for live streams"))) << id;
        EXPECT_EQ(getEffectParameter(id), before);
    }
    selectEffectParameter(1);  // pitch still works
    adjustEffectParameter(+1);
    EXPECT_EQ(spoken(), Said{"Pitch +1 semitones"});

    // The same key on a file works.
    openTone();
    // Tempo going from 0 to 5 also shows that the refused keys left nothing behind that the new
    // stream would pick up.
    selectEffectParameter(2);
    adjustEffectParameter(+1);
    EXPECT_EQ(spoken(), Said{"Tempo 5%"});
    EXPECT_FLOAT_EQ(attribute(al::Attrib::Tempo), 5);
}

}  // namespace
