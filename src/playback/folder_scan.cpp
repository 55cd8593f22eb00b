#include "playback/folder_scan.h"

#include "playback/engine.h"
#include "platform/text_case.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
using namespace playback;

const std::vector<std::string> kAudioExtensions = {
    ".mp3", ".wav", ".ogg", ".oga", ".flac", ".m4a", ".m4b", ".wma", ".aac",
    ".opus", ".aiff", ".ape", ".wv", ".mid", ".midi", ".dff", ".dsf"};

bool hasAudioExtension(const std::string& location) {
    std::string ext = extensionOf(location);
    return !ext.empty() && std::find(kAudioExtensions.begin(), kAudioExtensions.end(), ext) != kAudioExtensions.end();
}

namespace {

struct FolderEntry {
    std::string name;
    fs::file_type type;
};

// Directory order on Linux file systems is hash order, which would make
// "next track" jump around a folder; a case-blind name order is what people
// see in their file manager.
bool nameOrder(const FolderEntry& a, const FolderEntry& b) {
    const std::string& x = a.name;
    const std::string& y = b.name;
    size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char cx = static_cast<unsigned char>(lowerAscii(x[i]));
        unsigned char cy = static_cast<unsigned char>(lowerAscii(y[i]));
        if (cx != cy) return cx < cy;
    }
    if (x.size() != y.size()) return x.size() < y.size();
    return x < y;
}

// The entries of one folder, sorted by name.  With `followLinks` false a
// link reports itself as a symlink rather than what it points at.  False
// when the folder cannot be opened; a read error part way keeps what was
// read so far.
bool listFolder(const std::string& folder, bool followLinks, std::vector<FolderEntry>& out) {
    out.clear();
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), fs::directory_options::skip_permission_denied, ec);
    if (ec) return false;
    const fs::directory_iterator end;
    while (it != end) {
        std::error_code statEc;
        fs::file_status st = followLinks ? it->status(statEc) : it->symlink_status(statEc);
        if (!statEc) out.push_back({it->path().filename().string(), st.type()});
        it.increment(ec);
        if (ec) break;
    }
    std::sort(out.begin(), out.end(), nameOrder);
    return true;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace

void scanFolder(const std::string& folder, std::vector<std::string>& list, int depth) {
    if (depth > kMaxScanDepth || folder.empty()) return;
    std::vector<FolderEntry> entries;
    if (!listFolder(folder, false, entries)) return;
    for (const FolderEntry& e : entries) {
        // Links are never followed: a link back up the tree would otherwise
        // be walked until the depth limit, multiplying every file in it.
        if (e.type == fs::file_type::directory)
            scanFolder(joinPath(folder, e.name), list, depth + 1);
        else if (e.type == fs::file_type::regular && hasAudioExtension(e.name))
            list.push_back(joinPath(folder, e.name));
    }
}

int loadFolderOf(std::string path, std::vector<std::string>& list) {
    list.clear();
    size_t slash = path.rfind('/');
    std::vector<FolderEntry> entries;
    if (slash == std::string::npos || !listFolder(path.substr(0, slash + 1), true, entries)) {
        list.push_back(std::move(path));
        return 0;
    }
    const std::string folder = path.substr(0, slash + 1);
    const std::string name = path.substr(slash + 1);
    for (const FolderEntry& e : entries)
        if (e.type == fs::file_type::regular && hasAudioExtension(e.name)) list.push_back(folder + e.name);

    // An exact match first: on a case-sensitive file system "a.mp3" and
    // "A.mp3" are two different songs.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].compare(slash + 1, std::string::npos, name) == 0) return int(i);
    for (size_t i = 0; i < list.size(); ++i)
        if (equalsNoCase(list[i].substr(slash + 1), name)) return int(i);
    list.insert(list.begin(), std::move(path));
    return 0;
}

std::vector<std::string> collectFolder(const std::string& folder) {
    std::vector<std::string> result;
    scanFolder(folder, result, 0);
    std::sort(result.begin(), result.end());
    return result;
}
