// Keeping the private yt-dlp copy current from the yt-dlp project's
// releases: the release feed names the latest tag; when it is not the tag
// of the copy we have (or the copy is gone), the release's "yt-dlp" build
// and its SHA-256 list are downloaded, the build is checked against the
// list and only then put in place of the old copy.
//
// The Linux build used is the zipapp "yt-dlp" (one file, run by the
// system's python3, 3.8 or later), not the self-contained "yt-dlp_linux":
// it is a tenth of the size and Debian's python3 runs it.
//
// Nothing unverified is ever executable under the private copy's name: the
// download goes to "yt-dlp.new" beside it, which is checked, made
// executable and renamed over the copy, or removed.  Any failure leaves
// the old copy and the recorded tag as they were.
//
// Threads: updateYtdlp and latestYtdlpTag block (network); they run on a
// worker.  startYtdlpUpdate is called on the GUI thread.
#pragma once

#include "net/http_fetch.h"
#include "shell/background_task.h"

#include <functional>
#include <string>
#include <string_view>

namespace youtube {

// The name of the release asset the update installs.
inline constexpr const char kYtdlpAsset[] = "yt-dlp";
// The checksum list published with each release.
inline constexpr const char kYtdlpChecksumsAsset[] = "SHA2-256SUMS";
// The asset and its list are each reached through at most this many
// redirects (the release host hands them on to its file host).
inline constexpr int kYtdlpDownloadRedirects = 3;
// How long after the window appears the update starts.
inline constexpr int kYtdlpUpdateDelayMs = 5000;

// The tag of a release feed: the text after the first `"tag_name":"` up to
// the next double quote, taken as it stands; "" when there is none.
std::string releaseTagOf(std::string_view feedJson);
// The SHA-256 (64 lower-case hex digits) that a "SHA2-256SUMS" list gives
// for `asset` ("HASH  NAME" or "HASH *NAME" lines); "" when the list names
// it nowhere or not with a well-formed hash.
std::string checksumFor(std::string_view sumsList, std::string_view asset);
// The SHA-256 of a file's bytes in lower-case hex; "" when it cannot be read.
std::string sha256OfFile(const std::string& path);

// Whether yt-dlp version `version` ("2023.03.04", "2024.08.06.232808") is
// older than the release `tag`: their numbers are compared one by one.
// False when either has no number.
bool isOlderYtdlpVersion(std::string_view version, std::string_view tag);

// The latest release's tag from the feed (GitHubApi); "" when the feed
// could not be read or names none.
std::string latestYtdlpTag(const FetchControl& control);

struct YtdlpUpdateResult {
    enum class Outcome { UpToDate, Installed, Failed };
    Outcome outcome = Outcome::Failed;
    std::string tag;     // the release's tag, once the feed was read
    std::string reason;  // what failed, in English, for the log
};

// One update: reads the feed, and when `storedVersion` is not its tag or
// the private copy is missing, downloads, verifies and installs the build,
// then makes the private copy the path in use (setYtdlpPath).  Recording
// the tag is the caller's, on the GUI thread.
YtdlpUpdateResult updateYtdlp(const std::string& storedVersion, const FetchControl& control);

// Starts an update on `task` after `delayMs` (the wait ends early when the
// task is cancelled or destroyed).  When a new copy was installed, its tag
// becomes "YtdlpVersion" and the settings are saved; every outcome is
// logged.  `done`, if set, runs on the GUI thread afterwards with the
// result.  `evenIfCurrent` downloads whatever tag is recorded (the user
// asked for the update).  GUI thread only.
void startYtdlpUpdate(BackgroundTask& task, int delayMs = kYtdlpUpdateDelayMs,
                      std::function<void(const YtdlpUpdateResult&)> done = {}, bool evenIfCurrent = false);

}  // namespace youtube
