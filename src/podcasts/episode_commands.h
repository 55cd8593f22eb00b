// What the Podcasts window does with the episodes it shows: playing them
// and saving them into the downloads folder.  GUI thread, as the playlist,
// the settings and the download queue are.
#pragma once

#include "podcasts/feed.h"

#include <functional>
#include <string>
#include <vector>

// Where an episode plays from: its downloaded file when one is on disk
// (the one the database knows, else where a download of it would have
// gone), else its audio URL.  Empty without an audio URL.
std::string episodeLocation(const Episode& episode, const std::string& feedName);

// Enter on the episode list: the playlist becomes the audio URLs of the
// episodes at `indices` (in the order given; indices outside `episodes`
// are ignored; each from its file when downloaded, see episodeLocation)
// and the first one starts.  Says "Playing" for one episode,
// "Playing %d episodes" for more.  Nothing at all happens when no index
// names an episode.  False then.  Each entry is titled by its episode,
// with `feedName` (the feed the episodes are from; "" when unknown) as the
// artist, for files that carry no title of their own.  With `feedUrl`
// the entries belong to that feed's scope (listening_scope.h), so they
// play with the values remembered for the feed.
bool playSelectedEpisodes(const std::vector<Episode>& episodes, const std::vector<int>& indices,
                          const std::string& feedName = {}, const std::string& feedUrl = {});

// A double-click on an episode: it becomes the only playlist entry, titled
// and scoped as above, and plays; says "Playing".
void playEpisode(const Episode& episode, const std::string& feedName = {}, const std::string& feedUrl = {});

enum class DownloadScope {
    Selected,  // the Download button: the episodes at `indices`
    All,       // Download All: every loaded episode
};

// Download and Download All.  Says "No episode selected" (Selected, no
// index names an episode) or "No episodes loaded" (All, none loaded) and
// stops.  Without a downloads folder in the settings it says "Choose a
// downloads folder" and asks `chooseFolder` for one: an empty
// answer stops, a folder given is kept in the settings (and saved) and the
// download goes on there.  With OrganizeByFeed the episodes go into a
// sub-folder named after `feedName` (the subscription whose episodes are
// shown; "" when none).  Then queues what is not on disk yet and says what
// was queued ("Downloading", "Downloading %d episodes[, %d skipped]") or
// why nothing was ("No episodes to download", "All selected episodes
// already downloaded").  The number of transfers queued.
int downloadEpisodes(DownloadScope scope, const std::vector<Episode>& episodes, const std::vector<int>& indices,
                     const std::string& feedName, const std::function<std::string()>& chooseFolder);

// Episodes of several feeds (the new episodes list): as
// playSelectedEpisodes and downloadEpisodes, each episode titled by its own
// feed and going to its own feed's folder.
struct FeedEpisode {
    const Episode* episode;
    std::string feedName;
    std::string feedUrl;  // the feed's scope, when known ("" for none)
};
bool playFeedEpisodes(const std::vector<FeedEpisode>& episodes);
int downloadFeedEpisodes(DownloadScope scope, const std::vector<FeedEpisode>& episodes,
                         const std::function<std::string()>& chooseFolder);
