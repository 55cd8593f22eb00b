// Turning a chosen YouTube result into sound: its audio from the cache (or
// fetched into it first, off the GUI thread), played as a local file whose
// playlist entry carries the video's title; the video engine when the
// fetch fails or the "VideoMode" setting asks for video; and downloads of
// the audio into the Downloads folder.  Every outcome is spoken.
//
// Threads: GUI thread only.  yt-dlp runs in the player's own background
// tasks; destroying the player ends them.
#pragma once

#include "shell/background_task.h"
#include "youtube/youtube_actions.h"
#include "youtube/youtube_cache.h"
#include "youtube/youtube_result.h"

#include <string>

namespace youtube {

// Where a result ends up playing.  GUI thread only.
struct YouTubePlayTarget {
    virtual ~YouTubePlayTarget() = default;
    // Plays the local file `path` as the only playlist entry, which is
    // called `title` (by `channel`, "" when unknown).  True when it plays.
    virtual bool openFile(const std::string& path, const std::string& title, const std::string& channel) = 0;
    // Hands a video page address to the video engine.  True when it plays.
    virtual bool openVideoUrl(const std::string& url, const std::string& title) = 0;
    // Whether the video engine can be used at all.
    virtual bool videoEngineAvailable() const = 0;
};

// Files through the playback engine and the playlist.  It has no video
// engine: openVideoUrl fails and videoEngineAvailable is false.
class EnginePlayTarget : public YouTubePlayTarget {
public:
    bool openFile(const std::string& path, const std::string& title, const std::string& channel) override;
    bool openVideoUrl(const std::string& url, const std::string& title) override;
    bool videoEngineAvailable() const override;
};

class YouTubePlayer : public YouTubeActions {
public:
    // `target` must outlive the player.
    explicit YouTubePlayer(YouTubePlayTarget& target) : target_(target) {}

    // A cached result opens at once ("Playing from cache"); otherwise
    // "Downloading audio" is said and the fetch runs in the background,
    // ending in "Playing", "Playing via video engine" or "Failed to play
    // this video".  A play while another fetches replaces it.
    void play(const YouTubeResult& result) override;
    // "Downloading", then "Downloaded: NAME" or "Download failed".
    void download(const YouTubeResult& result) override;
    bool busy() const override { return fetching_.busy() || downloading_.busy(); }
    // Ends the fetch and the download under way ("Cancelled").
    void cancel() override;

private:
    void fetched(const YouTubeResult& result, const YouTubeFetch& fetch);
    // Fallback for a result whose audio could not be played; true when
    // the video engine took it.
    bool playThroughVideoEngine(const YouTubeResult& result);

    YouTubePlayTarget& target_;
    BackgroundTask fetching_;
    BackgroundTask downloading_;
};

}  // namespace youtube
