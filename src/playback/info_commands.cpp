#include "playback/info_commands.h"

#include "playback/engine.h"  // isUrl, displayName
#include "playback/media_session.h"
#include "playback/playlist.h"
#include "playback/track_info.h"
#include "shell/commands.h"
#include "shell/time_format.h"
#include "shell/translate.h"
#include "speech/announcer.h"
#include "shell/text_format.h"

#include <algorithm>
#include <initializer_list>

using namespace playback;

namespace {

std::string currentEntry() {
    const Playlist& pl = playlist();
    return pl.validIndex(pl.current()) ? pl.entries()[size_t(pl.current())] : std::string();
}

std::string tagOf(TagField field) { return currentSession().tag(field); }

std::string prefixedOr(const char* prefix, const std::string& value, const char* missing) {
    return value.empty() ? translate(missing) : translate(prefix) + value;
}
std::string valueOr(const std::string& value, const char* missing) { return value.empty() ? translate(missing) : value; }

std::string channelText(int channels, bool capitalised) {
    if (channels == 1) return translate(capitalised ? "Mono" : "mono");
    if (channels == 2) return translate(capitalised ? "Stereo" : "stereo");
    return translate(capitalised ? "Multi-channel" : "multi-channel");
}

std::string formatInfo() {
    const MediaSession& session = currentSession();
    if (!session.isOpen()) return translate("Nothing playing");
    MediaFormat format;
    if (!session.playedFormat(format)) return translate("Cannot get info");
    int kbps = int(session.bitrate(false));
    if (kbps <= 0) kbps = session.announcedBitrate();
    if (kbps > 0)
        return formatText(translate("%d kbps, %d Hz, %s"), kbps, format.sampleRate,
                          channelText(format.channels, false).c_str());
    // The layer hands out 32-bit float samples, whatever the file holds.
    return formatText(translate("%d-bit, %d Hz, %s"), 32, format.sampleRate, channelText(format.channels, false).c_str());
}

std::string durationInfo() {
    const MediaSession& session = currentSession();
    if (!session.isOpen()) return translate("Nothing playing");
    const double length = session.length();
    if (length > 0) {
        long s = long(length);
        int h = int(s / 3600), m = int(s % 3600 / 60), sec = int(s % 60);
        if (h >= 1) return formatText(translate("Duration: %d hours, %d minutes, %d seconds"), h, m, sec);
        if (m > 0) return formatText(translate("Duration: %d minutes, %d seconds"), m, sec);
        return formatText(translate("Duration: %d seconds"), sec);
    }
    return translate(isUrl(currentEntry()) ? "Live stream" : "Unknown duration");
}

std::string bitrateValue() {
    const MediaSession& session = currentSession();
    const float kbps = session.bitrate(false);
    MediaFormat format;
    if (kbps <= 0 || !session.decodedFormat(format)) return translate("Unknown bitrate");
    return formatText(translate("%.0f kbps, %d Hz, %s"), double(kbps), format.sampleRate,
                      channelText(format.channels, true).c_str());
}

std::string durationValue() {
    const MediaSession& session = currentSession();
    double length = session.length();
    if (length <= 0) length = session.statedLength();
    return length > 0 ? formatTime(length) : translate("Unknown duration");
}

}  // namespace

std::string tagTitle() { return titleText(currentSession(), false); }

std::string spokenInfo(int command) {
    if (command == CmdSpeakFileName) {
        std::string entry = currentEntry();
        if (entry.empty()) return translate("Nothing playing");
        return isUrl(entry) ? translate("URL: ") + entry : translate("Filename: ") + displayName(entry);
    }
    if (command != CmdSpeakNowPlaying && (command < CmdSpeakTitle || command > CmdSpeakInfoLast)) return {};
    const MediaSession& session = currentSession();
    if (!session.isOpen()) return translate("Nothing playing");
    switch (command) {
        case CmdSpeakNowPlaying:
        case CmdSpeakTitle: return valueOr(titleText(session, true), "No title");
        case CmdSpeakArtist: return prefixedOr("Artist: ", tagOf(TagField::Artist), "No artist");
        case CmdSpeakAlbum: {
            std::string album = tagOf(TagField::Album);
            if (!album.empty()) return translate("Album: ") + album;
            return prefixedOr("Station: ", session.stationName(), "No album");
        }
        case CmdSpeakYear: return prefixedOr("Year: ", tagOf(TagField::Year), "No year");
        case CmdSpeakTrack: return prefixedOr("Track: ", tagOf(TagField::Track), "No track number");
        case CmdSpeakGenre: return prefixedOr("Genre: ", tagOf(TagField::Genre), "No genre");
        case CmdSpeakComment: return prefixedOr("Comment: ", tagOf(TagField::Comment), "No comment");
        case CmdSpeakFormat: return formatInfo();
        default: return durationInfo();
    }
}

std::string timeInfo(int command) {
    const MediaSession& session = currentSession();
    if (command < CmdSpeakElapsed || command > CmdSpeakTotal || !session.hasTimeline()) return {};
    const double length = session.length(), position = session.position();
    if (command == CmdSpeakElapsed) return formatTime(position);
    if (command == CmdSpeakRemaining) return formatTime(std::max(0.0, length - position));
    return formatTime(length);
}

TagDialogValue tagDialogValue(int command) {
    static const char* const kLabels[] = {"Title", "Artist", "Album", "Year", "Track",
                                          "Genre", "Comment", "Bitrate", "Duration", "Filename"};
    if (command < CmdTagFirst || command > CmdTagLast) return {};
    TagDialogValue out{translate(kLabels[command - CmdTagFirst]), {}};
    if (command == CmdTagFileName) {
        std::string entry = currentEntry();
        out.value = entry.empty() ? translate("Nothing playing") : displayName(entry);
        return out;
    }
    const MediaSession& session = currentSession();
    if (!session.isOpen()) {
        out.value = translate("Nothing playing");
        return out;
    }
    switch (command) {
        case CmdTagTitle: out.value = valueOr(titleText(session, false), "No title"); break;
        case CmdTagArtist: out.value = valueOr(tagOf(TagField::Artist), "No artist"); break;
        case CmdTagAlbum: {
            std::string album = tagOf(TagField::Album);
            out.value = valueOr(album.empty() ? session.stationName() : album, "No album");
            break;
        }
        case CmdTagYear: out.value = valueOr(tagOf(TagField::Year), "No year"); break;
        case CmdTagTrack: out.value = valueOr(tagOf(TagField::Track), "No track"); break;
        case CmdTagGenre: out.value = valueOr(tagOf(TagField::Genre), "No genre"); break;
        case CmdTagComment: out.value = valueOr(tagOf(TagField::Comment), "No comment"); break;
        case CmdTagBitrate: out.value = bitrateValue(); break;
        default: out.value = durationValue(); break;
    }
    return out;
}

void speakInfo(int command) {
    std::string text = command >= CmdSpeakElapsed && command <= CmdSpeakTotal ? timeInfo(command) : spokenInfo(command);
    if (!text.empty()) announce(text, true);
}
