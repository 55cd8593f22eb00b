// Recording what the player plays (R).
//
// The encoder hangs on the engine's output stream, so the file holds the
// sound after tempo, pitch, rate and every effect, but before the player's
// volume and mute: those set how loud the user listens, not what is
// recorded.  Because the encoder belongs to the stream it ends with it (next
// track, stop of a live stream, device change) and the file is closed then;
// the recording flag stays set until the next toggle, which says
// "Recording stopped".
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
// says so and the recording falls back to WAV (the setting stays).  Any
// other failure is spoken and shown as "Failed to start recording
// (error N)" with the layer's error code, and leaves no file behind.  A
// started recording says "Recording started" and shows "REC" in the status
// bar.
void toggleRecording();

// Ends the recording, if one is running (the flag is set): finishes the
// file, says "Recording stopped" and refreshes the status bar.  When the
// file cannot be finished, says "Failed to finish recording (error N)"
// instead (spoken only: no box holds up a closing window).  Called when the main window goes away.
void stopRecording();

// True between a successful start and the next stop, also after the
// encoder ended together with its stream.
bool isRecording();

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
