/*
 * Turns CUE sheets and JSON chapter lists into sorted chapters, and remembers chapter lists by
 * location. The file readers derive a side file's name from the audio path, load it under a size
 * limit and pass the bytes to a parser that keeps no state. Both JSON formats share one routine
 * and differ only in the start key and the "toc" rule. The remembered locations sit in one map
 * without a lock, so the calls that set and read them must stay on one thread.
 */
#include "playback/chapter_sources.h"

#include "net/text_scan.h"
#include "platform/text_case.h"
#include "playback/playlist_files.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace {

constexpr double kCueFramesPerSecond = 75;

std::map<std::string, LocationChapters>& knownLocations() {
    static std::map<std::string, LocationChapters> known;
    return known;
}

void sortByStart(std::vector<Chapter>& list) {
    // Stable, so chapters with the same start keep the order they were written in.
    std::stable_sort(list.begin(), list.end(), [](const Chapter& a, const Chapter& b) { return a.start < b.start; });
}

std::string_view skipBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// The first word of `line`, and `line` moved past it.
std::string_view takeWord(std::string_view& line) {
    line = skipBlanks(line);
    size_t end = line.find_first_of(" \t");
    if (end == std::string_view::npos) end = line.size();
    std::string_view word = line.substr(0, end);
    // The blank after the word stays in `line`; the next take skips it.
    line.remove_prefix(end);
    return word;
}

// A quoted value up to its closing quote (or the line's end), or else the
// next word.
std::string_view takeValue(std::string_view& line) {
    line = skipBlanks(line);
    if (line.empty() || line.front() != '"') return takeWord(line);
    line.remove_prefix(1);
    size_t end = line.find('"');
    if (end == std::string_view::npos) end = line.size();
    std::string_view value = line.substr(0, end);
    // Drops the closing quote as well. Without one, end is already the size, and end + 1 would go
    // past the text, hence the min.
    line.remove_prefix(std::min(line.size(), end + 1));
    return value;
}

// "mm:ss:ff"; -1 unless each field is a plain number in its range.
double cueIndexTime(std::string_view text) {
    long fields[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const char* begin = text.data();
        const char* end = begin + text.size();
        auto [next, ec] = std::from_chars(begin, end, fields[i]);
        // from_chars accepts a minus sign, so negative fields have to be refused here.
        if (ec != std::errc() || next == begin || fields[i] < 0) return -1;
        text.remove_prefix(size_t(next - begin));
        if (i < 2) {
            if (text.empty() || text.front() != ':') return -1;
            text.remove_prefix(1);
        }
    }
    if (!text.empty() || fields[0] > 100000 || fields[1] >= 60 || fields[2] >= 75) return -1;
    // "03:25:45" gives 3 * 60 + 25 + 45 / 75 = 205.6 seconds.
    return double(fields[0]) * 60 + double(fields[1]) + double(fields[2]) / kCueFramesPerSecond;
}

