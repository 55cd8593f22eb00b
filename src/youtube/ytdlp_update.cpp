/*
 * Brings the private yt-dlp copy up to the latest release. updateYtdlp is a chain in which each
 * step needs the one before: the tag from the feed, the hash from the checksum list, the download
 * into a side file, the hash comparison, the rename. A step that fails returns a reason before the
 * old copy has been touched. startYtdlpUpdate runs the chain on a background task; it reads the
 * settings before the worker starts and writes them after it has ended, so the worker itself never
 * uses them.
 */
#include "youtube/ytdlp_update.h"

#include "net/service_hosts.h"
#include "persistence/app_log.h"
#include "persistence/app_settings.h"
#include "persistence/settings_store.h"
#include "platform/paths.h"
#include "youtube/ytdlp.h"

#include <glib.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace youtube {

namespace {

constexpr const char kFeedPath[] = "/repos/yt-dlp/yt-dlp/releases/latest";
constexpr const char kDownloadPath[] = "/yt-dlp/yt-dlp/releases/latest/download/";
// The zipapp is about 3 MB; anything far larger is not it.
constexpr size_t kMaxAssetBytes = size_t(256) << 20;
// The list is held in memory as one string, so its cap is far lower: 1,048,576 bytes.
constexpr size_t kMaxSumsBytes = size_t(1) << 20;

// A SHA-256 is 32 bytes, hence 64 digits. The cast matters because isxdigit is undefined for
// negative char values.
bool isHexDigest(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// GLib gives its digests in lower case, so a list's hash must be lowered before the two are
// compared as text.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The limits for the two release downloads: few redirects, and when the
// release host is reached over https, https all the way.  A host
// configured as plain http (a local mirror) may redirect over http.
FetchControl releaseDownloadControl(const FetchControl& given, size_t maxBytes) {
    // Only the abort flag and the connect timeout come from the caller's control; the total
    // timeout stays the one downloadFetchControl sets.
    FetchControl c = downloadFetchControl();
    c.abort = given.abort;
    c.connectTimeoutMs = given.connectTimeoutMs;
    c.maxBodyBytes = maxBytes;
    c.maxRedirects = kYtdlpDownloadRedirects;
    // rfind with position 0 can match only at the start, so this asks whether the base address
    // begins with https.
    c.redirectsHttpsOnly = serviceBaseUrl(WebService::GitHubWeb).rfind("https://", 0) == 0;
    return c;
}

// The outcome is not set here because Failed is the struct's default.
YtdlpUpdateResult failed(std::string tag, std::string reason) {
    YtdlpUpdateResult r;
    r.tag = std::move(tag);
    r.reason = std::move(reason);
    return r;
}

// Downloads `url` into `path` (created afresh, never through a link);
// false, with nothing left at `path`, unless the whole body arrived.
bool downloadTo(const std::string& url, const std::string& path, const FetchControl& control, std::string& reason) {
    ::unlink(path.c_str());
    // Mode 0600 keeps the unchecked bytes from being executable; updateYtdlp grants 0755 only
    // after the hash has matched. O_EXCL makes the open fail if something took the name again
    // after the unlink.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        reason = "cannot create " + path;
        return false;
    }
    FetchDiagnostics diag;
    bool ok = httpDownloadToFile(url, fd, nullptr, nullptr, &diag, control);
    // The data must be on disk before the later rename gives it the real name. A failed close
    // counts as well, since a write error may show up only there.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        reason = "download of " + url + " failed (status " + std::to_string(diag.httpStatus) + ", " +
                 (diag.errorText.empty() ? std::string("write error") : diag.errorText) + ")";
        ::unlink(path.c_str());
    }
    return ok;
}

}  // namespace

// A plain text search, not a JSON parse: the key must stand exactly so, without a blank after the
// colon. From {"tag_name":"2024.08.06"} it skips the 12 characters of the key and takes
// 2024.08.06.
std::string releaseTagOf(std::string_view feedJson) {
    static constexpr std::string_view kKey = "\"tag_name\":\"";
    const size_t at = feedJson.find(kKey);
    if (at == std::string_view::npos) return {};
    const size_t start = at + kKey.size();
    const size_t end = feedJson.find('"', start);
    if (end == std::string_view::npos) return {};
    return std::string(feedJson.substr(start, end - start));
}

// The whole name has to match, so a line for "yt-dlp_linux" does not answer for "yt-dlp". A
// matching line with a malformed hash is passed over and the search goes on.
std::string checksumFor(std::string_view sumsList, std::string_view asset) {
    while (!sumsList.empty()) {
        const size_t eol = sumsList.find('\n');
        std::string_view line = sumsList.substr(0, eol);
        // The list shrinks before any continue, which is what makes the loop end. A last line
        // without a newline is still read, as substr with npos takes the rest.
        sumsList = eol == std::string_view::npos ? std::string_view() : sumsList.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t space = line.find_first_of(" \t");
        if (space == std::string_view::npos) continue;
        std::string_view hash = line.substr(0, space);
        std::string_view name = line.substr(space);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
        if (!name.empty() && name.front() == '*') name.remove_prefix(1);  // binary-mode marker
        if (name == asset && isHexDigest(hash)) return lower(hash);
    }
    return {};
}

// Reads in pieces of 65,536 bytes, so the file's size does not affect memory use.
std::string sha256OfFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    std::vector<unsigned char> buffer(size_t(1) << 16);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            // A signal that interrupts the read is no error; the same read is tried again.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        g_checksum_update(sum, buffer.data(), n);
    }
    ::close(fd);
    // After a read error the digest would cover only part of the file, so nothing is returned.
    std::string out = ok ? std::string(g_checksum_get_string(sum)) : std::string();
    g_checksum_free(sum);
    return out;
}

