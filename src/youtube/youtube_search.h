// YouTube search and playlists: what the text typed in the YouTube window
// is (a search, a video address, a playlist address), the search through
// the Data API (with the user's key) or through yt-dlp (without one), the
// next pages of a Data API search, listing a playlist's videos, and the
// list's texts.
//
// JSON is never parsed into a tree here: values are picked out of the
// answer one key at a time with readJsonString, as the service and yt-dlp
// write them.
//
// Threads: the searches block (a web request, a yt-dlp run) and belong in
// a BackgroundTask; they read nothing but their arguments and the service
// hosts, and each stops soon after its abort flag is set.  The search
// state is GUI-thread only.  Texts are UTF-8.  The API key goes into the
// request address only: it is never logged, and neither is that address.
#pragma once

#include "net/http_fetch.h"
#include "youtube/youtube_result.h"

#include <atomic>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace youtube {

// At most this many characters of the search box are read.
inline constexpr size_t kYouTubeQueryMaxChars = 511;

// The domain names of the video site a pasted address is recognised by:
// youtube.com (with its m. and music. hosts), the short links of youtu.be,
// and the host of the configured YouTubeSite service.
bool mentionsYouTubeDomain(std::string_view text);

// What a pasted address names, tried in this order: "list=" (a playlist;
// the id runs to "&", "#", a space or the end), "/channel/" or "/@" (a
// channel; the id runs to "/", "?", "#" or a space), "v=" (a video; to "&",
// "#" or a space), the short-link domain followed by "/" (a video; to "?",
// "#" or a space).  True when one of them gave an id of at least one
// character.  A watch address that also carries "list=" is a playlist.
struct YouTubeAddress {
    std::string id;
    bool isPlaylist = false;
    bool isChannel = false;
};
bool parseYouTubeAddress(std::string_view text, YouTubeAddress& out);

// The value of the first "key" in `text`, when it is a string: after the
// key's first following ":" and any white space a double quote must come
// (numbers, true, false, null, objects and arrays give ""); the value runs
// to the next double quote not preceded by a backslash ("" when there is
// none).  Only two escapes are decoded: backslash-n becomes a space, then
// backslash-quote a quote.
std::string readJsonString(std::string_view text, std::string_view key);
// The first non-empty readJsonString of `keys`, tried in order.
std::string readFirstJsonString(std::string_view text, std::initializer_list<std::string_view> keys);

// Percent-encoding of a query: ASCII letters, digits and "-._~" stay, every
// other byte of the UTF-8 text becomes "%XX" (upper-case hex); a space is
// %20.
std::string encodeQueryText(std::string_view text);

// The list's text for a result: "Title - Channel [3:25]", without the
// channel or the brackets when those are empty.
std::string youtubeResultLabel(const YouTubeResult& result);

// yt-dlp's "--dump-json" output, one JSON object a line: lines that do not
// start with "{" (after one trailing CR is dropped) are skipped; a result
// needs an id and a title.
std::vector<YouTubeResult> readYtdlpJsonLines(std::string_view output);

// What one search or listing found.  `ok`: at least one result.
struct YouTubeSearchOutcome {
    bool ok = false;
    std::vector<YouTubeResult> results;
    std::string nextPageToken;  // the Data API's next page; "" when none
};

// The Data API request (on the YouTubeDataApi service): 25 videos matching
// `query`, the page after `pageToken` when it is not empty.
std::string dataApiSearchUrl(std::string_view query, std::string_view apiKey, std::string_view pageToken);
// Fails at once without a key, and on an empty answer or one with no
// "items" (an error answer: bad key, quota).  A result needs its videoId
// and the title of its own item's snippet.
YouTubeSearchOutcome searchWithDataApi(std::string_view query, std::string_view apiKey, std::string_view pageToken,
                                       const FetchControl& control);
// yt-dlp with "--flat-playlist", "--dump-json" and "ytsearch25:" + the
// sanitised query, as three arguments.  Never has a next page.
YouTubeSearchOutcome searchWithYtdlp(std::string_view query, const std::atomic<bool>* abort,
                                     int timeoutMs);
// The Data API when a key is given and it answers with results; else, for
// a first page only, yt-dlp when it is available.  A further page is only
// ever fetched from the Data API.
YouTubeSearchOutcome searchYouTube(std::string_view query, std::string_view apiKey, std::string_view pageToken,
                                   const FetchControl& control, int ytdlpTimeoutMs);
// The videos of a playlist (yt-dlp, the playlist address on the
// YouTubeSite service with the sanitised id).  Playlists are never paged.
YouTubeSearchOutcome expandYouTubePlaylist(std::string_view playlistId, const std::atomic<bool>* abort,
                                           int timeoutMs);
// "https://www.youtube.com/playlist?list=ID" on the configured host.
std::string youtubePlaylistAddress(std::string_view playlistId);

// What the YouTube window lists, kept for the whole run: the window may be
// closed and opened again.
struct YouTubeSearchState {
    std::vector<YouTubeResult> results;
    std::string lastQuery;
    std::string pageToken;  // the next page of lastQuery; "" when none
};
// GUI thread only.
YouTubeSearchState& youtubeSearchState();
// Empties results, page token and last query (at start and when the main
// window goes).
void resetYouTubeSearchState();

// What Enter in the search box does with `text`.
enum class YouTubeEntryKind {
    Nothing,   // empty text
    Search,    // search for the whole text (also a channel address, or an address with no id)
    Video,     // play the video `id` at once; the list is left alone
    Playlist,  // list the playlist `id`
};
struct YouTubeEntry {
    YouTubeEntryKind kind = YouTubeEntryKind::Nothing;
    std::string text;  // the text as entered (at most kYouTubeQueryMaxChars characters)
    std::string id;    // Video, Playlist
};
YouTubeEntry classifyYouTubeEntry(std::string_view text);

// A new search or listing begins: `text` becomes the last query, the
// results and the page token are emptied.
void beginYouTubeQuery(YouTubeSearchState& state, const std::string& text);
// A first page arrived: it replaces the list (a failed search leaves it
// empty).  The text to say: "N results", or "No results or search failed".
std::string takeYouTubeSearch(YouTubeSearchState& state, YouTubeSearchOutcome outcome);
// A playlist listing arrived: "Playlist loaded", whatever it found.
std::string takeYouTubePlaylist(YouTubeSearchState& state, YouTubeSearchOutcome outcome);
// A further page arrived: appended, its token the next one ("" ends the
// paging, also after a failure).  "N more loaded", 0 included.
std::string takeMoreYouTubeResults(YouTubeSearchState& state, YouTubeSearchOutcome outcome);

}  // namespace youtube
