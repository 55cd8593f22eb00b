/*
 * Plays chosen episodes or queues them for download, and announces the outcome. For playing, each
 * episode is resolved to a file on disk or its audio URL, and that location string is then the key
 * for the playlist entry, its chapters and its feed scope. For downloading, destinations are
 * planned folder by folder and go to the download manager as one batch. The single-feed functions
 * wrap their episodes as FeedEpisode and hand them to the multi-feed ones. Episodes travel as
 * pointers into the caller's vector, which must stay unchanged until the call returns.
 */
#include "podcasts/episode_commands.h"

#include "persistence/app_database.h"
#include "persistence/app_settings.h"
#include "persistence/settings_store.h"
#include "playback/chapter_sources.h"
#include "playback/playlist.h"
#include "podcasts/downloads.h"
#include "shell/translate.h"
#include "speech/announcer.h"
#include "shell/text_format.h"

#include <filesystem>
#include <map>
#include <system_error>


namespace {

// Keeps the order of `indices` and any repeats: with three episodes, {2, 5, -1, 2} gives the third
// one twice. The pointers are good only while `episodes` is neither changed nor destroyed.
std::vector<const Episode*> episodesAt(const std::vector<Episode>& episodes, const std::vector<int>& indices) {
    std::vector<const Episode*> chosen;
    for (int i : indices)
        if (i >= 0 && size_t(i) < episodes.size()) chosen.push_back(&episodes[size_t(i)]);
    return chosen;
}

// The episode's chapters from its feed go with its audio wherever it plays
// from: the server, or the file a download puts it in.
void rememberChapters(const Episode& e, const std::string& location) {
    // With neither chapters nor a chapters address nothing is stored, so whatever is already
    // recorded for the location stays.
    if (!e.chapters.empty() || !e.chaptersUrl.empty()) setLocationChapters(location, {e.chapters, e.chaptersUrl});
}

}  // namespace

std::string episodeLocation(const Episode& episode, const std::string& feedName) {
    if (episode.audioUrl.empty()) return {};
    // With an error code the file checks do not throw: a path that cannot be examined counts as no
    // file, and the next choice is tried.
    std::error_code ec;
    EpisodeState known;
    const bool recorded = appDatabase().findEpisodeByLocation(episode.audioUrl, known);
    // The record alone is not enough, as the user may have deleted or moved the file since.
    if (recorded && !known.localPath.empty() && std::filesystem::is_regular_file(known.localPath, ec))
        return known.localPath;
    const AppSettings& settings = appSettings();
    if (settings.downloadPath.empty()) return episode.audioUrl;
    const std::string path =
        episodeFilePath(episode, episodeDownloadFolder(settings.downloadPath, settings.organizeByFeed, feedName));
    if (!std::filesystem::is_regular_file(path, ec)) return episode.audioUrl;
    // Known from now on by its file too, so what is heard of it counts.
    if (recorded) appDatabase().setEpisodeLocalPath(known.feedUrl, known.episodeKey, path, known.autoDownloaded);
    return path;
}

bool playSelectedEpisodes(const std::vector<Episode>& episodes, const std::vector<int>& indices,
                          const std::string& feedName, const std::string& feedUrl) {
    std::vector<FeedEpisode> list;
    for (const Episode* e : episodesAt(episodes, indices)) list.push_back({e, feedName, feedUrl});
    return playFeedEpisodes(list);
}

bool playFeedEpisodes(const std::vector<FeedEpisode>& chosen) {
    // These three lists run in step: entry i of each describes the same playlist entry, so an
    // episode that is skipped must be left out of all three.
    std::vector<std::string> urls;
    std::vector<SourceTitle> titles;
    std::vector<std::optional<ListeningScope>> scopes;
    for (const FeedEpisode& fe : chosen)
        if (fe.episode && !fe.episode->audioUrl.empty()) {
            urls.push_back(episodeLocation(*fe.episode, fe.feedName));
            titles.push_back({fe.episode->title, fe.feedName});
            // Keyed by the resolved location, so a downloaded episode has its chapters under its
            // file path and not under the audio URL.
            rememberChapters(*fe.episode, urls.back());
            scopes.push_back(fe.feedUrl.empty() ? std::nullopt : std::optional(feedScope(fe.feedUrl, fe.feedName)));
        }
    // Returns before the playlist is touched, so what was there stays when no chosen episode has
    // an audio URL.
    if (urls.empty()) return false;
    const int count = int(urls.size());
    replacePlaylist(urls, titles);
    // Each entry plays with the values its feed remembers.
    for (size_t i = 0; i < urls.size(); ++i)
        if (scopes[i]) playlist().setSourceScope(urls[i], *scopes[i]);
    // Playback starts only once the scopes are set, so the first entry begins with its feed's
    // values too.
    playIndex(0, true);
    announce(count == 1 ? translate("Playing") : formatText(translatePlural("Playing %d episode", "Playing %d episodes", count), count));
    return true;
}

