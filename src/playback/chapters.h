// The chapters of the current file, read from its tags, and moving between
// them.
//
// Two tag forms carry chapters: Vorbis comments (CHAPTER01=00:05:00.000,
// CHAPTER01NAME=Intro) and ID3v2 CHAP frames.  The parsers are pure and
// bounded by the bytes they are given, so hostile tags end the parse
// instead of being read past.  GUI thread only.
#pragma once

#include "audiolib/audiolib.h"

#include <string>
#include <string_view>
#include <vector>

struct Chapter {
    double start = 0;   // seconds from the start of the file
    std::string title;  // UTF-8
    bool operator==(const Chapter&) const = default;
};

// The current stream's chapters, in ascending start order once loaded.
std::vector<Chapter>& chapters();

// The chapter playing at `position`: the last one begun, -1 before the
// first (or without chapters).
int chapterAt(double position);

// Vorbis comments as the layer hands them back, one "key=value" per entry.
// Chapters are keyed by their number; a comment with the time and one with
// the name make one chapter.  Only numbers with a start above 0 (or number
// 1) are kept, in ascending number; a missing name becomes "Chapter n".
std::vector<Chapter> parseVorbisChapters(const std::vector<std::string>& comments);

// The CHAP frames of a raw ID3v2.3 or 2.4 tag (header included), titled by
// their first embedded TIT2 or "Chapter n", sorted by start.  The parse
// stops at the first frame that does not hold together and keeps what came
// before it.
std::vector<Chapter> parseId3Chapters(std::string_view rawId3v2Tag);

// Fill chapters() from the channel's tags; true when any were found.
bool readVorbisChapters(al::Handle channel);
bool readId3Chapters(al::Handle channel);
// Empties chapters() and refills it from `channel`: Vorbis comments first,
// the ID3v2 tag only when they held none.
void loadChapters(al::Handle channel);

// Jump to the next chapter starting more than half a second ahead, and say
// which.  False (and silent) when there is none, no chapters or no stream.
bool nextChapter();
// Restart the current chapter when more than 3 seconds into it, else go to
// the one before it ("Beginning" before the first).  False when there are
// no chapters or no stream.
bool previousChapter();
