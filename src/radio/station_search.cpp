/*
 * Searches three station directories over the network, turns their JSON or markup answers into one
 * common result type, and words the outcome for the user. A search builds a query, fetches it
 * under a size limit, parses the body, and then judges whether the answer was the expected kind of
 * document, so that an empty result can be told from a failure. The searches block and keep no
 * state between calls. The country list is different: one process-wide loader fetches it on its
 * own thread, publishes it through atomic flags and reports back on the GUI thread.
 */
#include "radio/station_search.h"

#include "net/service_hosts.h"
#include "net/text_scan.h"
#include "platform/legacy_text.h"
#include "playback/track_info.h"
#include "shell/text_format.h"
#include "shell/translate.h"
#include "shell/ui_host.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <thread>

namespace {

constexpr size_t npos = std::string_view::npos;
// Lowers the body limit but never raises it, so a caller's smaller limit stands; the other
// settings, the abort flag among them, are copied through.
FetchControl searchLimits(const FetchControl& control) {
    FetchControl limited = control;
    limited.maxBodyBytes = std::min(limited.maxBodyBytes, kStationSearchMaxBodyBytes);
    return limited;
}

// Unescapes before cleaning, so that characters written as JSON escapes are cleaned too.
std::string jsonText(std::string_view object, std::string_view key) {
    return cleanServerText(jsonUnescape(jsonStringField(object, key)));
}


// The search resumes after the inserted text, so replacing "&amp;" by "&" never looks at its own
// output. `from` must not be empty: it would match everywhere and the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
}

// The usual XML entities of an attribute value, decoded in one pass.
std::string decodeEntities(std::string_view s) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string out;
    // Decoded output is not read again: "&amp;lt;" becomes "&lt;" and not "<". An entity outside
    // the table is copied as it stands.
    for (size_t i = 0; i < s.size();) {
        bool matched = false;
        if (s[i] == '&')
            for (auto& [entity, c] : kEntities)
                if (s.substr(i, entity.size()) == entity) {
                    out += c;
                    i += entity.size();
                    matched = true;
                    break;
                }
        if (!matched) out += s[i++];
    }
    return out;
}

// Leading digits as atoi reads them, clamped to the int32 range; 0 without.
int32_t leadingInt(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int64_t v = 0;
    // Capping at 2^32 on each step keeps v * 10 far inside 64 bits however many digits follow, and
    // is still above the int32 range, so the clamp below sees the overflow. "128k" gives 128;
    // "99999999999" gives 2147483647.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = std::min<int64_t>(v * 10 + (s[i] - '0'), INT64_C(1) << 32);
    v = negative ? -v : v;
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The diagnostics are reset before each request, so they describe the latest one and carry nothing
// over from an earlier search.
std::string fetchSearch(WebService service, const std::string& pathAndQuery, std::string_view headers,
                        const FetchControl& control, FetchDiagnostics* diag) {
    if (diag) *diag = {};
    return internetGetText(serviceBaseUrl(service) + pathAndQuery, headers, searchLimits(control), diag);
}

// An answer that arrived but is not the document asked for is a failure
// too, told apart from a directory that has no station: "[]" is an empty
// Radio Browser answer, an error page is none.
void judgeAnswer(bool readable, FetchDiagnostics* diag) {
    // An error already recorded is the real cause and must not be replaced by the malformed-answer
    // text.
    if (!diag || diag->errorCode != 0 || !diag->errorText.empty()) return;
    if (diag->httpStatus < 200 || diag->httpStatus > 299) return;  // said as the status
    if (!readable) diag->errorText = kMalformedAnswerText;
}

bool startsWithAfterSpaces(std::string_view body, char c) {
    // The three last bytes are the UTF-8 byte-order mark; they are skipped as single characters,
    // like the blanks.
    size_t first = body.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    return first != npos && body[first] == c;
}

constexpr std::string_view kJsonAccept = "Accept: application/json\r\n";

}  // namespace

// Gives, for example, "Jazz One (France) [128k]". An empty location or a bitrate of 0 leaves its
// part out.
std::string stationLabel(const StationResult& result) {
    std::string label = result.name;
    if (!result.location.empty()) label += " (" + result.location + ")";
    if (result.bitrateKbps > 0) label += " [" + std::to_string(result.bitrateKbps) + "k]";
    return label;
}

