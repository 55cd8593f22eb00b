/*
 * Turns the bytes of a playlist file into a flat list of locations. loadPlaylistFile reads a
 * bounded amount and picks a parser by extension; both parsers take their lines from
 * playlistTextLines and pass each location through resolvePlaylistEntry. Folders are expanded only
 * after parsing, so the parsers need nothing but the bytes and a folder prefix. Failures come out
 * as an empty list, and only expandPlaylistArgument announces one.
 */
#include "playback/playlist_files.h"
#include "platform/text_case.h"

#include "playback/engine.h"
#include "playback/folder_scan.h"
#include "platform/legacy_text.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <map>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace playback;

namespace {

// Far beyond any real playlist; keeps a mislabelled multi-gigabyte file from
// being pulled into memory.
constexpr size_t kMaxPlaylistBytes = 64u << 20;
constexpr int kMaxPlsEntries = 1000;

std::string_view trimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

bool hasControlCharacters(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        // Where char is signed, bytes of multi-byte characters are negative and would pass as
        // below 0x20 without this cast.
        unsigned char u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "file:///music/a%20b.mp3" -> "/music/a b.mp3"; empty for another host.
std::string pathFromFileUri(const std::string& uri) {
    // Needs a uri that starts with "file:", as resolvePlaylistEntry has checked; a shorter string
    // would make substr throw.
    std::string_view rest = std::string_view(uri).substr(5);  // after "file:"
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return {};
        std::string host = lowerAsciiCopy(rest.substr(0, slash));
        if (!host.empty() && host != "localhost") return {};
        rest.remove_prefix(slash);
    }
    // The short form "file:/music/a.mp3" has no host part and arrives here directly.
    if (rest.empty() || rest[0] != '/') return {};
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        int hi, lo;
        // Both digits must exist and be hexadecimal, or the "%" stays as an ordinary character:
        // "%20" gives 2 * 16 + 0 = 32, a space, while "100%.mp3" is kept as written.
        if (rest[i] == '%' && i + 2 < rest.size() && (hi = hexValue(rest[i + 1])) >= 0 && (lo = hexValue(rest[i + 2])) >= 0) {
            path.push_back(char(hi * 16 + lo));
            i += 2;
        } else {
            path.push_back(rest[i]);
        }
    }
    // A decoded "%00" would end the path early in system calls that take C strings, so they would
    // open a different name.
    if (path.find('\0') != std::string::npos) return {};
    return utf8OrAnsi(path);
}

// Keeps the trailing "/", so an entry can be appended directly. A path without a slash gives "",
// which leaves relative entries relative to the working directory.
std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::vector<std::string> playlistTextLines(std::string_view bytes) {
    // Declared at function level because `bytes` may become a view into it and is read until the
    // end.
    std::string converted;
    // Must come before the NUL test: UTF-16 stores plain ASCII text with a zero byte in every
    // character and would be rejected as binary.
    if (bytes.size() >= 2 && ((uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) ||
                              (uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF))) {
        converted = utf16ToUtf8(bytes.substr(2), uint8_t(bytes[0]) == 0xFE);
        bytes = converted;
    } else if (bytes.find('\0') != std::string_view::npos) {
        return {};
    }
    if (bytes.size() >= 3 && uint8_t(bytes[0]) == 0xEF && uint8_t(bytes[1]) == 0xBB && uint8_t(bytes[2]) == 0xBF)
        bytes.remove_prefix(3);

    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < bytes.size()) {
        // CR LF needs no special case: the empty piece between the two characters is dropped
        // below.
        size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = trimBlanks(bytes.substr(pos, end - pos));
        // Each line is judged on its own: a playlist edited by hand may mix
        // UTF-8 lines with lines in the old code page.
        if (!line.empty() && !hasControlCharacters(line)) lines.push_back(utf8OrAnsi(line));
        pos = end + 1;
    }
    return lines;
}

// Regular files only: a FIFO or device with a playlist's name would block
// the open (and start-up with it) until something writes to it.
bool readPlaylistBytes(const std::string& path, std::string& out, size_t limit) {
    // O_NONBLOCK lets the open of a FIFO return at once. The type is then checked on the
    // descriptor, so the file tested is the file read.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    out.clear();
    char buf[65536];
    // `out` may pass the limit by up to one buffer; a file of exactly `limit` bytes gets one more
    // read, which finds its end.
    while (out.size() <= limit) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return true;
}

