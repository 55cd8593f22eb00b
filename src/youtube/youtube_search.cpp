/*
 * Turns typed text into a search, a video or a playlist, and turns the answers of the Data API or
 * yt-dlp into one list of results. Typed text is classified first; an address is parsed only when
 * it names a known domain. Both sources deliver an outcome whose ok flag means that results were
 * found, with values picked from JSON text by key. The blocking calls fill only their own outcome;
 * the take functions then move it into the search state, which also holds the token for the next
 * page. Begin a new query first, so old results and token do not linger.
 */
#include "youtube/youtube_search.h"

#include "net/service_hosts.h"
#include "playback/track_info.h"
#include "shell/text_format.h"
#include "shell/translate.h"
#include "youtube/ytdlp.h"

#include <algorithm>
#include <cctype>

namespace youtube {

namespace {

constexpr std::string_view kShortLinkDomain = "youtu.be";

// The id that starts at `from` and runs to the first of `stops` (or the end).
std::string idFrom(std::string_view text, size_t from, std::string_view stops) {
    // Callers pass a position just past a marker they found, so `from` is at most the text's
    // length, as substr requires; at exactly the end the id is empty.
    const size_t end = text.find_first_of(stops, from);
    return std::string(text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
}

// "host[:port]" of a service's base URL.
std::string hostOf(const std::string& baseUrl) {
    std::string_view rest = baseUrl;
    if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    return std::string(rest.substr(0, rest.find('/')));
}

bool containsNoCase(std::string_view text, std::string_view what) {
    // An empty needle would match at the start of any non-empty text, so an empty host would make
    // every such text seem to name the site.
    if (what.empty()) return false;
    auto it = std::search(text.begin(), text.end(), what.begin(), what.end(), [](char a, char b) {
        // tolower is undefined for negative values, which bytes above 127 would give where char is
        // signed.
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

// The first `maxChars` characters (code points) of UTF-8 text.
std::string firstChars(std::string_view text, size_t maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) do not start a character. With a limit of 2, "aéb" counts
        // a and é, skips é's second byte, and is cut at b, so no character is split.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars++ == maxChars) return std::string(text.substr(0, i));
    }
    return std::string(text);
}

// The quotes keep a key from matching the tail of a longer one: "id" is not found inside
// "video_id".
std::string quotedKey(std::string_view key) {
    std::string k;
    k.reserve(key.size() + 2);
    k += '"';
    k += key;
    k += '"';
    return k;
}

// Works left to right and does not look again at text it has put in. `from` must not be empty: it
// would be found at 0 forever.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    for (size_t at = s.find(from); at != std::string_view::npos; at = s.find(from)) {
        out.append(s.substr(0, at)).append(to);
        s.remove_prefix(at + from.size());
    }
    return out.append(s);
}

}  // namespace

bool mentionsYouTubeDomain(std::string_view text) {
    return containsNoCase(text, "youtube.com") || containsNoCase(text, kShortLinkDomain) ||
           containsNoCase(text, hostOf(serviceBaseUrl(WebService::YouTubeSite)));
}

bool parseYouTubeAddress(std::string_view text, YouTubeAddress& out) {
    // Cleared first so nothing from an earlier parse remains. The flags may be set even when false
    // is returned for an empty id, so check the return value before using them.
    out = {};
    // "youtube.com/watch?v=abc&list=PL1" stops here with id "PL1"; the offset 5 skips the marker
    // itself.
    if (const size_t at = text.find("list="); at != std::string_view::npos) {
        out.isPlaylist = true;
        out.id = idFrom(text, at + 5, "&# ");
    } else if (size_t at = text.find("/channel/"), handle = text.find("/@");
               at != std::string_view::npos || handle != std::string_view::npos) {
        out.isChannel = true;
        out.id = at != std::string_view::npos ? idFrom(text, at + 9, "/?# ") : idFrom(text, handle + 2, "/?# ");
    } else if (const size_t v = text.find("v="); v != std::string_view::npos) {
        out.id = idFrom(text, v + 2, "&# ");
    } else if (const size_t s = text.find(std::string(kShortLinkDomain) + "/"); s != std::string_view::npos) {
        out.id = idFrom(text, s + kShortLinkDomain.size() + 1, "?# ");
    } else {
        return false;
    }
    return !out.id.empty();
}

std::string readJsonString(std::string_view text, std::string_view key) {
    const size_t at = text.find(quotedKey(key));
    if (at == std::string_view::npos) return {};
    size_t i = text.find(':', at + key.size() + 2);
    if (i == std::string_view::npos) return {};
    ++i;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size() || text[i] != '"') return {};
    const size_t start = i + 1;
    size_t end = start;
    for (;; ++end) {
        end = text.find('"', end);
        if (end == std::string_view::npos) return {};
        // `end` is at least 1, so end - 1 stays in range. For an empty value it is the opening
        // quote, which ends the loop at once and gives "".
        if (text[end - 1] != '\\') break;
    }
    return replaceAll(replaceAll(text.substr(start, end - start), "\\n", " "), "\\\"", "\"");
}