std::vector<StationResult> parseRadioBrowserStations(std::string_view json) {
    std::vector<StationResult> results;
    forEachJsonObject(json, [&](std::string_view object) {
        // Once the list is full, later objects are dropped before any field is decoded.
        if (results.size() >= kMaxRadioBrowserResults) return;
        StationResult r;
        r.source = StationSource::RadioBrowser;
        r.name = jsonText(object, "name");
        r.url = cleanUrl(jsonUnescape(jsonStringField(object, "url_resolved")));
        // Falls back when the resolved address is absent and also when cleanUrl gave nothing for
        // it.
        if (r.url.empty()) r.url = cleanUrl(jsonUnescape(jsonStringField(object, "url")));
        r.location = jsonText(object, "country");
        r.codec = jsonText(object, "codec");
        // Negative values become 0, which stationLabel treats as no bitrate.
        r.bitrateKbps = std::max<int32_t>(0, jsonIntField(object, "bitrate"));
        if (!r.name.empty() && !r.url.empty()) results.push_back(std::move(r));
    });
    return results;
}

std::vector<StationResult> parseTuneInOutlines(std::string_view opml) {
    std::vector<StationResult> results;
    size_t from = 0;
    // Counts kept stations only; outlines that are passed over do not use up the limit.
    while (results.size() < kMaxTuneInResults) {
        size_t start = opml.find("<outline", from);
        if (start == npos) break;
        size_t end = opml.find("/>", start);
        if (end == npos) {
            end = opml.find("</outline>", start);
            if (end == npos) break;
        }
        end += 2;
        std::string_view element = opml.substr(start, end - start);
        from = end;
        // Outlines of other types are passed over before any attribute is decoded.
        if (element.find("type=\"audio\"") == npos) continue;
        StationResult r;
        r.source = StationSource::TuneIn;
        // Fixed order: "&amp;quot;" ends as a plain double quote.
        std::string name = markupAttribute(element, "text");
        replaceAll(name, "&amp;", "&");
        replaceAll(name, "&apos;", "'");
        replaceAll(name, "&quot;", "\"");
        r.name = cleanServerText(name);
        // Addresses need the single-pass decoding: "?a=1&amp;b=2" becomes "?a=1&b=2", while an
        // escaped ampersand in front of "lt;" stays text.
        r.url = cleanUrl(decodeEntities(markupAttribute(element, "URL")));
        r.location = cleanServerText(decodeEntities(markupAttribute(element, "subtext")));
        std::string bitrate = markupAttribute(element, "bitrate");
        if (!bitrate.empty()) r.bitrateKbps = std::max<int32_t>(0, leadingInt(bitrate));
        if (!r.name.empty() && !r.url.empty()) results.push_back(std::move(r));
    }
    return results;
}

// Accepts two answer shapes, matching the two requests of searchIHeartRadio: an array after
// "hits", or one after "stations", there preferably after a "results" key that follows it. "hits"
// wins when both occur.
std::vector<StationResult> parseIHeartStations(std::string_view json) {
    std::string array;
    size_t hits = json.find("\"hits\"");
    size_t stations = json.find("\"stations\"");
    if (hits != npos) {
        array = jsonArrayAfter(json, hits);
    } else if (stations != npos) {
        size_t resultsKey = json.find("\"results\"", stations);
        array = jsonArrayAfter(json, resultsKey != npos ? resultsKey : stations);
    }
    std::vector<StationResult> results;
    if (array.empty()) return results;
    forEachJsonObject(array, [&](std::string_view object) {
        if (results.size() >= kMaxIHeartResults) return;
        StationResult r;
        r.source = StationSource::IHeartRadio;
        r.name = jsonText(object, "name");
        if (r.name.empty()) r.name = jsonText(object, "description");
        r.stationId = cleanServerText(jsonUnescape(jsonValueField(object, "id")));
        std::string city = jsonText(object, "city");
        std::string state = jsonText(object, "state");
        // City "Austin" and state "TX" give "Austin, TX"; with one of them missing, the other
        // stands alone.
        if (!state.empty())
            r.location = city.empty() ? state : city + ", " + state;
        else
            r.location = city;
        std::string callLetters = jsonText(object, "callLetters");
        // The call letters go in front unless the name already holds them in the same letter case:
        // "WXYZ" and "The Rock" give "WXYZ - The Rock".
        if (!callLetters.empty() && r.name.find(callLetters) == npos)
            r.name = cleanServerText(callLetters + " - " + r.name);
        // No address is filled in for these stations, so the id is what identifies them and one
        // without it is dropped.
        if (!r.name.empty() && !r.stationId.empty()) results.push_back(std::move(r));
    });
    return results;
}

