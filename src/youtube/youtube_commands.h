// What the main window keeps for YouTube: the player of results (which
// the YouTube dialog calls), the background yt-dlp update, and the two Help
// menu commands.  One object, owned by the window; destroying it ends
// every yt-dlp run and transfer it started.
//
// Threads: GUI thread only.
#pragma once

#include "shell/background_task.h"
#include "youtube/youtube_playback.h"

#include <memory>

namespace youtube {

class YouTubeServices {
public:
    // `target` is where results play; null: the playback engine alone
    // (EnginePlayTarget).
    explicit YouTubeServices(std::unique_ptr<YouTubePlayTarget> target = nullptr);

    YouTubeActions& actions() { return player_; }
    // The self-update, kYtdlpUpdateDelayMs from now.
    void startUpdate();
    // Help > Test YouTube playback: the report box once yt-dlp answered.
    void testPlayback();
    // Help > Clear YouTube cache: asks with the cache's size, then deletes
    // and says how many files went.
    void clearCache();

private:
    std::unique_ptr<YouTubePlayTarget> target_;
    YouTubePlayer player_;
    BackgroundTask update_;
    BackgroundTask report_;
};

}  // namespace youtube
