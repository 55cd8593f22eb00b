// Volume and mute: the steps and their limits, what is spoken, and what the
// gain stage does to real audio played by the engine.
#include "playback/volume.h"

#include "persistence/ini_file.h"
#include "playback/status_text.h"
#include "playback_env.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace {

namespace ts = testsupport;
using playbacktest::PlaybackTest;

class VolumeTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        setMuted(false);
    }
    void TearDown() override {
        setMuted(false);
        PlaybackTest::TearDown();
    }
    void openTone() {
        setPlaylist({playbacktest::tone("volume.wav", 60)});
        playIndex(0, true);
        ASSERT_NE(playback::engine().output(), 0u);
    }
};

int percent() { return int(std::lround(currentVolume() * 100)); }

TEST_F(VolumeTest, StepsStopAtTheLimits) {
    const struct {
        float start;
        bool amplify;
        bool up;
        int expected;
    } cases[] = {
        {0.99f, false, true, 100}, {0.99f, true, true, 101}, {0.01f, false, false, 0},
        {3.99f, true, true, 400},  {0.50f, false, false, 48},
    };
    for (const auto& c : cases) {
        appSettings().allowAmplify = c.amplify;
        appSettings().volume = c.start;
        c.up ? volumeUp() : volumeDown();
        EXPECT_EQ(percent(), c.expected) << c.start << (c.up ? " up" : " down");
        EXPECT_EQ(spoken(), std::vector<std::string>{"Volume " + std::to_string(c.expected) + "%"});
        EXPECT_EQ(statusTexts()[1], "Vol: " + std::to_string(c.expected) + "%");
    }
    setVolume(std::nanf(""));
    EXPECT_EQ(percent(), 0);
    spoken();

    appSettings().speakVolume = false;
    setVolume(0.7f);
    EXPECT_EQ(percent(), 70);
    EXPECT_TRUE(spoken().empty());
    toggleMute();  // always said
    EXPECT_EQ(spoken(), std::vector<std::string>{"Muted"});
}

// Compares every buffer just before the gain stage with the same buffer
// just after it.  Each entry is the factor the stage applied to one
// buffer: 1 when it left the buffer bit for bit alone, -1 when the samples
// do not share one factor.
class GainProbe {
public:
    explicit GainProbe(al::Handle output) : output_(output) {
        beforeTap_ = al::channelSetDsp(output, [this](al::Handle, al::Handle, float* b, uint32_t n, int c) {
            std::lock_guard lock(m_);
            before_.assign(b, b + size_t(n) * size_t(c));
        }, 0);
        afterTap_ = al::channelSetDsp(output, [this](al::Handle, al::Handle, float* b, uint32_t n, int c) {
            double factor = measure(b, size_t(n) * size_t(c));
            std::lock_guard lock(m_);
            factors_.push_back(factor);
            cv_.notify_all();
        }, INT_MIN);
    }
    ~GainProbe() {
        al::channelRemoveDsp(output_, beforeTap_);
        al::channelRemoveDsp(output_, afterTap_);
    }
    GainProbe(const GainProbe&) = delete;
    GainProbe& operator=(const GainProbe&) = delete;

    // The factor applied to buffers made after this call (the first one
    // after it may already have been on its way).
    double next() {
        std::unique_lock lock(m_);
        factors_.clear();
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return factors_.size() >= 3; })) return -2;
        for (size_t i = 2; i < factors_.size(); ++i)
            if (std::fabs(factors_[i] - factors_[1]) > 1e-6) return -1;
        return factors_[1];
    }

private:
    double measure(const float* after, size_t n) {
        std::lock_guard lock(m_);
        if (before_.size() != n) return -1;
        if (std::equal(after, after + n, before_.begin())) return 1;
        double factor = -1;
        for (size_t i = 0; i < n; ++i) {
            if (std::fabs(before_[i]) < 1e-3f) continue;
            double f = double(after[i]) / double(before_[i]);
            if (factor < 0) factor = f;
            else if (std::fabs(f - factor) > 1e-5) return -1;
        }
        return factor < 0 ? 0 : factor;
    }

    al::Handle output_, beforeTap_ = 0, afterTap_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<float> before_;
    std::vector<double> factors_;
};

TEST_F(VolumeTest, GainStageScalesWhatIsPlayed) {
    al::setNoSoundSpeed(4);
    appSettings().volume = 0.5f;
    openTone();
    GainProbe probe(playback::engine().output());
    EXPECT_NEAR(probe.next(), 0.25, 1e-6);

    setVolume(1.0f);
    EXPECT_EQ(probe.next(), 1.0);  // untouched, not merely scaled by 1

    EXPECT_EQ(spoken(), std::vector<std::string>{"Volume 100%"});
    toggleMute();
    EXPECT_EQ(probe.next(), 0.0);
    EXPECT_EQ(spoken(), std::vector<std::string>{"Muted"});

    // Changing the volume while muted stays silent but is said.
    setVolume(0.8f);
    EXPECT_EQ(probe.next(), 0.0);
    EXPECT_EQ(spoken(), std::vector<std::string>{"Volume 80%"});
    EXPECT_EQ(percent(), 80);

    toggleMute();
    EXPECT_NEAR(probe.next(), 0.64, 1e-6);
    EXPECT_EQ(spoken(), std::vector<std::string>{"Unmuted"});

    // The next track gets the stage too, and only once.
    playIndex(0, true);
    GainProbe again(playback::engine().output());
    EXPECT_NEAR(again.next(), 0.64, 1e-6);
}

TEST_F(VolumeTest, LegacyModeUsesTheVolumeAttribute) {
    al::setNoSoundSpeed(4);
    appSettings().legacyVolume = true;
    appSettings().volume = 0.5f;
    openTone();
    const al::Handle out = playback::engine().output();
    auto attribute = [&] {
        float v = -1;
        EXPECT_TRUE(al::channelGetAttribute(out, al::Attrib::Vol, v));
        return v;
    };
    GainProbe probe(out);
    EXPECT_EQ(probe.next(), 1.0);  // no sample is scaled in the chain
    EXPECT_FLOAT_EQ(attribute(), 0.25f);

    toggleMute();
    EXPECT_EQ(attribute(), 0.0f);
    EXPECT_EQ(spoken(), std::vector<std::string>{"Muted"});
    setVolume(0.6f);
    EXPECT_EQ(attribute(), 0.0f);
    EXPECT_EQ(spoken(), std::vector<std::string>{"Volume 60%"});
    toggleMute();
    EXPECT_FLOAT_EQ(attribute(), 0.36f);
    EXPECT_EQ(probe.next(), 1.0);
}

TEST_F(VolumeTest, SavedVolumeComesBackAtStart) {
    ts::writeFile(dir_ + "/Voxtrellian.ini", "[Playback]\nVolume=40\n");
    loadSettings();
    EXPECT_EQ(percent(), 40);
    EXPECT_FALSE(isMuted());
    EXPECT_EQ(statusTexts()[1], "Vol: 40%");

    al::setNoSoundSpeed(4);
    openTone();
    GainProbe probe(playback::engine().output());
    EXPECT_NEAR(probe.next(), 0.16, 1e-6);

    setVolume(0.3f);
    ASSERT_TRUE(saveSettings());
    appSettings() = AppSettings{};
    loadSettings();
    EXPECT_EQ(percent(), 30);
}

}  // namespace
