/*
 * Builds the strings the window displays from the current session, volume, recorder and playlist.
 * Both functions compute their text afresh on each call and keep nothing between calls. Pieces
 * without a value are left out together with their separator.
 */
#include "playback/status_text.h"

#include "persistence/app_settings.h"
#include "playback/engine.h"  // displayName
#include "playback/info_commands.h"
#include "playback/media_session.h"
#include "playback/playlist.h"
#include "playback/recording.h"
#include "playback/track_info.h"
#include "playback/volume.h"
#include "shell/time_format.h"
#include "shell/translate.h"

#include <cmath>
#include <cstdio>

using namespace playback;

std::array<std::string, 3> statusTexts() {
    const MediaSession& session = currentSession();
    std::array<std::string, 3> parts;
    const double length = session.length();
    // A length of zero or less means there is no duration to show, so placeholders stand in for
    // both times.
    parts[0] = length > 0 ? formatTime(session.position()) + " / " + formatTime(length) : "--:-- / --:--";

    char vol[64];
    // Rounding matters here: 0.996 shows as 100%, where truncation would give 99%.
    std::snprintf(vol, sizeof vol, "%s: %d%%", translate("Vol").c_str(), int(std::lround(currentVolume() * 100)));
    parts[1] = vol;

    std::string state;
    const bool open = session.isOpen();
    if (open) {
        switch (session.playState()) {
            case PlayState::Playing: state = translate("Playing"); break;
            case PlayState::Paused: state = translate("Paused"); break;
            case PlayState::Stopped: state = translate("Stopped"); break;
            default: break;
        }
        // The first positive source wins: bitrate(true), then the figure from opening, then the
        // announced one. Fractions are dropped, so 127.9 shows as 127.
        const float kbps = session.bitrate(true);
        int bitrate = 0;
        if (kbps > 0) bitrate = int(kbps);
        else if (session.bitrateAtOpen() > 0) bitrate = session.bitrateAtOpen();
        else bitrate = session.announcedBitrate();
        if (bitrate > 0) {
            char buf[64];
            std::snprintf(buf, sizeof buf, session.variableBitrate() ? "~%d kbps VBR" : "%d kbps", bitrate);
            state += (state.empty() ? "" : " | ") + std::string(buf);
        }
        if (session.showsPicture()) state += (state.empty() ? "" : " | ") + translate("Video");
    }
    // Stands outside the open check, so a recording shows even with no session open.
    if (isRecording()) state += (state.empty() ? "" : " | ") + translate("REC");
    // A station's current song: read with the status bar, as a live stream
    // has no time to show.
    if (open) {
        std::string song = session.streamTitle();
        if (!song.empty()) state += (state.empty() ? "" : " | ") + song;
    }
    parts[2] = state;
    return parts;
}

std::string windowTitle() {
    std::string title = "Voxtrellian";
    const Playlist& pl = playlist();
    // The index check also protects the entries() lookups below.
    if (!appSettings().showTitleInWindow || !pl.validIndex(pl.current())) return title;
    std::string name = tagTitle();
    if (name.empty()) name = sourceTitleText(pl.entries()[size_t(pl.current())]);
    if (name.empty()) name = displayName(pl.entries()[size_t(pl.current())]);
    return title + " - " + name;
}
