// Whether a newer release of the player exists: the release feed of the
// player's repository (WebService::GitHubApi), the newest release in it,
// and the files of that release a Linux copy can use.
//
// A release "differs" from this build when its notes name a revision
// ("commit" and hexadecimal digits) whose first 7 digits are not
// buildCommit(), or, without a revision, when its version (the bold
// "**Version:** 1.2.3" line of the notes, else the tag, without a leading
// "v") is not runningVersion().  Versions are not ordered: an older release
// is offered as well, so a release that was withdrawn can be gone back to.
//
// Threads: checkForUpdate blocks on the network (a worker thread); the
// rest are pure and safe anywhere.  Texts are the feed's UTF-8.
#pragma once

#include "net/http_fetch.h"

#include <string>
#include <string_view>

namespace updates {

// The build's identity, compiled in: the project's version and the first 7
// hexadecimal digits (lower case) of the revision it was built from
// ("unknown" when it was built outside a git checkout).
std::string runningVersion();
std::string buildCommit();

inline constexpr const char* kReleasesPath = "/repos/kestrelwoodhouse/Voxtrellian/releases";
inline constexpr const char* kReleaseFeedHeaders = "Accept: application/vnd.github.v3+json\r\n";

// The release files a Linux copy installs: an archive whose name holds
// "linux" and ends in ".tar.gz" (without Windows or macOS words), and the
// release's SHA-256 list (an asset whose name holds "sha256", in the form
// `sha256sum` writes) that the archive is checked against.
struct ReleaseFiles {
    std::string archiveUrl, archiveName;  // name as the release lists it
    std::string checksumsUrl;
};

struct UpdateCheckResult {
    bool updateAvailable = false;
    std::string latestVersion;
    std::string latestCommit;  // may be empty
    ReleaseFiles files;        // may be empty (an installed copy needs none)
    // Set when the check failed (English: the updater's texts are not
    // translated); empty on success.
    std::string error;
    bool silent = false;  // started by the player itself at start-up
};

// The check's failures, as they are shown.
inline constexpr const char* kNoConnectionText = "Failed to connect to GitHub. Please check your internet connection.";
inline constexpr const char* kNoReleasesText = "No releases found.";
inline constexpr const char* kNoLinuxDownloadText = "No Linux download available for this release.";

// Picks the files of one release object.  Names are compared in lower
// case.  Of several Linux archives the one naming this machine's processor
// (`machine`, as `uname -m` prints it) wins, else the first.
ReleaseFiles chooseReleaseFiles(std::string_view release, std::string_view machine);

// Reads the feed's body.  `needFiles`: a copy that installs releases itself
// fails without a Linux archive and its list; an installed copy is only
// told.  `commit`/`version` are this build's.
UpdateCheckResult readReleaseFeed(std::string_view body, bool needFiles, std::string_view commit,
                                  std::string_view version);

// Fetches the feed and reads it (for this build and this machine).
UpdateCheckResult checkForUpdate(bool needFiles, const FetchControl& control);

// The question asked when a release differs, and what is said with it.
std::string updateQuestion(const UpdateCheckResult& result);

}  // namespace updates
