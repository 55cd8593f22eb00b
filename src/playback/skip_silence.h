// Skip silence for what plays: the level the listener chose, the cutter on
// the playing stream's decoded signal, and the time it saved.
//
// The engine puts a SilenceSkipper (audio/silence_skipper.h) on each new
// decoding source while the level is not Off; turning it on later puts one
// on the stream that plays.  The cutter runs on the stream's decoding
// thread; everything here runs on the GUI thread and only reads the
// cutter's atomics.
//
// Saved time is counted per item (from its open) and in all: the total is
// kept in the settings ([SkipSilence] SavedSeconds), to which each item's
// share is added when its stream closes.
#pragma once

#include "audiolib/audiolib.h"

#include <string>

namespace playback {

// 0 Off, 1 Mild, 2 Medium, 3 Strong; out of range counts as Off.  Stores
// the [SkipSilence] Level setting and applies it to the playing stream.
void setSkipSilenceLevel(int level);
int skipSilenceLevel();
// The level's name for people ("medium"), translated.
std::string skipSilenceLevelName(int level);

// Seconds of gaps left out of the current item, and in all (the current
// item included).
double skipSilenceSavedOnItem();
double skipSilenceSavedInAll();

// The engine: a decoding source was made for a new item (0 for none).
// Adds the previous item's saved time to the total.
void skipSilenceSourceOpened(al::Handle source);
// The engine: the stream went away; its saved time goes into the total.
void skipSilenceSourceClosed();
// Puts the current item's saved time so far into the stored total, so a
// settings write that follows keeps it (the window does it before the
// settings are written at exit).
void skipSilenceFoldSaved();

// "1 minute 12 seconds", "2 hours 3 minutes", "0 seconds", translated.
std::string spokenDuration(double seconds);
// For the detailed Where am I: "Skip silence medium, saved 12 seconds";
// "" while Off with nothing saved on the item.
std::string skipSilenceWhereText();

// The commands: Q moves to the next level and says it ("Skip silence:
// medium"); Shift+Q says the time saved.
void cycleSkipSilence();
void speakSkipSilenceSaved();

}  // namespace playback
