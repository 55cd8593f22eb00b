// Editing the live playlist from the playlist window: the lines it shows,
// removing, inserting pasted locations, moving entries, and saving the list
// as an M3U file.  The window rebuilds its list from the playlist after
// each change.  GUI thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Longest line of the list, in characters; longer lines are cut.
constexpr size_t kMaxPlaylistLineChars = 511;

// "3. song.mp3": the 1-based number and the text after the location's last
// "/" or "\" (the whole location when it has neither).
std::string playlistLine(int index, const std::string& location);
// One line per playlist entry, in order.
std::vector<std::string> playlistLines();

// Removes the selected entries (indexes into the playlist, any order;
// duplicates and indexes outside the list are ignored).  Entries above the
// current one move it up; removing the current entry leaves the current
// index at none while its sound goes on.  Returns the item to select
// afterwards: the lowest removed index, or the last item when that is past
// the end now; -1 when the list is empty or nothing was removed.
int removeEntries(std::vector<int> selected);

// Inserts `locations` in their order just after `focused`, or at the end
// when `focused` is not an entry.  The current index moves down with its
// entry.  Returns the index of the first inserted entry, or -1 when there
// was nothing to insert.
int insertEntries(const std::vector<std::string>& locations, int focused);

// Moves each selected entry one place up (down), the current index following
// its entry.  Nothing moves when the selection is empty or includes the
// first (last) entry.  Returns where the moved entries are now, in
// ascending order; empty when nothing moved.
std::vector<int> moveEntriesUp(std::vector<int> selected);
std::vector<int> moveEntriesDown(std::vector<int> selected);

// Writes the playlist to `path` as M3U: UTF-8 with a byte-order mark, CR LF
// line ends, "#EXTM3U" and then one line per entry exactly as stored.
// False when the file cannot be created or written; the playlist itself is
// never changed.
bool savePlaylistM3u(const std::string& path);
