#include "podcasts/downloads.h"

#include "persistence/app_log.h"
#include "platform/legacy_text.h"
#include "shell/system_error_text.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"
#include "shell/text_format.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <set>
#include <system_error>
#include <utility>

namespace {

bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Spaces and dots at either end make hidden files, "." and "..", and names
// some file managers show wrongly.
void trimSpacesAndDots(std::string& s) {
    size_t end = s.find_last_not_of(" .");
    if (end == std::string::npos) {
        s.clear();
        return;
    }
    s.erase(end + 1);
    s.erase(0, s.find_first_not_of(" ."));
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The folder part of a path ("." for a bare name).
std::string parentFolder(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The hidden file a transfer to `destination` writes first.
std::string temporaryPathFor(const std::string& destination) {
    const std::string name = destination.substr(destination.find_last_of('/') + 1);
    return joinPath(parentFolder(destination), "." + name + ".part");
}

// Removes what a killed run left at `temp`: only a plain file that no
// transfer holds (each one keeps a lock on its file while it writes, so a
// second player writing the same episode keeps its own).
void removeStaleTemporaryFile(const std::string& temp) {
    int fd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(temp.c_str());
    ::close(fd);
}

// Creates the temporary file beside `destination`, exclusively, named so
// that it cannot be taken for a finished episode, and locked while this
// transfer writes it.  Private like the rest of the listening history.
// Its path, with the open descriptor in `fd`; empty with fd -1 (errno
// set) when none could be made.
std::string createTemporaryFile(const std::string& destination, int& fd) {
    const std::string temp = temporaryPathFor(destination);
    // Earlier versions numbered their temporary files when one was left over.
    for (int n = 2; n <= 100; ++n) {
        const std::string name = destination.substr(destination.find_last_of('/') + 1);
        const std::string numbered = joinPath(parentFolder(destination), "." + name + "." + std::to_string(n) + ".part");
        if (!exists(numbered)) break;
        removeStaleTemporaryFile(numbered);
    }
    removeStaleTemporaryFile(temp);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    ::flock(fd, LOCK_EX | LOCK_NB);
    return temp;
}

// A message as the middle of a sentence.
std::string lowerFirst(std::string text) {
    if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// "cannot write to /path: permission denied", "the disk is full": in
// English, as the summaries they go into.
std::string fileErrorReason(const std::string& path, int error) {
    if (error == ENOSPC || error == EDQUOT) return systemErrorReason(error, false);
    return "cannot write to " + path + ": " + systemErrorReason(error, false);
}

// Gives the finished temporary file its real name, never replacing what
// exists there by then (another program, another episode of that name).
bool publishFile(const std::string& temp, const std::string& destination) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // File systems without the exclusive rename: a hard link is exclusive too.
    if (::link(temp.c_str(), destination.c_str()) == 0) {
        ::unlink(temp.c_str());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return false;
    // Nor hard links (FAT on a memory stick): look, then rename.  Only a
    // program writing that very name in between could lose its file.
    if (exists(destination)) return false;
    return ::rename(temp.c_str(), destination.c_str()) == 0;
}

}  // namespace

// ---- Names

std::string sanitizeFileName(std::string_view text) {
    const std::string valid = repairedUtf8(text);
    std::string out;
    out.reserve(valid.size());
    for (size_t i = 0; i < valid.size(); ++i) {
        const auto b = static_cast<unsigned char>(valid[i]);
        // C1 control characters are U+0080..U+009F: 0xC2 0x80..0x9F.
        if (b == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
            out.push_back('_');
            ++i;
            continue;
        }
        switch (b) {
        case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': case 0x7F:
            out.push_back('_');
            break;
        default: out.push_back(b < 0x20 ? '_' : char(b));
        }
    }
    trimSpacesAndDots(out);
    if (out.size() > kMaxFileNameBaseBytes) {
        size_t cut = kMaxFileNameBaseBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.erase(cut);
        trimSpacesAndDots(out);
    }
    return out;
}

namespace {

// What an episode may be saved as: what players open as audio or video.
// Anything else a feed names (".desktop", ".sh") becomes ".mp3".
const char* const kEpisodeExtensions[] = {"mp3", "m4a", "m4b", "aac", "ogg", "oga", "opus", "flac", "wav", "wma",
                                          "mka", "aif", "aiff", "mp4", "m4v", "mov", "mkv", "webm", "avi",
                                          "3gp", "mpg", "mpeg", "ts", "ogv"};

bool isEpisodeExtension(std::string_view ext) {
    std::string lower(ext);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : kEpisodeExtensions)
        if (lower == known) return true;
    return false;
}

}  // namespace

std::string fileExtensionFromUrl(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    // The host is not part of the path: "https://example.com" has no extension.
    if (size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        size_t pathStart = url.find('/', scheme + 3);
        url = pathStart == std::string_view::npos ? std::string_view() : url.substr(pathStart);
    }
    std::string_view segment = url.substr(url.find_last_of('/') + 1);
    size_t dot = segment.find_last_of('.');
    if (dot == std::string_view::npos) return ".mp3";
    std::string_view ext = segment.substr(dot + 1);
    if (ext.empty() || ext.size() > 10) return ".mp3";
    for (char c : ext)
        if (!isAsciiAlnum(c)) return ".mp3";
    if (!isEpisodeExtension(ext)) return ".mp3";
    return "." + std::string(ext);
}

// ---- Choosing destinations

std::string episodeDownloadFolder(const std::string& downloadsFolder, bool organizeByFeed,
                                  const std::string& feedName) {
    if (downloadsFolder.empty()) return {};
    std::string folder = downloadsFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!organizeByFeed) return folder;
    const std::string name = sanitizeFileName(feedName);
    if (name.empty()) return folder;
    folder = joinPath(folder, name);
    ::mkdir(folder.c_str(), 0700);  // an existing folder is fine; a failure shows in the transfers
    return folder;
}

namespace {
std::string episodeFileBase(const Episode& episode) {
    std::string base = sanitizeFileName(episode.title);
    return base.empty() ? "episode" : base;
}
}  // namespace

std::string episodeFilePath(const Episode& episode, const std::string& folder) {
    return joinPath(folder, episodeFileBase(episode) + fileExtensionFromUrl(episode.audioUrl));
}

DownloadPlan planEpisodeDownloads(const std::vector<const Episode*>& episodes, const std::string& folder) {
    DownloadPlan plan;
    if (folder.empty()) return plan;
    std::set<std::string> given;
    for (const Episode* episode : episodes) {
        if (!episode || episode->audioUrl.empty()) {
            ++plan.skipped;
            continue;
        }
        const std::string base = episodeFileBase(*episode);
        const std::string ext = fileExtensionFromUrl(episode->audioUrl);
        std::string name = base + ext;
        if (exists(joinPath(folder, name))) {
            ++plan.skipped;
            continue;
        }
        for (int n = 2; given.count(name) || exists(joinPath(folder, name)); ++n)
            name = base + " (" + std::to_string(n) + ")" + ext;
        given.insert(name);
        plan.batch.push_back({episode->audioUrl, joinPath(folder, name)});
    }
    return plan;
}

// ---- The queue

std::string downloadStatusText(const DownloadStatus& s) {
    if (s.batchTotal == 0 && s.active == 0 && s.pending == 0) return {};
    const int done = s.batchSucceeded + s.batchFailed;
    std::string text = formatText(translate("%d of %d done"), done, s.batchTotal);
    if (s.batchFailed > 0) text += formatText(translate(", %d failed"), s.batchFailed);
    if (s.active > 0) text += formatText(translate(", %d running"), s.active);
    if (s.active > 0 && s.bytesExpected > 0) {
        // Whole tens only: a screen reader reading the line is not flooded.
        const uint64_t percent = std::min<uint64_t>(100, s.bytesReceived * 100 / s.bytesExpected) / 10 * 10;
        text += formatText(", %d%%", int(percent));
    }
    return text;
}

struct DownloadManager::Progress {
    std::atomic<bool> cancel{false};
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> expected{0};  // 0 until the length is announced
    std::mutex lock;
    std::condition_variable ended;
    bool finished = false;  // the worker is done with the file and the network
};

struct DownloadManager::Item {
    int id = 0;
    std::string url, destination;
    std::thread thread;  // GUI thread only; empty until started, or when no thread could be made
    std::shared_ptr<Progress> progress = std::make_shared<Progress>();
};

struct DownloadManager::Events {
    std::mutex lock;
    bool open = true;  // closed by cancelAllDownloads
};

namespace {

// One transfer, on its worker thread: the body goes to a temporary file,
// which becomes the episode only when all of it arrived.  Empty on
// success, else why it failed, for the summary ("the disk is full").
std::string saveEpisode(const std::string& url, const std::string& destination, std::atomic<uint64_t>& received,
                        std::atomic<uint64_t>& expected, const FetchControl& control) {
    const std::string folder = parentFolder(destination);
    ::mkdir(folder.c_str(), 0700);  // one level; when it fails, so does the file
    int fd = -1;
    const std::string temp = createTemporaryFile(destination, fd);
    const std::string fileName = destination.substr(destination.find_last_of('/') + 1);
    if (fd < 0) {
        const std::string why = fileErrorReason(folder, errno);
        writeLog("PODCAST", "Download failed: " + why);
        return why;
    }
    FetchDiagnostics diag;
    bool ok = httpDownloadToFile(url, fd, &received, &expected, &diag, control);
    std::string why;
    if (!ok) {
        if (diag.writeErrno) why = fileErrorReason(folder, diag.writeErrno);
        else if (diag.httpStatus >= 300) why = "the server answered " + std::to_string(diag.httpStatus);
        else if (!diag.errorText.empty()) why = lowerFirst(diag.errorText);  // curl's, "couldn't connect to server"
        else why = "the transfer failed";
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = fileErrorReason(folder, errno);
    }
    if (ok && !publishFile(temp, destination)) {
        ok = false;
        why = exists(destination) ? "a file of that name appeared meanwhile" : fileErrorReason(folder, errno);
    }
    if (!ok) {
        ::unlink(temp.c_str());
        if (!(control.abort && control.abort->load()))
            writeLog("PODCAST", "Download failed: " + fileName + ": " + why + " (" + diag.errorText +
                                    (diag.httpStatus ? ", HTTP " + std::to_string(diag.httpStatus) : "") + ")");
        if (why.empty()) why = "the transfer failed";
    }
    return ok ? std::string() : why;
}

}  // namespace

DownloadManager::DownloadManager() : limits_(downloadFetchControl()), events_(std::make_shared<Events>()) {}

DownloadManager::~DownloadManager() { cancelAllDownloads(); }

bool DownloadManager::isQueuedOrPresent(const std::string& url, const std::string& destination) const {
    auto same = [&](const std::shared_ptr<Item>& item) {
        return item->url == url || item->destination == destination;
    };
    for (const auto& item : pending_)
        if (same(item)) return true;
    for (const auto& [id, item] : active_)
        if (same(item)) return true;
    return exists(destination);
}

void DownloadManager::queueItem(const DownloadRequest& request) {
    auto item = std::make_shared<Item>();
    item->id = nextId_++;
    item->url = request.url;
    item->destination = request.destination;
    pending_.push_back(std::move(item));
}

void DownloadManager::enqueueDownload(const std::string& url, const std::string& destination) {
    enqueueDownloads({{url, destination}});
}

void DownloadManager::enqueueDownloads(const std::vector<DownloadRequest>& list) {
    int added = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A batch still running takes the new items in, so that its one
        // summary counts everything that ends after it.
        if (pending_.empty() && active_.empty()) {
            total_ = succeeded_ = failed_ = 0;
            firstFailure_.clear();
        }
        for (const DownloadRequest& request : list) {
            if (isQueuedOrPresent(request.url, request.destination)) continue;
            queueItem(request);
            ++added;
        }
        total_ += added;
    }
    if (added > 0) startPendingDownloads();
}