// Each run of digits becomes one number and vectors compare item by item: 2024.08.06 gives {2024,
// 8, 6}, which is less than {2024, 8, 6, 232808} because a shorter list that matches so far sorts
// first.
bool isOlderYtdlpVersion(std::string_view version, std::string_view tag) {
    auto numbers = [](std::string_view s) {
        std::vector<long long> out;
        // -1 means "not inside a number", which keeps a real 0 apart from no digits at all.
        long long current = -1;
        for (char c : s) {
            if (std::isdigit(static_cast<unsigned char>(c))) {
                current = (current < 0 ? 0 : current) * 10 + (c - '0');
                // The cap keeps a long run of digits from overflowing: ten times the cap plus 9
                // still fits in a long long.
                if (current > 1'000'000'000'000LL) current = 1'000'000'000'000LL;
            } else if (current >= 0) {
                out.push_back(current);
                current = -1;
            }
        }
        if (current >= 0) out.push_back(current);
        return out;
    };
    const std::vector<long long> a = numbers(version), b = numbers(tag);
    if (a.empty() || b.empty()) return false;
    return a < b;
}

std::string latestYtdlpTag(const FetchControl& control) {
    FetchDiagnostics diag;
    const std::string feed = httpGetWithDiagnostics(serviceBaseUrl(WebService::GitHubApi) + kFeedPath, &diag, control);
    if (diag.httpStatus != 200) return {};
    return releaseTagOf(feed);
}

YtdlpUpdateResult updateYtdlp(const std::string& storedVersion, const FetchControl& control) {
    const std::string tag = latestYtdlpTag(control);
    if (tag.empty()) return failed("", "the release feed gave no tag");

    const std::string destination = privateYtdlpPath();
    const std::string folder = appDataDir();
    if (folder.empty() || !ensureDir(folder)) return failed(tag, "no folder for the private copy");
    struct stat st {};
    // A recorded tag proves nothing once the file is gone, so a regular file must be there too
    // before the update is skipped.
    const bool present = ::stat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (present && storedVersion == tag) {
        YtdlpUpdateResult r;
        r.outcome = YtdlpUpdateResult::Outcome::UpToDate;
        r.tag = tag;
        return r;
    }

    const std::string base = serviceBaseUrl(WebService::GitHubWeb) + kDownloadPath;
    FetchDiagnostics sumsDiag;
    // The list comes before the build, so a release without a usable hash costs no large download.
    const std::string sums = httpGetWithDiagnostics(base + kYtdlpChecksumsAsset, &sumsDiag,
                                                    releaseDownloadControl(control, kMaxSumsBytes));
    const std::string expected = sumsDiag.httpStatus == 200 ? checksumFor(sums, kYtdlpAsset) : std::string();
    if (expected.empty()) return failed(tag, "the release's checksum list names no hash for " + std::string(kYtdlpAsset));

    // In the same folder as the destination, so the rename stays within one file system and
    // replaces the old copy in one step.
    const std::string partial = destination + ".new";
    std::string reason;
    if (!downloadTo(base + kYtdlpAsset, partial, releaseDownloadControl(control, kMaxAssetBytes), reason))
        return failed(tag, reason);
    const std::string actual = sha256OfFile(partial);
    // An unreadable file gives an empty hash, which cannot equal the expected one, known here not
    // to be empty.
    if (actual != expected) {
        ::unlink(partial.c_str());
        return failed(tag, "the download does not match its checksum (expected " + expected + ", got " +
                               (actual.empty() ? std::string("nothing") : actual) + ")");
    }
    // The mode is set before the rename, so the final name never stands for a copy that cannot be
    // executed.
    if (::chmod(partial.c_str(), 0755) != 0 || ::rename(partial.c_str(), destination.c_str()) != 0) {
        ::unlink(partial.c_str());
        return failed(tag, "cannot put the new copy in place");
    }
    // Later runs use the new copy at once, before the GUI thread has saved the settings.
    setYtdlpPath(destination);
    YtdlpUpdateResult r;
    r.outcome = YtdlpUpdateResult::Outcome::Installed;
    r.tag = tag;
    return r;
}

void startYtdlpUpdate(BackgroundTask& task, int delayMs, std::function<void(const YtdlpUpdateResult&)> done,
                      bool evenIfCurrent) {
    // No tag matches the empty one.
    const std::string stored = evenIfCurrent ? std::string() : appSettings().ytdlpVersion;
    task.start<YtdlpUpdateResult>(
        [stored, delayMs](const std::atomic<bool>& abort) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
            // Sleeping in 50 ms slices lets a cancelled task leave soon instead of after the full
            // delay. With a delay of 0 the loop is skipped.
            while (std::chrono::steady_clock::now() < until) {
                if (abort.load()) return failed("", "cancelled");
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            FetchControl control;
            control.abort = &abort;
            return updateYtdlp(stored, control);
        },
        [done = std::move(done)](YtdlpUpdateResult result) {
            switch (result.outcome) {
                case YtdlpUpdateResult::Outcome::Installed:
                    // The tag is recorded only after the install. If the program ends before this
                    // point, the old tag stays and the next update simply installs again.
                    appSettings().ytdlpVersion = result.tag;
                    appSettings().ytdlpPath = privateYtdlpPath();
                    saveSettings();
                    writeLog("YTDLP", "yt-dlp " + result.tag + " installed as " + privateYtdlpPath());
                    break;
                case YtdlpUpdateResult::Outcome::UpToDate:
                    writeLog("YTDLP", "yt-dlp " + result.tag + " is current");
                    break;
                case YtdlpUpdateResult::Outcome::Failed:
                    writeLog("YTDLP", "yt-dlp update failed: " + result.reason);
                    break;
            }
            if (done) done(result);
        });
}

}  // namespace youtube
