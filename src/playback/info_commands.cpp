/*
 * Builds the translated lines about the current entry and session, for speech and for the Tag
 * dialog. speakInfo sends the three time commands to timeInfo and the rest to spokenInfo; an empty
 * string from either means that nothing is said. The dialog path shares the small helpers but has
 * its own wording and fallbacks, so a change to a spoken line does not reach the dialog. Commands
 * are recognised by ranges of their ids, which must therefore stay consecutive and in order.
 * Nothing is kept between calls: session and playlist are asked afresh.
 */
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

// An empty string stands for "no current entry". The index is checked before the cast, since a
// negative one would turn into a huge size_t.
std::string currentEntry() {
    const Playlist& pl = playlist();
    return pl.validIndex(pl.current()) ? pl.entries()[size_t(pl.current())] : std::string();
}

std::string tagOf(TagField field) { return currentSession().tag(field); }

// `prefix` and `missing` are untranslated keys that callers mark with N_; they are looked up here.
// An empty value drops the prefix too, which gives "No year" and not "Year: No year".
std::string prefixedOr(const char* prefix, const std::string& value, const char* missing) {
    return value.empty() ? translate(missing) : translate(prefix) + value;
}
std::string valueOr(const std::string& value, const char* missing) { return value.empty() ? translate(missing) : value; }

// Any count other than 1 or 2 gives the multi-channel text. Both cases of each word are whole
// strings of their own, so a translation never has its first letter changed by code.
std::string channelText(int channels, bool capitalised) {
    if (channels == 1) return translate(capitalised ? N_("Mono") : N_("mono"));
    if (channels == 2) return translate(capitalised ? N_("Stereo") : N_("stereo"));
    return translate(capitalised ? N_("Multi-channel") : N_("multi-channel"));
}

std::string formatInfo() {
    const MediaSession& session = currentSession();
    if (!session.isOpen()) return translate("Nothing playing");
    MediaFormat format;
    if (!session.playedFormat(format)) return translate("Cannot get info");
    // The cast cuts the fraction, so a rate below 1 kbps counts as unknown and the announced
    // bitrate is tried. With 0 here and 128 announced the line starts "128 kbps"; only when both
    // fail is the bit depth said instead.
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
        // The fraction of a second is cut: 3725.9 becomes 3725, which is 1 hour, 125 / 60 = 2
        // minutes and 5 seconds.
        long s = long(length);
        int h = int(s / 3600), m = int(s % 3600 / 60), sec = int(s % 60);
        // Each count takes its own plural form ("1 hour, 2 minutes, 1 second").
        const std::string hours = formatText(translatePlural("%d hour", "%d hours", h), h);
        const std::string minutes = formatText(translatePlural("%d minute", "%d minutes", m), m);
        const std::string seconds = formatText(translatePlural("%d second", "%d seconds", sec), sec);
        // From one hour on, zero minutes are still said (3605 s is "1 hour, 0 minutes, 5
        // seconds"); below an hour they are left out.
        if (h >= 1) return formatText(translate("Duration: %s, %s, %s"), hours.c_str(), minutes.c_str(), seconds.c_str());
        if (m > 0) return formatText(translate("Duration: %s, %s"), minutes.c_str(), seconds.c_str());
        return formatText(translate("Duration: %s"), seconds.c_str());
    }
    // With no usable length the entry decides: a URL counts as a live stream, a local file as one
    // of unknown duration.
    return translate(isUrl(currentEntry()) ? N_("Live stream") : N_("Unknown duration"));
}

// Stricter than formatInfo: the announced bitrate is not tried, and the decoded format is used
// instead of the played one. The rate is rounded where formatInfo cuts it, so 127.6 shows as 128
// here and is spoken as 127.
std::string bitrateValue() {
    const MediaSession& session = currentSession();
    const float kbps = session.bitrate(false);
    MediaFormat format;
    if (kbps <= 0 || !session.decodedFormat(format)) return translate("Unknown bitrate");
    return formatText(translate("%.0f kbps, %d Hz, %s"), double(kbps), format.sampleRate,
                      channelText(format.channels, true).c_str());
}

// The stated length is only a second choice, for when the session gives no positive length of its
// own.
std::string durationValue() {
    const MediaSession& session = currentSession();
    double length = session.length();
    if (length <= 0) length = session.statedLength();
    return length > 0 ? formatTime(length) : translate("Unknown duration");
}

}  // namespace

std::string tagTitle() { return titleText(currentSession(), false); }

