// What the player knows about each podcast episode beyond the feed itself:
// whether it is new, in progress or played, refreshing every feed at
// once with one sentence at the end, the list of new episodes across all
// feeds, and the automatic download of a feed's latest episodes.
//
// The states live in the database (appDatabase()), so everything here runs
// on the GUI thread, except fetchFeeds, which blocks and belongs on a
// worker thread.  Texts are UTF-8.
#pragma once

#include "net/http_fetch.h"
#include "persistence/app_database.h"
#include "podcasts/feed.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// ---- States

// The key an episode's state is kept under: its GUID, or its audio URL
// when the feed gives none.  Pure.
std::string episodeKey(const Episode& episode);

// An RFC 822 date as feeds write it ("Sat, 02 Jan 2027 10:00:00 +0100",
// "2 Jan 2027 10:00 GMT"; the weekday is optional, zones are offsets or
// the usual names) in Unix seconds; 0 when it cannot be read.  Pure.
int64_t parsePublishedDate(std::string_view text);

// The word a row begins with: "New", "In progress, 12:30 left" ("In
// progress" when the length is unknown), "Played".  Null: "New".
// Translated: GUI thread.
std::string episodeStateText(const EpisodeState* state);

// Records the episodes of a feed that was just read, in one transaction:
// those not seen before get a New row.  The first time a feed is read only
// its newest episode (the first) goes to the new episodes list, and none
// counts as new; afterwards every unseen one does.  The number of new
// episodes.
int recordFeedEpisodes(const std::string& feedUrl, const std::vector<Episode>& episodes);

// The states of the feed's episodes, index for index with `episodes`
// (null where the database has none).  One query, however long the feed.
class EpisodeStateTable {
public:
    void load(const std::string& feedUrl, const std::vector<Episode>& episodes);
    const EpisodeState* at(size_t index) const;
    // The episode list's row: the state, ", ", then `line`.
    std::string row(size_t index, const std::string& line) const;

private:
    std::vector<EpisodeState> states_;
    std::vector<int> index_;  // per episode, into states_; -1 for none
};

// Mark played (true) or unplayed: the episodes at `indices` of `feedUrl`.
// A played one leaves the new episodes list (and its downloaded file goes
// when the feed deletes played episodes); an unplayed one starts from the
// beginning again.  Says "Marked as played", "Marked as unplayed" or "%d
// episodes marked as played", or "No episode selected".  The number
// changed.
int markEpisodes(const std::string& feedUrl, const std::vector<Episode>& episodes, const std::vector<int>& indices,
                 bool played);
// The same for episodes known only by their records (the new episodes list).
int markEpisodeRecords(const std::vector<EpisodeState>& records, bool played);

// What the player tells the states about what is heard (installed as the
// engine's listening observer).  A track left part-way (after its first
// few seconds) is in progress at that position; one left within its last
// few seconds, or heard to its end, is played.  Locations that are no
// known episode are ignored.
void noteEpisodeLeft(const std::string& location, double position, double length);
void noteEpisodeEnded(const std::string& location);
// Where an episode in progress starts again: the position it was left at
// (0 for any other location), so it goes on where it was left even while
// the remembered positions of other files are off.
double episodeResumePosition(const std::string& location);
void installEpisodeStateObserver();

// Told whenever states or the new episodes list changed (a refresh ended,
// something was marked), so an open window can show it.  GUI thread.
int addInboxListener(std::function<void()> changed);
void removeInboxListener(int id);

// ---- Refresh all

// At most this many feeds are fetched at once.
inline constexpr int kRefreshParallelFetches = 4;

struct FeedFetchResult {
    std::string feedUrl;
    bool ok = false;
    std::vector<Episode> episodes;
};

// Fetches and reads every feed, kRefreshParallelFetches at a time, in the
// order given.  Blocks (worker thread); the abort flag of `control` ends
// the fetches under way and those after them (which then count as failed).
std::vector<FeedFetchResult> fetchFeeds(const std::vector<std::string>& feedUrls, const FetchControl& control = {});

struct RefreshSummary {
    int newEpisodes = 0;
    int podcastsWithNew = 0;
    int failed = 0;
    std::string feedName;  // the one podcast with new episodes, when only one has
};

// Takes in what a refresh fetched: records the episodes, marks each feed
// refreshed, runs its automatic download.  GUI thread.
RefreshSummary applyFeedRefresh(const std::vector<FeedFetchResult>& results);

// "3 new episodes in 2 podcasts", "1 new episode in <feed>", "No new
// episodes", followed by "; 2 feeds could not be fetched" when some
// failed.  Translated: GUI thread.
std::string refreshSummaryText(const RefreshSummary& summary);

enum class RefreshTrigger {
    Command,    // the user asked: "Refreshing podcasts" first, the summary always
                // (after what is being said by then)
    Automatic,  // at start-up or on the timer: quiet, the summary only when there is news
};

// Refreshes every subscription in the background; the summary is said at
// the end.  While one runs, asking again says "Refreshing podcasts" and
// starts nothing.  No subscriptions: "No podcast subscriptions".  GUI thread.
void refreshAllPodcasts(RefreshTrigger trigger);
bool podcastRefreshRunning();
// The automatic refreshes: at the first call when RefreshOnStart is set,
// then every RefreshHours (read at each call) while the player runs.
// Called often (the window's status timer) with a steady clock in seconds.
void tickPodcastRefresh(double nowSeconds);
// Ends the refresh under way; its result is dropped.  GUI thread, at exit.
void stopPodcastRefresh();
// Tests: the fetch limits of the refreshes started from now on.
void setPodcastRefreshLimits(const FetchControl& limits);

// ---- Automatic download

// For a feed whose options ask for it: those of its latest `keepLatest`
// episodes (in feed order) that are not played are queued on the download
// queue (those not on disk yet); files the automatic download made for
// older episodes of the feed (unless in progress), and for played ones
// when the feed deletes played episodes, are removed.
// Nothing without a downloads folder in the settings.  The number queued.
int autoDownloadFeed(const PodcastSubscription& feed, const std::vector<Episode>& episodes);

// The menu texts of the per-feed options, translated.
std::string autoDownloadOptionsText(const PodcastFeedOptions& options);  // "Auto-download on, keep the latest 3"

// ---- The new episodes list

// One row: "<title> - <feed> (02 Jan 2027)".  Translated: GUI thread.
std::string inboxRowText(const EpisodeState& entry);
// The new episodes as Episodes (title, audio URL, GUID) for playing and
// downloading.
Episode episodeOf(const EpisodeState& entry);
