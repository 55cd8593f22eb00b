/*
 * Turns the playing stream, a playlist file or an edit in the list into database writes, and hands
 * back the text to show or speak. An import runs from the file's bytes through one of two readers,
 * which share the address test and the name cleaning, into a single database batch that leaves out
 * duplicates. No state is kept here between calls. The edits work on the list the caller passes in
 * and find rows by the ids in it, so that list has to match the database when they are called.
 */
#include "radio/favorites.h"

#include "platform/atomic_file.h"
#include "platform/text_case.h"
#include "platform/url_text.h"
#include "playback/engine.h"
#include "playback/playlist.h"
#include "playback/playlist_files.h"
#include "playback/track_info.h"
#include "shell/text_format.h"
#include "shell/translate.h"

#include <algorithm>
#include <map>

using playback::extensionOf;
using playback::isUrl;

namespace {

// Longest address taken from a file (the reading buffer of older versions).
constexpr size_t kMaxStationUrlBytes = 4095;

// "%d" of a translated text filled with `n`.
std::string withCount(const std::string& format, int n) {
    std::string out = format;
    // Only the first "%d" is filled; a translation without one comes back unchanged.
    size_t at = out.find("%d");
    if (at != std::string::npos) out.replace(at, 2, std::to_string(n));
    return out;
}

// Tests the scheme alone; whether the address is accepted is decided by isStationUrl.
bool isWebAddress(std::string_view s) { return startsWithNoCase(s, "http://") || startsWithNoCase(s, "https://"); }

// An address a favorite may keep: http(s), no blanks or control characters
// inside (they would end up in the request line), of sane length.
bool isStationUrl(std::string_view s) { return s.size() <= kMaxStationUrlBytes && isWebUrl(s); }

ImportedStation station(const std::string& name, const std::string& url) {
    std::string clean = cleanServerText(name);
    // The name is shown and spoken: never the address's login.
    return {clean.empty() ? cleanServerText(urlWithoutCredentials(url)) : clean, url};
}

std::string trimmedBlanks(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    // A non-blank character is known to exist here, so the second search cannot fail. For "  a b "
    // the first is at 2 and the last at 4, giving 3 characters, "a b".
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

// The checks run from cheap to costly, and the database is read only for an entry that is a
// stream. Exactly one of url and refusal is filled.
StreamOffer currentStreamOffer() {
    const Playlist& pl = playlist();
    if (!pl.validIndex(pl.current())) return {{}, {}, translate("No stream playing")};
    const std::string entry = pl.currentEntry();
    if (!isUrl(entry)) return {{}, {}, translate("Not a stream")};
    for (const RadioFavorite& f : appDatabase().getRadioFavorites())
        if (equalsNoCase(f.url, entry)) return {{}, {}, translate("Stream already in favorites")};
    return {entry, currentStationName(), {}};
}

std::string currentStreamUrl() {
    const std::string entry = playlist().currentEntry();
    return isUrl(entry) ? entry : std::string();
}

std::string currentStationName() {
    // Without an engine output there is no channel to ask, so a stream that is merely the current
    // entry gives no name.
    if (currentStreamUrl().empty() || !playback::engine().output()) return {};
    return stationName(tagChannel());
}

std::vector<ImportedStation> readPlsStations(std::string_view bytes) {
    const std::map<std::string, std::string> keys = plsKeys(bytes);
    std::vector<ImportedStation> out;
    // The limit is on the number n, not on the stations kept: a refused address uses up its number
    // too. With File1 refused and File2 good, one station results, named by Title2.
    for (int n = 1; n <= kMaxImportStations; ++n) {
        auto file = keys.find("file" + std::to_string(n));
        // Numbering must be unbroken: with File1, File2 and File4 present, File4 is never looked
        // at.
        if (file == keys.end() || file->second.empty()) break;
        if (!isStationUrl(file->second)) continue;
        auto title = keys.find("title" + std::to_string(n));
        out.push_back(station(title == keys.end() ? std::string() : title->second, file->second));
    }
    return out;
}

std::vector<ImportedStation> readM3uStations(std::string_view bytes) {
    std::vector<ImportedStation> out;
    // Name from the latest #EXTINF line, held until an address uses it or another line drops it.
    std::string pending;
    for (const std::string& line : playlistTextLines(bytes)) {
        if (startsWithNoCase(line, "#extinf:")) {
            // The search starts at 8, just past "#extinf:". In "#EXTINF:-1,Jazz, live" the first
            // comma is at 10, so the name is "Jazz, live" with its own comma kept. A line without
            // a comma leaves the earlier name in place.
            size_t comma = line.find(',', 8);
            if (comma != std::string::npos) pending = trimmedBlanks(line.substr(comma + 1));
        } else if (line[0] == '#') {
            continue;
        } else if (isWebAddress(line)) {
            if (isStationUrl(line)) {
                out.push_back(station(pending, line));
                if (int(out.size()) == kMaxImportStations) break;
            }
            // Cleared for a refused address as well, or its name would pass to the next station.
            pending.clear();
        } else {
            pending.clear();
        }
    }
    return out;
}

ImportResult importStationsFromFile(const std::string& path) {
    ImportResult result;
    std::string bytes;
    if (readPlaylistBytes(path, bytes, kMaxImportBytes) && bytes.size() > kMaxImportBytes) {
        result.message = translate("The file is too large to import");
        return result;
    }
    std::vector<ImportedStation> stations;
    // NUL bytes outside UTF-16: binary data with a playlist's name.
    if (!bytes.empty())
        stations = extensionOf(path) == ".pls" ? readPlsStations(bytes) : readM3uStations(bytes);
    // Holds stored addresses and, as the loop goes on, the ones just added, so a repeat within the
    // file counts as skipped.
    std::vector<std::string> known;
    for (const RadioFavorite& f : appDatabase().getRadioFavorites()) known.push_back(f.url);
    // One transaction: a long playlist is one write to disk.
    const bool written = stations.empty() || appDatabase().batch([&] {
        for (const ImportedStation& s : stations) {
            if (std::any_of(known.begin(), known.end(), [&](const std::string& u) { return equalsNoCase(u, s.url); })) {
                ++result.skipped;
                continue;
            }
            // A negative result means the station was not added; it then counts neither as
            // imported nor as skipped.
            if (appDatabase().addRadioFavorite(s.name, s.url) >= 0) {
                ++result.imported;
                known.push_back(s.url);
            }
        }
    });
    if (!written) {
        const std::string why = appDatabase().unavailableText();
        // The counters were raised inside the batch, so they are reset when it fails; otherwise
        // the result would report stations that were not stored.
        result.imported = 0;
        result.skipped = 0;
        result.message = why.empty() ? translate("The library database is busy; nothing was imported") : why;
        return result;
    }
    if (result.imported > 0 && result.skipped > 0)
        result.message = formatText(translate("Imported %d stations, %d already in favorites"), result.imported,
                                    result.skipped);
    else if (result.imported > 0)
        result.message = withCount(translatePlural("Imported %d station", "Imported %d stations", result.imported), result.imported);
    else if (result.skipped > 0)
        result.message = withCount(translate("No new stations: %d already in favorites"), result.skipped);
    else
        result.message = translate("No stations found to import");
    return result;
}

std::string favoritesM3u(const std::vector<RadioFavorite>& favorites) {
    std::string out = "\xEF\xBB\xBF#EXTM3U\r\n";
    for (const RadioFavorite& f : favorites) out += "#EXTINF:-1," + f.name + "\r\n" + f.url + "\r\n";
    return out;
}

std::string exportFavoritesToM3u(const std::string& path) {
    const std::vector<RadioFavorite> favorites = appDatabase().getRadioFavorites();
    if (favorites.empty()) return translate("No favorites to export");
    if (!writeFileAtomically(path, favoritesM3u(favorites))) return translate("Failed to write file");
    return withCount(translatePlural("Exported %d station", "Exported %d stations", favorites.size()), int(favorites.size()));
}

FavoritesChange moveFavorite(const std::vector<RadioFavorite>& list, int index, bool up) {
    // Both the old and the new position are checked, so the first row cannot go up nor the last
    // one down.
    const int to = up ? index - 1 : index + 1;
    if (index < 0 || index >= int(list.size()) || to < 0 || to >= int(list.size())) return {};
    std::vector<RadioFavorite> moved = list;
    std::swap(moved[size_t(index)], moved[size_t(to)]);
    if (!appDatabase().saveRadioFavoriteOrder(moved)) return {};
    // Names come from the reordered copy, where the row above is the new neighbour. Moving C up in
    // A, B, C gives A, C, B and says "C moved below A".
    const std::string& name = moved[size_t(to)].name;
    std::string spoken = to == 0 ? name + translate(" moved to top")
                                 : name + translate(" moved below ") + moved[size_t(to - 1)].name;
    return {true, to, std::move(spoken)};
}

FavoritesChange removeFavorite(const std::vector<RadioFavorite>& list, int index) {
    if (index < 0 || index >= int(list.size())) return {};
    if (!appDatabase().deleteRadioFavorite(list[size_t(index)].id)) return {};
    const int left = int(list.size()) - 1;
    // With three rows, removing index 2 leaves 2 and selects min(2, 1) = 1; removing index 0
    // selects 0 again, the row that moved up.
    return {true, left == 0 ? -1 : std::min(index, left - 1), translate("Station removed")};
}

FavoritesChange editFavorite(const std::vector<RadioFavorite>& list, int index, const std::string& name,
                             const std::string& url) {
    if (index < 0 || index >= int(list.size())) return {};
    const std::string newName = trimmedBlanks(name), newUrl = trimmedBlanks(url);
    if (newName.empty() || newUrl.empty()) return {};
    if (!appDatabase().updateRadioFavorite(list[size_t(index)].id, newName, newUrl)) return {};
    return {true, index, translate("Station updated")};
}
