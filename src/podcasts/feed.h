// Podcast feeds: fetching an RSS document, picking the channel title and the
// episodes out of it, and the texts the Podcasts window shows for them.
//
// The reader is deliberately forgiving: it scans for substrings instead of
// parsing XML, so broken, truncated or oddly namespaced feeds still give
// whatever episodes can be found.  Every scan is linear in the size of the
// document, reads only inside the text given and keeps nothing between
// calls.  Texts are UTF-8.
//
// Fetching blocks (worker threads only); everything else is pure and may
// run on any thread.
#pragma once

#include "net/http_fetch.h"
#include "playback/chapters.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Episode {
    std::string title;
    std::string description;  // entities decoded, HTML kept
    std::string audioUrl;     // the enclosure's URL as written, an http(s) one (cleanUrl)
    std::string pubDate;      // as written; never read as a date
    int32_t durationSeconds = 0;
    std::string guid;
    std::vector<Chapter> chapters;  // written into the item (Podlove Simple Chapters)
    std::string chaptersUrl;        // <podcast:chapters url=...>, a JSON chapters file (cleanUrl)
};

// A feed gives at most this many episodes (the first ones, which are the
// newest in the feeds hosts publish): the list box that shows them, and
// the listener paging through it, have their limits well before a hostile
// document of tiny items runs out.
inline constexpr size_t kFeedMaxEpisodes = 20'000;

// Feeds larger than this are refused by the fetch (the body limit of
// FetchControl is lowered to it when it is higher).
inline constexpr size_t kFeedMaxBytes = size_t(32) << 20;

// GETs `url` (answering an authentication challenge with `user` and
// `password` when either is given) and reads it with parseFeed.
// `episodes` is emptied first.  True when at least one episode was found.
// An empty body (network failure, refused scheme, nothing sent) gives false
// with the reason in `diag`.  The credentials go only into the request; they
// appear in no diagnostics or log.  Blocks for up to the limits of
// `control` and returns within ~50 ms of its abort flag: worker thread.
bool fetchAndParseFeed(const std::string& url, std::string& channelTitle, std::vector<Episode>& episodes,
                       const std::string& user, const std::string& password, FetchDiagnostics* diag = nullptr,
                       const FetchControl& control = {});

// An XML document's bytes (a feed, an OPML file) as UTF-8 text: a UTF-16 byte-order mark selects
// UTF-16; bytes that are valid UTF-8 are taken as they are; otherwise the
// encoding named in the XML declaration is used (ISO-8859-1 and ASCII read
// as Windows-1252, as browsers do; an unknown name as Windows-1252 too;
// without a declaration, or with a name made of characters no charset name
// has, bytes that are not UTF-8 become U+FFFD).
// The text ends at the first NUL byte.
std::string xmlDocumentText(std::string_view bytes);

// Reads a feed document.  `episodes` gets the items with both a title and
// an enclosure URL that cleanUrl keeps (http or https), in document order
// (appended), up to kFeedMaxEpisodes; the reading stops there.  `channelTitle` is set to
// the channel's own title when the document has one before its first item,
// and left alone otherwise.  Both kinds of title are tidied for one line
// (cleanServerText: no control characters, line breaks or blanks at the
// ends; at most 512 bytes).  When `diag` is given, its item tag and episode
// counts are set.  True when at least one episode was appended.
bool parseFeed(std::string_view document, std::string& channelTitle, std::vector<Episode>& episodes,
               FetchDiagnostics* diag = nullptr);

// The decoded content of the first <name ...>...</name> in `text` (attributes
// ignored; case-sensitive).  A CDATA section inside it gives its contents;
// then entities are decoded (decodeXmlEntities).  Empty when the element or
// its end tag is missing.
std::string xmlElementText(std::string_view text, std::string_view name);

// The url attribute of the first <enclosure in `item`, in double or single
// quotes, exactly as written; empty when there is none.
std::string enclosureUrl(std::string_view item);

// The Podlove Simple Chapters of an item: each <psc:chapter start="..."
// title="..."/> inside <psc:chapters>, its start a normal play time
// ("00:01:02.500", "1:02", "62.5"); chapters whose start does not read are
// left out.  In start order, at most al::kMaxChapterMarks.
std::vector<Chapter> parsePodloveChapters(std::string_view item);

// The url attribute of an item's <podcast:chapters> element when it is a
// JSON chapters file (type "application/json+chapters", or no type given)
// that cleanUrl keeps; "" otherwise.
std::string podcastChaptersUrl(std::string_view item);

// itunes:duration text in seconds: "3600", "45:10" or "1:02:03".  Anything
// unreadable gives 0; values are clamped to 0..INT32_MAX.
int32_t parseItunesDuration(std::string_view text);

// A description (HTML) made into text for the multi-line description box:
// line breaks and paragraphs become line ends, other tags go, common
// entities are decoded, at most one empty line in a row, CR LF line ends.
std::string descriptionToPlainText(std::string_view description);

// One line of the episode list: the title, the day of an RFC 822 date in
// brackets ("(01 Jan 2024)"), and the start of the description as plain
// text (at most 150 characters, ending in "..." when cut), after " - ".
std::string episodeListText(const Episode& episode);

// The multi-line report (CR LF line ends) shown when a feed gives no
// episodes: the URL, the HTTP status, the network error, the byte count,
// the item and episode counts and the start of the response.  A user name
// and password written into the URL itself are left out.
std::string feedDiagnosticsReport(const std::string& url, const FetchDiagnostics& diag);

// What loading a subscription's episodes produced, for the Podcasts window.
struct EpisodeLoad {
    bool ok = false;                 // at least one episode
    std::vector<Episode> episodes;
    std::vector<std::string> lines;  // episodeListText of each episode
    FetchDiagnostics diagnostics;
    std::string failureReport;       // feedDiagnosticsReport when !ok
};

// Fetches and reads `feedUrl` without credentials and prepares the list
// lines, or the failure report.  Speaks nothing.  Blocks: worker thread.
EpisodeLoad loadEpisodes(const std::string& feedUrl, const FetchControl& control = {});

// What to say once a load has finished: "%d episodes" or "Failed to load
// episodes" (translated).  GUI thread, as every translation.
std::string episodeLoadMessage(const EpisodeLoad& load);

// The spoken and shown texts around a load, translated.  GUI thread.
std::string loadingEpisodesText();   // "Loading episodes", said as the load starts
std::string loadFailedCaption();     // "Podcast Load Failed", the report window's title
