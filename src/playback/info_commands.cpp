#include "playback/info_commands.h"

#include "audio/tempo_processor.h"
#include "playback/engine.h"
#include "playback/playlist.h"
#include "playback/status_text.h"
#include "playback/track_info.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <vector>

using namespace playback;

namespace {

constexpr int kSpeakNowPlaying = 214;

// printf into a string, for the translated format texts.
template <typename... Args>
std::string printed(const std::string& format, Args... args) {
    int n = std::snprintf(nullptr, 0, format.c_str(), args...);
    if (n <= 0) return {};
    std::vector<char> buf(size_t(n) + 1);
    std::snprintf(buf.data(), buf.size(), format.c_str(), args...);
    return std::string(buf.data(), size_t(n));
}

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
    if (kbps > 0) return printed(translate("%d kbps, %d Hz, %s"), kbps, info.freq, channelText(info.channels, false).c_str());
    // The layer hands out 32-bit float samples, whatever the file holds.
    return printed(translate("%d-bit, %d Hz, %s"), 32, info.freq, channelText(info.channels, false).c_str());
}

std::string durationInfo() {
    if (!engine().output()) return translate("Nothing playing");
    double length = processorLength();
    if (length > 0) {
        long s = long(length);
        int h = int(s / 3600), m = int(s % 3600 / 60), sec = int(s % 60);
        if (h >= 1) return printed(translate("Duration: %d hours, %d minutes, %d seconds"), h, m, sec);
        if (m > 0) return printed(translate("Duration: %d minutes, %d seconds"), m, sec);
        return printed(translate("Duration: %d seconds"), sec);
    }
    return translate(isUrl(currentEntry()) ? "Live stream" : "Unknown duration");
}

std::string bitrateValue() {
    const PlaybackEngine& e = engine();
    float kbps = sourceBitrate();
    al::ChannelInfo info;
    if (kbps <= 0 || !(al::channelGetInfo(e.infoChannel(), info) || al::channelGetInfo(e.output(), info)))
        return translate("Unknown bitrate");
    return printed(translate("%.0f kbps, %d Hz, %s"), double(kbps), info.freq, channelText(info.channels, true).c_str());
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
    if (command == 260) {
        std::string entry = currentEntry();
        if (entry.empty()) return translate("Nothing playing");
        return isUrl(entry) ? translate("URL: ") + entry : translate("Filename: ") + displayName(entry);
    }
    if (command != kSpeakNowPlaying && (command < 261 || command > 269)) return {};
    const al::Handle ch = tagChannel();
    if (!ch) return translate("Nothing playing");
    const TrackTags tags(ch);
    switch (command) {
        case kSpeakNowPlaying:
        case 261: return valueOr(titleText(ch, true), "No title");
        case 262: return prefixedOr("Artist: ", tags.artist(), "No artist");
        case 263: {
            std::string album = tags.album();
            if (!album.empty()) return translate("Album: ") + album;
            return prefixedOr("Station: ", stationName(ch), "No album");
        }
        case 264: return prefixedOr("Year: ", tags.year(), "No year");
        case 265: return prefixedOr("Track: ", tags.track(), "No track number");
        case 266: return prefixedOr("Genre: ", tags.genre(), "No genre");
        case 267: return prefixedOr("Comment: ", tags.comment(), "No comment");
        case 268: return formatInfo();
        default: return durationInfo();
    }
}

std::string timeInfo(int command) {
    if (command < 209 || command > 211 || !engine().output()) return {};
    TempoProcessor* p = currentTempoProcessor();
    if (!p || !p->isActive()) return {};
    const double length = p->getLength(), position = p->getPosition();
    if (command == 209) return formatTime(position);
    if (command == 210) return formatTime(std::max(0.0, length - position));
    return formatTime(length);
}

TagDialogValue tagDialogValue(int command) {
    static const char* const kLabels[] = {"Title", "Artist", "Album", "Year", "Track",
                                          "Genre", "Comment", "Bitrate", "Duration", "Filename"};
    if (command < 270 || command > 279) return {};
    TagDialogValue out{translate(kLabels[command - 270]), {}};
    if (command == 279) {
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
        case 270: out.value = valueOr(titleText(ch, false), "No title"); break;
        case 271: out.value = valueOr(tags.artist(), "No artist"); break;
        case 272: {
            std::string album = tags.album();
            out.value = valueOr(album.empty() ? stationName(ch) : album, "No album");
            break;
        }
        case 273: out.value = valueOr(tags.year(), "No year"); break;
        case 274: out.value = valueOr(tags.track(), "No track"); break;
        case 275: out.value = valueOr(tags.genre(), "No genre"); break;
        case 276: out.value = valueOr(tags.comment(), "No comment"); break;
        case 277: out.value = bitrateValue(); break;
        default: out.value = durationValue(); break;
    }
    return out;
}

void speakInfo(int command) {
    std::string text = command >= 209 && command <= 211 ? timeInfo(command) : spokenInfo(command);
    if (!text.empty()) announce(text, true);
}
