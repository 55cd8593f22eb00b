#include "platform/desktop_files.h"

#include "platform/atomic_file.h"
#include "platform/child_process.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace {

// The types are those of the desktop's MIME database where it knows the
// extension; the few it does not know get the name other players use.
const FileType kFileTypes[] = {
    {".mp3", {"audio/mpeg"}},
    {".mp2", {"audio/mp2"}},
    {".mp1", {"audio/mpeg"}},
    {".wav", {"audio/x-wav", "audio/vnd.wave"}},
    {".ogg", {"audio/ogg", "audio/x-vorbis+ogg"}},
    {".oga", {"audio/ogg"}},
    {".aiff", {"audio/x-aiff"}},
    {".aif", {"audio/x-aiff"}},
    {".flac", {"audio/flac"}},
    {".aac", {"audio/aac"}},
    {".m4a", {"audio/mp4"}},
    {".m4b", {"audio/x-m4b"}},
    {".m4r", {"audio/x-m4r"}},
    {".mp4", {"video/mp4"}},
    {".wma", {"audio/x-ms-wma"}},
    {".wmv", {"video/x-ms-wmv"}},
    {".opus", {"audio/x-opus+ogg"}},
    {".wv", {"audio/x-wavpack"}},
    {".ape", {"audio/x-ape"}},
    {".alac", {"audio/x-alac"}},
    {".mid", {"audio/midi"}},
    {".midi", {"audio/midi"}},
    {".rmi", {"audio/midi"}},
    {".kar", {"audio/midi"}},
    {".dff", {"audio/x-dff"}},
    {".dsf", {"audio/x-dsf"}},
    {".cda", {"application/x-cda"}},
    {".mod", {"audio/x-mod"}},
    {".s3m", {"audio/x-s3m"}},
    {".xm", {"audio/x-xm"}},
    {".it", {"audio/x-it"}},
    {".mtm", {"audio/x-mod"}},
    {".umx", {"audio/x-mod"}},
    {".m3u", {"audio/x-mpegurl"}},
    {".m3u8", {"application/vnd.apple.mpegurl", "audio/x-mpegurl"}},
    {".pls", {"audio/x-scpls"}},
    {".mkv", {"video/x-matroska"}},
    {".avi", {"video/x-msvideo"}},
    {".mov", {"video/quicktime"}},
    {".webm", {"video/webm"}},
    {".flv", {"video/x-flv"}},
    {".ts", {"video/mp2t"}},
    {".m2ts", {"video/mp2t"}},
    {".vob", {"video/mpeg"}},
    {".ogv", {"video/ogg"}},
    {".3gp", {"video/3gpp"}},
    {".mpg", {"video/mpeg"}},
    {".mpeg", {"video/mpeg"}},
    {".m4v", {"video/mp4", "video/x-m4v"}},
};

constexpr const char* kDefaultsGroup = "Default Applications";
constexpr const char* kAddedGroup = "Added Associations";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// "[Name]" → "Name"; "" for a line that is no group header.
std::string groupOf(std::string_view line) {
    line = trim(line);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return "";
    return std::string(line.substr(1, line.size() - 2));
}

// The key of a "key=value" line ("" for comments, blanks and others).
std::string keyOf(std::string_view line) {
    std::string_view t = trim(line);
    if (t.empty() || t.front() == '#' || t.front() == '[') return "";
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return "";
    return std::string(trim(t.substr(0, eq)));
}

std::vector<std::string> entriesOf(std::string_view line) {
    std::string_view value = trim(line.substr(line.find('=') + 1));
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(';', start);
        if (end == std::string_view::npos) end = value.size();
        std::string_view item = trim(value.substr(start, end - start));
        if (!item.empty()) out.emplace_back(item);
        start = end + 1;
    }
    return out;
}

std::string lineWith(const std::string& key, const std::vector<std::string>& entries) {
    std::string line = key + "=";
    for (const std::string& e : entries) line += e + ";";
    return line;
}