std::string readFirstJsonString(std::string_view text, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        if (std::string value = readJsonString(text, key); !value.empty()) return value;
    return {};
}

// For example "a+b c" is first "a%2Bb+c", then "a%2Bb%20c".
std::string encodeQueryText(std::string_view text) {
    // The form encoding writes a space as "+" and a "+" as "%2B": every "+"
    // it gives was a space.
    return replaceAll(urlEncodeQuery(text), "+", "%20");
}

std::string youtubeResultLabel(const YouTubeResult& result) {
    std::string label = result.title;
    if (!result.channel.empty()) label += " - " + result.channel;
    if (!result.duration.empty()) label += " [" + result.duration + "]";
    return label;
}

std::vector<YouTubeResult> readYtdlpJsonLines(std::string_view output) {
    std::vector<YouTubeResult> results;
    while (!output.empty()) {
        const size_t nl = output.find('\n');
        std::string_view line = output.substr(0, nl);
        output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // runYtdlp merges error output into this text, so warnings can stand between the JSON
        // lines.
        if (line.empty() || line.front() != '{') continue;
        YouTubeResult r;
        r.id = readFirstJsonString(line, {"id", "video_id", "display_id"});
        // Shown in the list, spoken, and the title of what plays: cleaned as
        // every other text a server sends.
        r.title = cleanServerText(readFirstJsonString(line, {"title", "fulltitle"}));
        r.channel = cleanServerText(readFirstJsonString(line, {"channel", "uploader", "uploader_id", "channel_id"}));
        // A numeric "duration" reads as empty, so without a "duration_string" the result simply
        // has no length.
        r.duration = cleanServerText(readFirstJsonString(line, {"duration_string", "duration"}));
        if (!r.id.empty() && !r.title.empty()) results.push_back(std::move(r));
    }
    return results;
}

// Query, key and token are all encoded, so a "&" or "#" in one cannot end its parameter early.
std::string dataApiSearchUrl(std::string_view query, std::string_view apiKey, std::string_view pageToken) {
    std::string url = serviceBaseUrl(WebService::YouTubeDataApi) +
                      "/youtube/v3/search?part=snippet&type=video&maxResults=25&q=" + encodeQueryText(query) +
                      "&key=" + encodeQueryText(apiKey);
    if (!pageToken.empty()) url += "&pageToken=" + encodeQueryText(pageToken);
    return url;
}

YouTubeSearchOutcome searchWithDataApi(std::string_view query, std::string_view apiKey, std::string_view pageToken,
                                       const FetchControl& control) {
    YouTubeSearchOutcome out;
    if (apiKey.empty()) return out;
    const std::string body = internetGetText(dataApiSearchUrl(query, apiKey, pageToken), {}, control);
    if (body.empty()) return out;
    out.nextPageToken = readJsonString(body, "nextPageToken");
    // The search for videos starts at the list, so an answer without one yields ok false even if a
    // page token was read.
    const size_t items = body.find("\"items\"");
    if (items == std::string::npos) return out;
    // Each item runs from its "videoId" to the next one: its snippet's title
    // and channel are read inside it, never from a neighbour.
    static constexpr std::string_view kVideoId = "\"videoId\"";
    size_t at = body.find(kVideoId, items);
    while (at != std::string::npos) {
        // With ids at 300 and 900, the first item is bytes 300 to 899; the last runs to the end of
        // the body.
        const size_t next = body.find(kVideoId, at + kVideoId.size());
        const std::string_view item =
            std::string_view(body).substr(at, next == std::string::npos ? std::string::npos : next - at);
        YouTubeResult r;
        r.id = readJsonString(item, "videoId");
        if (const size_t snippet = item.find("\"snippet\""); snippet != std::string_view::npos) {
            r.title = cleanServerText(readJsonString(item.substr(snippet), "title"));
            r.channel = cleanServerText(readJsonString(item.substr(snippet), "channelTitle"));
        }
        if (!r.id.empty() && !r.title.empty()) out.results.push_back(std::move(r));
        at = next;
    }
    out.ok = !out.results.empty();
    return out;
}

