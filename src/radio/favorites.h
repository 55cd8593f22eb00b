// The user's favorite stations: offering the playing stream, importing
// stations from playlist files, exporting them, and the list's edits
// (reorder, remove, edit) as the Internet Radio window makes them.
//
// Everything here works on the process-wide database (appDatabase()) and
// runs on the GUI thread.  Texts are UTF-8; every message returned is
// already translated, ready for announce() or a message box, and empty when
// nothing is to be said.
#pragma once

#include "persistence/app_database.h"

#include <string>
#include <string_view>
#include <vector>

// ---- Ctrl+D

// What Ctrl+D may offer: the current playlist entry when it is a stream
// that is not yet a favorite.  Otherwise `url` is empty and `refusal` says
// why: "No stream playing" (no current entry), "Not a stream" (a local
// file), "Stream already in favorites" (a favorite has the same URL, letter
// case aside).
// `name` is the station name the server sent (icy-name) while the stream
// plays, for the Add dialog to start with; empty when it sent none.
struct StreamOffer {
    std::string url;
    std::string name;
    std::string refusal;
};
StreamOffer currentStreamOffer();

// The URL the Add... button starts with: the current entry when it is a
// stream, else empty.
std::string currentStreamUrl();
// The name the server gives the stream that plays, cleaned; empty when
// no stream plays or it sent none.
std::string currentStationName();

// ---- Import and export

// Files larger than this are not read ("The file is too large to import").
inline constexpr size_t kMaxImportBytes = 4u << 20;
// One import adds at most this many stations; the rest are left out.
inline constexpr int kMaxImportStations = 1000;

struct ImportedStation {
    std::string name, url;
};

// The stations a playlist file's bytes name, in order, at most
// kMaxImportStations.  Only http:// and https:// addresses count; other
// entries (local paths, other schemes) are skipped.  An address holding
// blanks or control characters, or longer than 4095 bytes, is refused.
// Names are cleaned with cleanServerText; without a name, the URL stands in
// (without its user name and password).
//
// PLS: the [playlist] section's File1, File2, ... until the first missing
// or empty FileN; the name is TitleN.
// M3U: "#EXTINF:...,name" sets the name of the next address; other "#"
// lines keep it; any other line that is no address (a path) clears it.
std::vector<ImportedStation> readPlsStations(std::string_view bytes);
std::vector<ImportedStation> readM3uStations(std::string_view bytes);

struct ImportResult {
    int imported = 0;      // favorites added
    int skipped = 0;       // addresses already among the favorites
    std::string message;   // "Imported %d stations", or why there were none
};
// Adds the stations of the playlist file `path` as new favorites, leaving
// out addresses already stored (letter case aside, as Ctrl+D compares) and
// repeats within the file.  ".pls" (any case) is read as PLS, every other
// extension as M3U.  Says "Imported %d stations", with ", %d already in
// favorites" when some were left out, or "No new stations: %d already in
// favorites" when all were.  A file that cannot be read, that holds NUL
// bytes (not a playlist) or names no station gives "No stations found to
// import" and adds nothing; one over kMaxImportBytes gives "The file is
// too large to import".
ImportResult importStationsFromFile(const std::string& path);

// The bytes of an M3U file listing `favorites`: UTF-8 byte-order mark,
// "#EXTM3U", then "#EXTINF:-1,name" and the URL for each, CRLF line ends.
std::string favoritesM3u(const std::vector<RadioFavorite>& favorites);

// Writes every favorite, in display order, to `path` as favoritesM3u does,
// replacing the file whole or not at all.  Returns the message to speak:
// "Exported %d stations", "No favorites to export" (nothing written) or
// "Failed to write file".
std::string exportFavoritesToM3u(const std::string& path);

// ---- Edits of the shown list
//
// `list` is the list as shown (display order, list index = position); the
// caller reloads it from the database after a change and selects `select`.
struct FavoritesChange {
    bool changed = false;
    int select = -1;      // list index to select after reloading, -1 = none
    std::string spoken;   // what to announce, empty = nothing
};

// Swaps favorite `index` with its neighbour above (`up`) or below and
// stores the whole order (1..n).  Nothing at either end, for an index
// outside the list or when the store fails.  Says "<name> moved to top" or
// "<name> moved below <name above>".
FavoritesChange moveFavorite(const std::vector<RadioFavorite>& list, int index, bool up);

// Removes favorite `index`; says "Station removed" and selects the same
// index, the new last one when the last went, none when the list is empty.
FavoritesChange removeFavorite(const std::vector<RadioFavorite>& list, int index);

// Stores the edited name and URL of favorite `index`, with spaces and tabs
// trimmed at both ends; says "Station updated" and keeps the index
// selected.  When either is empty after trimming, or the store fails,
// nothing changes and nothing is said.
FavoritesChange editFavorite(const std::vector<RadioFavorite>& list, int index, const std::string& name,
                             const std::string& url);