// Puts `entry` first (add) or takes it out (!add) of the lines of `group`
// for `types`.  Returns the types whose first entry changed.
std::set<std::string> editGroup(std::vector<std::string>& lines, const std::string& group,
                                const std::vector<std::string>& types, const std::string& entry, bool add) {
    std::set<std::string> changed;
    std::set<std::string> wanted(types.begin(), types.end());
    std::set<std::string> seen;
    bool inGroup = false, groupFound = false;
    size_t insertAt = lines.size();  // after the group's last key line
    for (size_t i = 0; i < lines.size(); ++i) {
        if (std::string g = groupOf(lines[i]); !g.empty()) {
            if (inGroup) inGroup = false;
            if (g == group && !groupFound) {
                inGroup = groupFound = true;
                insertAt = i + 1;
            }
            continue;
        }
        if (!inGroup) continue;
        const std::string key = keyOf(lines[i]);
        if (key.empty()) continue;
        insertAt = i + 1;
        if (!wanted.count(key)) continue;
        std::vector<std::string> entries = entriesOf(lines[i]);
        const std::string first = entries.empty() ? "" : entries.front();
        const bool repeated = !seen.insert(key).second;
        std::erase(entries, entry);
        if (add && !repeated) entries.insert(entries.begin(), entry);
        const std::string newFirst = entries.empty() ? "" : entries.front();
        if (first != newFirst && !repeated) changed.insert(key);
        if (entries.empty()) {
            lines.erase(lines.begin() + long(i));
            --i;
            insertAt = i + 1;
        } else if (lineWith(key, entries) != lines[i]) {
            lines[i] = lineWith(key, entries);
        }
    }
    if (!add) return changed;
    std::vector<std::string> missing;
    for (const std::string& t : types)
        if (!seen.count(t) && std::find(missing.begin(), missing.end(), t) == missing.end()) missing.push_back(t);
    if (missing.empty()) return changed;
    std::vector<std::string> added;
    if (!groupFound) {
        // A blank line between groups, as the file's writers do.
        if (!lines.empty() && !trim(lines.back()).empty()) added.push_back("");
        added.push_back("[" + group + "]");
        insertAt = lines.size();
    }
    for (const std::string& t : missing) {
        added.push_back(lineWith(t, {entry}));
        changed.insert(t);
    }
    lines.insert(lines.begin() + long(insertAt), added.begin(), added.end());
    return changed;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

FileTypeOutcome failure(const std::string& path, int error) {
    FileTypeOutcome out;
    out.failedPath = path;
    out.errorNumber = error ? error : EIO;
    return out;
}

// Writes `text` to `path` in the folder `dir` (created when missing).
bool writeInto(const std::string& dir, const std::string& path, const std::string& text, FileTypeOutcome& failed) {
    if (!ensureDir(dir)) {
        failed = failure(dir, errno);
        return false;
    }
    if (!isWritableDir(dir)) {
        failed = failure(dir, EACCES);
        return false;
    }
    errno = 0;
    if (!writeFileAtomically(path, text)) {
        failed = failure(path, errno);
        return false;
    }
    return true;
}

FileTypeOutcome editDefaults(bool add) {
    const std::string config = xdgConfigHome();
    if (config.empty()) return failure("mimeapps.list", ENOENT);
    const std::string path = mimeAppsListPath();
    const std::string before = readWholeFile(path);
    FileTypeOutcome out;
    const std::string after = editMimeAppsList(before, supportedMimeTypes(), kDesktopEntryName, add, &out.changed);
    if (after != before && !writeInto(config, path, after, out)) return out;
    out.ok = true;
    return out;
}

// Exec's argument rules: a path with a reserved character goes in double
// quotes, inside which '"', '`', '$' and '\' take a backslash; '%' is
// doubled wherever it stands.  A plain path stays unquoted, as simple tools
// (xdg-mime) read the first word of Exec as it stands.
std::string quotedExecArgument(const std::string& path) {
    if (path.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos) {
        std::string plain;
        for (char c : path) plain += c == '%' ? std::string("%%") : std::string(1, c);
        return plain;
    }
    std::string q = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
        if (c == '%') q += '%';
        q += c;
    }
    return q + "\"";
}

