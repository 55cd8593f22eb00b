// Chapters that come from outside a file's own tags: a CUE sheet beside
// it, the info file yt-dlp wrote beside it, and the chapter lists of
// podcast episodes (a JSON chapters file, or times written into the feed).
//
// The readers are pure and bounded by the text they are given: hostile
// input ends a list early or gives none, never a read past the end.  Each
// returns chapters in ascending start order, untitled ones named
// "Chapter n".  Any thread, except where a function says otherwise.
#pragma once

#include "playback/chapters.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Side files larger than this are not read: a CUE sheet is a few KB, and
// yt-dlp's info file a few hundred.
inline constexpr size_t kMaxCueSheetBytes = size_t(1) << 20;
inline constexpr size_t kMaxInfoJsonBytes = size_t(16) << 20;
// A podcast's chapters file is fetched up to this size.
inline constexpr size_t kMaxChaptersJsonBytes = size_t(4) << 20;

// A CUE sheet's tracks as chapters of `audioFileName` (the audio file's
// name without its folder).  The bytes are UTF-8 (a byte-order mark is
// skipped), else read as Latin-1.  Lines: FILE "name" TYPE, TRACK nn
// AUDIO, TITLE "text" and INDEX 01 mm:ss:ff (75 frames a second), keywords
// in any letter case.  Tracks count under the FILE line before them; a
// sheet naming one file is taken to describe the audio file whatever the
// name (rips get converted), one naming several only for the FILE whose
// name, or name without extension, is the audio file's (letter case
// ignored).  A track without a readable INDEX 01 is left out; at most
// al::kMaxChapterMarks are kept.
std::vector<Chapter> parseCueSheet(std::string_view bytes, std::string_view audioFileName);

// The "chapters" array of a podcast chapters file
// ({"chapters":[{"startTime":12.5,"title":"..."}]}); chapters marked
// "toc":false are not listed, those without a start time are left out.
std::vector<Chapter> parsePodcastChaptersJson(std::string_view json);

// The "chapters" array of yt-dlp's info JSON
// ("chapters": [{"start_time": 0.0, "end_time": 61.0, "title": "..."}]);
// none when it is null or missing.
std::vector<Chapter> parseYtdlpChapters(std::string_view infoJson);

// The CUE sheets that may describe `audioPath`, in the order they are
// tried: "album.cue" and "album.flac.cue" beside "album.flac".
std::vector<std::string> cueSheetCandidates(const std::string& audioPath);
// yt-dlp's info file beside `audioPath`: "yt-ID.info.json" beside
// "yt-ID.m4a".
std::string infoJsonPathFor(const std::string& audioPath);

// The chapters of the first CUE sheet beside `audioPath` that gives any;
// reads the file system (small files only).
std::vector<Chapter> readCueChapters(const std::string& audioPath);
// The chapters of the info file beside `audioPath`.
std::vector<Chapter> readInfoJsonChapters(const std::string& audioPath);

// What is known about a location's chapters before it plays: a podcast
// episode's list from its feed, and the address of its chapters file.
struct LocationChapters {
    std::vector<Chapter> chapters;
    std::string jsonUrl;  // http(s); "" when none
};
// Remembers `known` for `location` (a URL or a local path) for the rest of
// the run; an empty record forgets it.  GUI thread.
void setLocationChapters(const std::string& location, LocationChapters known);
// What was remembered for `location`; empty when nothing.  GUI thread.
LocationChapters locationChapters(const std::string& location);
