// Saving podcast episodes to disk: safe file names inside the downloads
// folder, which episodes to skip, and the one download queue of the
// process, which runs at most three transfers at a time and speaks one
// summary when a batch is done.
//
// A transfer streams to a temporary file next to its destination (hidden,
// ".name.part") and renames it only when the whole body arrived, so a
// cancelled, cut-off or failed transfer never leaves a file that looks
// finished, and an existing file is never replaced.  One that a killed run
// left is removed by the next transfer of that name.  Files are the user's
// alone (0600, folders made 0700), like the rest of the listening history.
// Texts are UTF-8; paths are POSIX paths.
#pragma once

#include "net/http_fetch.h"
#include "podcasts/feed.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <deque>
#include <vector>

// ---- Names

// File names made from feed titles keep at most this many bytes, so that
// the extension, a " (n)" and the temporary suffix still fit the 255 bytes
// a Linux file system allows.
inline constexpr size_t kMaxFileNameBaseBytes = 180;

// Text usable as one file name inside a folder: '/', '\', ':', '*', '?',
// '"', '<', '>', '|' and control characters become '_'; bytes that are not
// UTF-8 become U+FFFD; spaces and dots are removed from both ends (so "."
// and ".." and hidden names cannot arise); cut to kMaxFileNameBaseBytes on
// a character boundary, then trimmed again.  May be empty.  Pure.
std::string sanitizeFileName(std::string_view text);

// The extension with its dot, taken from the last path segment of `url`
// (query and fragment cut off): ".m4a" for ".../file.m4a?x=1".  ".mp3" when
// the segment has no dot, or what follows it is not an audio or video
// extension (so nothing from a URL can add a path, a control character or
// a type the desktop would run, such as ".desktop").  Letter case kept.
// Pure.
std::string fileExtensionFromUrl(std::string_view url);

// ---- Choosing destinations

struct DownloadRequest {
    std::string url;
    std::string destination;  // full path
};

struct DownloadPlan {
    std::vector<DownloadRequest> batch;
    int skipped = 0;  // no audio URL, or the file already exists
};

// The folder a batch goes to: `downloadsFolder` itself, or with
// `organizeByFeed` and a `feedName` that sanitizes to something, its
// sub-folder of that name, created when missing (one level; an existing
// folder is fine, a failure is left to the transfers).  Empty when
// `downloadsFolder` is empty.  Touches the disk: GUI thread is fine.
std::string episodeDownloadFolder(const std::string& downloadsFolder, bool organizeByFeed,
                                  const std::string& feedName);

// Where an episode is saved in `folder` when no other file of the batch
// takes that name: the sanitized title ("episode" when that is empty) plus
// fileExtensionFromUrl of its audio URL.  Pure.
std::string episodeFilePath(const Episode& episode, const std::string& folder);

// Destinations for `episodes` in the order given, in `folder`: the name is
// the sanitized title ("episode" when that is empty) plus
// fileExtensionFromUrl of the audio URL.  An episode without an audio URL,
// or whose file already exists, is skipped; a name given earlier in the
// same batch becomes "name (2).ext", "name (3).ext" and so on, the first of
// those that is neither given in the batch nor on disk.  Nothing is
// planned for an empty `folder`.  Reads the disk: GUI thread is fine.
DownloadPlan planEpisodeDownloads(const std::vector<const Episode*>& episodes, const std::string& folder);

// ---- The queue

// What the Podcasts window shows about the downloads.
struct DownloadStatus {
    int active = 0;    // transfers running
    int pending = 0;   // waiting for a free slot
    int batchTotal = 0;
    int batchSucceeded = 0;
    int batchFailed = 0;
    uint64_t bytesReceived = 0;  // by the running transfers
    uint64_t bytesExpected = 0;  // their announced sizes; 0 when any is unknown
};

// One line for the window, empty when there is nothing to report (no batch
// since the start).  Changes only when a count changes or the percentage
// of the running transfers moves by a whole 10 %, so a screen reader
// reading it is not flooded.  Translated: GUI thread.
std::string downloadStatusText(const DownloadStatus& status);

class DownloadManager {
public:
    // At most this many transfers run at once.
    static constexpr int kMaxActive = 3;

    DownloadManager();
    ~DownloadManager();  // cancelAllDownloads
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // Queues one transfer and starts a batch of one.  Nothing happens when
    // the same URL is pending or running, or something exists at
    // `destination` (or a queued transfer will write it).  While transfers
    // still run, the new one joins their batch instead, so that the one
    // summary counts them all.  GUI thread.
    void enqueueDownload(const std::string& url, const std::string& destination);
    // Queues many and starts a batch of those that passed the same checks
    // (or adds them to the batch still running).  GUI thread.
    void enqueueDownloads(const std::vector<DownloadRequest>& list);

    // Ends every transfer (their temporary files are removed) and forgets
    // the queue; waits at most about 3 s in all for the running transfers
    // to end, and lets go of any that has not (it removes its own file when
    // it does end).  Nothing is reported or spoken afterwards, not even for
    // transfers whose end was already posted.  The manager can be used again
    // afterwards.  GUI thread, at exit.
    void cancelAllDownloads();

    DownloadStatus status() const;  // any thread

    // Tests and benchmarks: limits for the transfers started from now on
    // (their abort flags are the manager's own).
    void setTransferLimits(const FetchControl& limits);

private:
    // A transfer's end, delivered on the GUI thread (`failure` empty on
    // success, else why): accounting, the summary when the batch is done
    // ("Download complete", "Download failed: the disk is full", "%d
    // downloads complete", "%d complete, %d failed: the server answered
    // 404" with the batch's first reason), and the next start.
    void onDownloadEvent(int id, const std::string& failure);
    void startPendingDownloads();
    // Under lock_: true when `url` is pending or running, or `destination`
    // exists on disk or is what a queued transfer will write.
    bool isQueuedOrPresent(const std::string& url, const std::string& destination) const;
    void queueItem(const DownloadRequest& request);  // under lock_

    struct Item;      // one transfer, pending or running
    struct Progress;  // what a transfer shares with the manager: cancel flag, byte counts, its end
    struct Events;    // what workers and posted events share with the manager
    mutable std::mutex lock_;  // guards everything below except events_
    std::deque<std::shared_ptr<Item>> pending_;
    std::map<int, std::shared_ptr<Item>> active_;
    int nextId_ = 1;
    int total_ = 0, succeeded_ = 0, failed_ = 0;
    std::string firstFailure_;  // of the batch
    FetchControl limits_;
    // Replaced by cancelAllDownloads, which closes the old one: events of
    // transfers started before are neither posted nor handled.  GUI thread.
    std::shared_ptr<Events> events_;
};

// The process's queue, made on first use.  GUI thread.
DownloadManager& downloadManager();
