// Getting a video's audio onto disk: the cache the player plays YouTube
// results from, and downloads into the user's Downloads folder.
//
// The cache is $XDG_CACHE_HOME/Voxtrellian/YouTubeCache; a video's audio is
// "yt-ID.EXT" there, EXT being whatever yt-dlp produced of the six below,
// with yt-dlp's "yt-ID.info.json" beside it (where the player finds the
// video's chapters).
// Cache files are kept until the user clears the cache.  Downloads go to
// DOWNLOAD/Voxtrellian/YouTube (the XDG Downloads folder) under the
// video's title made safe for a file name.
//
// Threads: fetchYouTubeAudio and downloadYouTubeAudio run yt-dlp and block
// until it ends (worker thread).  The rest only touch the file system and
// are safe from any thread.  Texts and paths are UTF-8.
#pragma once

#include "youtube/youtube_result.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace youtube {

// The audio files yt-dlp may leave, probed in this order.
inline constexpr std::array<const char*, 6> kYouTubeAudioExtensions = {".m4a", ".mp4", ".aac", ".mp3", ".webm", ".opus"};
// Fetching a long video's audio over a slow line takes minutes; a run
// that has not ended after this long is ended.
inline constexpr int kYtdlpFetchTimeoutMs = 15 * 60 * 1000;

// The cache folder (not created).
std::string youtubeCacheDir();
// The download folder (not created).
std::string youtubeDownloadDir();

// `id` once sanitised (sanitizeYtdlpArgument), when what is left can only
// be a video id: 1 to 64 letters, digits, '-' and '_'.  "" otherwise: such
// an id would put a '/' or ".." into a file name.
std::string usableVideoId(std::string_view id);
// The video's page address on the video site (WebService::YouTubeSite):
// BASE/watch?v=ID with the id sanitised.
std::string watchAddress(std::string_view id);

// yt-dlp's arguments for fetching the best audio of `watchUrl` into
// `outputTemplate` (a path ending in ".%(ext)s"), in the program's order;
// `noOverwrites` keeps a file that is already there; `infoJson` also has
// yt-dlp write the video's description beside it ("STEM.info.json"), which
// holds its chapters.
std::vector<std::string> youtubeFetchArguments(const std::string& outputTemplate, const std::string& watchUrl,
                                               bool noOverwrites, bool infoJson = false);

// The cache file of the (sanitised) id: the first of the six extensions
// that exists; "" when none does or the id is not usable.
std::string findCachedYouTubeAudio(const std::string& sanitizedId);

struct YouTubeFetch {
    enum class Outcome {
        Fetched,          // yt-dlp ran and left a file
        FromCache,        // the file was there already; nothing ran
        NoYtdlp,          // no yt-dlp in use
        BadId,            // the result has no usable id
        FolderNotWritable,  // `folder` could not be made or written
        Failed,           // yt-dlp ran but left no file under the six extensions
        Cancelled,        // the abort flag ended the run
    };
    Outcome outcome = Outcome::Failed;
    std::string path;    // the audio file, for Fetched and FromCache
    std::string folder;  // where it was to go
    std::string detail;  // yt-dlp's last line of output, for the log
    bool ok() const { return outcome == Outcome::Fetched || outcome == Outcome::FromCache; }
};

// The cached audio of `result`, fetched first when it is not cached (the
// cache folder is created).  Ends early when `abort` is set; a cancelled
// or failed run leaves no partial file behind.
YouTubeFetch fetchYouTubeAudio(const YouTubeResult& result, const std::atomic<bool>* abort = nullptr);

// Downloads the audio of `result` to the download folder (created) as
// makeSafeFileName(title) + its extension.  A file of that name already
// there is kept and returned (FromCache), not fetched again.
YouTubeFetch downloadYouTubeAudio(const YouTubeResult& result, const std::atomic<bool>* abort = nullptr);

// A title as a file name: double quote, '*', '/', ':', '<', '>', '?', '\'
// and '|' become spaces, control characters go, white space is trimmed,
// leading dots and dashes go (no hidden file, no ".." and nothing an
// option parser could take), then at most 150 characters and 200 bytes
// are kept (a file name has at most 255 bytes, and yt-dlp adds its
// extension and ".part").  "video" when nothing is left.
std::string makeSafeFileName(std::string_view title);

// The bytes of the files (not folders, not links) named "yt-*.*" in the
// cache folder.
uint64_t youtubeCacheSize();
// Deletes those files; returns how many went.
int clearYouTubeCache();

// Deletes the stray "yt-*.*" files of TMP/Voxtrellian, then the folder
// when it is empty.  At start, before each play and at exit.
void purgeTempYouTubeFiles();

}  // namespace youtube
