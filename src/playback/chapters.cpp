#include "playback/chapters.h"

#include "playback/media_session.h"
#include "platform/legacy_text.h"
#include "playback/seeking.h"
#include "playback/time_text.h"
#include "playback/track_info.h"
#include "platform/text_case.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

namespace {

std::vector<Chapter> theChapters;

// Chapter numbers beyond this are not chapter numbers but noise; stopping
// here also keeps the number from overflowing.
constexpr long kMaxChapterNumber = 1000000;

// Seconds before the next chapter's start that still count as "in the
// previous one", so a press just before a chapter does not land on it.
constexpr double kNextChapterMargin = 0.5;
// How far into a chapter Back restarts it instead of going to the one before.
constexpr double kRestartChapterAfter = 3.0;

std::string untitled(size_t number) { return translate("Chapter ") + std::to_string(number); }

// "h:m:s", "m:s" or plain seconds; 0 when none of them reads.
double vorbisChapterTime(std::string_view text) {
    double f[3] = {0, 0, 0};
    double t = 0;
    if (scanTimeFields(text, "ddf", f) == 3) t = f[0] * 3600 + f[1] * 60 + f[2];
    else if (scanTimeFields(text, "df", f) == 2) t = f[0] * 60 + f[1];
    else if (scanTimeFields(text, "f", f) == 1) t = f[0];
    return std::isfinite(t) ? t : 0;
}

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
    theChapters = std::move(found);
    return true;
}

bool readId3Chapters(al::Handle channel) {
    std::vector<std::string> tag;
    if (!channel || !channelTags(channel, al::TagType::Id3v2, tag) || tag.empty()) return false;
    std::vector<Chapter> found = parseId3Chapters(tag[0]);
    if (found.empty()) return false;
    theChapters = std::move(found);
    return true;
}

void loadChapters(al::Handle channel) {
    theChapters.clear();
    if (!readVorbisChapters(channel)) readId3Chapters(channel);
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
