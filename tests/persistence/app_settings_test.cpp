/*
 * Checks the settings record on three fronts: how normaliseSettings repairs values loaded out of
 * range, what a fresh record contains, and that appSettings() hands out one shared object. The
 * repair checks are table driven: a row changes one default record into the bad input and another
 * into the wanted result, and the two must be equal after normalising. A separate test feeds in
 * values that are already legal and expects no change. Only the last test touches the shared
 * record, and it puts back the field it changes; the others work on local records.
 */
#include "persistence/app_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// One table row. Both functions edit a default-built record, so a row spells out only the fields
// that differ from the defaults. If normalising is meant to change a second field as well,
// expected must set it too: the reverb row stores algorithm 4 and expects algorithm 3 plus the
// reverb flag.
struct NormaliseCase {
    const char* what;
    std::function<void(AppSettings&)> stored;    // what the file left in the record
    std::function<void(AppSettings&)> expected;  // what normalising must leave
};

// NaN is false in every ordered comparison, so a clamp made only of less-than and greater-than
// tests would let it through. It also differs from itself, so the NaN rows have to expect an
// ordinary number: 1 for rate, 0 for tempo.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each row starts from the defaults, so comparing whole records also proves
// that normalising one field leaves every other field alone.
const NormaliseCase kNormaliseCases[] = {
    {"AAFilterLength below range", [](AppSettings& s) { s.stAaFilterLength = 4; },
     [](AppSettings& s) { s.stAaFilterLength = 8; }},
    {"AAFilterLength above range", [](AppSettings& s) { s.stAaFilterLength = 500; },
     [](AppSettings& s) { s.stAaFilterLength = 128; }},
    {"SequenceMs negative", [](AppSettings& s) { s.stSequenceMs = -5; },
     [](AppSettings& s) { s.stSequenceMs = 0; }},
    {"SeekWindowMs too long", [](AppSettings& s) { s.stSeekWindowMs = 101; },
     [](AppSettings& s) { s.stSeekWindowMs = 100; }},
    {"OverlapMs too long", [](AppSettings& s) { s.stOverlapMs = 51; },
     [](AppSettings& s) { s.stOverlapMs = 50; }},
    {"SoundTouch Algorithm above range", [](AppSettings& s) { s.stAlgorithm = 3; },
     [](AppSettings& s) { s.stAlgorithm = 2; }},
    {"SoundTouch Algorithm negative", [](AppSettings& s) { s.stAlgorithm = -1; },
     [](AppSettings& s) { s.stAlgorithm = 0; }},
    // Engine, repeat and rate-step choices are lists: out of range means the
    // first entry, not the nearest one.
    {"TempoAlgorithm unknown", [](AppSettings& s) { s.tempoAlgorithm = 7; },
     [](AppSettings& s) { s.tempoAlgorithm = 0; }},
    {"TempoAlgorithm negative", [](AppSettings& s) { s.tempoAlgorithm = -1; },
     [](AppSettings& s) { s.tempoAlgorithm = 0; }},
    {"TempoAlgorithm last valid kept", [](AppSettings& s) { s.tempoAlgorithm = 2; },
     [](AppSettings& s) { s.tempoAlgorithm = 2; }},
    {"RepeatMode unknown", [](AppSettings& s) { s.repeatMode = 3; },
     [](AppSettings& s) { s.repeatMode = 0; }},
    {"RateStepMode unknown", [](AppSettings& s) { s.rateStepMode = 2; },
     [](AppSettings& s) { s.rateStepMode = 0; }},
    {"BufferSize too small", [](AppSettings& s) { s.bufferSize = 50; },
     [](AppSettings& s) { s.bufferSize = 100; }},
    {"BufferSize too large", [](AppSettings& s) { s.bufferSize = 9000; },
     [](AppSettings& s) { s.bufferSize = 5000; }},
    {"UpdatePeriod too small", [](AppSettings& s) { s.updatePeriod = 1; },
     [](AppSettings& s) { s.updatePeriod = 5; }},
    {"UpdatePeriod too large", [](AppSettings& s) { s.updatePeriod = 501; },
     [](AppSettings& s) { s.updatePeriod = 500; }},
    {"Signalsmith preset", [](AppSettings& s) { s.ssPreset = 2; },
     [](AppSettings& s) { s.ssPreset = 1; }},
    {"TonalityLimit", [](AppSettings& s) { s.ssTonalityLimit = 30000; },
     [](AppSettings& s) { s.ssTonalityLimit = 20000; }},
    // Reverb is on exactly when an algorithm is chosen.
    {"ReverbAlgorithm", [](AppSettings& s) { s.reverbAlgorithm = 4; },
     [](AppSettings& s) { s.reverbAlgorithm = 3; s.dspEnabled[DspReverb] = true; }},
    {"MaxVoices zero", [](AppSettings& s) { s.midiMaxVoices = 0; },
     [](AppSettings& s) { s.midiMaxVoices = 1; }},
    {"MaxVoices too many", [](AppSettings& s) { s.midiMaxVoices = 1001; },
     [](AppSettings& s) { s.midiMaxVoices = 1000; }},
    {"Recording Format", [](AppSettings& s) { s.recordingFormat = 4; },
     [](AppSettings& s) { s.recordingFormat = 3; }},
    {"RewindOnPauseMs negative", [](AppSettings& s) { s.rewindOnPauseMs = -200; },
     [](AppSettings& s) { s.rewindOnPauseMs = 0; }},
    {"RewindOnPauseMs has no upper bound", [](AppSettings& s) { s.rewindOnPauseMs = 60000; },
     [](AppSettings& s) { s.rewindOnPauseMs = 60000; }},
    {"Pitch", [](AppSettings& s) { s.pitch = -13; }, [](AppSettings& s) { s.pitch = -12; }},
    {"Tempo low", [](AppSettings& s) { s.tempo = -80; }, [](AppSettings& s) { s.tempo = -75; }},
    {"Tempo high", [](AppSettings& s) { s.tempo = 250; }, [](AppSettings& s) { s.tempo = 200; }},
    {"Rate low", [](AppSettings& s) { s.rate = 0.1f; }, [](AppSettings& s) { s.rate = 0.25f; }},
    {"Rate high", [](AppSettings& s) { s.rate = 5; }, [](AppSettings& s) { s.rate = 4; }},
    {"Rate NaN falls back to the default", [](AppSettings& s) { s.rate = kNaN; },
     [](AppSettings& s) { s.rate = 1; }},
    {"Tempo NaN falls back to the default", [](AppSettings& s) { s.tempo = kNaN; },
     [](AppSettings& s) { s.tempo = 0; }},
    {"Volume above 100 % without amplify", [](AppSettings& s) { s.volume = 2.5f; },
     [](AppSettings& s) { s.volume = 1; }},
    {"Volume above 100 % with amplify",
     [](AppSettings& s) { s.allowAmplify = true; s.volume = 2.5f; },
     [](AppSettings& s) { s.allowAmplify = true; s.volume = 2.5f; }},
    {"Volume above 400 % with amplify",
     [](AppSettings& s) { s.allowAmplify = true; s.volume = 5; },
     [](AppSettings& s) { s.allowAmplify = true; s.volume = 4; }},
    {"Volume negative", [](AppSettings& s) { s.volume = -0.5f; },
     [](AppSettings& s) { s.volume = 0; }},
    {"VolumeStep zero", [](AppSettings& s) { s.volumeStep = 0; },
     [](AppSettings& s) { s.volumeStep = 0.01f; }},
    {"VolumeStep too big", [](AppSettings& s) { s.volumeStep = 0.5f; },
     [](AppSettings& s) { s.volumeStep = 0.25f; }},
};

