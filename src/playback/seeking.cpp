/*
 * Turns seek keys and a typed time into moves: by time on the current session, by entries in the
 * playlist, or by chapter. The current unit is an index in the settings that may be out of range
 * or no longer usable, so seekStep and unitLabel check it and fall back to row 1 of the table. The
 * typed path runs from parseJumpTime through jumpToTime to seekTo.
 */
#include "playback/seeking.h"

#include "persistence/app_settings.h"
#include "playback/chapters.h"
#include "playback/engine.h"
#include "playback/media_session.h"
#include "playback/playlist.h"
#include "playback/status_text.h"
#include "playback/time_text.h"
#include "shell/time_format.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"

#include <algorithm>
#include <cmath>

using playback::currentSession;
using playback::engine;

namespace {

// Stands in for a current unit outside the table.
constexpr int kFallbackSeekUnit = 1;
constexpr size_t kMaxJumpTimeLength = 63;

// The chapter unit is tested first because its index, 12, equals kSeekUnitCount: the range check
// below would turn it into "5 seconds".
const char* unitLabel(int index) {
    if (index == kChapterSeekUnit) return kChapterSeekLabel;
    if (index < 0 || index >= kSeekUnitCount) index = kFallbackSeekUnit;
    return kSeekUnits[index].label;
}

}  // namespace

bool seekUnitAvailable(int index) {
    const AppSettings& s = appSettings();
    if (index == kChapterSeekUnit) return s.chapterSeek && !chapters().empty();
    if (index < 0 || index >= kSeekUnitCount || !s.seekEnabled[size_t(index)]) return false;
    return !kSeekUnits[index].isTrackUnit || playlist().entries().size() >= 2;
}

void seekBy(double seconds) {
    playback::MediaSession& session = currentSession();
    // A NaN or infinite offset is dropped before it reaches the session.
    if (session.busy() || !std::isfinite(seconds)) return;
    if (session.seekBy(seconds)) refreshStatus();
}

void seekTo(double seconds) {
    // A live stream has no length to clamp to: it plays on where it is.
    if (std::isfinite(seconds) && currentSession().seekTo(seconds)) refreshStatus();
}

void seekTracks(int n) {
    const Playlist& pl = playlist();
    if (pl.entries().empty() || engine().loading()) return;
    // Relies on the empty check above: with no entries last would be -1, below clamp's lower
    // bound, which clamp does not allow. The signed type lets the sum go below zero: from entry 2,
    // n = -5 gives -3, clamped to 0.
    const long last = long(pl.entries().size()) - 1;
    const long target = std::clamp(long(pl.current()) + n, 0L, last);
    if (target != pl.current()) playIndex(int(target), true);
}

void seekStep(int sign) {
    sign = sign < 0 ? -1 : 1;
    const AppSettings& s = appSettings();
    const int u = s.currentSeek;
    if (u == kChapterSeekUnit) {
        if (chapters().empty()) return;
        if (sign < 0) previousChapter();
        else nextChapter();
        return;
    }
    if (u >= 0 && u < kSeekUnitCount && kSeekUnits[u].isTrackUnit) {
        if (playlist().entries().size() >= 2) {
            seekTracks(sign * int(kSeekUnits[u].amount));
            return;
        }
        // One entry: the track unit means nothing, so move by time instead.
        for (int i = 0; i < kSeekUnitCount; ++i) {
            // Time units stand in rising order in the table, so this finds the shortest enabled
            // one. With none enabled the key does nothing.
            if (s.seekEnabled[size_t(i)] && !kSeekUnits[i].isTrackUnit) {
                seekBy(sign * kSeekUnits[i].amount);
                return;
            }
        }
        return;
    }
    // The enabled flag is not consulted here, so the fallback that cycleSeekUnit stores when no
    // unit is available still moves by 5 seconds.
    const int unit = (u >= 0 && u < kSeekUnitCount) ? u : kFallbackSeekUnit;
    seekBy(sign * kSeekUnits[unit].amount);
}

void cycleSeekUnit(int direction) {
    AppSettings& s = appSettings();
    int count = 0;
    for (int i = 0; i <= kChapterSeekUnit; ++i)
        if (seekUnitAvailable(i)) ++count;
    if (count == 0) {
        s.currentSeek = kFallbackSeekUnit;
        announceSeekUnit();
        return;
    }
    // The current unit may have been disabled, or its tracks or chapters may be gone. The first
    // available one gives the scan below a valid start.
    if (!seekUnitAvailable(s.currentSeek)) {
        for (int i = 0; i <= kChapterSeekUnit; ++i)
            if (seekUnitAvailable(i)) {
                s.currentSeek = i;
                break;
            }
    }
    if (count > 1) {
        const int step = direction < 0 ? -1 : 1;
        for (int i = s.currentSeek + step; i >= 0 && i <= kChapterSeekUnit; i += step)
            if (seekUnitAvailable(i)) {
                s.currentSeek = i;
                break;
            }
    }
    announceSeekUnit();
}

void announceSeekUnit() { announce(seekUnitText(), true); }

std::string seekUnitText() { return translate(unitLabel(appSettings().currentSeek)); }

double parseJumpTime(const std::string& text) {
    const std::string_view t = std::string_view(text).substr(0, std::min(text.size(), kMaxJumpTimeLength));
    double f[3] = {0, 0, 0};
    double seconds = -1;
    // A form counts when its full number of fields was read: "1:02:03" gives 3600 + 120 + 3 = 3723
    // and "1:30" gives 90.
    if (scanTimeFields(t, "ddd", f) == 3) seconds = f[0] * 3600 + f[1] * 60 + f[2];
    else if (scanTimeFields(t, "dd", f) == 2) seconds = f[0] * 60 + f[1];
    else if (scanTimeFields(t, "f", f) == 1) seconds = f[0];
    return std::isfinite(seconds) && seconds >= 0 ? seconds : -1;
}

void jumpToTime(const std::string& text) {
    double seconds = parseJumpTime(text);
    if (seconds < 0) {
        announce(translate("Not a valid time"), true);
        return;
    }
    const double length = currentSession().length();
    // Without a positive length there is no end to compare with, so the time goes on to seekTo. A
    // time equal to the length is accepted.
    if (length > 0 && seconds > length) {
        // The length tells the user what they can jump to.
        announce(translate("Past the end of the track") + ", " + formatTime(length), true);
        return;
    }
    seekTo(seconds);
}
