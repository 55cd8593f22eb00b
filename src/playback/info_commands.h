// Answers to "what is playing?": the texts the number keys speak, the
// elapsed / remaining / total time keys, and the values the Tag dialog
// shows.  GUI thread only; every text is translated.
#pragma once

#include <string>

// Commands 260-269 and 214 ("Speak Now Playing", the same as 261): the
// spoken line, e.g. "Artist: Someone", "No year", "128 kbps, 44100 Hz,
// stereo", "Duration: 3 minutes, 5 seconds", "Filename: song.mp3".
// "Nothing playing" without a stream; empty for any other command.
std::string spokenInfo(int command);

// Commands 209 (elapsed), 210 (remaining) and 211 (total) as "m:ss" or
// "h:mm:ss"; remaining and total of a live stream are "Live stream".
// Empty when nothing with a known timeline is open: then nothing is said.
std::string timeInfo(int command);

// Commands 270-279: the Tag dialog's caption and the value it shows.
struct TagDialogValue {
    std::string label, value;
};
TagDialogValue tagDialogValue(int command);

// The title part of the window caption: the Tag dialog's title when the
// tags give one, else empty.
std::string tagTitle();

// Speaks spokenInfo or timeInfo of `command`, interrupting.
void speakInfo(int command);
