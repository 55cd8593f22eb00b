/*
 * Ties bookmarks in the database to the playlist and the current session. Adding takes the current
 * entry's location and the session's position; jumping turns a stored location back into a
 * playlist entry, starts it if needed and then seeks. Locations are compared without regard to
 * letter case.
 */
#include "playback/bookmarks.h"

#include "playback/media_session.h"
#include "playback/playlist.h"
#include "playback/seeking.h"
#include "platform/path_name.h"
#include "platform/text_case.h"
#include "shell/time_format.h"
#include "shell/translate.h"
#include "speech/announcer.h"

using namespace playback;

std::string currentEntryLocation() {
    const Playlist& pl = playlist();
    return pl.validIndex(pl.current()) ? pl.entries()[size_t(pl.current())] : std::string();
}

std::string bookmarkLabel(const std::string& path, double seconds) {
    return fileNameOf(path) + " @ " + formatTime(seconds);
}

bool addBookmarkHere() {
    std::string location = currentEntryLocation();
    if (location.empty()) return false;
    // A negative result means the database stored nothing, so nothing is announced.
    if (appDatabase().addBookmark(location, currentSession().position()) < 0) return false;
    announce(translate("Bookmark added"), true);
    return true;
}

bool removeBookmark(int id) {
    const bool removed = appDatabase().deleteBookmark(id);
    // N_ only marks the texts for translation; translate looks up the chosen one.
    announce(translate(removed ? N_("Bookmark removed") : N_("Bookmark could not be removed")), true);
    return removed;
}

std::vector<Bookmark> bookmarksToShow(const std::vector<Bookmark>& all, const std::string& path, bool showAll) {
    std::vector<Bookmark> shown;
    for (const Bookmark& b : all)
        if (showAll || equalsNoCase(b.path, path)) shown.push_back(b);
    return shown;
}

void jumpToBookmark(const Bookmark& bookmark) {
    Playlist& pl = playlist();
    int found = -1;
    for (size_t i = 0; i < pl.entries().size(); ++i) {
        // The first match wins when a location is listed twice.
        if (equalsNoCase(pl.entries()[i], bookmark.path)) {
            found = int(i);
            break;
        }
    }
    if (found < 0) {
        replacePlaylist({bookmark.path});
        playIndex(0, true);
    } else if (found != pl.current() || !playback::currentSession().isOpen()) {
        playIndex(found, true);
    }
    // Comes last in every case, since it acts on whatever is playing by then.
    seekTo(bookmark.position);
}
