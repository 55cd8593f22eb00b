/*
 * Plays a result as a local audio file, or hands its watch address to the video engine, and speaks
 * how it went. The player first looks for cached audio and otherwise fetches it on a background
 * task; both paths meet in one handler, which opens the file, then falls back to the video engine,
 * then reports failure. Downloads run on a separate task, so starting a play does not stop them,
 * while cancelling ends both.
 */
#include "youtube/youtube_playback.h"

#include "persistence/app_log.h"
#include "persistence/app_settings.h"
#include "playback/media_session.h"
#include "playback/playlist.h"
#include "playback/video_session.h"
#include "shell/text_format.h"
#include "shell/translate.h"
#include "speech/announcer.h"

namespace youtube {

namespace {

void say(const std::string& english) { announce(translate(english)); }

std::string fileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void logFailure(const char* what, const YouTubeResult& result, const YouTubeFetch& fetch) {
    writeLog("YOUTUBE", std::string(what) + " " + result.id + " failed" +
                            (fetch.detail.empty() ? std::string() : ": " + fetch.detail));
}

}  // namespace

bool EnginePlayTarget::openFile(const std::string& path, const std::string& title, const std::string& channel) {
    replacePlaylist({path}, {SourceTitle{title, channel}});
    // A cached video is no book: the cache folder is no scope of its own.
    playlist().setSourceScope(path, ListeningScope{});
    playIndex(0, true);
    // An open session alone is not enough: it could belong to another entry, so the current entry
    // must also be this path.
    return playback::currentSession().isOpen() && playlist().currentEntry() == path;
}

bool EnginePlayTarget::openVideoUrl(const std::string& url, const std::string& title,
                                    std::function<void(bool)> done) {
    // A refusal answers before the return and is told by the result alone;
    // only the answer that comes later is passed on.
    auto returned = std::make_shared<bool>(false);
    // The callback holds its own share of the flag, since it may run after this function has
    // returned; an empty `done` is skipped.
    const bool taken = playback::openVideoUrl(url, title, [returned, done](bool opened) {
        if (*returned && done) done(opened);
    });
    *returned = true;
    return taken;
}
bool EnginePlayTarget::videoEngineAvailable() const { return playback::videoEngineAvailable(); }

void YouTubePlayer::play(const YouTubeResult& result) {
    purgeTempYouTubeFiles();
    if (appSettings().youtubeVideoMode) {
        // Ends an audio fetch still running, which could otherwise finish later and start its file
        // over the video.
        fetching_.cancel();
        // Only a weak copy goes into the callback, so it does not prolong alive_; once that has
        // expired the callback says nothing.
        std::weak_ptr<bool> alive = alive_;
        const bool taken = target_.openVideoUrl(watchAddress(result.id), result.title, [this, alive](bool opened) {
            if (!alive.expired() && opened) say(N_("Playing video"));
        });
        if (!taken) say(N_("Failed to load video"));
        return;
    }
    // Looking in the cache is a few stat calls: a cached result starts on
    // the spot, without a worker.
    if (const std::string cached = findCachedYouTubeAudio(result.id); !cached.empty()) {
        fetching_.cancel();
        // A cache hit is dressed as a finished fetch, so the opening, wording and fallback in
        // fetched() serve both paths.
        YouTubeFetch fetch;
        fetch.outcome = YouTubeFetch::Outcome::FromCache;
        fetch.path = cached;
        fetched(result, fetch);
        return;
    }
    say(N_("Downloading audio"));
    // Both lambdas copy `result`, because the caller's reference may be gone when they run.
    fetching_.start<YouTubeFetch>([result](const std::atomic<bool>& abort) { return fetchYouTubeAudio(result, &abort); },
                                  [this, result](YouTubeFetch fetch) { fetched(result, fetch); });
}

void YouTubePlayer::fetched(const YouTubeResult& result, const YouTubeFetch& fetch) {
    if (fetch.outcome == YouTubeFetch::Outcome::Cancelled) return;  // cancel() said so
    // An empty title falls back to the id, so the playlist entry still has a name.
    const std::string title = result.title.empty() ? result.id : result.title;
    if (fetch.ok() && target_.openFile(fetch.path, title, result.channel)) {
        say(fetch.outcome == YouTubeFetch::Outcome::FromCache ? N_("Playing from cache") : N_("Playing"));
        return;
    }
    // Reached after a failed fetch and also when a fetched file would not open. The unwritable
    // folder is spoken only if the video engine refuses too.
    logFailure("playing", result, fetch);
    if (playThroughVideoEngine(result)) return;
    if (fetch.outcome == YouTubeFetch::Outcome::FolderNotWritable)
        announce(formatText(translate("The YouTube cache folder cannot be written: %s"), fetch.folder.c_str()));
    else
        say(N_("Failed to play this video"));
}

bool YouTubePlayer::playThroughVideoEngine(const YouTubeResult& result) {
    if (!target_.videoEngineAvailable()) return false;
    std::weak_ptr<bool> alive = alive_;
    if (!target_.openVideoUrl(watchAddress(result.id), result.title, [this, alive](bool opened) {
            if (!alive.expired() && opened) say(N_("Playing via video engine"));
        }))
        return false;
    return true;
}

void YouTubePlayer::download(const YouTubeResult& result) {
    if (result.id.empty()) {
        say(N_("Cannot download this item"));
        return;
    }
    say(N_("Downloading"));
    downloading_.start<YouTubeFetch>(
        [result](const std::atomic<bool>& abort) { return downloadYouTubeAudio(result, &abort); },
        [result](YouTubeFetch fetch) {
            if (fetch.ok()) {
                announce(formatText(translate("Downloaded: %s"), fileNameOf(fetch.path).c_str()));
                return;
            }
            // Silent here, because cancel() speaks once for the fetch and the download together.
            if (fetch.outcome == YouTubeFetch::Outcome::Cancelled) return;
            logFailure("downloading", result, fetch);
            if (fetch.outcome == YouTubeFetch::Outcome::FolderNotWritable)
                announce(formatText(translate("The download folder cannot be written: %s"), fetch.folder.c_str()));
            else
                say(N_("Download failed"));
        });
}

void YouTubePlayer::cancel() {
    // With nothing under way, cancelling stays silent.
    if (!busy()) return;
    fetching_.cancel();
    downloading_.cancel();
    say(N_("Cancelled"));
}

}  // namespace youtube
