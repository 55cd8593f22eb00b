#include "podcasts/episode_commands.h"

#include "persistence/app_settings.h"
#include "persistence/settings_store.h"
#include "playback/chapter_sources.h"
#include "playback/playlist.h"
#include "podcasts/downloads.h"
#include "shell/translate.h"
#include "speech/announcer.h"
#include "shell/text_format.h"

#include <map>


namespace {

std::vector<const Episode*> episodesAt(const std::vector<Episode>& episodes, const std::vector<int>& indices) {
    std::vector<const Episode*> chosen;
    for (int i : indices)
        if (i >= 0 && size_t(i) < episodes.size()) chosen.push_back(&episodes[size_t(i)]);
    return chosen;
}

// The episode's chapters from its feed go with its audio wherever it plays
// from: the server, or the file a download puts it in.
void rememberChapters(const Episode& e, const std::string& location) {
    if (!e.chapters.empty() || !e.chaptersUrl.empty()) setLocationChapters(location, {e.chapters, e.chaptersUrl});
}

}  // namespace

bool playSelectedEpisodes(const std::vector<Episode>& episodes, const std::vector<int>& indices,
                          const std::string& feedName, const std::string& feedUrl) {
    std::vector<std::string> urls;
    std::vector<SourceTitle> titles;
    for (const Episode* e : episodesAt(episodes, indices))
        if (!e->audioUrl.empty()) {
            urls.push_back(e->audioUrl);
            titles.push_back({e->title, feedName});
            rememberChapters(*e, e->audioUrl);
        }
    if (urls.empty()) return false;
    const int count = int(urls.size());
    replacePlaylist(std::move(urls), titles);
    if (!feedUrl.empty())
        for (const std::string& entry : playlist().entries()) playlist().setSourceScope(entry, feedScope(feedUrl, feedName));
    playIndex(0, true);
    announce(count == 1 ? translate("Playing") : formatText(translatePlural("Playing %d episode", "Playing %d episodes", count), count));
    return true;
}

void playEpisode(const Episode& episode, const std::string& feedName, const std::string& feedUrl) {
    rememberChapters(episode, episode.audioUrl);
    playSingleUrl(episode.audioUrl, {episode.title, feedName},
                  feedUrl.empty() ? std::nullopt : std::optional(feedScope(feedUrl, feedName)));
    announce(translate("Playing"));
}

int downloadEpisodes(DownloadScope scope, const std::vector<Episode>& episodes, const std::vector<int>& indices,
                     const std::string& feedName, const std::function<std::string()>& chooseFolder) {
    std::vector<const Episode*> chosen;
    if (scope == DownloadScope::Selected) {
        chosen = episodesAt(episodes, indices);
        if (chosen.empty()) {
            announce(translate("No episode selected"));
            return 0;
        }
    } else {
        if (episodes.empty()) {
            announce(translate("No episodes loaded"));
            return 0;
        }
        for (const Episode& e : episodes) chosen.push_back(&e);
    }

    AppSettings& settings = appSettings();
    if (settings.downloadPath.empty()) {
        announce(translate("Choose a downloads folder"));
        // There is no other place to set it yet: ask for the folder now
        // rather than sending the user away.
        std::string folder = chooseFolder ? chooseFolder() : std::string();
        if (folder.empty()) return 0;
        settings.downloadPath = folder;
        saveSettings();
    }

    const std::string folder = episodeDownloadFolder(settings.downloadPath, settings.organizeByFeed, feedName);
    const DownloadPlan plan = planEpisodeDownloads(chosen, folder);
    const int queued = int(plan.batch.size());
    std::map<std::string, const Episode*> byUrl;
    for (const Episode* e : chosen) byUrl.emplace(e->audioUrl, e);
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
