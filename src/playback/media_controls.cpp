/*
 * Connects the MPRIS service to the player in both directions. Outward, the service asks
 * mediaControlsState, which builds a snapshot from the current session and the playlist. Inward,
 * the hooks set in startMediaControls take requests: act posts window commands to the GUI thread,
 * an opened location is posted too, and seeks and volume are carried out directly. Both sides
 * depend on theWindow, which is filled before the service starts and cleared after it stops.
 */
#include "playback/media_controls.h"

#include "persistence/app_log.h"
#include "playback/engine.h"
#include "playback/media_session.h"
#include "playback/open_commands.h"
#include "playback/playlist.h"
#include "playback/seeking.h"
#include "playback/volume.h"
#include "platform/url_text.h"
#include "shell/commands.h"
#include "shell/ui_host.h"

#include <cmath>
#include <cstdint>

namespace playback {

namespace {

// Empty callbacks are allowed: post and act test each one before use, so a request with no
// callback behind it does nothing.
MediaControlsWindow theWindow;

// Rounds to the nearest microsecond, so 2.5 s gives 2500000. NaN, infinity and negative times give
// 0, because llround has no defined result for a value that is not finite.
int64_t toMicroseconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return int64_t(std::llround(seconds * 1e6));
}

// A new id whenever another track opens, even the same entry again: a
// SetPosition meant for the track before is then told apart.
std::string trackIdFor(int index, const std::string& entry) {
    static std::string lastKey;
    static unsigned long serial = 0;
    // Index and output handle are plain digits, so the line breaks keep the three parts apart
    // whatever the entry contains. The key is never empty, so the first track always differs from
    // lastKey and gets serial 1.
    const std::string key = std::to_string(index) + '\n' + std::to_string(engine().output()) + '\n' + entry;
    if (key != lastKey) {
        lastKey = key;
        ++serial;
    }
    return "/org/voxtrellian/track/" + std::to_string(serial);
}

void post(void (*run)(int, long), int command) {
    // The pointer is captured by value: a command already queued does not look at theWindow again
    // when it runs.
    if (!run) return;
    runOnGui([run, command] { run(command, 0); });
}

void act(mpris::Action action) {
    void (*run)(int, long) = theWindow.runCommand;
    switch (action) {
        case mpris::Action::PlayPause: post(run, CmdPlayPause); break;
        case mpris::Action::Play: post(run, CmdPlay); break;
        case mpris::Action::Pause: post(run, CmdPause); break;
        case mpris::Action::Stop: post(run, CmdStop); break;
        case mpris::Action::Next: post(run, CmdNext); break;
        case mpris::Action::Previous: post(run, CmdPrevious); break;
        case mpris::Action::Raise:
            if (theWindow.raise) runOnGui(theWindow.raise);
            break;
        case mpris::Action::Quit:
            if (theWindow.quit) runOnGui(theWindow.quit);
            break;
    }
}

}  // namespace

mpris::PlayerState mediaControlsState() {
    mpris::PlayerState s;
    const MediaSession& session = currentSession();
    const Playlist& pl = playlist();
    const bool open = session.isOpen();
    s.volume = currentVolume();
    s.canPlay = open || !pl.empty();
    s.canGoNext = s.canGoPrevious = !pl.empty();
    // With nothing open, only the volume and the play, next and previous flags are set; the
    // remaining fields keep their defaults. Play stays possible while the playlist has entries.
    if (!open) return s;
    switch (session.playState()) {
        case PlayState::Playing: s.status = mpris::Status::Playing; break;
        case PlayState::Paused: s.status = mpris::Status::Paused; break;
        // PlayState::None also lands here, so an open stream that waits for data is reported as
        // stopped.
        default: s.status = mpris::Status::Stopped; break;
    }
    const std::string entry = pl.currentEntry();
    const SourceTitle source = entry.empty() ? SourceTitle{} : pl.sourceTitle(entry);
    s.trackId = trackIdFor(pl.current(), entry);
    if (session.live()) {
        // A station: the song it announces is the title, the station the album.
        s.title = session.streamTitle();
        s.album = session.stationName();
    } else {
        s.title = session.tag(TagField::Title);
        s.album = session.tag(TagField::Album);
    }
    std::string artist = session.tag(TagField::Artist);
    // The source's artist is borrowed only together with its title. A track tagged with a title
    // but no artist stays without one, rather than mixing two origins.
    if (s.title.empty()) {
        s.title = source.title;
        if (artist.empty()) artist = source.artist;
    }
    if (s.title.empty() && !entry.empty()) s.title = displayName(entry);
    if (!artist.empty()) s.artists = {artist};
    // Every program of the session can read this: no user name or password.
    s.location = urlWithoutCredentials(entry);
    s.lengthUs = session.live() ? 0 : toMicroseconds(session.length());
    s.canPause = !session.live();
    // Reads lengthUs, so it must come after the length is set; media of unknown length has 0 there
    // and cannot be sought.
    s.canSeek = !session.live() && s.lengthUs > 0;
    return s;
}

void startMediaControls(MediaControlsWindow window) {
    theWindow = std::move(window);
    mpris::PlayerHooks hooks;
    hooks.state = mediaControlsState;
    hooks.positionUs = [] {
        const MediaSession& session = currentSession();
        return session.hasTimeline() ? toMicroseconds(session.position()) : int64_t(0);
    };
    hooks.act = act;
    // Seeks run at once: they show nothing, and the Seeked signal follows
    // from the refresh they cause.
    hooks.seekTo = [](int64_t us) { seekTo(double(us) / 1e6); };
    hooks.setVolume = [](double volume) { setVolume(float(volume)); };
    hooks.openUri = [](const std::string& location) {
        // The location is copied into the posted function, since the reference may not outlive the
        // bus call.
        runOnGui([location] {
            if (isUrl(location)) openUrlEntry(location);
            else openChosenFiles({location});
        });
    };
    hooks.log = [](const std::string& line) { writeLog("MPRIS", line); };
    if (mpris::startService(std::move(hooks)) == mpris::StartResult::NoSessionBus)
        writeLog("MPRIS", "no session bus; desktop media controls are off");
}

void stopMediaControls() {
    mpris::stopService();
    theWindow = {};
}

void refreshMediaControls() { mpris::stateChanged(); }

}  // namespace playback
