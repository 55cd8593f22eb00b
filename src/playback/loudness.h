// Loudness levelling: every item played at about the same loudness.
//
// Modes ([Loudness] Mode): Off; Track and Album, which take the item's
// ReplayGain tags (the album's gain in Album mode, the track's when the
// album has none) and fall back to the measure for untagged items; and
// Automatic, which measures every item.  The measure is the integrated
// loudness of a local file, scanned on a worker as the file starts and
// remembered by path, size and modification time for the rest of the run;
// until it comes in, and for streams, the running measure of what plays
// applies (audio/loudness_stage.h).
//
// Gains, in dB:
//  - tagged: the tag's gain + PreAmp + (Target + 18), since ReplayGain's
//    reference is -18 LUFS; with PreventClipping, lowered so that the
//    tag's peak stays under -0.1 dBFS;
//  - measured: Target - the measured loudness;
// both kept within -30..+20 dB.  The per-scope offset (setVolumeOffsetDb)
// is added in every mode, Off included.  With PreventClipping a limiter at
// -0.1 dBFS follows the gain.  The player volume, what the status bar
// shows, is not touched.
//
// The stage sits on the heard stream ahead of every effect, put there by
// the effects chain (applyEffectChain) at each open.  GUI thread only.
#pragma once

#include "audiolib/audiolib.h"

#include <string>
#include <string_view>
#include <vector>

enum class LoudnessMode : int { Off = 0, Track = 1, Album = 2, Automatic = 3 };

// Priority of the stage on the heard stream: ahead of every effect.
constexpr int kLoudnessStagePriority = 1000000000;

LoudnessMode loudnessMode();
// Stores the mode in the settings and applies it to what plays.
void setLoudnessMode(LoudnessMode mode);
// The Shift+L command: the next mode, said ("Track levelling").
void cycleLoudnessMode();
// The mode's spoken name.
std::string loudnessModeText(LoudnessMode mode);

// The offset of the current scope (book, feed, station), on top of the
// levelling gain in every mode; 0 is none.  Not saved here; applies at once.
void setVolumeOffsetDb(double db);
double volumeOffsetDb();

// Puts the stage on `output` (a newly opened item: its tags are read and
// its scan started) or, when it is there already, hands it the settings
// again.  Called by applyEffectChain.
void applyLoudnessStage(al::Handle output);
// Takes the stage off the stream that carries it; the running scan is
// cancelled.  Called by removeEffectChain.
void removeLoudnessStage();
// The settings record changed: the stage takes Mode, PreAmp, Target and
// PreventClipping again (a scan is started if the new mode needs one).
void refreshLoudness();

// What the item's tags say, NaN for what they leave out.  Gains in dB,
// peaks linear.
struct ReplayGainTags {
    double trackGain, trackPeak, albumGain, albumPeak;
    ReplayGainTags();
};
// Takes one "key=value" entry (key letter case ignored): the ReplayGain
// keys, and Opus' R128_TRACK_GAIN / R128_ALBUM_GAIN (Q7.8 dB against
// -23 LUFS).  Values such as "-12.00 dB" or "0.988547"; what does not parse
// is left out.
void readReplayGainEntry(std::string_view key, std::string_view value, ReplayGainTags& tags);
// Every tag kind of the channel: Vorbis comments, APE, MP4 and container
// key=value lists, ID3v2 TXXX frames.
ReplayGainTags replayGainOf(al::Handle source);

// The gain (dB) the item's tags give in `mode`, NaN when they give none
// (or the mode takes no tags).
double taggedGainDb(const ReplayGainTags& tags, LoudnessMode mode);

// A scan of the current item is under way.
bool loudnessScanBusy();
