/*
 * Builds a spoken answer as a list of short translated parts, joined with commas only at the end.
 * briefParts reads state, title and times from the current session; whereAmIDetailed starts from
 * that same list and appends to it, so the longer answer repeats the short one and then goes on.
 * The order of the appends is the order heard. The only state kept between calls is the
 * DoublePress inside whereAmI, which chooses between the two answers.
 */
#include "playback/where_am_i.h"

#include "persistence/app_settings.h"
#include "playback/chapters.h"
#include "playback/dsp_chain.h"
#include "playback/effects.h"
#include "playback/engine.h"  // displayName
#include "playback/info_commands.h"
#include "playback/media_session.h"
#include "playback/playlist.h"
#include "playback/playlist_durations.h"
#include "playback/recording.h"
#include "playback/skip_silence.h"
#include "playback/sleep_timer.h"
#include "playback/track_info.h"
#include "shell/text_format.h"
#include "shell/time_format.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace playback {

namespace {

// Empty when the playlist has no valid current index; itemTitle relies on that to skip the name
// fallback.
std::string currentEntry() {
    const Playlist& pl = playlist();
    return pl.validIndex(pl.current()) ? pl.entries()[size_t(pl.current())] : std::string();
}

std::string stateText(PlayState state) {
    switch (state) {
        case PlayState::Playing: return translate("Playing");
        case PlayState::Paused: return translate("Paused");
        case PlayState::Stopped: return translate("Stopped");
        default: return translate("Buffering");
    }
}

// The title as the window shows it: the tags', else the source's, else the
// entry's name.
std::string itemTitle() {
    std::string title = tagTitle();
    const std::string entry = currentEntry();
    if (title.empty()) title = sourceTitleText(entry);
    if (title.empty() && !entry.empty()) title = displayName(entry);
    return title;
}

// "1.5x", "2x", "0.75x".
std::string speedText(double speed) {
    // Rounds to whole hundredths first, so the rest is integer arithmetic: 1.5 gives 150, part 50,
    // "1.5x"; 1.05 gives 105, part 5, and %02ld keeps the zero in "1.05x".
    const long hundredths = std::lround(speed * 100);
    const long whole = hundredths / 100, part = hundredths % 100;
    if (part == 0) return formatText("%ldx", whole);
    if (part % 10 == 0) return formatText("%ld.%ldx", whole, part / 10);
    return formatText("%ld.%02ldx", whole, part);
}

// Drops empty texts, so a missing title or song leaves no stray comma in the joined line.
void add(std::vector<std::string>& parts, std::string text) {
    if (!text.empty()) parts.push_back(std::move(text));
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

std::vector<std::string> briefParts() {
    const MediaSession& session = currentSession();
    if (!session.isOpen()) return {translate("Nothing playing")};
    std::vector<std::string> parts{stateText(session.playState())};
    // Live comes before any use of position and length: a stream gets no elapsed or remaining
    // time.
    if (session.live()) {
        const std::string station = session.stationName();
        add(parts, station.empty() ? itemTitle() : station);
        add(parts, session.streamTitle());
        parts.push_back(translate("live"));
        return parts;
    }
    add(parts, itemTitle());
    const double position = session.position(), length = session.length();
    // Without a known length there is nothing to count down to, so only the elapsed time is said.
    if (length <= 0) {
        parts.push_back(formatTime(position));
        return parts;
    }
    parts.push_back(formatText(translate("%s of %s"), formatTime(position).c_str(), formatTime(length).c_str()));
    const double speed = playbackSpeed();
    // Listening time, not media time: at 1:30 of 3:06, 96 seconds remain, and at 1.5x that is 64,
    // said as 1:04. The clamp keeps a position past the end from giving a negative time.
    const std::string left = formatTime(std::max(0.0, length - position) / speed);
    // The tolerance matches speedText's rounding: a speed such as 1.004 would read "1x", so it is
    // left out.
    parts.push_back(std::fabs(speed - 1) < 0.005
                        ? formatText(translate("%s left"), left.c_str())
                        : formatText(translate("%s left at %s"), left.c_str(), speedText(speed).c_str()));
    return parts;
}

// The effects the listener switched on, by name.
std::string effectsOnText() {
    // Indexed by effect kind, so the order must follow the kinds' numbering. A kind added without
    // a name here would leave a null pointer for translate.
    static const char* const kNames[kDspKindCount] = {N_("reverb"),         N_("echo"),
                                                      N_("equalizer"),      N_("compressor"),
                                                      N_("stereo width"),   N_("center cancel"),
                                                      N_("convolution reverb"), N_("3D audio")};
    std::string names;
    for (int kind = 0; kind < kDspKindCount; ++kind)
        if (isDspEffectEnabled(kind)) names += (names.empty() ? "" : ", ") + translate(kNames[kind]);
    return names.empty() ? std::string() : formatText(translate("Effects on: %s"), names.c_str());
}

}  // namespace

std::string whereAmIBrief() { return joined(briefParts()); }

std::string whereAmIDetailed(double steadyNow, std::time_t wallNow) {
    std::vector<std::string> parts = briefParts();
    const MediaSession& session = currentSession();
    const Playlist& pl = playlist();
    if (pl.validIndex(pl.current()))
        parts.push_back(formatText(translate("Item %d of %d"), pl.current() + 1, int(pl.entries().size())));
    // Chapters and the end time both need an open, non-live item of known length.
    const bool timeline = session.isOpen() && !session.live() && session.length() > 0;
    const double speed = playbackSpeed();
    if (timeline && !chapters().empty()) {
        const std::vector<Chapter>& list = chapters();
        const double position = session.position();
        const int k = chapterAt(position);
        if (k >= 0) {
            // A chapter ends where the next one starts, the last one at the item's end. With
            // starts 0, 600 and 1500, k = 1 and position 700, 800 seconds remain, or 400 at double
            // speed.
            const double end = size_t(k + 1) < list.size() ? list[size_t(k + 1)].start : session.length();
            parts.push_back(formatText(translate("Chapter %d of %d"), k + 1, int(list.size())));
            add(parts, list[size_t(k)].title);
            parts.push_back(formatText(translate("%s left in it"),
                                       formatTime(std::max(0.0, end - position) / speed).c_str()));
        }
    }
    if (session.isOpen()) {
        const AppSettings& s = appSettings();
        if (!session.live() && std::fabs(s.tempo) >= 0.5f) add(parts, effectParameterText(2));
        if (!session.live() && std::fabs(s.rate - 1) >= 0.005f) add(parts, effectParameterText(3));
        // Unlike tempo and rate, pitch is reported for live streams too.
        if (std::fabs(s.pitch) >= 0.5f) add(parts, effectParameterText(1));
    }
    // Outside the open check: effects switched on are named even when nothing is playing.
    add(parts, effectsOnText());
    if (session.isOpen()) add(parts, skipSilenceWhereText());
    if (sleepTimer().mode() != SleepMode::Off) parts.push_back(sleepTimer().leftText(steadyNow));
    if (isRecording()) parts.push_back(formatText(translate("Recording %s"), recordingFileName().c_str()));
    if (pl.validIndex(pl.current() + 1)) {
        // Entries whose length is not known count for nothing: what is
        // said is then the least that is left.
        const PlaylistTimeLeft left = playlistTimeLeft();
        // When lengths are missing and the known ones add up to zero, neither branch below speaks,
        // which avoids "at least" nothing.
        const std::string length = listeningLengthText(left.seconds / speed);
        if (left.complete)
            parts.push_back(formatText(translate("%s left in the playlist"), length.c_str()));
        else if (left.seconds > 0)
            parts.push_back(formatText(translate("at least %s left in the playlist"), length.c_str()));
    }
    // Only while playing: during a pause the end time would move on with the clock.
    if (timeline && session.playState() == PlayState::Playing) {
        const std::time_t end = wallNow + std::time_t(std::lround((session.length() - session.position()) / speed));
        std::tm local{};
        localtime_r(&end, &local);
        char clock[16];
        std::strftime(clock, sizeof clock, "%H:%M", &local);
        parts.push_back(formatText(translate("Ends at %s"), clock));
    }
    return joined(parts);
}

bool DoublePress::second(double now) {
    // With presses at 0, 0.4 and 0.6 seconds, only the one at 0.4 counts as second; it disarms, so
    // the one at 0.6 is a first press again. The check for zero or more rejects a time earlier
    // than the stored one.
    if (armed_ && now - first_ >= 0 && now - first_ <= kWhereAmIDoublePress) {
        armed_ = false;
        return true;
    }
    // A press that comes too late becomes the new first: after 0 and 0.7, one at 1.0 is a second
    // press.
    armed_ = true;
    first_ = now;
    return false;
}

void whereAmI(double steadyNow, std::time_t wallNow) {
    // Static, because the first press must be remembered until the next call.
    static DoublePress presses;
    announce(presses.second(steadyNow) ? whereAmIDetailed(steadyNow, wallNow) : whereAmIBrief(), true);
}

}  // namespace playback
