// What the playback tests share: a UI host that writes down message boxes,
// a speech backend that writes down what would be spoken, and the real
// engine on the layer's no-sound device with the settings file in a
// temporary folder.
#pragma once

#include "audio/tempo_processor.h"
#include "audiolib/audiolib.h"
#include "persistence/app_settings.h"
#include "persistence/settings_store.h"
#include "playback/convolution_reverb.h"
#include "playback/engine.h"
#include "playback/playlist.h"
#include "shell/ui_host.h"
#include "playback/speech_settings.h"
#include "speech/announcer.h"
#include "speech/speech_output.h"
#include "support/fixtures.h"
#include "support/recording_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace playbacktest {

using testsupport::MessageRecord;
using testsupport::RecordingHost;
using testsupport::SpeechRecorder;

// The engine, the playlist, settings and speech as the player has them at
// start, with a clean slate for every test.
class PlaybackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(al::init(0) || al::lastError() == al::Error::Already);
    }
    static void TearDownTestSuite() {
        playback::shutdownAudio();
        al::freeOutput();
    }

    void SetUp() override {
        dir_ = testsupport::tempDir("playback-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        useSettingsPath(dir_ + "/Voxtrellian.ini");
        appSettings() = AppSettings{};
        forgetImpulseResponse();
        playlist().clear();
        setUiHost(&host_);
        said_ = std::make_shared<std::vector<std::string>>();
        setSpeechOutput(std::make_unique<SpeechOutput>(std::make_unique<SpeechRecorder>(said_),
                                                       ScreenReaderDetector([] { return true; })));
        installSpeechPolicy();
        startSpeech();
        playback::setCommandRunner(nullptr);
    }

    void TearDown() override {
        playback::stop();
        // A URL still connecting posts its result to the host when the
        // server answers; the host must outlive that post.
        EXPECT_TRUE(waitUntil([] { return playback::urlWorkersRunning() == 0; }));
        shutdownSpeech();
        setSpeechOutput(nullptr);
        setUiHost(nullptr);
        playback::setCommandRunner(nullptr);
        playlist().clear();
        appSettings() = AppSettings{};
        al::setNoSoundSpeed(1);
    }

    // Everything spoken since the last call, one utterance per element.
    std::vector<std::string> spoken() {
        host_.runPending();
        std::vector<std::string> out = *said_;
        said_->clear();
        return out;
    }

    static al::Active playState() { return al::channelIsActive(playback::engine().output()); }
    // A playing stream that has run ahead of its update thread reads as
    // stalled for a moment (a busy machine, a seek that dropped the buffer);
    // to the listener it is playing.
    static bool playing() {
        al::Active s = playState();
        return s == al::Active::Playing || s == al::Active::Stalled;
    }
    static double position() {
        TempoProcessor* p = currentTempoProcessor();
        return p && p->isActive() ? p->getPosition() : -1;
    }
    static void setPlaylist(std::vector<std::string> entries, int current = -1) {
        playlist().assign(std::move(entries), current);
    }

    // Runs posted work until `done` holds (deadline only).
    template <typename Done>
    bool waitUntil(Done done) {
        for (int i = 0; i < 6000; ++i) {
            host_.runPending();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    RecordingHost host_;
    std::shared_ptr<std::vector<std::string>> said_;
    std::string dir_;
};

// Runs the GUI side of an open until it reports (a URL connects on a
// worker); false for a failed open and for one that was cancelled.
inline bool waitForOpen(const std::shared_ptr<std::optional<bool>>& result) {
    auto* host = dynamic_cast<RecordingHost*>(uiHost());
    for (int i = 0; i < 6000 && !*result; ++i) {
        if (host) host->runPending();
        if (*result || !playback::openPending()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return result->value_or(false);
}
inline bool openAndWait(const std::string& location) {
    auto result = std::make_shared<std::optional<bool>>();
    playback::openLocation(location, [result](bool opened) { *result = opened; });
    return waitForOpen(result);
}
inline bool openUrlAndWait(const std::string& url, bool quiet) {
    auto result = std::make_shared<std::optional<bool>>();
    playback::openUrl(url, quiet, [result](bool opened) { *result = opened; });
    return waitForOpen(result);
}

// Tone files made once per test program; ffmpeg is slow to start.
inline const std::string& toneDir() {
    static const std::string d = testsupport::tempDir("playback-tones");
    return d;
}
inline std::string tone(const std::string& name, double seconds = 6) {
    std::string path = toneDir() + "/" + name;
    static std::vector<std::string> made;
    if (std::find(made.begin(), made.end(), path) == made.end()) {
        EXPECT_TRUE(testsupport::makeTone(path, seconds)) << path;
        made.push_back(path);
    }
    return path;
}
// "Morning Talk": 3:06.5 of tone in three chapters, Opening at 0, Middle
// at 1:00 and Closing at 2:00.5 (the half seconds keep the times said on
// whole seconds whatever the last few samples of a seek).
inline const std::string& chapteredTalk() {
    static const std::string path = [] {
        std::string p = toneDir() + "/morning-talk.ogg";
        EXPECT_TRUE(testsupport::makeTone(p, 186.5, 440, 0.5, 22050, 1,
                                          {"-metadata", "title=Morning Talk", "-metadata", "CHAPTER01=00:00:00.000",
                                           "-metadata", "CHAPTER01NAME=Opening", "-metadata", "CHAPTER02=00:01:00.000",
                                           "-metadata", "CHAPTER02NAME=Middle", "-metadata", "CHAPTER03=00:02:00.500",
                                           "-metadata", "CHAPTER03NAME=Closing"}));
        return p;
    }();
    return path;
}

// A file with an audio name that no decoder can read.
inline std::string garbage(const std::string& name) {
    std::string path = toneDir() + "/" + name;
    testsupport::writeFile(path, std::string(4096, '\x5a'));
    return path;
}

}  // namespace playbacktest