// Keeps the order of the answer; objects without a usable name are left out and do not count
// towards the limit.
std::vector<std::string> parseCountryList(std::string_view json) {
    std::vector<std::string> names;
    forEachJsonObject(json, [&](std::string_view object) {
        if (names.size() >= kMaxCountries) return;
        std::string name = jsonText(object, "name");
        if (!name.empty()) names.push_back(std::move(name));
    });
    return names;
}

bool searchRadioBrowser(const std::string& query, const std::string& country, std::vector<StationResult>& results,
                        const FetchControl& control, FetchDiagnostics* diag) {
    results.clear();
    std::string path = "/json/stations/search?limit=100&hidebroken=true";
    if (!query.empty()) path += "&name=" + urlEncodeQuery(query);
    if (!country.empty()) {
        path += "&country=" + urlEncodeQuery(country);
        // A country without a name to match asks for its stations by click count, highest first,
        // so the limit of 100 keeps the most used ones.
        if (query.empty()) path += "&order=clickcount&reverse=true";
    }
    const std::string body = fetchSearch(WebService::RadioBrowser, path, {}, control, diag);
    results = parseRadioBrowserStations(body);
    judgeAnswer(startsWithAfterSpaces(body, '['), diag);
    // False covers both an empty directory answer and a failure; `diag` tells them apart.
    return !results.empty();
}

bool searchTuneIn(const std::string& query, std::vector<StationResult>& results, const FetchControl& control,
                  FetchDiagnostics* diag) {
    results.clear();
    const std::string body =
        fetchSearch(WebService::TuneIn, "/Search.ashx?query=" + urlEncodeQuery(query), {}, control, diag);
    results = parseTuneInOutlines(body);
    judgeAnswer(body.find("<opml") != npos, diag);
    return !results.empty();
}

bool searchIHeartRadio(const std::string& query, std::vector<StationResult>& results, const FetchControl& control,
                       FetchDiagnostics* diag) {
    results.clear();
    const std::string q = urlEncodeQuery(query);
    std::string body = fetchSearch(WebService::IHeartRadio, "/api/v2/content/liveStations?countryCode=US&limit=20&q=" + q,
                                   kJsonAccept, control, diag);
    // The second address is tried when the first gave nothing or a body without "hits", but not
    // after an abort, which would only start another request. Its body and diagnostics replace the
    // first ones.
    if ((body.empty() || body.find("\"hits\"") == npos) && !(control.abort && *control.abort))
        body = fetchSearch(WebService::IHeartRadio, "/api/v3/search/all?keywords=" + q + "&startIndex=0&maxRows=20",
                           kJsonAccept, control, diag);
    results = parseIHeartStations(body);
    judgeAnswer(startsWithAfterSpaces(body, '{'), diag);
    return !results.empty();
}

bool searchStations(StationSource source, const std::string& query, const std::string& country,
                    std::vector<StationResult>& results, const FetchControl& control, FetchDiagnostics* diag) {
    switch (source) {
        case StationSource::TuneIn: return searchTuneIn(query, results, control, diag);
        case StationSource::IHeartRadio: return searchIHeartRadio(query, results, control, diag);
        // Leaves the switch for the call below, which also gives any value outside the enumeration
        // a defined result. The country matters to this directory alone.
        case StationSource::RadioBrowser: break;
    }
    return searchRadioBrowser(query, country, results, control, diag);
}

