#include "playback/status_text.h"

#include "audio/tempo_processor.h"
#include "persistence/app_settings.h"
#include "playback/engine.h"
#include "playback/info_commands.h"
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
    const PlaybackEngine& e = engine();
    std::array<std::string, 3> parts;
    TempoProcessor* p = e.output() ? currentTempoProcessor() : nullptr;
    double length = p && p->isActive() ? p->getLength() : 0;
    parts[0] = length > 0 ? formatTime(p->getPosition()) + " / " + formatTime(length) : "--:-- / --:--";

    char vol[64];
    std::snprintf(vol, sizeof vol, "%s: %d%%", translate("Vol").c_str(), int(std::lround(currentVolume() * 100)));
    parts[1] = vol;

    std::string state;
    if (e.output()) {
        switch (al::channelIsActive(e.output())) {
            case al::Active::Playing: state = translate("Playing"); break;
            case al::Active::Paused: state = translate("Paused"); break;
            case al::Active::Stopped: state = translate("Stopped"); break;
            default: break;
        }
        float kbps = 0, vbr = 0;
        int bitrate = 0;
        if (e.infoChannel() && al::channelGetAttribute(e.infoChannel(), al::Attrib::Bitrate, kbps) && kbps > 0)
            bitrate = int(kbps);
        else if (e.bitrateAtOpen() > 0)
            bitrate = e.bitrateAtOpen();
        else
            bitrate = icyBitrate(tagChannel());
        if (bitrate > 0) {
            bool variable = e.infoChannel() && al::channelGetAttribute(e.infoChannel(), al::Attrib::Vbr, vbr) && vbr > 0;
            char buf[64];
            std::snprintf(buf, sizeof buf, variable ? "~%d kbps VBR" : "%d kbps", bitrate);
            state += (state.empty() ? "" : " | ") + std::string(buf);
        }
    }
    if (isRecording()) state += (state.empty() ? "" : " | ") + translate("REC");
    // A station's current song: read with the status bar, as a live stream
    // has no time to show.
    if (e.output()) {
        std::string song = streamTitleOf(tagChannel());
        if (!song.empty()) state += (state.empty() ? "" : " | ") + song;
    }
    parts[2] = state;
    return parts;
}

std::string windowTitle() {
    std::string title = "Voxtrellian";
    const Playlist& pl = playlist();
    if (!appSettings().showTitleInWindow || !pl.validIndex(pl.current())) return title;
    std::string name = tagTitle();
    if (name.empty()) name = sourceTitleText(pl.entries()[size_t(pl.current())]);
    if (name.empty()) name = displayName(pl.entries()[size_t(pl.current())]);
    return title + " - " + name;
}
