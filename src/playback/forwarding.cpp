#include "playback/forwarding.h"

#include "persistence/app_settings.h"
#include "playback/playlist.h"
#include "playback/playlist_files.h"

#include <filesystem>

namespace {

constexpr auto kJoinWindow = std::chrono::milliseconds(300);

struct ForwardingState {
    ForwardingClock::time_point lastArrival{};
    bool started = false;
    // The files arriving now belong to the selection the player started with.
    bool joining = false;
};
ForwardingState state;

}  // namespace

void startForwardingWindow(ForwardingClock::time_point now) {
    state.lastArrival = now;
    state.started = true;
    state.joining = true;
}

int acceptForwardedFile(const std::string& path, ForwardingClock::time_point now) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return -1;
    const AppSettings& s = appSettings();
    Playlist& pl = playlist();
    // Measured from the file before, not from the start: a selection of
    // many files takes longer than the window to arrive in full.
    const bool sameSelection = state.started && now - state.lastArrival < kJoinWindow;
    state.lastArrival = now;
    state.started = true;
    std::vector<std::string> entries = expandPlaylistArgument(path);
    if (!s.disableBatchDelay && sameSelection && state.joining && !pl.entries().empty()) {
        pl.append(entries);
        return -1;
    }
    state.joining = false;
    pl.addPending(entries);
    return s.disableBatchDelay ? 0 : int(kJoinWindow.count());
}
