/*
 * Gets a video's audio by running yt-dlp and finds it again by its file name. Fetching into the
 * cache and downloading take the same path: reduce the id to a usable one, look for a file already
 * there, check yt-dlp and the folder, then let runFetch run the program and probe for what it
 * left. No index is kept, so what is on disk alone decides whether a run is needed. Measuring and
 * clearing walk a folder for the "yt-" names that fetching gives its files.
 */
#include "youtube/youtube_cache.h"

#include "net/service_hosts.h"
#include "platform/paths.h"
#include "youtube/ytdlp.h"

#include <filesystem>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace youtube {

namespace {

constexpr size_t kMaxNameCharacters = 150;
constexpr size_t kMaxNameBytes = 200;

bool isFile(const std::string& path) {
    // stat follows links, so a link to a regular file counts as audio here, whereas the folder
    // walks below skip links.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first of "stem" + each audio extension that exists.
std::string probe(const std::string& stem) {
    // The whole name must match, so "STEM.m4a.part" or "STEM.info.json" is not taken for finished
    // audio.
    for (const char* ext : kYouTubeAudioExtensions)
        if (std::string path = stem + ext; isFile(path)) return path;
    return {};
}

// yt-dlp reads '%' in an output template as the start of a field.
std::string templateText(std::string_view path) {
    // A stem with "100%" becomes "100%%", which yt-dlp writes as a single '%'. Only the stem may
    // go through here: the ".%(ext)s" added after it has to stay a field.
    std::string out;
    for (char c : path) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// "yt-*.*" as the cache and the temporary folder name their files.
bool isYouTubeFileName(const std::string& name) {
    // The dot is searched for after the prefix. "yt-ID.info.json" matches as well as the audio, so
    // the description is counted and cleared along with it.
    return name.rfind("yt-", 0) == 0 && name.find('.', 3) != std::string::npos;
}

// Regular files (links are not followed) named "yt-*.*" in `folder`.
template <typename Each>
void forEachYouTubeFile(const std::string& folder, Each each) {
    // With error codes instead of exceptions, a missing or unreadable folder simply yields no
    // files.
    std::error_code ec;
    if (folder.empty()) return;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        // is_regular_file looks through a link at its target, hence the separate test for links.
        if (!it->is_regular_file(statError) || it->is_symlink(statError)) continue;
        if (isYouTubeFileName(it->path().filename().string())) each(it->path());
    }
}

// What an unfinished yt-dlp run leaves beside `stem`: "STEM.EXT.part" and
// its ".ytdl" state file.
void removePartialFiles(const std::string& stem) {
    const fs::path p(stem);
    // The closing dot keeps other stems out: cleaning up for "yt-ab" must not touch
    // "yt-abc.m4a.part".
    const std::string prefix = p.filename().string() + ".";
    std::error_code ec;
    for (fs::directory_iterator it(p.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        const bool partial = name.size() > 5 && (name.ends_with(".part") || name.ends_with(".ytdl"));
        if (partial) fs::remove(it->path(), ec);
    }
}

YouTubeFetch outcome(YouTubeFetch::Outcome o, std::string folder, std::string detail = {}) {
    YouTubeFetch f;
    f.outcome = o;
    f.folder = std::move(folder);
    f.detail = std::move(detail);
    return f;
}

// Runs yt-dlp for `id` into `stem` + ".%(ext)s" and probes what it left.
YouTubeFetch runFetch(const std::string& id, const std::string& stem, bool noOverwrites, bool infoJson,
                      const std::atomic<bool>* abort, std::string folder) {
    const ChildResult r =
        runYtdlp(youtubeFetchArguments(templateText(stem) + ".%(ext)s", watchAddress(id), noOverwrites, infoJson), abort,
                 kYtdlpFetchTimeoutMs);
    // The flag is read again because it may be set just as the run ends. Only partial files go, so
    // audio completed by then stays and is found by the next lookup.
    if (r.end == ChildEnd::Aborted || (abort && abort->load())) {
        removePartialFiles(stem);
        return outcome(YouTubeFetch::Outcome::Cancelled, std::move(folder));
    }
    if (r.end == ChildEnd::NotStarted) return outcome(YouTubeFetch::Outcome::NoYtdlp, std::move(folder), r.error);
    if (r.end == ChildEnd::TimedOut) removePartialFiles(stem);
    // Starts as Failed and becomes Fetched only when probe finds a file: the file on disk decides,
    // not how the program ended. This holds after a timeout too.
    YouTubeFetch f = outcome(YouTubeFetch::Outcome::Failed, std::move(folder), lastOutputLine(r.output));
    f.path = probe(stem);
    if (!f.path.empty()) f.outcome = YouTubeFetch::Outcome::Fetched;
    return f;
}

}  // namespace

// "" when there is no base folder; without that test the result would be a path at the file
// system's root.
std::string youtubeCacheDir() {
    const std::string base = appCacheDir();
    return base.empty() ? std::string() : base + "/YouTubeCache";
}

std::string youtubeDownloadDir() { return xdgUserDir("DOWNLOAD") + "/Voxtrellian/YouTube"; }

// An id with a character outside the set is refused whole, not shortened, since a trimmed id could
// name another video. The ranges are spelled out so that the locale has no say.
std::string usableVideoId(std::string_view id) {
    std::string clean = sanitizeYtdlpArgument(id);
    if (clean.empty() || clean.size() > 64) return {};
    for (char c : clean) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return {};
    }
    return clean;
}

std::string watchAddress(std::string_view id) {
    return serviceBaseUrl(WebService::YouTubeSite) + "/watch?v=" + sanitizeYtdlpArgument(id);
}

std::vector<std::string> youtubeFetchArguments(const std::string& outputTemplate, const std::string& watchUrl,
                                               bool noOverwrites, bool infoJson) {
    // yt-dlp tries the alternatives between slashes from left to right and takes the first that
    // the video offers.
    std::vector<std::string> args = {"-f", "bestaudio[ext=m4a]/bestaudio[acodec=aac]/140",
                                     "--no-playlist", "--no-progress", "--no-warnings", "--quiet"};
    if (noOverwrites) args.push_back("--no-overwrites");
    if (infoJson) args.push_back("--write-info-json");
    args.insert(args.end(), {"-o", outputTemplate, watchUrl});
    return args;
}

// Checks the id itself, so an unusable one never becomes part of a path.
std::string findCachedYouTubeAudio(const std::string& sanitizedId) {
    const std::string id = usableVideoId(sanitizedId);
    const std::string folder = youtubeCacheDir();
    if (id.empty() || folder.empty()) return {};
    return probe(folder + "/yt-" + id);
}

YouTubeFetch fetchYouTubeAudio(const YouTubeResult& result, const std::atomic<bool>* abort) {
    const std::string folder = youtubeCacheDir();
    const std::string id = usableVideoId(result.id);
    if (id.empty()) return outcome(YouTubeFetch::Outcome::BadId, folder);
    // Looked up before yt-dlp and the folder are checked, so cached audio still plays when yt-dlp
    // is absent or the folder cannot be written.
    if (std::string cached = findCachedYouTubeAudio(id); !cached.empty()) {
        YouTubeFetch f = outcome(YouTubeFetch::Outcome::FromCache, folder);
        f.path = std::move(cached);
        return f;
    }
    if (!isYtdlpAvailable()) return outcome(YouTubeFetch::Outcome::NoYtdlp, folder);
    if (folder.empty() || !ensureDir(folder) || !isWritableDir(folder))
        return outcome(YouTubeFetch::Outcome::FolderNotWritable, folder);
    // Overwriting is allowed because no audio was found for this id, and the description is
    // written beside the audio.
    return runFetch(id, folder + "/yt-" + id, false, true, abort, folder);
}

YouTubeFetch downloadYouTubeAudio(const YouTubeResult& result, const std::atomic<bool>* abort) {
    const std::string folder = youtubeDownloadDir();
    const std::string id = usableVideoId(result.id);
    if (id.empty()) return outcome(YouTubeFetch::Outcome::BadId, folder);
    if (!isYtdlpAvailable()) return outcome(YouTubeFetch::Outcome::NoYtdlp, folder);
    if (!ensureDir(folder) || !isWritableDir(folder)) return outcome(YouTubeFetch::Outcome::FolderNotWritable, folder);
    const std::string stem = folder + "/" + makeSafeFileName(result.title);
    // Any of the audio extensions counts, whereas yt-dlp's own --no-overwrites only concerns the
    // name it is about to write.
    if (std::string existing = probe(stem); !existing.empty()) {
        YouTubeFetch f = outcome(YouTubeFetch::Outcome::FromCache, folder);
        f.path = std::move(existing);
        return f;
    }
    // Existing files are kept, and no description file is put into the user's folder.
    return runFetch(id, stem, true, false, abort, folder);
}

std::string makeSafeFileName(std::string_view title) {
    std::string out;
    out.reserve(title.size());
    for (char c : title) {
        switch (c) {
            case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': out += ' '; break;
            default:
                // The cast matters where char is signed: bytes of 0x80 and above would be negative
                // there, and every non-ASCII letter would be dropped.
                if (static_cast<unsigned char>(c) >= 32) out += c;
        }
    }
    auto trim = [](std::string& s) {
        const size_t first = s.find_first_not_of(" \t");
        if (first == std::string::npos) {
            s.clear();
            return;
        }
        s = s.substr(first, s.find_last_not_of(" \t") - first + 1);
    };
    // No hidden file, no "." or "..", nothing that reads as an option.
    const size_t first = out.find_first_not_of(".- \t");
    // "..- Title" becomes "Title"; a title made only of these characters is emptied and ends up as
    // "video".
    out.erase(0, first == std::string::npos ? out.size() : first);
    trim(out);

    // Cut at a character boundary: UTF-8 continuation bytes are 10xxxxxx.
    size_t characters = 0, end = 0;
    // Goes one whole character at a time, and `end` marks the last one that fits both limits. With
    // three-byte characters the byte limit comes first: 66 of them make 198 bytes, and the next
    // would reach 201.
    for (size_t i = 0; i < out.size();) {
        size_t length = 1;
        while (i + length < out.size() && (static_cast<unsigned char>(out[i + length]) & 0xC0) == 0x80) ++length;
        if (characters == kMaxNameCharacters || i + length > kMaxNameBytes) break;
        ++characters;
        i += length;
        end = i;
    }
    out.resize(end);
    // The cut may fall right after a space, so the end is trimmed once more.
    trim(out);
    return out.empty() ? std::string("video") : out;
}

uint64_t youtubeCacheSize() {
    uint64_t total = 0;
    forEachYouTubeFile(youtubeCacheDir(), [&](const fs::path& p) {
        std::error_code ec;
        const auto size = fs::file_size(p, ec);
        // A file that vanishes between listing and measuring is left out of the sum.
        if (!ec) total += size;
    });
    return total;
}

int clearYouTubeCache() {
    int removed = 0;
    forEachYouTubeFile(youtubeCacheDir(), [&](const fs::path& p) {
        std::error_code ec;
        // Counts only files really deleted; one already gone or not removable does not add to the
        // result.
        if (fs::remove(p, ec)) ++removed;
    });
    return removed;
}

void purgeTempYouTubeFiles() {
    const std::string folder = tempDir() + "/Voxtrellian";
    forEachYouTubeFile(folder, [](const fs::path& p) {
        std::error_code ec;
        // A file that cannot be deleted is passed over; rmdir then fails on the non-empty folder,
        // which stays for a later call.
        fs::remove(p, ec);
    });
    ::rmdir(folder.c_str());
}

}  // namespace youtube