// The file name after the last '/' or '\' (a sheet made on Windows).
std::string_view baseName(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view withoutExtension(std::string_view name) {
    const size_t dot = name.rfind('.');
    // A dot in first place begins the name and not an extension, so ".flac" stays whole.
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

bool namesAudioFile(std::string_view fileLine, std::string_view audioFileName) {
    const std::string_view named = baseName(fileLine);
    // A sheet naming "rip.wav" thus still fits "rip.flac".
    return equalsNoCase(named, audioFileName) || equalsNoCase(withoutExtension(named), withoutExtension(audioFileName));
}

// A JSON number as written (no locale); NaN when it is none.
double jsonNumber(std::string_view text) {
    double value = 0;
    auto [next, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan", which are no positions. Text after a valid number is
    // ignored.
    if (ec != std::errc() || next == text.data() || !std::isfinite(value)) return NAN;
    return value;
}

// The objects of the array that is the value of the first "chapters" key,
// each made a chapter from its `startKey` and "title".
std::vector<Chapter> chaptersFromJson(std::string_view json, std::string_view startKey, bool honourToc) {
    std::vector<Chapter> out;
    const size_t key = json.find("\"chapters\":");
    if (key == std::string_view::npos) return out;
    // 11 is the length of "chapters": with its quotes and colon.
    const std::string_view value = skipBlanks(json.substr(key + 11));
    // null, or anything but an array, is no list (and an array further on
    // belongs to something else).
    if (value.empty() || value.front() != '[') return out;
    const std::string array = jsonArrayAfter(value);
    // A view into `array`, which therefore has to stay alive during the walk; the opening bracket
    // is left out.
    const std::string_view inside = std::string_view(array).substr(1);
    forEachJsonObject(inside, [&](std::string_view object) {
        if (out.size() >= al::kMaxChapterMarks) return;
        if (honourToc && jsonValueField(object, "toc") == "false") return;
        const double start = jsonNumber(jsonValueField(object, startKey));
        // Written as a negation so that NaN, the answer for a missing or unreadable start, is
        // refused too; start < 0 would let it through.
        if (!(start >= 0)) return;
        std::string title = jsonUnescape(jsonValueField(object, "title"));
        out.push_back({start, title.empty() ? untitledChapter(out.size() + 1) : std::move(title)});
    });
    sortByStart(out);
    return out;
}

}  // namespace

std::vector<Chapter> parseCueSheet(std::string_view bytes, std::string_view audioFileName) {
    // A start of -1 marks a track without a readable INDEX 01, which is dropped at the end.
    struct Track {
        double start = -1;
        std::string title;
    };
    // The tracks under each FILE line, in order; tracks before any FILE
    // line go with the first.
    std::vector<std::pair<std::string, std::vector<Track>>> files;
    // Points into the newest list, which may move when it grows, so it is set again after each
    // added track.
    Track* track = nullptr;
    size_t tracks = 0;
    for (const std::string& text : playlistTextLines(bytes)) {
        std::string_view line = text;
        const std::string_view keyword = takeWord(line);
        if (equalsNoCase(keyword, "FILE")) {
            files.emplace_back(std::string(takeValue(line)), std::vector<Track>{});
            // A TITLE between FILE and the next TRACK belongs to no track; with null here it is
            // ignored.
            track = nullptr;
        } else if (equalsNoCase(keyword, "TRACK")) {
            if (tracks >= al::kMaxChapterMarks) break;
            // A sheet without any FILE line gets one nameless entry, and a single entry is
            // accepted below without comparing names.
            if (files.empty()) files.emplace_back(std::string(), std::vector<Track>{});
            files.back().second.emplace_back();
            track = &files.back().second.back();
            ++tracks;
        } else if (track && equalsNoCase(keyword, "TITLE")) {
            track->title = std::string(takeValue(line));
        } else if (track && equalsNoCase(keyword, "INDEX")) {
            const std::string_view number = takeWord(line);
            // Other index numbers are passed over, such as 00, which marks the gap before a track.
            if (number == "01" || number == "1") track->start = cueIndexTime(takeWord(line));
        }
    }

    std::vector<Chapter> out;
    for (const auto& [name, list] : files) {
        if (files.size() > 1 && !namesAudioFile(name, audioFileName)) continue;
        for (const Track& t : list)
            if (t.start >= 0) out.push_back({t.start, t.title});
    }
    sortByStart(out);
    // Numbered after sorting, so an untitled chapter's number is its place in the list.
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i].title.empty()) out[i].title = untitledChapter(i + 1);
    return out;
}

std::vector<Chapter> parsePodcastChaptersJson(std::string_view json) {
    return chaptersFromJson(json, "startTime", true);
}

std::vector<Chapter> parseYtdlpChapters(std::string_view infoJson) {
    return chaptersFromJson(infoJson, "start_time", false);
}

std::vector<std::string> cueSheetCandidates(const std::string& audioPath) {
    const size_t slash = audioPath.rfind('/');
    const size_t dot = audioPath.rfind('.');
    std::vector<std::string> out;
    // The dot must belong to the file name and not start it: in "/m/a.b/song" the last dot is at 4
    // and the last slash at 6, so there is no extension to replace.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
        const std::string stem = audioPath.substr(0, dot);
        out.push_back(stem + ".cue");
        // On a file system that tells letter case apart, these are two different files.
        out.push_back(stem + ".CUE");
    }
    out.push_back(audioPath + ".cue");
    return out;
}

std::string infoJsonPathFor(const std::string& audioPath) {
    const size_t slash = audioPath.rfind('/');
    const size_t dot = audioPath.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? audioPath.substr(0, dot) : audioPath) + ".info.json";
}

std::vector<Chapter> readCueChapters(const std::string& audioPath) {
    const size_t slash = audioPath.rfind('/');
    const std::string name = slash == std::string::npos ? audioPath : audioPath.substr(slash + 1);
    for (const std::string& sheet : cueSheetCandidates(audioPath)) {
        std::string bytes;
        // A sheet that is unreadable or too large only moves the search to the next candidate, as
        // does one that gives no chapters.
        if (!readPlaylistBytes(sheet, bytes, kMaxCueSheetBytes) || bytes.size() > kMaxCueSheetBytes) continue;
        std::vector<Chapter> found = parseCueSheet(bytes, name);
        if (!found.empty()) return found;
    }
    return {};
}

std::vector<Chapter> readInfoJsonChapters(const std::string& audioPath) {
    std::string bytes;
    if (!readPlaylistBytes(infoJsonPathFor(audioPath), bytes, kMaxInfoJsonBytes) || bytes.size() > kMaxInfoJsonBytes)
        return {};
    return parseYtdlpChapters(bytes);
}

void setLocationChapters(const std::string& location, LocationChapters known) {
    if (known.chapters.empty() && known.jsonUrl.empty()) knownLocations().erase(location);
    else knownLocations()[location] = std::move(known);
}

LocationChapters locationChapters(const std::string& location) {
    auto it = knownLocations().find(location);
    // Looks up with find because operator[] would add an empty record for each location asked
    // about. The caller gets a copy, which later changes to the map do not affect.
    return it == knownLocations().end() ? LocationChapters{} : it->second;
}