bool isPlaylistFile(const std::string& path) {
    std::string ext = extensionOf(path);
    return ext == ".m3u" || ext == ".m3u8" || ext == ".pls";
}

std::string resolvePlaylistEntry(const std::string& line, const std::string& folder) {
    if (line.empty()) return {};
    if (isUrl(line)) return line;
    // A "file:" line without a slash fails this test and, like any other name, ends up relative to
    // the folder.
    if (startsWithNoCase(line, "file:/")) return pathFromFileUri(line);
    if (line[0] == '/') return line;
    return folder + line;
}

std::vector<std::string> parseM3u(std::string_view bytes, const std::string& folder) {
    std::vector<std::string> entries;
    for (const std::string& line : playlistTextLines(bytes)) {
        // "#EXTM3U", "#EXTINF" and comments carry nothing the player uses.
        if (line[0] == '#') continue;
        std::string entry = resolvePlaylistEntry(line, folder);
        if (!entry.empty()) entries.push_back(std::move(entry));
    }
    return entries;
}

std::map<std::string, std::string> plsKeys(std::string_view bytes) {
    std::map<std::string, std::string> keys;
    bool inPlaylist = false, seenPlaylist = false;
    for (const std::string& line : playlistTextLines(bytes)) {
        if (line[0] == '[') {
            size_t close = line.find(']');
            // A header without "]" gets an empty name, so it still closes the section before it.
            // For "[playlist]" the bracket is at 9, and the 8 characters from 1 are the name.
            std::string name = close == std::string::npos ? std::string() : std::string(trimBlanks(line.substr(1, close - 1)));
            // Once a [playlist] section has been seen, a later one no longer matches, so its keys
            // are not merged in.
            inPlaylist = !seenPlaylist && equalsNoCase(name, "playlist");
            seenPlaylist = seenPlaylist || inPlaylist;
            continue;
        }
        if (!inPlaylist || line[0] == ';') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = lowerAsciiCopy(trimBlanks(std::string_view(line).substr(0, eq)));
        std::string_view value = trimBlanks(std::string_view(line).substr(eq + 1));
        // The length test stops a lone quote from counting as both ends, which would make the
        // length below wrap around.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // emplace leaves an existing key alone, which is what makes the first of repeated keys
        // win.
        keys.emplace(std::move(key), std::string(value));
    }
    return keys;
}

std::vector<std::string> parsePls(std::string_view bytes, const std::string& folder) {
    const std::map<std::string, std::string> keys = plsKeys(bytes);
    std::vector<std::string> entries;
    // Numbering starts at 1 and the first missing or empty key ends the list: File1, File2 and
    // File4 give two entries. A value that resolves to nothing is skipped without ending it.
    for (int i = 1; i <= kMaxPlsEntries; ++i) {
        auto it = keys.find("file" + std::to_string(i));
        if (it == keys.end() || it->second.empty()) break;
        std::string entry = resolvePlaylistEntry(it->second, folder);
        if (!entry.empty()) entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::string> loadPlaylistFile(const std::string& path) {
    std::string ext = extensionOf(path);
    if (ext.empty()) return {};
    std::string bytes;
    if (!readPlaylistBytes(path, bytes, kMaxPlaylistBytes)) return {};
    // The read can overshoot by part of a buffer. The cut may fall inside a line, so the last
    // entry of an oversized file can be incomplete.
    if (bytes.size() > kMaxPlaylistBytes) bytes.resize(kMaxPlaylistBytes);
    const std::string folder = folderOf(path);
    std::vector<std::string> raw = ext == ".pls" ? parsePls(bytes, folder) : parseM3u(bytes, folder);

    std::vector<std::string> entries;
    entries.reserve(raw.size());
    for (std::string& entry : raw) {
        std::error_code ec;
        // With `ec` a failed lookup returns false instead of throwing, so a missing or unreachable
        // path stays in the list as an ordinary entry.
        if (!isUrl(entry) && fs::is_directory(entry, ec))
            scanFolder(entry, entries, 0);
        else
            entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::string> expandPlaylistArgument(const std::string& path) {
    // Any other path is handed back without touching the disk, so a missing file is not noticed
    // here.
    if (!isPlaylistFile(path)) return {path};
    std::vector<std::string> entries = loadPlaylistFile(path);
    // An empty, unreadable or garbled list would otherwise just play nothing.
    if (entries.empty()) announce(translate("No entries found in ") + displayName(path), true);
    return entries;
}