void DownloadManager::startPendingDownloads() {
    std::vector<int> unstarted;
    {
        std::lock_guard<std::mutex> guard(lock_);
        while (int(active_.size()) < kMaxActive && !pending_.empty()) {
            std::shared_ptr<Item> item = std::move(pending_.front());
            pending_.pop_front();
            FetchControl control = limits_;
            control.abort = &item->progress->cancel;
            try {
                // The worker holds its own copies and shares only the
                // progress and the event channel, which outlive the manager.
                item->thread = std::thread([this, id = item->id, url = item->url, destination = item->destination,
                                            progress = item->progress, events = events_, control] {
                    std::string why =
                        saveEpisode(url, destination, progress->received, progress->expected, control);
                    {
                        std::lock_guard<std::mutex> open(events->lock);
                        if (events->open)
                            runOnGui([this, events, id, why = std::move(why)] {
                                // Handled only while the manager that started the
                                // transfer has not been cancelled (or destroyed).
                                {
                                    std::lock_guard<std::mutex> still(events->lock);
                                    if (!events->open) return;
                                }
                                onDownloadEvent(id, why);
                            });
                    }
                    {
                        std::lock_guard<std::mutex> done(progress->lock);
                        progress->finished = true;
                    }
                    progress->ended.notify_all();
                });
            } catch (const std::system_error&) {
                unstarted.push_back(item->id);
            }
            active_[item->id] = std::move(item);
        }
    }
    // Reported like any other end, after what is on the GUI queue already.
    for (int id : unstarted) {
        runOnGui([this, events = events_, id] {
            {
                std::lock_guard<std::mutex> still(events->lock);
                if (!events->open) return;
            }
            onDownloadEvent(id, "no thread could be started");
        });
    }
}

