// Stand-in until the download queue lands: the interface links, nothing is fetched.
#include "podcasts/downloads.h"

struct DownloadManager::Item {};

std::string sanitizeFileName(std::string_view text) { return std::string(text); }
std::string fileExtensionFromUrl(std::string_view) { return ".mp3"; }
std::string episodeDownloadFolder(const std::string& downloadsFolder, bool, const std::string&) {
    return downloadsFolder;
}
DownloadPlan planEpisodeDownloads(const std::vector<const Episode*>&, const std::string&) { return {}; }
std::string downloadStatusText(const DownloadStatus&) { return {}; }

DownloadManager::DownloadManager() = default;
DownloadManager::~DownloadManager() = default;
void DownloadManager::enqueueDownload(const std::string&, const std::string&) {}
void DownloadManager::enqueueDownloads(const std::vector<DownloadRequest>&) {}
void DownloadManager::cancelAllDownloads() {}
DownloadStatus DownloadManager::status() const { return {}; }
void DownloadManager::setTransferLimits(const FetchControl&) {}
void DownloadManager::onDownloadEvent(int, bool) {}
void DownloadManager::startPendingDownloads() {}

DownloadManager& downloadManager() {
    static DownloadManager manager;
    return manager;
}
