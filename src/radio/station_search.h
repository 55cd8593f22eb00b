// Finding stations in the three directories the radio dialog searches:
// Radio Browser (JSON), TuneIn (OPML) and iHeartRadio (JSON), and the list
// of countries a Radio Browser search can be narrowed to.
//
// The searches block for one request (two for iHeartRadio, see
// http_fetch.h for the limits) and belong on a worker thread; `control`
// bounds each request and its abort flag ends the search.  Whatever a
// server sends (an error page, a truncated or hostile document) ends in
// fewer results or none, never in a failure of the caller: bodies are cut
// off at kStationSearchMaxBodyBytes, result counts are capped, and every
// text field is cleaned of control characters and capped in length.
//
// The parsers are pure and take any bytes; the searches are fetch + parse.
#pragma once

#include "net/http_fetch.h"
#include "radio/stream_url.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One station found.  Texts are UTF-8.
struct StationResult {
    std::string name;
    std::string url;        // empty for iHeartRadio, which gives an id instead
    std::string stationId;  // iHeartRadio only
    std::string location;   // country, or city and state
    std::string codec;      // Radio Browser only; kept, not shown
    int32_t bitrateKbps = 0;
    StationSource source = StationSource::RadioBrowser;
    bool operator==(const StationResult&) const = default;
};

// A search answer larger than this is refused (the fetch fails and the
// search finds nothing).  A full answer of any directory is far smaller.
inline constexpr size_t kStationSearchMaxBodyBytes = size_t(4) << 20;
inline constexpr size_t kMaxRadioBrowserResults = 100;
inline constexpr size_t kMaxTuneInResults = 500;
inline constexpr size_t kMaxIHeartResults = 20;
inline constexpr size_t kMaxCountries = 1000;

// How a result is listed: the name, then " (location)" when there is one,
// then " [128k]" when the bitrate is known.
std::string stationLabel(const StationResult& result);

// Parsing the directories' answers.
std::vector<StationResult> parseRadioBrowserStations(std::string_view json);
std::vector<StationResult> parseTuneInOutlines(std::string_view opml);
std::vector<StationResult> parseIHeartStations(std::string_view json);
std::vector<std::string> parseCountryList(std::string_view json);

// The searches.  Each replaces `results` by what it found and returns true
// when it found at least one station.  Radio Browser: either the query or
// the country may be empty (the country alone lists its most-clicked
// stations).  `diag`, when given, tells a failure (fetchFailureReason:
// the request, the status, or kMalformedAnswerText for an answer that is
// not the directory's kind of document) from a directory that answered
// and has no such station (fetchFailureReason empty).
bool searchRadioBrowser(const std::string& query, const std::string& country, std::vector<StationResult>& results,
                        const FetchControl& control = {}, FetchDiagnostics* diag = nullptr);
bool searchTuneIn(const std::string& query, std::vector<StationResult>& results, const FetchControl& control = {},
                  FetchDiagnostics* diag = nullptr);
bool searchIHeartRadio(const std::string& query, std::vector<StationResult>& results,
                       const FetchControl& control = {}, FetchDiagnostics* diag = nullptr);
// The search of `source`; `country` is used by Radio Browser only.
bool searchStations(StationSource source, const std::string& query, const std::string& country,
                    std::vector<StationResult>& results, const FetchControl& control = {},
                    FetchDiagnostics* diag = nullptr);

// What the radio window says when a search ends: "Found %d stations",
// "No stations found" (the directory answered, without a match) or
// "Search failed: <reason>".  Translated: GUI thread.
std::string stationSearchMessage(size_t found, const FetchDiagnostics& diag);

// ---- The Radio Browser country list, fetched once per run.
//
// GUI thread: starts fetching the list on a worker unless it is loaded or
// being loaded.  The fetch is made once: when it fails the list stays
// empty and is not asked for again.  When the load ends, `onLoaded` runs on
// the GUI thread, but only while `requester` has not expired (the window
// that asked still exists); a window that asks while a load runs started
// by another is not called back.  Returns false when no load was started.
bool loadCountryList(std::weak_ptr<void> requester, std::function<void()> onLoaded, FetchControl limits = {});
// Any thread.  The list is read only once the loaded flag is set.
bool countryListLoaded();
bool countryListLoading();
// The countries, most stations first; empty until loaded.
std::vector<std::string> countryList();
// Ends a load still running (aborts and joins its worker).  At exit and in tests.
void stopCountryListLoad();
// Forgets the list so the next loadCountryList fetches again.  Tests only.
void resetCountryList();
