/*
 * Turns a directory's search hit into web addresses to play, by fetching text and scanning it.
 * resolveStationUrl yields one address and listStationStreams a labelled list, from which
 * chooseStream lets the user pick. Both first branch on the directory, then follow links that
 * still name a playlist, and run cleanUrl last, since the earlier steps may bring in an address
 * written by a server. Failure travels as an empty string or list, and no state is kept between
 * calls.
 */
#include "radio/stream_url.h"

#include "net/service_hosts.h"
#include "net/text_scan.h"
#include "playback/track_info.h"
#include "platform/text_case.h"
#include "shell/translate.h"
#include "shell/ui_host.h"

#include <algorithm>

namespace {

constexpr size_t npos = std::string_view::npos;
// Bounds a chain of playlists that name playlists, including one that names itself, which would
// otherwise be fetched without end.
constexpr int kMaxPlaylistFetches = 3;
constexpr int kMaxPlsEntries = 20;

std::string_view withoutBom(std::string_view body) {
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    return body;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Calls `line` with every line of `body`, trimmed of blanks at both ends.
// CR LF, LF and a lone CR each end a line.
template <typename Fn>
void forEachLine(std::string_view body, Fn line) {
    // A CR LF pair is cut at the CR and again at the LF, so "a\r\nb" gives "a", an empty line and
    // "b"; both callers skip lines shorter than four characters.
    while (!body.empty()) {
        size_t end = body.find_first_of("\r\n");
        line(trimmed(body.substr(0, end)));
        if (end == npos) break;
        body.remove_prefix(end + 1);
    }
}

// A PLS value: from `start` to the end of its line, trimmed.
std::string_view plsValue(std::string_view body, size_t start) {
    std::string_view value = body.substr(start);
    return trimmed(value.substr(0, value.find_first_of("\r\n")));
}

// A PLS key's value ("file3=" in lower case), or empty when absent.
std::string_view plsEntry(std::string_view body, std::string_view lower, const std::string& key) {
    // The position is found in `lower` but applied to `body`, which keeps the letter case of the
    // address, so the two must have the same length. The "=" in the key keeps "file1=" from
    // matching "file10=".
    size_t at = lower.find(key);
    return at == npos ? std::string_view() : plsValue(body, at + key.size());
}

bool isPls(std::string_view lower) { return lower.size() >= 10 && lower.find("[playlist]") != npos; }

std::string numberedLabel(int n) {
    std::string label = translate("Stream %d");
    size_t at = label.find("%d");
    if (at != std::string::npos) label.replace(at, 2, std::to_string(n));
    return label;
}

// The id comes from a directory's answer, which is outside our control:
// keep it inside one path segment.
std::string iHeartStationBody(const std::string& stationId, const FetchControl& control) {
    std::string body = internetGetText(
        serviceBaseUrl(WebService::IHeartRadio) + "/api/v2/content/liveStations/" + urlEncodeQuery(trimmed(stationId)),
        "Accept: application/json\r\n", control);
    // Keys are looked up only from here on, so a like-named key earlier in the answer is not taken
    // for a stream. A failed fetch or a page without this key gives an empty string.
    size_t at = body.find("\"streams\"");
    return at == npos ? std::string() : body.substr(at);
}

struct IHeartKind {
    const char* key;
    const char* label;
};
// In order of preference; the first four are the ones a single URL is
// chosen from.
constexpr IHeartKind kIHeartKinds[] = {
    {"shoutcast_stream", kept_("Shoutcast")}, {"secure_shoutcast_stream", kept_("Shoutcast (Secure)")},
    {"pls_stream", kept_("PLS")},             {"hls_stream", kept_("HLS")},
    {"stw_stream", kept_("STW")},             {"flv_stream", kept_("FLV")},
    {"secure_pls_stream", kept_("PLS (Secure)")}, {"secure_hls_stream", kept_("HLS (Secure)")},
};
// Counts entries from the front of the table, so reordering it changes which kinds
// getIHeartStreamUrl may return.
constexpr size_t kIHeartPreferred = 4;

void resolvePlaylistLinks(std::vector<StreamChoice>& choices, const FetchControl& control) {
    for (StreamChoice& c : choices) {
        if (!isPlaylistUrl(c.url)) continue;
        // A link that leads nowhere is kept, so the player may still open it itself, as with an
        // HLS playlist of relative entries.
        std::string resolved = resolvePlaylistUrl(c.url, control);
        if (!resolved.empty()) c.url = std::move(resolved);
    }
}

}  // namespace

bool isPlaylistUrl(std::string_view url) {
    // The query goes first: "A.PLS?x=1" becomes "a.pls" and matches, while "live.mp3?f=a.m3u"
    // becomes "live.mp3" and does not.
    std::string path = lowerAsciiCopy(url.substr(0, url.find('?')));
    auto endsWith = [&](std::string_view tail) {
        return path.size() >= tail.size() + 1 && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
    };
    return endsWith(".m3u") || endsWith(".pls") || endsWith(".m3u8");
}

std::string firstStreamInPlaylist(std::string_view body) {
    body = withoutBom(body);
    const std::string lower = lowerAsciiCopy(body);
    // A PLS body without a File1 value falls through to the line scan, which finds only an address
    // at the start of its line, not one behind "File2=".
    if (isPls(lower)) {
        std::string_view first = plsEntry(body, lower, "file1=");
        if (!first.empty()) return std::string(first);
    }
    std::string found;
    forEachLine(body, [&](std::string_view line) {
        if (found.empty() && line.size() > 3 && line.substr(0, 4) == "http") found = line;
    });
    return found;
}

std::vector<StreamChoice> parsePlaylistEntries(std::string_view body) {
    body = withoutBom(body);
    const std::string lower = lowerAsciiCopy(body);
    std::vector<StreamChoice> entries;
    if (isPls(lower)) {
        for (int i = 1; i <= kMaxPlsEntries; ++i) {
            const std::string n = std::to_string(i);
            std::string_view url = plsEntry(body, lower, "file" + n + "=");
            // A gap in the numbering is skipped rather than ending the list: with only File1 and
            // File3 present, an untitled File3 is still labelled "Stream 3".
            if (url.empty()) continue;
            std::string title = cleanServerText(plsEntry(body, lower, "title" + n + "="));
            entries.push_back({std::string(url), title.empty() ? numberedLabel(i) : title});
        }
        if (!entries.empty()) return entries;
    }
    std::string pendingTitle;
    int n = 1;
    forEachLine(body, [&](std::string_view line) {
        if (line.substr(0, 8) == "#EXTINF:") {
            // The title starts after the first comma, so "#EXTINF:-1,Jazz, live" passes on "Jazz,
            // live" with its own comma.
            size_t comma = line.find(',');
            // A title from the server is read and spoken: clean it like any.
            if (comma != npos && comma + 1 < line.size()) pendingTitle = cleanServerText(line.substr(comma + 1));
        } else if (line.size() >= 4 && line.front() != '#' && line.substr(0, 4) == "http") {
            // `n` counts titled streams too, so an untitled stream after one titled "Jazz" is
            // "Stream 2". The title is then cleared so that it labels one stream only.
            entries.push_back({std::string(line), pendingTitle.empty() ? numberedLabel(n) : pendingTitle});
            pendingTitle.clear();
            ++n;
        }
    });
    return entries;
}

std::string resolvePlaylistUrl(const std::string& url, const FetchControl& control) {
    std::string current = url;
    for (int fetch = 1;; ++fetch) {
        std::string found = firstStreamInPlaylist(internetGetText(current, {}, control));
        // A fetch that brings nothing ends the chain with an empty result, not with the last link
        // that worked; a caller that wants to keep its own link tests for that.
        if (found.empty() || !isPlaylistUrl(found) || fetch == kMaxPlaylistFetches) return found;
        current = std::move(found);
    }
}

std::vector<StreamChoice> listPlaylistStreams(const std::string& url, const FetchControl& control) {
    std::string body = internetGetText(url, {}, control);
    if (body.empty()) return {};
    std::vector<StreamChoice> entries = parsePlaylistEntries(body);
    // One link to another playlist is treated as a wrapper and replaced by its contents. If those
    // are empty the wrapper stays, but the loop below drops it as a playlist link, so the list
    // ends up empty.
    if (entries.size() == 1 && isPlaylistUrl(entries[0].url)) {
        std::vector<StreamChoice> inner = parsePlaylistEntries(internetGetText(entries[0].url, {}, control));
        if (!inner.empty()) entries = std::move(inner);
    }
    std::vector<StreamChoice> streams;
    for (StreamChoice& e : entries) {
        if (isPlaylistUrl(e.url)) continue;
        auto same = [&](const StreamChoice& s) { return s.url == e.url; };
        // The first of several equal addresses wins, and its label with it.
        if (std::none_of(streams.begin(), streams.end(), same)) streams.push_back(std::move(e));
    }
    return streams;
}

std::string getIHeartStreamUrl(const std::string& stationId, const FetchControl& control) {
    const std::string streams = iHeartStationBody(stationId, control);
    if (streams.empty()) return {};
    for (size_t i = 0; i < kIHeartPreferred; ++i) {
        std::string url = jsonStringField(streams, kIHeartKinds[i].key);
        if (!url.empty()) return url;
    }
    return {};
}

std::vector<StreamChoice> listIHeartStreams(const std::string& stationId, const FetchControl& control) {
    const std::string streams = iHeartStationBody(stationId, control);
    std::vector<StreamChoice> choices;
    if (streams.empty()) return choices;
    for (const IHeartKind& kind : kIHeartKinds) {
        std::string url = jsonStringField(streams, kind.key);
        if (url.empty()) continue;
        auto same = [&](const StreamChoice& c) { return c.url == url; };
        if (std::none_of(choices.begin(), choices.end(), same)) choices.push_back({std::move(url), kind.label});
    }
    return choices;
}

std::string resolveStationUrl(StationSource source, const std::string& url, const std::string& stationId,
                              const FetchControl& control) {
    std::string stream;
    switch (source) {
        case StationSource::TuneIn: stream = resolvePlaylistUrl(url, control); break;
        case StationSource::IHeartRadio: stream = getIHeartStreamUrl(stationId, control); break;
        case StationSource::RadioBrowser: stream = url; break;
    }
    if (!stream.empty() && isPlaylistUrl(stream)) {
        std::string resolved = resolvePlaylistUrl(stream, control);
        if (!resolved.empty()) stream = std::move(resolved);
    }
    // What a directory or a playlist names is played only as a web
    // address: never as a local file or another scheme.
    return cleanUrl(stream);
}

std::vector<StreamChoice> listStationStreams(StationSource source, const std::string& url,
                                             const std::string& stationId, const FetchControl& control) {
    std::vector<StreamChoice> choices;
    switch (source) {
        case StationSource::TuneIn: choices = listPlaylistStreams(url, control); break;
        case StationSource::IHeartRadio: choices = listIHeartStreams(stationId, control); break;
        case StationSource::RadioBrowser:
            if (!url.empty()) choices.push_back({url, translate("Stream")});
            break;
    }
    resolvePlaylistLinks(choices, control);
    std::vector<StreamChoice> playable;
    // Cleaned only after the links are resolved, because resolving replaces the address; a choice
    // whose address comes back empty is dropped.
    for (StreamChoice& c : choices) {
        c.url = cleanUrl(c.url);
        if (!c.url.empty()) playable.push_back(std::move(c));
    }
    return playable;
}

std::string chooseStream(const std::vector<StreamChoice>& choices) {
    if (choices.size() <= 1) return choices.empty() ? std::string() : choices[0].url;
    std::vector<std::string> labels;
    labels.reserve(choices.size());
    for (const StreamChoice& c : choices) labels.push_back(c.label);
    // The index counts in the order of `choices`, since the labels were copied in that order. One
    // outside the list, such as a negative one, gives an empty URL.
    int chosen = popupChoice(N_("Choose a stream"), labels);
    return chosen >= 0 && size_t(chosen) < choices.size() ? choices[size_t(chosen)].url : std::string();
}