YouTubeSearchOutcome searchWithYtdlp(std::string_view query, const std::atomic<bool>* abort, int timeoutMs) {
    YouTubeSearchOutcome out;
    const ChildResult run =
        runYtdlp({"--flat-playlist", "--dump-json", "ytsearch25:" + sanitizeYtdlpArgument(query)}, abort, timeoutMs);
    // A run that timed out is read for what it printed until then.
    out.results = readYtdlpJsonLines(run.output);
    out.ok = !out.results.empty();
    return out;
}

YouTubeSearchOutcome searchYouTube(std::string_view query, std::string_view apiKey, std::string_view pageToken,
                                   const FetchControl& control, int ytdlpTimeoutMs) {
    if (!apiKey.empty()) {
        YouTubeSearchOutcome api = searchWithDataApi(query, apiKey, pageToken, control);
        if (api.ok) return api;
    }
    // An aborted web request looks like a failed one, so the flag is tested before a yt-dlp run is
    // started. A page token bars yt-dlp, which has no pages here and would return the first
    // results again.
    if (pageToken.empty() && isYtdlpAvailable() && !(control.abort && control.abort->load()))
        return searchWithYtdlp(query, control.abort, ytdlpTimeoutMs);
    return {};
}

std::string youtubePlaylistAddress(std::string_view playlistId) {
    return serviceBaseUrl(WebService::YouTubeSite) + "/playlist?list=" + sanitizeYtdlpArgument(playlistId);
}

YouTubeSearchOutcome expandYouTubePlaylist(std::string_view playlistId, const std::atomic<bool>* abort,
                                           int timeoutMs) {
    YouTubeSearchOutcome out;
    if (!isYtdlpAvailable()) return out;
    const ChildResult run =
        runYtdlp({"--flat-playlist", "--dump-json", youtubePlaylistAddress(playlistId)}, abort, timeoutMs);
    out.results = readYtdlpJsonLines(run.output);
    out.ok = !out.results.empty();
    return out;
}

YouTubeSearchState& youtubeSearchState() {
    static YouTubeSearchState state;
    return state;
}

// Assigns to the one static object, so references handed out earlier stay valid.
void resetYouTubeSearchState() { youtubeSearchState() = {}; }

YouTubeEntry classifyYouTubeEntry(std::string_view typed) {
    YouTubeEntry entry;
    // The cut comes before the parsing, so an id is read only from the kept characters.
    entry.text = firstChars(typed, kYouTubeQueryMaxChars);
    if (entry.text.empty()) return entry;
    entry.kind = YouTubeEntryKind::Search;
    YouTubeAddress address;
    // The domain test comes first because "v=" or "list=" can occur in ordinary words to search
    // for: "v=ir formula" stays a search.
    if (mentionsYouTubeDomain(entry.text) && parseYouTubeAddress(entry.text, address) && !address.isChannel) {
        entry.kind = address.isPlaylist ? YouTubeEntryKind::Playlist : YouTubeEntryKind::Video;
        entry.id = address.id;
    }
    return entry;
}

void beginYouTubeQuery(YouTubeSearchState& state, const std::string& text) {
    state.lastQuery = text;
    state.results.clear();
    state.pageToken.clear();
}

std::string takeYouTubeSearch(YouTubeSearchState& state, YouTubeSearchOutcome outcome) {
    state.results = outcome.ok ? std::move(outcome.results) : std::vector<YouTubeResult>{};
    state.pageToken = outcome.ok ? std::move(outcome.nextPageToken) : std::string();
    if (!outcome.ok) return translate("No results or search failed");
    const long long n = static_cast<long long>(state.results.size());
    return formatText(translatePlural("%d result", "%d results", n), int(n));
}

std::string takeYouTubePlaylist(YouTubeSearchState& state, YouTubeSearchOutcome outcome) {
    // The ok flag is not consulted: a listing that found nothing still replaces the old list.
    state.results = std::move(outcome.results);
    state.pageToken.clear();
    return translate("Playlist loaded");
}

std::string takeMoreYouTubeResults(YouTubeSearchState& state, YouTubeSearchOutcome outcome) {
    // With 25 listed, a page of 10 gives 35 and "10 more loaded"; a failed page leaves the 25 in
    // place.
    const size_t added = outcome.ok ? outcome.results.size() : 0;
    if (outcome.ok)
        state.results.insert(state.results.end(), std::make_move_iterator(outcome.results.begin()),
                             std::make_move_iterator(outcome.results.end()));
    state.pageToken = outcome.ok ? std::move(outcome.nextPageToken) : std::string();
    return formatText(translatePlural("%d more loaded", "%d more loaded", static_cast<long long>(added)), int(added));
}

}  // namespace youtube
