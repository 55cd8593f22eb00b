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
    if (channels == 1) return translate(capitalised ? "Mono" : "mono");
    if (channels == 2) return translate(capitalised ? "Stereo" : "stereo");
    return translate(capitalised ? "Multi-channel" : "multi-channel");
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
        if (h >= 1) return formatText(translate("Duration: %d hours, %d minutes, %d seconds"), h, m, sec);
        if (m > 0) return formatText(translate("Duration: %d minutes, %d seconds"), m, sec);
        return formatText(translate("Duration: %d seconds"), sec);
    }
    return translate(isUrl(currentEntry()) ? "Live stream" : "Unknown duration");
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
        case CmdSpeakTitle: return valueOr(titleText(ch, true), "No title");
        case CmdSpeakArtist: return prefixedOr("Artist: ", tags.artist(), "No artist");
        case CmdSpeakAlbum: {
            std::string album = tags.album();
            if (!album.empty()) return translate("Album: ") + album;
            return prefixedOr("Station: ", stationName(ch), "No album");
        }
        case CmdSpeakYear: return prefixedOr("Year: ", tags.year(), "No year");
        case CmdSpeakTrack: return prefixedOr("Track: ", tags.track(), "No track number");
        case CmdSpeakGenre: return prefixedOr("Genre: ", tags.genre(), "No genre");
        case CmdSpeakComment: return prefixedOr("Comment: ", tags.comment(), "No comment");
        case CmdSpeakFormat: return formatInfo();
        default: return durationInfo();
    }
}

std::string timeInfo(int command) {
    if (command < CmdSpeakElapsed || command > CmdSpeakTotal || !engine().output()) return {};
    // A station has no end to count down to.
    if (engine().live() && command != CmdSpeakElapsed) return translate("Live stream");
    TempoProcessor* p = currentTempoProcessor();
    if (!p || !p->isActive()) return {};
    const double length = p->getLength(), position = p->getPosition();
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
    const al::Handle ch = tagChannel();
    if (!ch) {
        out.value = translate("Nothing playing");
        return out;
    }
    const TrackTags tags(ch);
    switch (command) {
        case CmdTagTitle: out.value = valueOr(titleText(ch, false), "No title"); break;
        case CmdTagArtist: out.value = valueOr(tags.artist(), "No artist"); break;
        case CmdTagAlbum: {
            std::string album = tags.album();
            out.value = valueOr(album.empty() ? stationName(ch) : album, "No album");
            break;
        }
        case CmdTagYear: out.value = valueOr(tags.year(), "No year"); break;
        case CmdTagTrack: out.value = valueOr(tags.track(), "No track"); break;
        case CmdTagGenre: out.value = valueOr(tags.genre(), "No genre"); break;
        case CmdTagComment: out.value = valueOr(tags.comment(), "No comment"); break;
        case CmdTagBitrate: out.value = bitrateValue(); break;
        default: out.value = durationValue(); break;
    }
    return out;
}

void speakInfo(int command) {
    std::string text = command >= CmdSpeakElapsed && command <= CmdSpeakTotal ? timeInfo(command) : spokenInfo(command);
    if (!text.empty()) announce(text, true);
}
