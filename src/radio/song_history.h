// Recording and speaking the song titles an internet station sends.
//
// The engine calls onStreamMetadataChanged (through its metadata handler)
// on the GUI thread each time a URL stream's in-band metadata changes.
#pragma once

#include <string>

struct SongHistoryEntry;

// The title of the stream that plays (its source while the engine keeps
// one), cleaned as streamTitleOf does; empty when nothing plays or the station sent no title.
std::string currentStreamTitle();

// Records the current stream title in the song history (unless it repeats
// the newest row) and, when `speak` is true and track-change announcements
// are on, speaks it, even when it repeats.  Nothing happens without a
// title.  GUI thread.
void onStreamMetadataChanged(bool speak = true);

// A row of the Song History list: the title, a tab and the time it was
// heard, in local time ("%Y-%m-%d %H:%M:%S").
std::string songHistoryLine(const SongHistoryEntry& song);
