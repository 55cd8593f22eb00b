/*
 * Searches the iTunes directory for podcasts and turns a chosen hit into a preview or a
 * subscription. A query goes from itunesSearchUrl through the HTTP fetch to parseITunesResults,
 * which cuts the JSON answer into objects and reads each by plain text scanning, without building
 * a tree. The hits then feed searchResultLine and subscribeToResult, and a feed URL can go to
 * previewEpisode. No state is kept between calls.
 */
#include "podcasts/itunes_search.h"

#include "net/service_hosts.h"
#include "net/text_scan.h"
#include "persistence/app_database.h"
#include "playback/track_info.h"
#include "podcasts/feed.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <algorithm>

namespace {

constexpr size_t npos = std::string_view::npos;

// The string value of "key" in one hit.  Blanks may stand around the
// colon, as a JSON writer is free to put them there; a value that is not
// a string (null, a number) gives nothing rather than the next string.
std::string stringValue(std::string_view object, std::string_view key) {
    // The quotes are part of the search, so a longer key that merely ends in the same letters does
    // not match.
    std::string quoted = "\"" + std::string(key) + "\"";
    size_t at = object.find(quoted);
    if (at == npos) return {};
    size_t i = at + quoted.size();
    auto skipBlanks = [&] {
        while (i < object.size() && (object[i] == ' ' || object[i] == '\t' || object[i] == '\r' || object[i] == '\n'))
            ++i;
    };
    skipBlanks();
    if (i >= object.size() || object[i] != ':') return {};
    ++i;
    skipBlanks();
    if (i >= object.size() || object[i] != '"') return {};
    // Starts behind the opening quote. A backslash takes the next character with it, so an escaped
    // quote does not end the value; that step can pass the end of cut-off text, hence the std::min
    // below.
    size_t start = ++i;
    while (i < object.size() && object[i] != '"') i += object[i] == '\\' ? 2 : 1;
    return jsonUnescape(object.substr(start, std::min(i, object.size()) - start));
}

// The bytes of the first `maxChars` characters of UTF-8 `text`.
size_t utf8PrefixBytes(std::string_view text, size_t maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes belong to the character before them. With "aéb" and a limit of 2, the
        // function returns 3, the offset of b, so é stays whole.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars++ == maxChars) return i;
    }
    return text.size();
}

}  // namespace

std::string itunesSearchUrl(std::string_view query) {
    // Cut before encoding, since a cut afterwards could fall inside a percent group.
    query = query.substr(0, utf8PrefixBytes(query, kPodcastQueryMaxChars));
    return serviceBaseUrl(WebService::ITunes) + "/search?term=" + urlEncodeQuery(query) + "&media=podcast&limit=25";
}

std::vector<PodcastSearchResult> parseITunesResults(std::string_view json) {
    std::vector<PodcastSearchResult> hits;
    size_t results = json.find("\"results\"");
    std::string array = jsonArrayAfter(json, results == npos ? 0 : results);
    forEachJsonObject(array, [&](std::string_view object) {
        if (hits.size() >= kPodcastSearchMaxHits) return;
        PodcastSearchResult hit;
        hit.name = cleanServerText(stringValue(object, "collectionName"));
        hit.feedUrl = cleanUrl(stringValue(object, "feedUrl"));
        // Tested after the cleaning, so a URL that cleanUrl empties drops the hit too.
        if (hit.name.empty() || hit.feedUrl.empty()) return;
        hit.artist = cleanServerText(stringValue(object, "artistName"));
        hits.push_back(std::move(hit));
    });
    return hits;
}

std::vector<PodcastSearchResult> searchITunesPodcasts(std::string_view query, const FetchControl& control) {
    FetchControl limited = control;
    // A caller's smaller limit stays in force; only a larger one is lowered.
    limited.maxBodyBytes = std::min(limited.maxBodyBytes, kPodcastSearchMaxBytes);
    std::string body = httpGetWithDiagnostics(itunesSearchUrl(query), nullptr, limited);
    if (body.empty()) return {};
    return parseITunesResults(body);
}

std::string searchResultLine(const PodcastSearchResult& hit) {
    return hit.artist.empty() ? hit.name : hit.name + " - " + hit.artist;
}

PreviewEpisode previewEpisode(const std::string& feedUrl, const FetchControl& control) {
    PreviewEpisode preview;
    std::vector<Episode> episodes;
    if (!fetchAndParseFeed(feedUrl, preview.feedTitle, episodes, {}, {}, nullptr, control)) return {};
    preview.episode = std::move(episodes.front());
    return preview;
}

int subscribeToResult(const PodcastSearchResult& hit) {
    int id = appDatabase().addPodcastSubscription(hit.name, hit.feedUrl, hit.imageUrl);
    if (id < 1) {
        announce(translate("Already subscribed or failed"));
        return -1;
    }
    announce(translate("Subscribed"));
    return id;
}
