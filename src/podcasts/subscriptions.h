// The podcasts the user follows: the subscriptions list of the Podcasts
// window (load, refresh, unsubscribe, reorder), adding a feed by its URL,
// and exchanging subscriptions with other podcast programs as OPML files.
//
// The subscriptions themselves live in the database (appDatabase()), so
// every operation that reads or changes them runs on the GUI thread.  The
// network parts (fetching a feed to learn its name) are separate functions
// that block and belong on a worker thread; the window runs them there and
// brings the result back with runOnGui.
//
// Credentials given for a feed are used for that one fetch and kept
// nowhere: not in the database, the settings, the log or any report.
#pragma once

#include "net/http_fetch.h"
#include "persistence/app_database.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// ---- The subscriptions list

// The window's copy of the subscriptions, in display order (the user's
// order, then name without regard to case).  GUI thread only.
class SubscriptionList {
public:
    // Reads the subscriptions again from the database.
    void reload();
    const std::vector<PodcastSubscription>& items() const { return items_; }
    // The list box lines, index for index.
    std::vector<std::string> names() const;

    // The subscription whose episodes were last asked for; -1 until then.
    int currentSubscriptionId() const { return currentId_; }

    // Enter, double-click and Refresh: makes subscription `index` the
    // current one and gives its feed URL, to be loaded with loadEpisodes.
    // Empty (and nothing changes) when `index` is outside the list.
    std::string selectForLoad(int index);
    // Refresh, once its load has ended whatever the outcome: the
    // subscription's "last updated" becomes now.
    static void markRefreshed(int id);

    // Delete: asks "Unsubscribe from "name"?" (caption "Unsubscribe"); on
    // Yes removes it, reloads and says "Unsubscribed".  True when removed.
    // No answer or no such index: nothing changes and nothing is said.
    bool unsubscribe(int index);

    // Ctrl+Up (delta -1) and Ctrl+Down (+1): swaps subscription `index`
    // with its neighbour, stores the whole order, reloads and says where it
    // went ("X moved to top", "X moved below Y").  The new index, or -1 at
    // the ends and outside the list (nothing said).
    int move(int index, int delta);

private:
    std::vector<PodcastSubscription> items_;
    int currentId_ = -1;
};

// ---- Adding a podcast by its feed URL

// The Add Podcast window's URL as it is stored: leading and trailing spaces
// and tabs removed.  An empty result means the window must ask again
// (emptyFeedUrlWarning, caption addPodcastCaption).
std::string trimmedFeedUrl(std::string_view url);

// What fetching a feed to subscribe to it gave.
struct FeedProbe {
    bool ok = false;            // the feed has at least one episode
    std::string name;           // channel title; empty when the feed has none
    FetchDiagnostics diagnostics;
    std::string failureReport;  // feedDiagnosticsReport when !ok
};

// Fetches `url` with the credentials (either may be empty) and reads its
// name.  Blocks: worker thread.  The window says fetchingFeedText() first.
FeedProbe probeFeed(const std::string& url, const std::string& user, const std::string& password,
                    const FetchControl& control = {});

// Ends Add URL on the GUI thread: subscribes to a feed that was read
// ("Podcast added", or "Already subscribed or failed") or says "Failed to
// fetch feed"; the window then shows probe.failureReport captioned
// fetchFailedCaption().  A feed without a title is named "Unknown
// Podcast".  The new subscription's id, or -1.
int finishAddPodcast(const std::string& url, const FeedProbe& probe);

std::string fetchingFeedText();     // "Fetching feed"
std::string fetchFailedCaption();   // "Podcast Fetch Failed"
std::string addPodcastCaption();    // "Add Podcast"
std::string emptyFeedUrlWarning();  // "Please enter a feed URL."

// ---- Fetching many feeds

// Calls `work(i)` for every i below `count`, on up to `threads` threads
// (the caller's among them) that have all ended when it returns; each i is
// given to one call only.  Once the abort flag of `control` is set, no
// further call starts.  Blocks: worker thread.
void forEachInParallel(size_t count, int threads, const FetchControl& control, const std::function<void(size_t)>& work);

