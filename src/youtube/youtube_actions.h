// What the YouTube dialog asks of the player for a chosen result: play it
// or download its audio.  Both fetch through yt-dlp off the GUI thread and
// say what happened (announce) when they end; the dialog stays usable
// meanwhile, and cancel() ends the fetch ("Cancelled" is said).
//
// Threads: GUI thread only.
#pragma once

#include "youtube/youtube_result.h"

namespace youtube {

class YouTubeActions {
public:
    virtual ~YouTubeActions() = default;
    // Plays `result`: from the cache when it was fetched before, else
    // fetched into the cache first ("Downloading audio"), falling back to
    // the video engine; the playlist entry carries the result's title.
    virtual void play(const YouTubeResult& result) = 0;
    // Downloads the audio of `result` into the Downloads folder
    // ("Downloading", then "Downloaded: NAME" or "Download failed").
    virtual void download(const YouTubeResult& result) = 0;
    // A play or download is still fetching.
    virtual bool busy() const = 0;
    // Ends the fetch under way, if any.
    virtual void cancel() = 0;
};

}  // namespace youtube
