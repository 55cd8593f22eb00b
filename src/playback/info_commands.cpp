#include "playback/info_commands.h"

#include "audio/tempo_processor.h"
#include "playback/engine.h"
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

// The tags of the current stream, with its ID3v1 block (if any) read once
// for the fields that fall back to it.
struct TrackTags {
    al::Handle channel;
    Id3v1Tag v1;
    bool hasV1;

    explicit TrackTags(al::Handle ch) : channel(ch), hasV1(readId3v1(ch, v1)) {}

    std::string first(std::initializer_list<const char*> fields, const std::string& fallback) const {
        for (const char* f : fields) {
            std::string v = readTag(channel, f);
            if (!v.empty()) return v;
        }
        return hasV1 ? fallback : std::string();
    }
    std::string artist() const { return first({"ARTIST"}, v1.artist); }
    std::string album() const { return first({"ALBUM"}, v1.album); }
    std::string year() const { return first({"DATE", "YEAR"}, v1.year); }
    std::string track() const { return first({"TRACKNUMBER", "TRACK"}, v1.track > 0 ? std::to_string(v1.track) : ""); }
    std::string genre() const { return first({"GENRE"}, id3v1GenreName(v1.genre)); }
    std::string comment() const { return first({"COMMENT", "DESCRIPTION"}, v1.comment); }
};

std::string prefixedOr(const char* prefix, const std::string& value, const char* missing) {
    return value.empty() ? translate(missing) : translate(prefix) + value;
}
std::string valueOr(const std::string& value, const char* missing) { return value.empty() ? translate(missing) : value; }

std::string channelText(int channels, bool capitalised) {
    if (channels == 1) return translate(capitalised ? N_("Mono") : N_("mono"));
    if (channels == 2) return translate(capitalised ? N_("Stereo") : N_("stereo"));
    return translate(capitalised ? N_("Multi-channel") : N_("multi-channel"));
}

// The decoder's own bitrate (kbps); the tempo stream over it reports none.
float sourceBitrate() {
    const PlaybackEngine& e = engine();
    float kbps = 0;
    if (e.infoChannel() && al::channelGetAttribute(e.infoChannel(), al::Attrib::Bitrate, kbps) && kbps > 0) return kbps;
    if (e.output() && al::channelGetAttribute(e.output(), al::Attrib::Bitrate, kbps) && kbps > 0) return kbps;
    return 0;
}

// Length in seconds on the processor's timeline; 0 when unknown.
double processorLength() {
    if (!engine().output()) return 0;
    TempoProcessor* p = currentTempoProcessor();
    return p && p->isActive() ? p->getLength() : 0;
}

std::string formatInfo() {
    const PlaybackEngine& e = engine();
    if (!e.output()) return translate("Nothing playing");
    al::ChannelInfo info;
    if (!al::channelGetInfo(e.output(), info)) return translate("Cannot get info");
    int kbps = int(sourceBitrate());
    if (kbps <= 0) kbps = icyBitrate(tagChannel());
    if (kbps > 0)
        return formatText(translate("%d kbps, %d Hz, %s"), kbps, info.freq, channelText(info.channels, false).c_str());
    // The layer hands out 32-bit float samples, whatever the file holds.
    return formatText(translate("%d-bit, %d Hz, %s"), 32, info.freq, channelText(info.channels, false).c_str());
}

std::string durationInfo() {
    if (!engine().output()) return translate("Nothing playing");
    double length = processorLength();
    if (length > 0) {
        long s = long(length);
        int h = int(s / 3600), m = int(s % 3600 / 60), sec = int(s % 60);
        // Each count takes its own plural form ("1 hour, 2 minutes, 1 second").
        const std::string hours = formatText(translatePlural("%d hour", "%d hours", h), h);
        const std::string minutes = formatText(translatePlural("%d minute", "%d minutes", m), m);
        const std::string seconds = formatText(translatePlural("%d second", "%d seconds", sec), sec);
        if (h >= 1) return formatText(translate("Duration: %s, %s, %s"), hours.c_str(), minutes.c_str(), seconds.c_str());
        if (m > 0) return formatText(translate("Duration: %s, %s"), minutes.c_str(), seconds.c_str());
        return formatText(translate("Duration: %s"), seconds.c_str());
    }
    return translate(isUrl(currentEntry()) ? N_("Live stream") : N_("Unknown duration"));
}

std::string bitrateValue() {
    const PlaybackEngine& e = engine();
    float kbps = sourceBitrate();
    al::ChannelInfo info;
    if (kbps <= 0 || !(al::channelGetInfo(e.infoChannel(), info) || al::channelGetInfo(e.output(), info)))
        return translate("Unknown bitrate");
    return formatText(translate("%.0f kbps, %d Hz, %s"), double(kbps), info.freq,
                      channelText(info.channels, true).c_str());
}

