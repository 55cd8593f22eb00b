// Video mode: a video file or a video page handed to the video player
// (video/video_player.h), which then answers every command of the player
// through the current session (media_session.h).
//
// The engine hands over: openLocation gives a video file here, openUrl a
// video page, and opening anything else, Stop, or the end of the list takes
// the player back to audio.  The picture is drawn in a window the main
// window makes; it links itself with linkVideoSurface.
//
// Threads: GUI thread only.  Errors: every failure is spoken and, for an
// open of a single entry, shown; nothing here throws.
#pragma once

#include "playback/engine.h"

#include <cstdint>
#include <string>

namespace playback {

// What the window gives the video player.
struct VideoSurfaceLink {
    // The X11 window to draw in; 0 when the window has none (mpv then
    // opens a window of its own).
    int64_t (*windowId)() = nullptr;
    // Shows the picture (true, the window grows to fit it) or puts the
    // window back as it was for audio (false; fullscreen ends too).
    void (*show)(bool shown) = nullptr;
};
void linkVideoSurface(const VideoSurfaceLink& link);

// libmpv can be loaded.  A missing library is looked for again at the
// next question, so installing it while the player runs is enough.
bool videoEngineAvailable();
// The sentence a listener hears and reads when a video needs libmpv.
std::string missingVideoEngineText();
// A video page the video player opens (YouTube watch, short and playlist
// addresses, also under the configured YouTube site).
bool isVideoPageUrl(const std::string& url);
// Where yt-dlp is, for the video player's own use on page addresses; by
// default the [YouTube] path setting ("" lets mpv look on PATH).
void setYtdlpPathSource(std::string (*source)());

// Plays `location` (a path, or an http(s) URL) in the video player under
// `title` ("" = the media's own title).  False when the player could not
// take it (no libmpv: the sentence of missingVideoEngineText, spoken and
// shown; mpv would not start); `done` then runs before the return.
// Otherwise `done` runs when mpv has opened the file (its title is known)
// or found it cannot (spoken, and shown for a single entry), unless a newer
// open or Stop came first; until then openPending() is true.
bool openVideoLocation(const std::string& location, const std::string& title = "", OpenDone done = {});
// The same for a web address (the YouTube fallback and the always-video
// setting); failures speak "Failed to load video URL".
bool openVideoUrl(const std::string& url, const std::string& title, OpenDone done = {});
// An open is waiting for mpv; cancelVideoOpen forgets its `done`.
bool videoOpenPending();
void cancelVideoOpen();

bool inVideoMode();
// Stops the video, hides its window and makes the audio engine's session
// current again.  Nothing when not in video mode.
void leaveVideoMode();
// Transport in video mode (engine.cpp routes Play, Pause, Play/Pause).
void playVideo();
void pauseVideoPlayback();
void togglePauseVideoPlayback();
double videoPlaybackPosition();

// The video menu's commands; each speaks what it did, and does nothing
// but say so outside video mode.
void cycleSubtitles();
void cycleAudioTrack();
void subtitlesOff();
void loadSubtitleFile(const std::string& path);
void cycleAspectRatio();
void takeScreenshot();
// Spoken when a video command is given with no video open.
void announceNoVideo();

// At exit: the event thread ends before the instance goes.
void shutdownVideo();

}  // namespace playback
