// Recording what the player plays (R).
//
// The encoder hangs on the engine's output stream, so the file holds the
// sound after tempo, pitch, rate (as heard: at rate 2 the file plays twice
// as fast) and every effect, but before the player's volume and mute: those
// set how loud the user listens, not what is recorded.  One recording runs
// across track changes, a stopped or reconnecting station and a device
// change into the same file: the engine hands each new output stream on
// (recordingFollowOutput), and tracks of another rate or channel count are
// converted to the file's.  It ends when the user presses R, when the
// playlist ends and when the player exits, or when the file cannot be
// written any more.
//
// Settings ([Recording]): recordingPath (empty = the XDG Music folder, or
// the current folder when there is none), recordingTemplate,
// recordingFormat (0 WAV, 1 MP3, 2 Ogg, 3 FLAC; other values clamp into
// 0..3) and recordingBitrate (kbps, MP3 and Ogg).
//
// GUI thread only.
#pragma once

#include <ctime>
#include <string>

// R: stops a recording in progress, else starts one on the playing stream.
// Starting speaks "Nothing to record" without a stream; otherwise it creates
// the folder (with missing parents) and starts the encoder of the chosen
// format.  When MP3, Ogg or FLAC cannot encode this stream, a warning box
// says so and the recording falls back to WAV (the setting stays).  A file
// that cannot be made is spoken and shown as "Cannot write to <folder>:
// <reason>" and leaves no file behind.  A started recording says
// "Recording started, <file name>" (the folder too, the first time in a
// session and whenever it is not the default) and shows "REC" in the status
// bar.  Should a write fail later (a full disk), the recording stops on its
// own, keeps what was written and says why: "Recording stopped: the disk is
// full. Kept <name>, <length>".
void toggleRecording();

// Ends the recording, if one is running: finishes the file, says
// "Recording stopped, <file name>, <length>" and refreshes the status bar
// (spoken only: no box holds up a closing window).  Called when the main
// window goes away and when the playlist ends.
void stopRecording();

// The engine made a new output stream: a running recording goes on with it.
void recordingFollowOutput();

// True between a successful start and the next stop.
bool isRecording();
// The name of the file being written ("2027-01-02_22-15-00.wav"); empty
// when no recording runs.
std::string recordingFileName();

// The name the recording gets at the local time `when` (default: now):
// the template with its tokens ("{year}", "{jour}", ...) turned into
// strftime conversions and expanded, plus the extension of the format
// (".mp3", ".ogg", ".flac", else ".wav").  The name is always a plain file
// name: "/" and control characters become "_", it is cut to fit the file
// system's name limit, and a template that expands to nothing (or to more
// than 255 characters) gives the name of the default template instead.
std::string buildRecordingFileName();
std::string buildRecordingFileName(const std::tm& when);

// The folder recordings go to, as settled above (not created).
std::string recordingFolder();