// ---- OPML

// Files larger than this are not read.
inline constexpr size_t kOpmlMaxBytes = size_t(10) << 20;
// One import subscribes to at most this many feeds; the rest are counted as
// skipped.  Real subscription lists hold a few hundred at most; each
// unnamed one costs a fetch.
inline constexpr size_t kOpmlMaxImport = 1000;
// Unnamed feeds are fetched this many at a time: twenty on a dead host take
// a few time-outs, not twenty in a row.
inline constexpr int kOpmlParallelFetches = 4;

// How far naming the feeds of an import has come; written by the import's
// workers, read by the GUI thread.
struct OpmlProgress {
    std::atomic<int> total{0};  // feeds that need a fetch
    std::atomic<int> done{0};   // fetches ended, whatever their outcome
};
// "Importing feeds: %d of %d read", for the user who asks while an import
// runs.  Translated: GUI thread.
std::string opmlProgressText(const OpmlProgress& progress);

struct OpmlFeed {
    std::string name;  // may be empty: the feed's own title is fetched then
    std::string url;   // empty: the file named no http(s) address (refused)
};

// The value of `key="..."` (or `key='...'`) in one element, with XML
// references decoded; empty when absent or its quote is never closed.
// Keys compare case-sensitively.
std::string opmlAttribute(std::string_view element, std::string_view key);

// The feeds of every <outline> with an xmlUrl (or xmlurl) attribute, in
// document order; the name from text, else title, cleaned as server text
// (cleanServerText).  The URL is kept only when it is an http(s) address
// (cleanUrl); a local path or another scheme gives an entry with an empty
// URL, which is never fetched and is counted as skipped.  Any text; linear.
std::vector<OpmlFeed> parseOpmlText(std::string_view text);
// The same for a file of 1 byte to kOpmlMaxBytes, in any encoding an XML
// declaration can name; empty when it cannot be read.  Any thread.
std::vector<OpmlFeed> parseOpmlFile(const std::string& path);

// The OPML 2.0 document (UTF-8 with a byte-order mark, LF line ends) that
// lists `subscriptions` as rss outlines.  Pure.
std::string opmlDocument(const std::vector<PodcastSubscription>& subscriptions);

// Export OPML, GUI thread.  canExportOpml says "No subscriptions to export"
// and gives false when there is nothing to write; the window asks for a
// file only when it gives true.  exportOpml writes every subscription to
// `path` (replacing the file only once the new one is complete) and says
// "Exported %d subscriptions" or "Failed to create file"; the number
// written, or -1.
bool canExportOpml();
int exportOpml(const std::string& path);

// Import OPML in three steps.
// 1. GUI thread: reads `path`; says "No feeds found in file" and gives
//    false when it has none, otherwise says "Importing feeds".
bool beginOpmlImport(const std::string& path, std::vector<OpmlFeed>& feeds);
// 2. Worker thread: gives every unnamed feed its channel title; a feed
//    that has none or cannot be read stays unnamed.  Feeds in
//    `subscribedUrls` and those beyond kOpmlMaxImport are not fetched (they
//    will be skipped anyway).  Blocks: kOpmlParallelFetches fetches at a
//    time, on threads of its own that end before it returns; the abort
//    flag of `control` ends the fetches under way and the ones after.
//    `progress`, when given, counts them.
void nameUnnamedFeeds(std::vector<OpmlFeed>& feeds, const std::set<std::string>& subscribedUrls,
                      const FetchControl& control = {}, OpmlProgress* progress = nullptr);
// 3. GUI thread: subscribes to the first `limit` feeds (those still
//    unnamed as "Unknown Podcast") in one database transaction, says
//    "Imported %d feeds" or "Imported %d feeds, %d skipped" (already
//    subscribed, database failure, beyond the limit, refused address);
//    with the database unavailable, says so instead.
struct OpmlImport {
    int imported = 0;
    int skipped = 0;
};
OpmlImport subscribeToOpmlFeeds(const std::vector<OpmlFeed>& feeds, size_t limit = kOpmlMaxImport);
