#include "playback/volume.h"

#include "persistence/app_settings.h"
#include "playback/media_session.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"
#include "shell/text_format.h"

#include <algorithm>
#include <atomic>
#include <cmath>

using namespace playback;

namespace {

bool muted = false;
float fade = 1.0f;

// What the gain stage multiplies by.  Written on the GUI thread, read by the
// stage on the mixer thread once per buffer.  Exactly 1 means "leave the
// buffer alone", which is also what legacy mode publishes.
std::atomic<float> stageGain{1.0f};

// The output stream that carries the stage, so a second call for the same
// stream does not stack another one, and the stage's handle on it.
// Handles are never reused.
al::Handle stagedOutput = 0;
al::Handle stageHandle = 0;

float gain() {
    float v = currentVolume() * fade;
    return muted ? 0.0f : v * v;
}

// Publishes the gain for the stage (legacy mode leaves the buffers alone).
void publishGain() {
    stageGain.store(appSettings().legacyVolume ? 1.0f : gain(), std::memory_order_relaxed);
}

// A new volume or mute: the stage hears of it, and so does what plays.
void applyGain() {
    publishGain();
    currentSession().applyVolume(currentVolume() * fade, muted);
}


void gainStage(al::Handle, al::Handle, float* buffer, uint32_t frames, int channels) {
    const float g = stageGain.load(std::memory_order_relaxed);
    if (g == 1.0f) return;
    const size_t n = size_t(frames) * size_t(channels > 0 ? channels : 0);
    for (size_t i = 0; i < n; ++i) buffer[i] *= g;
}

}  // namespace

float currentVolume() { return appSettings().volume; }
bool isMuted() { return muted; }
float maxVolume() { return appSettings().allowAmplify ? 4.0f : 1.0f; }

void storeVolume(float volume) {
    // NaN would survive min/max; treat it as silence rather than let it through.
    if (std::isnan(volume)) volume = 0;
    appSettings().volume = std::clamp(volume, 0.0f, maxVolume());
    applyGain();
    refreshStatus();
}

void setVolume(float volume) {
    storeVolume(volume);
    const int percent = int(std::lround(currentVolume() * 100));
    announce({formatText(translate("Volume %d%%"), percent), SpeechCategory::Volume, SpeechPriority::Interrupt,
              formatText(translate("%d%%"), percent)});
}

void volumeUp() { setVolume(currentVolume() + appSettings().volumeStep); }
void volumeDown() { setVolume(currentVolume() - appSettings().volumeStep); }

void toggleMute() {
    setMuted(!muted);
    announce(translate(muted ? N_("Muted") : N_("Unmuted")), true);
    refreshStatus();
}

void setMuted(bool on) {
    muted = on;
    applyGain();
}

void setFadeLevel(float level) {
    fade = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
    applyGain();
}

float fadeLevel() { return fade; }

void applyVolumeStage(al::Handle output) {
    if (!output) return;
    publishGain();
    if (appSettings().legacyVolume) al::channelSetAttribute(output, al::Attrib::Vol, gain());
    if (appSettings().legacyVolume || stagedOutput == output) return;
    if (al::Handle dsp = al::channelSetDsp(output, gainStage, kVolumeStagePriority)) {
        stagedOutput = output;
        stageHandle = dsp;
    }
}

void removeVolumeStage() {
    if (stagedOutput && stageHandle) al::channelRemoveDsp(stagedOutput, stageHandle);
    stagedOutput = 0;
    stageHandle = 0;
}
