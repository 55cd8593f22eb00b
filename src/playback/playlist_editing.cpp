/*
 * Turns selections and pasted locations into edits of the live playlist, and renders it as display
 * lines or M3U text. Selections pass through cleanSelection first, so the editing loops can rely
 * on ascending, unique, valid indexes. The edits themselves go through Playlist, which keeps the
 * current index with its entry.
 */
#include "playback/playlist_editing.h"
#include "platform/path_name.h"

#include "playback/playlist.h"
#include "playback/track_info.h"
#include "platform/atomic_file.h"

#include <algorithm>

namespace {

// Sorted, without duplicates, only indexes of existing entries.
std::vector<int> cleanSelection(std::vector<int> selected, int size) {
    // unique drops only neighbouring repeats, so the sort comes first: {4, 1, 4, 9} in a list of
    // five becomes {1, 4}.
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    std::erase_if(selected, [size](int i) { return i < 0 || i >= size; });
    return selected;
}

// Cuts `text` after `maxChars` characters, never inside one.
void cutToChars(std::string& text, size_t maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
        // Tested at the first byte of the next character, so the kept text ends on a whole one.
        if (chars == maxChars) {
            text.resize(i);
            return;
        }
        ++chars;
    }
}

}  // namespace

std::string playlistLine(int index, const std::string& location) {
    std::string name = sourceTitleText(location);
    std::string line = std::to_string(index + 1) + ". " + (name.empty() ? fileNameOf(location) : name);
    // The number and its dot count towards the limit.
    cutToChars(line, kMaxPlaylistLineChars);
    return line;
}

std::vector<std::string> playlistLines() {
    const Playlist& pl = playlist();
    std::vector<std::string> lines;
    lines.reserve(pl.entries().size());
    for (size_t i = 0; i < pl.entries().size(); ++i) lines.push_back(playlistLine(int(i), pl.entries()[i]));
    return lines;
}

int removeEntries(std::vector<int> selected) {
    Playlist& pl = playlist();
    selected = cleanSelection(std::move(selected), int(pl.entries().size()));
    if (selected.empty()) return -1;
    // Highest first, so the lower indexes still to be erased stay right. Removing {1, 3} from five
    // entries leaves three and returns 1.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) pl.erase(*it);
    const int size = pl.size();
    if (size == 0) return -1;
    return std::min(selected.front(), size - 1);
}

int insertEntries(const std::vector<std::string>& locations, int focused) {
    if (locations.empty()) return -1;
    Playlist& pl = playlist();
    const int at = pl.validIndex(focused) ? focused + 1 : int(pl.entries().size());
    pl.insert(at, locations);
    return at;
}

std::vector<int> moveEntriesUp(std::vector<int> selected) {
    Playlist& pl = playlist();
    selected = cleanSelection(std::move(selected), int(pl.entries().size()));
    if (selected.empty() || selected.front() == 0) return {};
    // Ascending order keeps a block together: moving {1, 2} in A B C gives B A C, then B C A, and
    // returns {0, 1}.
    for (int& i : selected) {
        pl.swapWithNext(i - 1);
        --i;
    }
    return selected;
}

std::vector<int> moveEntriesDown(std::vector<int> selected) {
    Playlist& pl = playlist();
    const int size = int(pl.entries().size());
    selected = cleanSelection(std::move(selected), size);
    if (selected.empty() || selected.back() == size - 1) return {};
    // Descending for the same reason: from the top, the first entry would swap with its selected
    // neighbour.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        pl.swapWithNext(*it);
        ++*it;
    }
    return selected;
}

bool savePlaylistM3u(const std::string& path) {
    std::string text = "\xEF\xBB\xBF#EXTM3U\r\n";
    for (const std::string& entry : playlist().entries()) {
        // A title the file cannot carry itself goes with it.
        std::string title = sourceTitleText(entry);
        // A line break inside a title would start a new line that reads as an entry.
        std::replace_if(title.begin(), title.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
        if (!title.empty()) text += "#EXTINF:-1," + title + "\r\n";
        text += entry + "\r\n";
    }
    // Written beside and renamed over, so a failed save keeps the old list.
    return writeFileAtomically(path, text);
}