void DownloadManager::onDownloadEvent(int id, const std::string& failure) {
    const bool success = failure.empty();
    std::thread finished;
    bool idle = false;
    int total = 0, succeeded = 0, failed = 0;
    std::string firstFailure;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = active_.find(id);
        if (it == active_.end()) return;
        finished = std::move(it->second->thread);
        active_.erase(it);
        ++(success ? succeeded_ : failed_);
        if (!success && firstFailure_.empty()) firstFailure_ = failure;
        idle = active_.empty() && pending_.empty();
        total = total_;
        succeeded = succeeded_;
        failed = failed_;
        firstFailure = firstFailure_;
    }
    // The worker posted this as its last act: the join is immediate.
    if (finished.joinable()) finished.join();
    // The summaries are spoken as they stand, untranslated.
    // A failure says the first reason: usually the one for all of them.
    if (idle && total > 0) {
        // Background news: a failure always speaks, a success can be muted.
        const auto news = [](std::string text, bool failure) {
            announce({std::move(text), failure ? SpeechCategory::Error : SpeechCategory::Download,
                      SpeechPriority::Polite});
        };
        if (total == 1)
            news(success ? std::string(kept_("Download complete")) : kept_("Download failed") + (": " + failure),
                 !success);
        else if (failed > 0)
            news(formatText(kept_("%d complete, %d failed"), succeeded, failed) + ": " + firstFailure, true);
        else news(formatText(kept_("%d downloads complete"), succeeded), false);
    }
    startPendingDownloads();
}