void playEpisode(const Episode& episode, const std::string& feedName, const std::string& feedUrl) {
    const std::string location = episodeLocation(episode, feedName);
    rememberChapters(episode, location);
    playSingleUrl(location, {episode.title, feedName},
                  feedUrl.empty() ? std::nullopt : std::optional(feedScope(feedUrl, feedName)));
    announce(translate("Playing"));
}

int downloadEpisodes(DownloadScope scope, const std::vector<Episode>& episodes, const std::vector<int>& indices,
                     const std::string& feedName, const std::function<std::string()>& chooseFolder) {
    std::vector<const Episode*> chosen;
    if (scope == DownloadScope::Selected) {
        chosen = episodesAt(episodes, indices);
    } else {
        if (episodes.empty()) {
            announce(translate("No episodes loaded"));
            return 0;
        }
        for (const Episode& e : episodes) chosen.push_back(&e);
    }
    std::vector<FeedEpisode> list;
    // The feed URL is left empty because downloading uses only the feed's name, for the folder.
    for (const Episode* e : chosen) list.push_back({e, feedName, {}});
    return downloadFeedEpisodes(scope, list, chooseFolder);
}

int downloadFeedEpisodes(DownloadScope scope, const std::vector<FeedEpisode>& chosen,
                         const std::function<std::string()>& chooseFolder) {
    if (chosen.empty()) {
        // N_ only marks the texts for the translation catalogue; translate() looks up the one that
        // was chosen.
        announce(translate(scope == DownloadScope::Selected ? N_("No episode selected") : N_("No episodes loaded")));
        return 0;
    }

    // A reference to the shared settings, so the folder assigned below is what saveSettings()
    // stores.
    AppSettings& settings = appSettings();
    if (settings.downloadPath.empty()) {
        announce(translate("Choose a downloads folder"));
        // There is no other place to set it yet: ask for the folder now
        // rather than sending the user away.
        std::string folder = chooseFolder ? chooseFolder() : std::string();
        // A caller that passes no chooser ends up here as well, just as if the user had cancelled.
        if (folder.empty()) return 0;
        settings.downloadPath = folder;
        saveSettings();
    }

    // Each feed's episodes are planned in their own folder, in the order given.
    DownloadPlan plan;
    // Each pass takes a run of neighbours with the same feed name: feeds A, A, B make two groups.
    // The first comparison is of an entry with itself, so `to` moves at least one past `from` and
    // the loop ends.
    for (size_t from = 0; from < chosen.size();) {
        size_t to = from;
        std::vector<const Episode*> group;
        while (to < chosen.size() && chosen[to].feedName == chosen[from].feedName) group.push_back(chosen[to++].episode);
        const std::string folder =
            episodeDownloadFolder(settings.downloadPath, settings.organizeByFeed, chosen[from].feedName);
        DownloadPlan part = planEpisodeDownloads(group, folder);
        plan.batch.insert(plan.batch.end(), part.batch.begin(), part.batch.end());
        plan.skipped += part.skipped;
        from = to;
    }
    const int queued = int(plan.batch.size());
    std::map<std::string, const Episode*> byUrl;
    // emplace keeps the first episode seen for a URL, so when two share one, the chapters of the
    // first are used.
    for (const FeedEpisode& fe : chosen) byUrl.emplace(fe.episode->audioUrl, fe.episode);
    for (const DownloadRequest& request : plan.batch)
        if (auto it = byUrl.find(request.url); it != byUrl.end()) rememberChapters(*it->second, request.destination);
    if (queued == 0) {
        announce(translate(scope == DownloadScope::Selected && plan.skipped > 0 ? N_("All selected episodes already downloaded")
                                                                                : N_("No episodes to download")));
        return 0;
    }
    // Download sends a single episode on its own; Download All always
    // starts a batch.
    if (queued == 1 && scope == DownloadScope::Selected)
        downloadManager().enqueueDownload(plan.batch.front().url, plan.batch.front().destination);
    else
        downloadManager().enqueueDownloads(plan.batch);
    if (queued == 1 && scope == DownloadScope::Selected)
        announce(translate("Downloading"));
    else if (plan.skipped == 0)
        announce(formatText(translatePlural("Downloading %d episode", "Downloading %d episodes", queued), queued));
    else
        announce(formatText(translatePlural("Downloading %d episode, %d skipped", "Downloading %d episodes, %d skipped", queued), queued,
                            plan.skipped));
    return queued;
}