std::string stationSearchMessage(size_t found, const FetchDiagnostics& diag) {
    // Stations found outweigh any error in `diag`; the reason is asked for only when there are
    // none.
    if (found > 0)
        return formatText(translatePlural("Found %d station", "Found %d stations", (long long)found), int(found));
    const std::string reason = fetchFailureReason(diag);
    if (reason.empty()) return translate("No stations found");
    return formatText(translate("Search failed: %s"), reason.c_str());
}

// ---- Country list

namespace {

// One background load and its result. `loading` admits a single load at a time and `loaded`
// publishes `countries`. The worker never takes `lock`, so joining it while holding the lock
// cannot deadlock.
struct CountryLoader {
    std::mutex lock;  // guards thread
    std::thread thread;
    std::atomic<bool> abort{false};
    std::atomic<bool> loaded{false};
    std::atomic<bool> loading{false};
    // Written by the worker before it sets `loaded` (release); read after
    // `loaded` was seen set (acquire).
    std::vector<std::string> countries;

    // Destroying a std::thread that is still joinable ends the program, so the worker is joined
    // first.
    ~CountryLoader() { stop(); }
    void stop() {
        std::lock_guard guard(lock);
        // The flag is raised before the join so that the fetch ends early, and lowered only after
        // it, when no worker is left to miss it; the next load then starts with it clear.
        abort = true;
        if (thread.joinable()) thread.join();
        abort = false;
    }
};

CountryLoader& countryLoader() {
    static CountryLoader loader;
    return loader;
}

}  // namespace

// True means a load was started. On false, because the list is loaded or a load is running,
// `onLoaded` is dropped without being called.
bool loadCountryList(std::weak_ptr<void> requester, std::function<void()> onLoaded, FetchControl limits) {
    CountryLoader& c = countryLoader();
    if (c.loaded.load(std::memory_order_acquire)) return false;
    bool idle = false;
    // The exchange lets exactly one of several simultaneous callers through; a separate test and
    // store could admit two.
    if (!c.loading.compare_exchange_strong(idle, true)) return false;
    std::lock_guard guard(c.lock);
    if (c.thread.joinable()) c.thread.join();  // a load that was stopped
    // Replaces the caller's abort flag, so stop() can end the fetch. The loader is static and
    // joins the thread before it goes, so the pointer outlives its use.
    limits.abort = &c.abort;
    limits = searchLimits(limits);
    c.thread = std::thread([&c, requester = std::move(requester), onLoaded = std::move(onLoaded), limits]() mutable {
        c.countries = parseCountryList(internetGetText(
            serviceBaseUrl(WebService::RadioBrowser) + "/json/countries?hidebroken=true&order=stationcount&reverse=true",
            {}, limits));
        // Loaded even when nothing came: a failed fetch is not retried.
        c.loaded.store(true, std::memory_order_release);
        // Cleared after `loaded` is set, so an observer may briefly see both flags set, but not a
        // finished load with neither.
        c.loading.store(false, std::memory_order_release);
        // Whether the requester still exists is checked on the GUI thread at the time of the call,
        // since it may have gone while the fetch ran.
        runOnGui([requester = std::move(requester), onLoaded = std::move(onLoaded)] {
            if (!requester.expired() && onLoaded) onLoaded();
        });
    });
    return true;
}

bool countryListLoaded() { return countryLoader().loaded.load(std::memory_order_acquire); }
bool countryListLoading() { return countryLoader().loading.load(std::memory_order_acquire); }

std::vector<std::string> countryList() {
    CountryLoader& c = countryLoader();
    if (!c.loaded.load(std::memory_order_acquire)) return {};
    // Returns a copy. Reading without the lock relies on the acquire above, which makes the
    // worker's finished vector visible.
    return c.countries;
}

// Blocks until the worker has ended; without one it returns at once.
void stopCountryListLoad() { countryLoader().stop(); }

void resetCountryList() {
    CountryLoader& c = countryLoader();
    // Must come first: a running worker writes the vector and both flags, so it would race with
    // the clearing and set `loaded` again afterwards.
    c.stop();
    c.countries.clear();
    c.loaded = false;
    c.loading = false;
}