void DownloadManager::cancelAllDownloads() {
    {
        std::lock_guard<std::mutex> close(events_->lock);
        events_->open = false;
    }
    events_ = std::make_shared<Events>();
    std::vector<std::shared_ptr<Item>> running;
    {
        std::lock_guard<std::mutex> guard(lock_);
        pending_.clear();
        for (auto& [id, item] : active_) {
            item->progress->cancel = true;
            running.push_back(item);
        }
        active_.clear();
    }
    // The transfers notice their flags within about 50 ms; one that does
    // not end in time (a blocked name lookup) is let go: it holds
    // everything it still touches and removes its own file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (auto& item : running) {
        if (!item->thread.joinable()) continue;
        bool ended;
        {
            std::unique_lock<std::mutex> wait(item->progress->lock);
            ended = item->progress->ended.wait_until(wait, deadline, [&] { return item->progress->finished; });
        }
        if (ended) item->thread.join();
        else item->thread.detach();
    }
}

DownloadStatus DownloadManager::status() const {
    DownloadStatus s;
    std::lock_guard<std::mutex> guard(lock_);
    s.active = int(active_.size());
    s.pending = int(pending_.size());
    s.batchTotal = total_;
    s.batchSucceeded = succeeded_;
    s.batchFailed = failed_;
    bool allKnown = true;
    for (const auto& [id, item] : active_) {
        s.bytesReceived += item->progress->received.load(std::memory_order_relaxed);
        const uint64_t expected = item->progress->expected.load(std::memory_order_relaxed);
        allKnown = allKnown && expected > 0;
        s.bytesExpected += expected;
    }
    if (!allKnown) s.bytesExpected = 0;
    return s;
}

void DownloadManager::setTransferLimits(const FetchControl& limits) {
    std::lock_guard<std::mutex> guard(lock_);
    limits_ = limits;
    limits_.abort = nullptr;
}

DownloadManager& downloadManager() {
    static DownloadManager manager;
    return manager;
}