// Takes volume 2.5 as an example: with amplification left at its default the result must be 1,
// while the row that sets allowAmplify keeps 2.5, and 5 then comes down to 4. The limit of one
// field can therefore depend on another.
TEST(NormaliseSettings, BringsEachOutOfRangeValueIntoRangeAndTouchesNothingElse) {
    for (const auto& c : kNormaliseCases) {
        // The comparisons below report only true or false, so this label is what tells which row
        // failed.
        SCOPED_TRACE(c.what);
        // Built anew for each row, so nothing a row sets can leak into the next.
        AppSettings actual, expected;
        c.stored(actual);
        c.expected(expected);
        normaliseSettings(actual);
        EXPECT_TRUE(actual == expected);
        // A second pass must not move anything further.
        AppSettings again = actual;
        // Repairs must settle in one pass: a sequence length of 4 becomes 8, and 8 must then stay
        // 8.
        normaliseSettings(again);
        EXPECT_TRUE(again == actual);
    }
}

// Guards against limits that are too tight, which the table would mostly miss because its inputs
// lie largely outside the ranges.
TEST(NormaliseSettings, LeavesDefaultsAndBoundaryValuesAlone) {
    AppSettings defaults;
    normaliseSettings(defaults);
    EXPECT_TRUE(defaults == AppSettings{});

    // Many of these sit exactly on a limit the table clamps to, such as buffer size 5000, update
    // period 5 and tempo -75. A check that wrongly excluded the limit itself would show up here.
    AppSettings edges;
    edges.stAaFilterLength = 8;
    edges.stSequenceMs = 200;
    edges.stSeekWindowMs = 0;
    edges.bufferSize = 5000;
    edges.updatePeriod = 5;
    edges.midiMaxVoices = 1;
    edges.repeatMode = 2;
    edges.rate = 0.25f;
    edges.tempo = -75;
    edges.pitch = 12;
    edges.volume = 0;
    edges.volumeStep = 0.25f;
    // Normalising works in place, so it runs on a copy and edges stays as the reference.
    AppSettings normalised = edges;
    normaliseSettings(normalised);
    EXPECT_TRUE(normalised == edges);
}

