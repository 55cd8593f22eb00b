/*
 * Sends a path handed over by a second start either into the list already playing or into the
 * pending batch, and tells the caller how to set the timer.
 */
#include "playback/forwarding.h"

#include "persistence/app_settings.h"
#include "playback/playlist.h"
#include "playback/playlist_files.h"

#include <filesystem>

int acceptForwardedFile(const std::string& path, std::chrono::milliseconds sinceStart) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return -1;
    const AppSettings& s = appSettings();
    Playlist& pl = playlist();
    std::vector<std::string> entries = expandPlaylistArgument(path);
    // An empty list cannot be joined, so even an early file goes to the batch.
    if (!s.disableBatchDelay && sinceStart < std::chrono::milliseconds(300) && !pl.entries().empty()) {
        pl.append(entries);
        return -1;
    }
    pl.addPending(entries);
    return s.disableBatchDelay ? 0 : 300;
}