std::string spokenInfo(int command) {
    // Answered from the playlist before the session is looked at, so an entry can be named even
    // when its stream is not open.
    if (command == CmdSpeakFileName) {
        std::string entry = currentEntry();
        if (entry.empty()) return translate("Nothing playing");
        return isUrl(entry) ? translate("URL: ") + displayName(entry) : translate("Filename: ") + displayName(entry);
    }
    // Must come before the open check, or a foreign command would be answered with "Nothing
    // playing" instead of an empty string. It also guards the switch, whose default case answers
    // with the duration.
    if (command != CmdSpeakNowPlaying && (command < CmdSpeakTitle || command > CmdSpeakInfoLast)) return {};
    const MediaSession& session = currentSession();
    if (!session.isOpen()) return translate("Nothing playing");
    switch (command) {
        case CmdSpeakNowPlaying:
        case CmdSpeakTitle: {
            // The title from the session comes first, then the one the entry's source gave; "No
            // title" needs both to be empty.
            std::string title = titleText(session, true);
            return valueOr(title.empty() ? sourceTitleText(currentEntry()) : title, N_("No title"));
        }
        case CmdSpeakArtist: {
            std::string artist = tagOf(TagField::Artist);
            // The source's artist is used only when the session has no title either. A stream that
            // names a title but no artist thus gives "No artist", and its title is not paired with
            // an artist from elsewhere.
            if (artist.empty() && titleText(session, false).empty())
                artist = playlist().sourceTitle(currentEntry()).artist;
            return prefixedOr(N_("Artist: "), artist, N_("No artist"));
        }
        case CmdSpeakAlbum: {
            std::string album = tagOf(TagField::Album);
            if (!album.empty()) return translate("Album: ") + album;
            // Without an album the station's name is said under its own prefix; "No album" is left
            // for when both are empty.
            return prefixedOr(N_("Station: "), session.stationName(), N_("No album"));
        }
        case CmdSpeakYear: return prefixedOr(N_("Year: "), tagOf(TagField::Year), N_("No year"));
        case CmdSpeakTrack: return prefixedOr(N_("Track: "), tagOf(TagField::Track), N_("No track number"));
        case CmdSpeakGenre: return prefixedOr(N_("Genre: "), tagOf(TagField::Genre), N_("No genre"));
        case CmdSpeakComment: return prefixedOr(N_("Comment: "), tagOf(TagField::Comment), N_("No comment"));
        case CmdSpeakFormat: return formatInfo();
        default: return durationInfo();
    }
}

std::string timeInfo(int command) {
    const MediaSession& session = currentSession();
    if (command < CmdSpeakElapsed || command > CmdSpeakTotal || !session.hasTimeline()) return {};
    // A station has no end to count down to.
    if (session.live() && command != CmdSpeakElapsed) return translate("Live stream");
    const double length = session.length(), position = session.position();
    if (command == CmdSpeakElapsed) return formatTime(position);
    // Held at zero, since the position can run slightly past the length: 180.0 - 180.2 would
    // otherwise be negative.
    if (command == CmdSpeakRemaining) return formatTime(std::max(0.0, length - position));
    return formatTime(length);
}

TagDialogValue tagDialogValue(int command) {
    // The caption stays English, as the tag names it shows do.
    static const char* const kLabels[] = {kept_("Title"), kept_("Artist"),  kept_("Album"),   kept_("Year"),
                                          kept_("Track"), kept_("Genre"),   kept_("Comment"), kept_("Bitrate"),
                                          kept_("Duration"), kept_("Filename")};
    // Keeps the index into kLabels in bounds. The labels must stay in the order of the commands:
    // 270 takes entry 0, "Title", and 279 takes entry 9, "Filename".
    if (command < CmdTagFirst || command > CmdTagLast) return {};
    TagDialogValue out{kLabels[command - CmdTagFirst], {}};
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
        case CmdTagTitle: {
            std::string title = titleText(session, false);
            out.value = valueOr(title.empty() ? sourceTitleText(currentEntry()) : title, N_("No title"));
            break;
        }
        // Only the tag is used here; the source's artist, which the spoken line may fall back on,
        // is not.
        case CmdTagArtist: out.value = valueOr(tagOf(TagField::Artist), N_("No artist")); break;
        case CmdTagAlbum: {
            std::string album = tagOf(TagField::Album);
            out.value = valueOr(album.empty() ? session.stationName() : album, N_("No album"));
            break;
        }
        case CmdTagYear: out.value = valueOr(tagOf(TagField::Year), N_("No year")); break;
        case CmdTagTrack: out.value = valueOr(tagOf(TagField::Track), N_("No track")); break;
        case CmdTagGenre: out.value = valueOr(tagOf(TagField::Genre), N_("No genre")); break;
        case CmdTagComment: out.value = valueOr(tagOf(TagField::Comment), N_("No comment")); break;
        case CmdTagBitrate: out.value = bitrateValue(); break;
        default: out.value = durationValue(); break;
    }
    return out;
}

void speakInfo(int command) {
    std::string text = command >= CmdSpeakElapsed && command <= CmdSpeakTotal ? timeInfo(command) : spokenInfo(command);
    if (!text.empty()) announce(text, true);
}
