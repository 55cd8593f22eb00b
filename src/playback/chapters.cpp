#include "playback/chapters.h"

#include "playback/media_session.h"
#include "net/background_fetch.h"
#include "platform/legacy_text.h"
#include "playback/chapter_sources.h"
#include "playback/seeking.h"
#include "playback/sleep_timer.h"
#include "playback/time_text.h"
#include "playback/track_info.h"
#include "platform/text_case.h"
#include "shell/text_format.h"
#include "shell/time_format.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

namespace {

std::vector<Chapter> theChapters;
// The file or URL theChapters belong to; "" once cleared.
std::string theLocation;

// The podcast chapters file of what plays.  Made on first use, so no fetch
// machinery exists in a run that never needs it.
BackgroundFetch& chaptersFetch() {
    static BackgroundFetch fetch;
    return fetch;
}

// Chapter numbers beyond this are not chapter numbers but noise; stopping
// here also keeps the number from overflowing.
constexpr long kMaxChapterNumber = 1000000;

// Seconds before the next chapter's start that still count as "in the
// previous one", so a press just before a chapter does not land on it.
constexpr double kNextChapterMargin = 0.5;
// Seconds before a chapter's start that already count as in it.
constexpr double kChapterStartTolerance = 0.001;
// How far into a chapter Back restarts it instead of going to the one before.
constexpr double kRestartChapterAfter = 3.0;

std::string untitled(size_t number) { return untitledChapter(number); }

// Every list found becomes the current one here.  Titles come from tags,
// feeds, chapters files, yt-dlp and mpv, remote ones among them: they are
// cleaned as other server text is before anything shows or speaks them.
void installChapters(std::vector<Chapter> found) {
    for (size_t i = 0; i < found.size(); ++i) {
        found[i].title = cleanServerText(found[i].title);
        if (found[i].title.empty()) found[i].title = untitled(i + 1);
    }
    theChapters = std::move(found);
}

double vorbisChapterTime(std::string_view text) { return std::max(0.0, parseChapterTime(text)); }

uint32_t be32(std::string_view s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint32_t(uint8_t(s[at + 3]));
}

void announceChapter(size_t index) {
    const Chapter& c = theChapters[index];
    std::string text = translate("Chapter ") + std::to_string(index + 1);
    std::string brief = std::to_string(index + 1);
    if (!c.title.empty()) {
        text += ": " + c.title;
        brief += ": " + c.title;
    }
    announce({std::move(text), SpeechCategory::Seek, SpeechPriority::Interrupt, std::move(brief)});
}

}  // namespace

std::vector<Chapter>& chapters() { return theChapters; }

void clearChapters() {
    theChapters.clear();
    theLocation.clear();
    chaptersFetch().cancel();
}

std::string untitledChapter(size_t number) { return translate("Chapter ") + std::to_string(number); }

double parseChapterTime(std::string_view text) {
    double f[3] = {0, 0, 0};
    double t = -1;
    if (scanTimeFields(text, "ddf", f) == 3) t = f[0] * 3600 + f[1] * 60 + f[2];
    else if (scanTimeFields(text, "df", f) == 2) t = f[0] * 60 + f[1];
    else if (scanTimeFields(text, "f", f) == 1) t = f[0];
    return std::isfinite(t) && t >= 0 ? t : -1;
}

std::vector<Chapter> parseVorbisChapters(const std::vector<std::string>& comments) {
    struct Entry {
        double start = 0;
        std::string title;
    };
    std::map<long, Entry> byNumber;
    for (const std::string& comment : comments) {
        std::string_view c = comment;
        if (!startsWithNoCase(c, "chapter")) continue;
        size_t pos = 7;
        long number = 0;
        while (pos < c.size() && c[pos] >= '0' && c[pos] <= '9' && number <= kMaxChapterNumber)
            number = number * 10 + (c[pos++] - '0');
        if (number == 0 || number > kMaxChapterNumber) continue;
        std::string_view rest = c.substr(pos);
        if (startsWithNoCase(rest, "name=")) byNumber[number].title = utf8OrAnsi(rest.substr(5));
        else if (!rest.empty() && rest[0] == '=') byNumber[number].start = vorbisChapterTime(rest.substr(1));
    }

    std::vector<Chapter> out;
    for (const auto& [number, entry] : byNumber) {
        // A number with only a name has no place in the file, except the
        // first, which starts at the top anyway.
        if (!(entry.start > 0 || number == 1)) continue;
        out.push_back({std::max(0.0, entry.start), entry.title.empty() ? untitled(size_t(number)) : entry.title});
    }
    return out;
}

std::vector<Chapter> parseId3Chapters(std::string_view rawId3v2Tag) {
    std::vector<Chapter> out;
    if (rawId3v2Tag.size() < 10) return out;
    const int version = uint8_t(rawId3v2Tag[3]);
    forEachId3v2Frame(rawId3v2Tag, [&](std::string_view id, std::string_view body) {
        if (id != "CHAP") return true;
        // Element id, then start and end times and offsets (4 bytes each).
        size_t nul = body.find('\0');
        if (nul == std::string_view::npos || body.size() - nul - 1 < 16) return false;
        std::string_view rest = body.substr(nul + 1);
        const double start = be32(rest, 0) / 1000.0;

        std::string title;
        walkId3v2Frames(rest.substr(16), version, [&](std::string_view sub, std::string_view text) {
            if (sub != "TIT2" || text.size() < 2) return true;
            title = decodeId3Text(uint8_t(text[0]), text.substr(1));
            return false;
        });
        out.push_back({start, title.empty() ? untitled(out.size() + 1) : title});
        return true;
    });
    std::stable_sort(out.begin(), out.end(), [](const Chapter& a, const Chapter& b) { return a.start < b.start; });
    return out;
}

