#include "playback/playlist.h"

#include "audio/tempo_processor.h"
#include "audiolib/audiolib.h"
#include "persistence/app_settings.h"
#include "persistence/settings_store.h"
#include "playback/engine.h"
#include "playback/track_info.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"

#include <algorithm>
#include <random>

using namespace playback;

namespace {

std::function<void()> followHandler;

std::mt19937& shuffleRng() {
    static std::mt19937 rng{std::random_device{}()};
    return rng;
}

// Previous restarts the track instead of going back once this much of it
// has played.
constexpr double kRestartThresholdSeconds = 3.0;

void refreshWindow() {
    refreshTitle();
    refreshStatus();
}

}  // namespace

Playlist& playlist() {
    static Playlist list;
    return list;
}

void setPlaylistFollowHandler(std::function<void()> handler) { followHandler = std::move(handler); }

void replacePlaylist(std::vector<std::string> entries) {
    Playlist& pl = playlist();
    if (engine().output && pl.validIndex(pl.current)) rememberPosition(pl.entries[size_t(pl.current)]);
    pl.entries = std::move(entries);
    pl.current = -1;
}

void playIndex(int index, bool startPlaying) {
    Playlist& pl = playlist();
    PlaybackEngine& eng = engine();
    if (eng.loading || !pl.validIndex(index)) return;
    eng.loading = true;

    if (eng.output && pl.validIndex(pl.current)) rememberPosition(pl.entries[size_t(pl.current)]);

    // A failing entry inside a longer list is skipped silently (the engine
    // only reports errors for a list of one); a run of broken files ends the
    // search rather than walking the whole list.
    std::string location;
    bool opened = false;
    for (int attempt = 0; attempt < kMaxOpenAttempts && pl.validIndex(index); ++attempt) {
        pl.current = index;
        // A copy: an error box runs a nested event loop that may replace
        // the list under us.
        location = pl.entries[size_t(index)];
        if (openLocation(location)) {
            opened = true;
            break;
        }
        if (pl.entries.size() < 2 || index + 1 >= int(pl.entries.size())) break;
        ++index;
    }
    if (!opened) {
        eng.loading = false;
        refreshWindow();
        return;
    }

    addRecentFile(location);
    if (!startPlaying) al::channelPause(eng.output);
    if (followHandler) followHandler();
    if (appSettings().speakTrackChange) announce(trackAnnouncement(), true);
    eng.loading = false;
    // The engine's own refresh ran while loading held the status bar still.
    refreshWindow();
}

void nextTrack(bool startPlaying) {
    Playlist& pl = playlist();
    if (pl.entries.empty() || engine().loading) return;
    const AppSettings& s = appSettings();
    const int size = int(pl.entries.size());

    if (s.repeatMode == 1 && pl.validIndex(pl.current)) {
        playIndex(pl.current, startPlaying);
        return;
    }
    if (s.shuffle && size >= 2) {
        std::uniform_int_distribution<int> pick(0, size - 1);
        int index;
        do {
            index = pick(shuffleRng());
        } while (index == pl.current);
        playIndex(index, startPlaying);
        return;
    }
    int index = std::max(pl.current, -1) + 1;
    if (index < size)
        playIndex(index, startPlaying);
    else if (s.repeatMode == 2)
        playIndex(0, startPlaying);
    else {
        stop();
        announce(translate("End of playlist"), true);
    }
}

void previousTrack() {
    Playlist& pl = playlist();
    if (pl.entries.empty() || engine().loading) return;
    TempoProcessor* p = engine().output ? currentTempoProcessor() : nullptr;
    if (p && p->isActive() && p->getPosition() > kRestartThresholdSeconds) {
        p->setPosition(0);
        refreshStatus();
        return;
    }
    playIndex(std::max(pl.current - 1, 0), true);
}

void toggleShuffle() {
    AppSettings& s = appSettings();
    s.shuffle = !s.shuffle;
    announce(translate(s.shuffle ? "Shuffle on" : "Shuffle off"), true);
    saveSettings();
}

void cycleRepeat() {
    AppSettings& s = appSettings();
    s.repeatMode = ((s.repeatMode + 1) % 3 + 3) % 3;
    static const char* const kNames[] = {"Repeat off", "Repeat track", "Repeat all"};
    announce(translate(kNames[s.repeatMode]), true);
    saveSettings();
}

void playSingleUrl(const std::string& url) {
    replacePlaylist({url});
    playIndex(0, true);
}
