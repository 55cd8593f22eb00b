// The video player: libmpv, opened at run time, drawing into a window the
// caller names.
//
// The library is looked for once ("libmpv.so.2", then "libmpv.so.1", then
// "libmpv.so"; VOX_LIBMPV names another file to use instead, and a name that
// does not load makes video unavailable, which is how tests take it away).
// A library that lacks one of the functions used counts as missing.
// VOX_MPV_MSG_LEVEL (mpv's msg-level, "all=v") prints mpv's own messages.
//
// One mpv instance, made by the first video and kept until exit.  Threads:
// every function here is for the GUI thread, except that the cached values
// (position, duration, paused, idle, end reached, volume, mute, track count)
// may be read from any thread.  An event thread waits on mpv and only
// stores those values and posts to the GUI thread (shell/ui_host.h); the
// listener's functions run there.  Units: seconds of the media, volume as
// the player's factor 0..4 (1 = 100 %).  Errors: a function that reaches
// no instance does nothing and answers "not known" (0, false, "").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace video {

// Loads the library on the first call that finds it; it then stays.
bool videoEngineAvailable();
// The library file that loaded ("" when none).
std::string videoLibraryName();

struct EngineOptions {
    // The X11 window to draw in; 0 lets mpv open a window of its own.
    int64_t windowId = 0;
    // mpv's "vo" (a list tries each in turn) and "hwdec".
    std::string videoOutput = "gpu,x11";
    std::string hardwareDecoding = "no";
    // mpv's "ao"; "null" plays silently in real time.  "" = mpv's choice.
    std::string audioOutput;
    // yt-dlp for page addresses; "" lets mpv look on PATH.
    std::string ytdlpPath;
};

// Creates and starts the instance; true at once when it runs already.
// False when the library is missing or mpv refused to start (nothing is
// kept then, and a later call tries again).
bool startVideoEngine(const EngineOptions& options);
bool videoEngineStarted();
// Stops the event thread (joined) and then destroys the instance.  Safe
// to call when none exists, and more than once.
void shutdownVideoEngine();

// What the event thread tells the GUI thread, each about the load it
// names (loadVideo's number): a late report of an older load is the
// caller's to drop.
struct VideoListener {
    // The file played to its end.
    void (*ended)(uint64_t load) = nullptr;
    // mpv could not open or play it; `reason` is mpv's own (English) word.
    void (*failed)(uint64_t load, const std::string& reason) = nullptr;
    // It opened: its tracks and title are known.
    void (*loaded)(uint64_t load) = nullptr;
    // Its first frame is up (playback started).
    void (*started)(uint64_t load) = nullptr;
};
void setVideoListener(const VideoListener& listener);

// Starts `location` (a path or a URL), replacing what played.  The number
// of this load (1, 2, ...), or 0 when mpv refused the command.  Whether the
// file opens is known later: the listener hears `loaded` or `failed`.
uint64_t loadVideo(const std::string& location);
// The number of the last load (0 before the first).
uint64_t currentLoad();

void pauseVideo();
void resumeVideo();
void togglePauseVideo();
// Relative or absolute seek; false when mpv refused it.
bool seekVideoRelative(double seconds);
bool seekVideoAbsolute(double seconds);
void setVideoVolume(float factor);
void setVideoMute(bool muted);
// Stops playback; the instance stays, idle.
void stopVideo();

// Cached values, as mpv last reported them.
double videoPosition();
double videoDuration();
bool videoPaused();     // paused and something loaded
bool videoPlaying();    // loaded and not paused
bool videoIdle();       // nothing loaded
bool videoEndReached();
double videoVolume();   // factor 0..4, as mpv reports it
bool videoMuted();
int videoTrackCount();  // every kind of track together

// The title mpv gives the media (its tag, else the file name); "".
std::string videoTitle();
// A property as text ("current-tracks/sub/lang"); "" when absent.
std::string videoProperty(const std::string& name);
// Sets a property from text; false when mpv refused.
bool setVideoProperty(const std::string& name, const std::string& value);
// Runs an mpv command ("cycle", "sub"); false when mpv refused.
bool videoCommand(const std::vector<std::string>& args);

}  // namespace video