// A string value of a desktop entry: backslash and line breaks escaped.
std::string entryValue(const std::string& text) {
    std::string v;
    for (char c : text) {
        switch (c) {
            case '\\': v += "\\\\"; break;
            case '\n': v += "\\n"; break;
            case '\r': v += "\\r"; break;
            case '\t': v += "\\t"; break;
            default: v += c;
        }
    }
    return v;
}

}  // namespace

std::span<const FileType> supportedFileTypes() { return kFileTypes; }

std::vector<std::string> supportedMimeTypes() {
    std::vector<std::string> out;
    for (const FileType& t : kFileTypes)
        for (const char* mime : t.mimeTypes)
            if (mime && std::find(out.begin(), out.end(), mime) == out.end()) out.emplace_back(mime);
    return out;
}

std::string desktopEntryPath() {
    const std::string data = xdgDataHome();
    return data.empty() ? "" : data + "/applications/" + kDesktopEntryName;
}

std::string mimeAppsListPath() {
    const std::string config = xdgConfigHome();
    return config.empty() ? "" : config + "/mimeapps.list";
}

std::string desktopEntryText(const std::string& launcherPath, const DesktopEntryTexts& texts) {
    std::string mimes;
    for (const std::string& m : supportedMimeTypes()) mimes += m + ";";
    std::ostringstream out;
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Voxtrellian\n"
        << "GenericName=" << entryValue(texts.genericName) << "\n"
        << "Comment=" << entryValue(texts.comment) << "\n"
        << "Exec=" << entryValue(quotedExecArgument(launcherPath)) << " %F\n"
        << "Terminal=false\n"
        << "Categories=AudioVideo;Audio;Player;\n"
        << "MimeType=" << mimes << "\n";
    return out.str();
}

std::string editMimeAppsList(std::string_view text, const std::vector<std::string>& mimeTypes,
                             const std::string& entry, bool add, int* changed) {
    std::vector<std::string> lines = splitLines(text);
    std::set<std::string> defaults = editGroup(lines, kDefaultsGroup, mimeTypes, entry, add);
    editGroup(lines, kAddedGroup, mimeTypes, entry, add);
    if (changed) *changed = int(defaults.size());
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

std::string defaultEntryFor(std::string_view text, const std::string& mimeType) {
    bool inGroup = false;
    for (const std::string& line : splitLines(text)) {
        if (std::string g = groupOf(line); !g.empty()) {
            inGroup = g == kDefaultsGroup;
            continue;
        }
        if (inGroup && keyOf(line) == mimeType) {
            std::vector<std::string> entries = entriesOf(line);
            return entries.empty() ? "" : entries.front();
        }
    }
    return "";
}

bool isRegisteredMimeType(const std::string& mimeType) {
    const std::string path = mimeAppsListPath();
    return !path.empty() && defaultEntryFor(readWholeFile(path), mimeType) == kDesktopEntryName;
}

FileTypeOutcome registerAllFileTypes(const std::string& launcherPath, const DesktopEntryTexts& texts,
                                     const std::atomic<bool>* abort) {
    const std::string entryPath = desktopEntryPath();
    if (entryPath.empty()) return failure(kDesktopEntryName, ENOENT);
    const std::string apps = entryPath.substr(0, entryPath.rfind('/'));
    const std::string entry = desktopEntryText(launcherPath, texts);
    FileTypeOutcome out;
    // Rewritten when it differs, so a moved program folder is found again.
    const bool entryChanged = readWholeFile(entryPath) != entry;
    if (entryChanged && !writeInto(apps, entryPath, entry, out)) return out;
    out = editDefaults(true);
    if (!out.ok || (!entryChanged && out.changed == 0)) return out;
    // The desktop's cache of which entry opens what; not every system has
    // the tool, and the entry works without it.
    ChildProcessOptions options;
    options.timeoutMs = 20000;
    options.abort = abort;
    runChildProcess({"update-desktop-database", apps}, options);
    return out;
}

FileTypeOutcome unregisterAllFileTypes() { return editDefaults(false); }
