// The player volume and mute.
//
// The volume runs from 0 to 1 (1 = 100 %), or to 4 when amplification is
// allowed; the sound is scaled by its square, so 50 % is a gain of 0.25.
// It lives in the settings record (saved as "Volume"), so the player starts
// where it was left.  Mute silences the output without touching the volume
// and is never saved.
//
// The gain is applied either by a final stage on the played stream that
// multiplies every sample, or, with the legacy setting, by the stream's
// volume attribute.  GUI thread only, except the stage itself, which runs on
// the mixer thread.
#pragma once

#include "audiolib/audiolib.h"

// Priority of the gain stage: below every other effect, so it scales what
// they produce.
constexpr int kVolumeStagePriority = -2000000000;

float currentVolume();
bool isMuted();
// 4.0 with amplification allowed, else 1.0.
float maxVolume();

// Clamps `volume` into 0..maxVolume() (NaN counts as 0), applies it and
// refreshes the status bar, without speaking (the effect keys speak in
// their own words).
void storeVolume(float volume);
// storeVolume, then speaks "Volume N%" when volume announcements are on.
void setVolume(float volume);
// The volume keys: one volume step up or down.
void volumeUp();
void volumeDown();
// Flips mute, applies it, says "Muted" or "Unmuted" and refreshes the
// status bar.
void toggleMute();
// Mute without speaking (for timed events); applies at once.
void setMuted(bool muted);

// A fade laid over the volume (the sleep timer's): 0..1 multiplies the
// volume, 1 is none.  Never saved and never shown: the volume the user set
// stays what the status bar and the settings hold.  Applies at once.
void setFadeLevel(float level);
float fadeLevel();

// Puts the volume on a newly created output stream: the volume attribute in
// legacy mode, otherwise the gain stage.  Safe to call again for the same
// stream.
void applyVolumeStage(al::Handle output);
// Takes the gain stage off the stream that carries it (nothing when there
// is none), so the next applyVolumeStage installs a fresh one.
void removeVolumeStage();
