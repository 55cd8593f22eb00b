// The playback engine: the audio output and the one current stream.
//
// It opens a file, MIDI file or URL as a decoding source, hands it to the
// current tempo processor and plays what comes out.  It never chooses what
// to play: the playlist calls openLocation for the entry it picked, and the
// end of a track goes back to the playlist as the next-track command on the
// GUI thread.
//
// Everything here runs on the GUI thread, except the sync callbacks and the
// URL connect worker, which only post to it.  The engine's state is its
// own: other modules read it through engine() and change it through the
// functions below.  Commands that ask about or act on what plays (seeks,
// volume, tags, status, recording) go through the current media session
// (media_session.h), whose audio side is this engine's stream.
//
// The engine sits below its callers: it puts the effect chain on a new
// stream and fills the chapter list from its source, and learns of the
// playlist only through the link the playlist installs (PlaylistLink).
#pragma once

#include "audiolib/audiolib.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// In a namespace of its own: play, pause and stop would otherwise meet the
// C library's pause().
namespace playback {

enum class EngineMode { None, Audio, Video };

// Read access to the engine's state; only engine.cpp changes it.
class PlaybackEngine {
public:
    EngineMode mode() const;
    // Decoding source of the open stream; 0 when none.  It belongs to the
    // tempo processor, which frees it after the played stream: read it,
    // never free it.
    al::Handle source() const;
    al::Handle output() const;       // the played stream
    al::Handle infoChannel() const;  // source kept for bitrate queries
    bool live() const;               // endless URL stream
    // A file is being opened or a URL is connecting.
    bool opening() const;
    // The playlist is between picking an entry and settling on it.
    bool loading() const;
    // The stream values of the settings, which every new stream gets.
    float tempo() const;  // percent
    float pitch() const;  // semitones
    float rate() const;   // multiplier
    float sampleRate() const;
    int bitrateAtOpen() const;  // kbps
    int deviceIndex() const;    // -1 = system default
    const std::string& deviceName() const;
};

// The one engine.
const PlaybackEngine& engine();

// The playlist's re-entrancy guard (an error box runs a nested event loop).
void setLoading(bool loading);
// The tempo processor was released elsewhere, freeing the output stream
// and its source: the engine forgets both.
void forgetStream();
// Tests: makes the engine behave as though a video were open (or not).
void setVideoModeForTest(bool video);

// The video hand-off (video_session.cpp): the audio stream goes before a
// video plays, and the mode says which of the two plays.
void releaseStreamForVideo();
void setEngineMode(EngineMode mode);
// The end of what played: the next-track command as the end of a track
// gives it (GUI thread).
void finishTrack();
// Error boxes are for an open of a single entry; a longer list moves on.
bool openErrorsShown();

// What the engine asks of the list it plays from: error boxes are for an
// open of a list of one, and Play with no stream opens the current entry or
// the first.  The playlist sits above the engine and links itself the first
// time the list is used; until then the list counts as empty.
struct PlaylistLink {
    int (*size)() = nullptr;
    // The current entry into `entry`; false when there is none.
    bool (*currentEntry)(std::string& entry) = nullptr;
    // Starts the first entry, as choosing it in the list does.
    void (*playFirst)() = nullptr;
};
void linkPlaylist(const PlaylistLink& link);

// Runs a main-window command on the GUI thread; the engine gives it the
// next-track command when a track ends.
using CommandRunner = void (*)(int command, long param);
void setCommandRunner(CommandRunner runner);
// Called on the GUI thread when a URL stream's metadata changed (`speak`
// true), and once as a URL stream opens with the title it came with
// (`speak` false: the track announcement says it).
using MetaHandler = void (*)(bool speak);
void setMetaHandler(MetaHandler handler);

bool initAudio();
// Loads the [MIDI] SoundFont (none: the system's GM font) and voice count
// for the MIDI streams opened from now on; initAudio does it at start.
// False when the SoundFont named could not be loaded (the system's is
// used).
bool applyMidiSettings();
void loadPlugins();
std::string pluginReport();

// The outcome of an open, given on the GUI thread: true when the stream is
// open and playing.
using OpenDone = std::function<void(bool opened)>;
// Opens a file, MIDI file or URL as the current stream and starts it,
// first freeing the stream that played.  A file opens at once and `done`
// runs before the return.  A URL connects on a worker thread and `done`
// runs later; while it connects openPending() is true.  An open that a
// newer open, stop, device change or shutdown cancelled never calls `done`
// and its stream, should one arrive, is freed.
void openLocation(const std::string& location, OpenDone done = {});
// The same for a URL; `quiet` leaves out the error box and announcement.
void openUrl(const std::string& url, bool quiet, OpenDone done = {});
bool openPending();
// Drops a URL connect in progress (its result is freed when it arrives).
void cancelPendingOpen();
// URL connect workers that have not yet returned (they never block exit).
int urlWorkersRunning();
// A stream that has waited for data this long is said to be buffering.
inline constexpr int kStallSpokenAfterMs = 1000;
// The window's status tick: once the playing stream has been starved of
// data (a network slower than the stream) for kStallSpokenAfterMs,
// "Buffering" is said, without cutting other speech, once per stall.
void noticeStall(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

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
// A location as the listener sees and hears it: a URL whole but without
// its user name and password, a path by its file name; always valid UTF-8.
std::string displayName(const std::string& location);
// Lower-cased text from the last "." of the location ("" when none).
std::string extensionOf(const std::string& location);
bool isMidiExtension(const std::string& ext);
bool isVideoExtension(const std::string& ext);

// Reason texts for a failed open, by layer error code.
std::string fileErrorReason(al::Error code);
std::string urlErrorReason(al::Error code, int httpStatus = 0);

// Remembered positions, kept in the database.  Both apply only while
// "RememberPosMinutes" (M) is above 0 and a stream is open, to tracks at
// least M minutes long.  rememberPosition stores the current position for
// `location`; savedPositionFor gives the stored one when it lies strictly
// inside the track, else 0 (also when the database is closed).
void rememberPosition(const std::string& location);
double savedPositionFor(const std::string& location);

// Who follows what is heard of each track (the podcast episodes' played
// state): `left` is told the position and length of a track the player
// moves away from (wherever rememberPosition is asked, whatever its rule
// says), `ended` of a track heard to its end; `resumeAt` gives where a
// track it knows starts when the remembered positions have none for it
// (0 for the start), taken when it lies strictly inside the track.  GUI
// thread; any may be empty.
struct ListeningObserver {
    std::function<void(const std::string& location, double position, double length)> left;
    std::function<void(const std::string& location)> ended;
    std::function<double(const std::string& location)> resumeAt;
};
void setListeningObserver(ListeningObserver observer);

}  // namespace playback
