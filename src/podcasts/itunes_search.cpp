// Stand-in until the directory search lands: enough to search a test server.
#include "podcasts/itunes_search.h"

#include "net/service_hosts.h"
#include "net/text_scan.h"
#include "persistence/app_database.h"
#include "podcasts/feed.h"
#include "shell/translate.h"
#include "speech/announcer.h"

std::string itunesSearchUrl(std::string_view query) {
    return serviceBaseUrl(WebService::ITunes) + "/search?term=" + urlEncodeQuery(query) + "&media=podcast&limit=25";
}

std::vector<PodcastSearchResult> parseITunesResults(std::string_view json) {
    std::vector<PodcastSearchResult> hits;
    // A missing "results" key is turned into position 0, because npos is not a usable offset to
    // start from.
    forEachJsonObject(jsonArrayAfter(json, json.find("\"results\"") == std::string_view::npos
                                               ? 0
                                               : json.find("\"results\"")),
                      [&](std::string_view object) {
                          PodcastSearchResult hit;
                          hit.name = jsonStringField(object, "collectionName");
                          hit.feedUrl = jsonStringField(object, "feedUrl");
                          hit.artist = jsonStringField(object, "artistName");
                          // A hit needs both: the name makes up its list line, and previewing and
                          // subscribing work from the feed URL. An empty artist is accepted, and
                          // searchResultLine then leaves out the " - ".
                          if (!hit.name.empty() && !hit.feedUrl.empty()) hits.push_back(hit);
                      });
    return hits;
}

std::vector<PodcastSearchResult> searchITunesPodcasts(std::string_view query, const FetchControl& control) {
    // No diagnostics are requested, so the caller cannot tell a failed request from a search
    // without hits: both give an empty vector.
    return parseITunesResults(httpGetWithDiagnostics(itunesSearchUrl(query), nullptr, control));
}

std::string searchResultLine(const PodcastSearchResult& hit) {
    return hit.artist.empty() ? hit.name : hit.name + " - " + hit.artist;
}

std::string previewEpisodeUrl(const std::string& feedUrl, const FetchControl& control) {
    std::string title;
    std::vector<Episode> episodes;
    // Success means at least one episode was found, which is what makes front() below valid.
    if (!fetchAndParseFeed(feedUrl, title, episodes, "", "", nullptr, control)) return {};
    return episodes.front().audioUrl;
}

int subscribeToResult(const PodcastSearchResult& hit) {
    // Any id below 1 means no row was added; it decides both the spoken text and the -1 returned.
    int id = appDatabase().addPodcastSubscription(hit.name, hit.feedUrl, "");
    announce(translate(id < 1 ? "Already subscribed or failed" : "Subscribed"));
    return id < 1 ? -1 : id;
}