TEST(AppSettingsDefaults, FractionsAndArraySectionsStartWhereTheFileDefaultsSay) {
    const AppSettings s;
    // The file stores whole percentages; the record keeps fractions.
    EXPECT_FLOAT_EQ(s.volume, 1.0f);
    // 0.02 has no exact binary form, so the comparison allows a few units of rounding error.
    EXPECT_FLOAT_EQ(s.volumeStep, 0.02f);
    EXPECT_FLOAT_EQ(s.rate, 1.0f);
    // Only the 5-second seek is enabled, and it is the current one.
    for (int i = 0; i < AppSettings::kSeekAmountCount; ++i)
        EXPECT_EQ(s.seekEnabled[size_t(i)], std::string(kSeekAmountKeys[i]) == "Seek5s") << i;
    EXPECT_TRUE(s.seekEnabled[size_t(s.currentSeek)]);
    // With all effects off by default, the reverb row in the table has to switch its flag on
    // explicitly.
    for (bool on : s.dspEnabled) EXPECT_FALSE(on);
    // Ties the enum to the key table: reordering one without the other would pair an effect with
    // the wrong key.
    EXPECT_STREQ(kDspEffectKeys[DspConvolution], "Convolution");
    EXPECT_EQ(s.stAlgorithm, 1);  // cubic interpolation
    EXPECT_EQ(s.recordingTemplate, "%Y-%m-%d_%H-%M-%S");
}

// Checks sharing in two ways: a write through one reference is seen by a later call, and both
// calls give the same address.
TEST(AppSettingsRecord, IsOneSharedRecord) {
    AppSettings& a = appSettings();
    // The record outlives this test, so the old value is kept and restored; otherwise later tests
    // in the same process would find 1234. The checks in between are EXPECT rather than ASSERT,
    // which would return on failure and skip the restore.
    const int saved = a.bufferSize;
    a.bufferSize = 1234;
    EXPECT_EQ(appSettings().bufferSize, 1234);
    EXPECT_EQ(&appSettings(), &a);
    a.bufferSize = saved;
}

}  // namespace
