// The chapters of what plays, and moving between them.
//
// A file's own chapters come from its tags: Vorbis comments
// (CHAPTER01=00:05:00.000, CHAPTER01NAME=Intro), ID3v2 CHAP frames, or the
// container's chapter list (MP4/M4B, Matroska).  Without them, from beside
// it: a CUE sheet, yt-dlp's info file; and for a podcast episode, what its
// feed said (chapter_sources.h).  The parsers are pure and bounded by the
// bytes they are given, so hostile tags end the parse instead of being
// read past.  GUI thread only.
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
// Empties chapters() and forgets the location they were for, dropping a
// chapters file still being fetched for it: the next media is opening.
void clearChapters();

// "Chapter n" (translated), the title of a chapter without one.
std::string untitledChapter(size_t number);
// "h:m:s", "m:s" or plain seconds, a fraction allowed in the last field
// ("00:01:02.500"); -1 when none of them reads or the time is negative.
double parseChapterTime(std::string_view text);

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
bool readContainerChapters(al::Handle channel);
// Empties chapters() and refills it for `channel`, the first source that
// has any: Vorbis comments, the ID3v2 tag, the container's list, a CUE
// sheet beside the file, yt-dlp's info file beside it, then what
// setLocationChapters remembered for its file name or URL.  A remembered
// chapters file is fetched off the GUI thread; its chapters arrive when
// the same media is still open and has none yet.
void loadChapters(al::Handle channel);
// The same for media without a layer stream (video): only the side files
// and the remembered chapters; `found` (the player's own list) wins.
void loadChaptersFor(const std::string& location, std::vector<Chapter> found);

// Jump to the next chapter starting more than half a second ahead, and say
// which.  False (and silent) when there is none, no chapters or no stream.
bool nextChapter();
// Restart the current chapter when more than 3 seconds into it, else go to
// the one before it ("Beginning" before the first).  False when there are
// no chapters or no stream.
bool previousChapter();
// Jumps to chapter `index` and says it; false when there is no such
// chapter or nothing open.
bool jumpToChapter(size_t index);

// "Chapter 2 of 5: Interview, 12:30 left" for the chapter playing, the
// time left in listening time; "No chapters" without any, and before the
// first chapter "Before chapter 1, 0:12 left".
std::string currentChapterText();
// A chapter as a list shows it: "Interview, 12:30" (its start).
std::string chapterListLabel(const Chapter& chapter);
