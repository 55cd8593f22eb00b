// Bookmarks: remembered positions in files and stream addresses that the
// user sets with M and jumps back to from the Bookmarks window.
#pragma once

#include "persistence/app_database.h"

#include <string>
#include <vector>

// Stores the current entry's position.  True (and "Bookmark added" said)
// when the database took it; nothing happens without a current entry.
bool addBookmarkHere();

// Deletes a bookmark and says so; when the database refuses, says that
// instead and returns false, so the list keeps the item.
bool removeBookmark(int id);

// The location of the playlist's current entry, "" when there is none.
std::string currentEntryLocation();

// What the Bookmarks list shows for a bookmark: "name @ time", the file name
// after the last "/" or "\" (the whole text when there is none) and the
// position as m:ss, or h:mm:ss from one hour on, counting whole seconds.
std::string bookmarkLabel(const std::string& path, double seconds);

// The bookmarks a list shows, in the order given: all of them, or only those
// of `path` (letter case ignored).
std::vector<Bookmark> bookmarksToShow(const std::vector<Bookmark>& all, const std::string& path, bool showAll);

// Plays the bookmark's file from its position: the entry already in the
// playlist (letter case ignored) when there is one, else a playlist of just
// that location.  A track that is already current is only seeked.
void jumpToBookmark(const Bookmark& bookmark);
