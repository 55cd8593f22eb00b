// Finding podcasts in the iTunes directory: the request, reading the hits
// out of its JSON answer, previewing a hit and subscribing to it.
//
// The network parts block and belong on a worker thread; the window runs
// them there and brings the result back with runOnGui.
#pragma once

#include "net/http_fetch.h"
#include "podcasts/feed.h"

#include <string>
#include <string_view>
#include <vector>

struct PodcastSearchResult {
    std::string name;
    std::string feedUrl;
    std::string imageUrl;  // always empty
    std::string artist;    // may be empty
};

// Queries are cut to this many characters.
inline constexpr size_t kPodcastQueryMaxChars = 255;
// One search reads at most this many bytes and lists at most this many hits.
inline constexpr size_t kPodcastSearchMaxBytes = size_t(4) << 20;
inline constexpr size_t kPodcastSearchMaxHits = 200;

// The request URL for `query` on the configured iTunes host
// (serviceBaseUrl(WebService::ITunes)): "/search?term=" + urlEncodeQuery +
// "&media=podcast&limit=25".  Pure apart from the host setting.
std::string itunesSearchUrl(std::string_view query);

// The hits of an answer: every "collectionName" with a feed URL, in order,
// names, artists and URLs with their JSON escapes decoded and tidied for
// one line.  A hit takes its "feedUrl" and "artistName" only from its own
// object.  Any text; linear.
std::vector<PodcastSearchResult> parseITunesResults(std::string_view json);

// Runs the search; empty on any failure.  Blocks: worker thread.
std::vector<PodcastSearchResult> searchITunesPodcasts(std::string_view query, const FetchControl& control = {});

// The list line of a hit: the name, then " - " and the artist when known.
std::string searchResultLine(const PodcastSearchResult& hit);

// Preview: the feed's first (newest) episode and the feed's title; an
// episode without audio URL when the feed cannot be read or has none.
// Blocks: worker thread.
struct PreviewEpisode {
    Episode episode;
    std::string feedTitle;
};
PreviewEpisode previewEpisode(const std::string& feedUrl, const FetchControl& control = {});

// Subscribe: adds the hit to the subscriptions and says "Subscribed", or
// "Already subscribed or failed".  The new id, or -1.  GUI thread.
int subscribeToResult(const PodcastSearchResult& hit);