std::string durationValue() {
    double length = processorLength();
    if (length <= 0) {
        const PlaybackEngine& e = engine();
        uint64_t bytes = e.infoChannel() ? al::channelGetLength(e.infoChannel()) : al::LengthUnknown;
        if (bytes != al::LengthUnknown && bytes > 0) length = al::channelBytes2Seconds(e.infoChannel(), bytes);
    }
    return length > 0 ? formatTime(length) : translate("Unknown duration");
}

}  // namespace

std::string tagTitle() { return titleText(tagChannel(), false); }

std::string spokenInfo(int command) {
    if (command == CmdSpeakFileName) {
        std::string entry = currentEntry();
        if (entry.empty()) return translate("Nothing playing");
        return isUrl(entry) ? translate("URL: ") + entry : translate("Filename: ") + displayName(entry);
    }
    if (command != CmdSpeakNowPlaying && (command < CmdSpeakTitle || command > CmdSpeakInfoLast)) return {};
    const al::Handle ch = tagChannel();
    if (!ch) return translate("Nothing playing");
    const TrackTags tags(ch);
    switch (command) {
        case CmdSpeakNowPlaying:
        case CmdSpeakTitle: {
            std::string title = titleText(ch, true);
            return valueOr(title.empty() ? sourceTitleText(currentEntry()) : title, N_("No title"));
        }
        case CmdSpeakArtist: {
            std::string artist = tags.artist();
            if (artist.empty() && titleText(ch, false).empty()) artist = playlist().sourceTitle(currentEntry()).artist;
            return prefixedOr(N_("Artist: "), artist, N_("No artist"));
        }
        case CmdSpeakAlbum: {
            std::string album = tags.album();
            if (!album.empty()) return translate("Album: ") + album;
            return prefixedOr(N_("Station: "), stationName(ch), N_("No album"));
        }
        case CmdSpeakYear: return prefixedOr(N_("Year: "), tags.year(), N_("No year"));
        case CmdSpeakTrack: return prefixedOr(N_("Track: "), tags.track(), N_("No track number"));
        case CmdSpeakGenre: return prefixedOr(N_("Genre: "), tags.genre(), N_("No genre"));
        case CmdSpeakComment: return prefixedOr(N_("Comment: "), tags.comment(), N_("No comment"));
        case CmdSpeakFormat: return formatInfo();
        default: return durationInfo();
    }
}

std::string timeInfo(int command) {
    if (command < CmdSpeakElapsed || command > CmdSpeakTotal || !engine().output()) return {};
    TempoProcessor* p = currentTempoProcessor();
    if (!p || !p->isActive()) return {};
    const double length = p->getLength(), position = p->getPosition();
    if (command == CmdSpeakElapsed) return formatTime(position);
    if (command == CmdSpeakRemaining) return formatTime(std::max(0.0, length - position));
    return formatTime(length);
}

TagDialogValue tagDialogValue(int command) {
    // The caption stays English, as the tag names it shows do.
    static const char* const kLabels[] = {kept_("Title"), kept_("Artist"),  kept_("Album"),   kept_("Year"),
                                          kept_("Track"), kept_("Genre"),   kept_("Comment"), kept_("Bitrate"),
                                          kept_("Duration"), kept_("Filename")};
    if (command < CmdTagFirst || command > CmdTagLast) return {};
    TagDialogValue out{kLabels[command - CmdTagFirst], {}};
    if (command == CmdTagFileName) {
        std::string entry = currentEntry();
        out.value = entry.empty() ? translate("Nothing playing") : displayName(entry);
        return out;
    }
    const al::Handle ch = tagChannel();
    if (!ch) {
        out.value = translate("Nothing playing");
        return out;
    }
    const TrackTags tags(ch);
    switch (command) {
        case CmdTagTitle: {
            std::string title = titleText(ch, false);
            out.value = valueOr(title.empty() ? sourceTitleText(currentEntry()) : title, N_("No title"));
            break;
        }
        case CmdTagArtist: out.value = valueOr(tags.artist(), N_("No artist")); break;
        case CmdTagAlbum: {
            std::string album = tags.album();
            out.value = valueOr(album.empty() ? stationName(ch) : album, N_("No album"));
            break;
        }
        case CmdTagYear: out.value = valueOr(tags.year(), N_("No year")); break;
        case CmdTagTrack: out.value = valueOr(tags.track(), N_("No track")); break;
        case CmdTagGenre: out.value = valueOr(tags.genre(), N_("No genre")); break;
        case CmdTagComment: out.value = valueOr(tags.comment(), N_("No comment")); break;
        case CmdTagBitrate: out.value = bitrateValue(); break;
        default: out.value = durationValue(); break;
    }
    return out;
}

void speakInfo(int command) {
    std::string text = command >= CmdSpeakElapsed && command <= CmdSpeakTotal ? timeInfo(command) : spokenInfo(command);
    if (!text.empty()) announce(text, true);
}
