// Fetching a release archive, proving it is the one the release published,
// unpacking it safely, and the script that puts it in place of the player
// once the player has exited.
//
// Order, and what each step guarantees:
//  1. downloadUpdate: the release's SHA-256 list, then the archive into the
//     temporary folder; the archive's digest must match the list's line for
//     its name, else the file is deleted.  A cancelled or failed download
//     leaves no file.
//  2. unpackUpdate: every entry of the archive is read and judged before
//     one byte is written: an absolute name, a ".." component, a link of
//     any kind or a special file refuses the whole archive.  Only then is
//     it unpacked, into a folder made fresh for it.
//  3. writeReplaceScript + startDetachedProcess: a POSIX sh script that
//     waits for the player's process to end, copies the unpacked files over
//     the program folder, removes what it used and starts the player again.
//
// Threads: downloadUpdate and unpackUpdate block (worker thread); the rest
// are quick.  Texts are UTF-8; the error texts are English (the updater's
// texts are not translated).  Errors are values.
#pragma once

#include "net/http_fetch.h"
#include "updates/update_check.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace updates {

// Shared by the download and the progress window.
struct DownloadProgress {
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> total{0};  // 0 while unknown
};

// 0..100; 0 while the total is unknown.
int progressPercent(uint64_t received, uint64_t total);
// "Downloading: %.1f MB / %.1f MB (%d%%)" in the current language.
std::string progressText(uint64_t received, uint64_t total);

struct DownloadOutcome {
    bool ok = false;
    bool cancelled = false;  // nothing to say
    std::string archivePath;  // when ok
    std::string error;        // when neither ok nor cancelled
};

inline constexpr const char* kDownloadFailedText = "Failed to download update.";
inline constexpr const char* kChecksumMismatchText =
    "The downloaded update does not match the checksum published with the release. It was deleted and nothing was "
    "installed.";
inline constexpr const char* kNoChecksumText =
    "The release does not publish a checksum for its download, so it cannot be verified. Nothing was installed.";

// The lower-case hexadecimal SHA-256 of a file; "" when it cannot be read.
std::string sha256OfFile(const std::string& path);
// The digest `list` (lines "HEX  NAME" or "HEX *NAME", as sha256sum
// writes) gives for `name` (compared with any folder part of the listed
// name removed); "" when it has none.
std::string checksumFor(std::string_view list, std::string_view name);

// Downloads `files` into `folder` (the temporary folder) as
// "Voxtrellian-update-<id>.tar.gz" and verifies it.  The abort flag of
// `control` is the user's cancel.
DownloadOutcome downloadUpdate(const ReleaseFiles& files, const std::string& folder, DownloadProgress& progress,
                               const FetchControl& control);

struct UnpackOutcome {
    bool ok = false;
    // The folder whose contents replace the program folder: `into`, or the
    // one folder the archive holds at its top.
    std::string sourceDir;
    std::string error;
};

inline constexpr const char* kUnsafeArchiveText =
    "The update archive is not safe to unpack (it names files outside its folder, or links). Nothing was installed.";
inline constexpr const char* kBadArchiveText = "The update archive could not be read. Nothing was installed.";
inline constexpr const char* kNoPlayerInArchiveText =
    "The update archive does not hold the player. Nothing was installed.";

// Unpacks the gzip-compressed tar `archive` into `into`, which must not
// exist yet (a folder left from an earlier attempt is removed first).  The
// result must hold the program `launcherName`.  On failure `into` is gone.
UnpackOutcome unpackUpdate(const std::string& archive, const std::string& into, const std::string& launcherName,
                           const std::atomic<bool>* abort = nullptr);

struct ReplacePlan {
    pid_t playerPid = 0;     // waited for
    std::string sourceDir;   // copied over programDir
    std::string programDir;
    std::string unpackDir;   // removed afterwards (holds sourceDir)
    std::string archive;     // removed afterwards
    std::string restart;     // started at the end (the launcher)
};

// The text of the replace-and-restart script.  Paths are quoted for sh
// whatever they hold.  The script gives up (changing nothing) when the
// player is still running after `waitSeconds`.
std::string replaceScriptText(const ReplacePlan& plan, int waitSeconds = 120);

}  // namespace updates
