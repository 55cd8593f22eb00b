// Moving through the current track: relative and absolute seeks, the seek
// units the arrow keys move by, and reading a time the user typed.
//
// The current unit and which units are enabled live in the settings
// (seekEnabled, chapterSeek, currentSeek).  Seeks are silently ignored when
// nothing can be seeked: no stream, an endless live stream, or a track that
// is still being opened.  GUI thread only.
#pragma once

#include "shell/translate.h"

#include <string>

struct SeekUnit {
    double amount;      // seconds, or a number of tracks
    const char* label;  // English name, spoken through translate()
    int controlId;      // the check box that enables it in Options
    bool isTrackUnit;
};

inline constexpr int kSeekUnitCount = 12;
// Not a row of the table: moving by one chapter.
inline constexpr int kChapterSeekUnit = 12;
inline constexpr const char* kChapterSeekLabel = N_("1 chapter");
inline constexpr int kChapterSeekControlId = 900;

inline constexpr SeekUnit kSeekUnits[kSeekUnitCount] = {
    {1, N_("1 second"), 510, false},    {5, N_("5 seconds"), 511, false},   {10, N_("10 seconds"), 512, false},
    {30, N_("30 seconds"), 513, false}, {60, N_("1 minute"), 514, false},   {300, N_("5 minutes"), 515, false},
    {600, N_("10 minutes"), 516, false}, {1800, N_("30 minutes"), 545, false}, {3600, N_("1 hour"), 546, false},
    {1, N_("1 track"), 517, true},      {5, N_("5 tracks"), 518, true},     {10, N_("10 tracks"), 519, true},
};

// Unit `index` (0..12) is enabled and usable now: track units need at least
// two playlist entries, the chapter unit needs chapters.
bool seekUnitAvailable(int index);

// Relative seek by `seconds`, clamped to the track.
void seekBy(double seconds);
// Absolute seek, clamped to the track.
void seekTo(double seconds);
// Plays the entry `n` places away, clamped to the playlist.
void seekTracks(int n);
// Seek Backward (sign -1) or Forward (+1) by the current unit.  A track
// unit with fewer than two entries falls back to the first enabled time
// unit.
void seekStep(int sign);

// Makes the next (+1) or previous (-1) available unit current and says it.
// The units do not wrap around: at either end the current one is said again.
void cycleSeekUnit(int direction);
// Says the current unit.
void announceSeekUnit();
// The current unit's name, translated ("5 seconds").
std::string seekUnitText();

// Seconds from "h:m:s", "m:s" or plain (fractional) seconds, read from the
// first 63 characters; -1 when none of the forms reads or the result is
// negative.
double parseJumpTime(const std::string& text);
// What Jump to Time does with the typed text: seeks there, or says why it
// cannot ("Not a valid time", or a time past the end, which leaves the
// position alone instead of ending the track).
void jumpToTime(const std::string& text);
