/*
 * Fetches the release feed, takes its first release and decides whether that differs from the
 * running build. checkForUpdate does the network part and passes the body to readReleaseFeed,
 * which works on text alone and so can be tried with any feed. That in turn calls
 * chooseReleaseFiles for the downloads. Failures travel as text in `error`, without exceptions of
 * their own.
 */
#include "updates/update_check.h"

#include "net/service_hosts.h"
#include "net/text_scan.h"
#include "platform/text_case.h"

#include <sys/utsname.h>

#include <regex>

namespace updates {

namespace {

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

// The size test comes first: without it the subtraction would wrap for a text shorter than the
// tail.
bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The pattern needs one group; "" stands for no match.
std::string firstGroup(const std::string& text, const std::regex& pattern) {
    std::smatch m;
    return std::regex_search(text, m, pattern) ? m[1].str() : "";
}

// "" when uname fails, which makes chooseReleaseFiles settle for the first Linux archive.
std::string machineName() {
    struct utsname u {};
    return ::uname(&u) == 0 ? u.machine : "";
}

}  // namespace

ReleaseFiles chooseReleaseFiles(std::string_view release, std::string_view machine) {
    ReleaseFiles files, firstArchive;
    // Searching from "assets" on keeps other arrays of the release out of it.
    size_t at = release.find("\"assets\"");
    if (at == std::string_view::npos) return files;
    const std::string assets = jsonArrayAfter(release, at);
    const std::string arch = lowerAsciiCopy(machine);
    forEachJsonObject(assets, [&](std::string_view asset) {
        const std::string name = jsonUnescape(jsonStringField(asset, "name"));
        const std::string lower = lowerAsciiCopy(name);
        const std::string url = cleanUrl(jsonUnescape(jsonStringField(asset, "browser_download_url")));
        if (url.empty()) return;
        // Comes before the checksum test, so a list named for Windows, such as
        // "app-windows.sha256", is not taken for the Linux one.
        if (containsAny(lower, {"windows", "win64", "win32", "win-", "-win", "macos", "darwin", "mac-", "-mac", ".exe"}))
            return;
        if (lower.find("sha256") != std::string::npos) {
            if (files.checksumsUrl.empty()) files.checksumsUrl = url;
            return;
        }
        if (lower.find("linux") == std::string::npos || !endsWith(lower, ".tar.gz")) return;
        // Kept as the fallback. With "p-linux-aarch64.tar.gz" listed before
        // "p-linux-x86_64.tar.gz", an x86_64 machine gets the second and a riscv64 machine the
        // first.
        if (firstArchive.archiveUrl.empty()) firstArchive = {url, name, ""};
        if (!arch.empty() && lower.find(arch) != std::string::npos && files.archiveUrl.empty()) {
            files.archiveUrl = url;
            files.archiveName = name;
        }
    });
    if (files.archiveUrl.empty()) {
        files.archiveUrl = firstArchive.archiveUrl;
        files.archiveName = firstArchive.archiveName;
    }
    return files;
}

UpdateCheckResult readReleaseFeed(std::string_view body, bool needFiles, std::string_view commit,
                                  std::string_view version) {
    UpdateCheckResult result;
    if (body.empty()) {
        result.error = kNoConnectionText;
        return result;
    }
    std::string release;
    const std::string releases = jsonArrayAfter(body);
    // Only the first object is kept, so the feed's own order decides which release counts as the
    // newest.
    forEachJsonObject(releases, [&](std::string_view object) {
        if (release.empty()) release = object;
    });
    if (release.empty()) {
        result.error = kNoReleasesText;
        return result;
    }
    const std::string notes = jsonUnescape(jsonStringField(release, "body"));
    const std::string tag = jsonUnescape(jsonStringField(release, "tag_name"));
    static const std::regex commitPattern("commit ([a-f0-9]+)");
    static const std::regex versionPattern("\\*\\*Version:\\*\\* ([0-9.]+)");
    result.latestCommit = firstGroup(notes, commitPattern);
    result.latestVersion = firstGroup(notes, versionPattern);
    if (result.latestVersion.empty()) result.latestVersion = tag;
    // The tag "v1.4.0" becomes "1.4.0", the form runningVersion() is compared in.
    if (!result.latestVersion.empty() && (result.latestVersion[0] == 'v' || result.latestVersion[0] == 'V'))
        result.latestVersion.erase(0, 1);
    result.files = chooseReleaseFiles(release, machineName());
    // The version and revision are filled in by now, so a caller sees them even with this error.
    if (needFiles && (result.files.archiveUrl.empty() || result.files.checksumsUrl.empty())) {
        result.error = kNoLinuxDownloadText;
        return result;
    }
    // The notes may give the full revision while `commit` has 7 digits: "1a2b3c4d5e" is compared
    // as "1a2b3c4". A revision settles it alone, even if the versions are equal.
    if (!result.latestCommit.empty())
        result.updateAvailable = result.latestCommit.substr(0, 7) != commit;
    else
        result.updateAvailable = result.latestVersion != version;
    return result;
}

UpdateCheckResult checkForUpdate(bool needFiles, const FetchControl& control) {
    // An empty body is what readReleaseFeed reports as a failed connection.
    const std::string body =
        internetGetText(serviceBaseUrl(WebService::GitHubApi) + kReleasesPath, kReleaseFeedHeaders, control);
    return readReleaseFeed(body, needFiles, buildCommit(), runningVersion());
}

std::string updateQuestion(const UpdateCheckResult& result) {
    std::string text = "A new version of Voxtrellian is available!\n\nCurrent version: " + runningVersion() + " (" +
                       buildCommit() + ")\nLatest version: " + result.latestVersion;
    if (!result.latestCommit.empty()) text += " (" + result.latestCommit.substr(0, 7) + ")";
    return text + "\n\nDo you want to download and install the update?";
}

}  // namespace updates