bool readVorbisChapters(al::Handle channel) {
    std::vector<std::string> comments;
    if (!channel || !channelTags(channel, al::TagType::Ogg, comments)) return false;
    std::vector<Chapter> found = parseVorbisChapters(comments);
    if (found.empty()) return false;
    installChapters(std::move(found));
    return true;
}

bool readId3Chapters(al::Handle channel) {
    std::vector<std::string> tag;
    if (!channel || !channelTags(channel, al::TagType::Id3v2, tag) || tag.empty()) return false;
    std::vector<Chapter> found = parseId3Chapters(tag[0]);
    if (found.empty()) return false;
    installChapters(std::move(found));
    return true;
}

bool readContainerChapters(al::Handle channel) {
    std::vector<al::ChapterMark> marks;
    if (!channel || !al::channelGetChapters(channel, marks)) return false;
    std::vector<Chapter> found;
    for (al::ChapterMark& m : marks) {
        std::string title = utf8OrAnsi(m.title);
        found.push_back({m.start, title.empty() ? untitled(found.size() + 1) : std::move(title)});
    }
    installChapters(std::move(found));
    return true;
}

void loadChapters(al::Handle channel) {
    clearChapters();
    al::ChannelInfo info;
    const std::string location = channel && al::channelGetInfo(channel, info) ? info.filename : std::string();
    if (readVorbisChapters(channel) || readId3Chapters(channel) || readContainerChapters(channel)) {
        theLocation = location;
        return;
    }
    loadChaptersFor(location, {});
}

void loadChaptersFor(const std::string& location, std::vector<Chapter> found) {
    clearChapters();
    theLocation = location;
    if (location.empty()) return;
    const bool local = !startsWithNoCase(location, "http://") && !startsWithNoCase(location, "https://");
    if (found.empty() && local) found = readCueChapters(location);
    if (found.empty() && local) found = readInfoJsonChapters(location);
    LocationChapters known = found.empty() ? locationChapters(location) : LocationChapters{};
    if (found.empty()) found = std::move(known.chapters);
    installChapters(std::move(found));
    if (!theChapters.empty() || known.jsonUrl.empty()) return;

    FetchControl limits;
    limits.maxBodyBytes = kMaxChaptersJsonBytes;
    chaptersFetch().start<std::vector<Chapter>>(
        [url = known.jsonUrl](const FetchControl& control) {
            return parsePodcastChaptersJson(httpGetWithDiagnostics(url, nullptr, control));
        },
        [location](std::vector<Chapter> fetched) {
            // Another media opened meanwhile cancels the fetch; this only
            // guards a list found some other way since.
            if (location == theLocation && theChapters.empty()) installChapters(std::move(fetched));
        },
        limits);
}

bool nextChapter() {
    const playback::MediaSession& session = playback::currentSession();
    if (theChapters.empty() || !session.isOpen()) return false;
    const double p = session.position();
    for (size_t i = 0; i < theChapters.size(); ++i) {
        if (theChapters[i].start > p + kNextChapterMargin) {
            seekTo(theChapters[i].start);
            announceChapter(i);
            return true;
        }
    }
    return false;
}

int chapterAt(double position) {
    // A seek to a chapter's start may land a sample or two before it.
    position += kChapterStartTolerance;
    int k = -1;
    while (size_t(k + 1) < theChapters.size() && position >= theChapters[size_t(k + 1)].start) ++k;
    return k;
}

bool previousChapter() {
    const playback::MediaSession& session = playback::currentSession();
    if (theChapters.empty() || !session.isOpen()) return false;
    const double p = session.position();
    const size_t count = size_t(chapterAt(p) + 1);  // chapters that have begun
    if (count == 0) {
        seekTo(0);
        return true;
    }
    const size_t k = count - 1;
    if (p - theChapters[k].start > kRestartChapterAfter) {
        seekTo(theChapters[k].start);
        announceChapter(k);
    } else if (k > 0) {
        seekTo(theChapters[k - 1].start);
        announceChapter(k - 1);
    } else {
        seekTo(0);
        announce(translate("Beginning"), true);
    }
    return true;
}

bool jumpToChapter(size_t index) {
    if (index >= theChapters.size() || !playback::currentSession().isOpen()) return false;
    seekTo(theChapters[index].start);
    announceChapter(index);
    return true;
}

std::string currentChapterText() {
    const playback::MediaSession& session = playback::currentSession();
    if (theChapters.empty() || !session.isOpen()) return translate("No chapters");
    const double position = session.position();
    const int k = chapterAt(position);
    const size_t next = size_t(k + 1);
    const double end = next < theChapters.size() ? theChapters[next].start : session.length();
    const std::string left = formatTime(std::max(0.0, end - position) / playback::playbackSpeed());
    if (k < 0) return formatText(translate("Before chapter 1, %s left"), left.c_str());
    std::string text = formatText(translate("Chapter %d of %d"), k + 1, int(theChapters.size()));
    if (!theChapters[size_t(k)].title.empty()) text += ": " + theChapters[size_t(k)].title;
    return text + ", " + formatText(translate("%s left"), left.c_str());
}

std::string chapterListLabel(const Chapter& chapter) { return chapter.title + ", " + formatTime(chapter.start); }
