// The playback engine: the audio output and the one current stream.
//
// It opens a file, MIDI file or URL as a decoding source, hands it to the
// current tempo processor and plays what comes out.  It never chooses what
// to play: the playlist calls openLocation for the entry it picked, and the
// end of a track goes back to the playlist as command 204 on the GUI thread.
//
// Everything here runs on the GUI thread, except the two sync callbacks,
// which only post to it.
#pragma once

#include "audiolib/audiolib.h"

#include <string>
#include <vector>

// In a namespace of its own: play, pause and stop would otherwise meet the
// C library's pause().
namespace playback {

struct PlaybackEngine {
    int mode = 0;             // 0 nothing opened, 1 audio, 2 video
    al::Handle source = 0;    // decoding source while the engine holds it
    al::Handle output = 0;    // the played stream (tempo processor's output)
    al::Handle infoChannel = 0;  // source handle kept for bitrate queries
    al::Handle endSync = 0;
    al::Handle metaSync = 0;
    bool live = false;        // endless URL stream
    bool opening = false;
    bool loading = false;     // the playlist's re-entrancy guard
    float tempo = 0, pitch = 0, rate = 1;  // percent, semitones, multiplier
    float sampleRate = 44100;
    int bitrateAtOpen = 0;    // kbps
    int deviceIndex = -1;     // -1 = system default
    std::string deviceName;
    std::vector<std::string> loadedPlugins, failedPlugins;
    al::Handle soundFont = 0;
};

// The one engine record.
PlaybackEngine& engine();

// Command ids the engine posts back to the GUI thread (see app commands).
using CommandPoster = void (*)(int command, long param);
void setCommandPoster(CommandPoster poster);
// Called on the GUI thread when a URL stream's metadata changed.
using MetaHandler = void (*)();
void setMetaHandler(MetaHandler handler);

bool initAudio();
void loadPlugins();
std::string pluginReport();
bool openLocation(const std::string& location);
bool openUrl(const std::string& url, bool quiet);
void play();
void pause();
void togglePlayPause();
void stop();
double currentPosition();
// True when the output stream was freed behind the engine's back; the
// engine then forgets it (and its source) rather than use a dead handle.
bool forgetFreedOutput();
bool reinitOutput(int device);
void switchDevice(int device);
void shutdownAudio();

// Enabled output devices (number, name, checked) for the device menu.
struct DeviceMenuItem {
    int number;
    std::string name;
    bool checked;
};
std::vector<DeviceMenuItem> deviceMenuItems();

bool isUrl(const std::string& location);
std::string displayName(const std::string& location);
// Lower-cased text from the last "." of the location ("" when none).
std::string extensionOf(const std::string& location);
bool isMidiExtension(const std::string& ext);
bool isVideoExtension(const std::string& ext);

// Reason texts for a failed open, by layer error code.
std::string fileErrorReason(al::Error code);
std::string urlErrorReason(al::Error code);

// Remembered positions, kept in the database.  Both apply only while
// "RememberPosMinutes" (M) is above 0 and a stream is open, to tracks at
// least M minutes long.  rememberPosition stores the current position for
// `location`; savedPositionFor gives the stored one when it lies strictly
// inside the track, else 0 (also when the database is closed).
void rememberPosition(const std::string& location);
double savedPositionFor(const std::string& location);

}  // namespace playback
