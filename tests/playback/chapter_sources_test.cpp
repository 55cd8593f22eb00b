// The chapter readers for CUE sheets, podcast chapters files and yt-dlp's
// info JSON, over well-formed and hostile text; the side files they are
// looked for in.
#include "playback/chapter_sources.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline void PrintTo(const Chapter& c, std::ostream* os) { *os << "{" << c.start << ", \"" << c.title << "\"}"; }

namespace {

using List = std::vector<Chapter>;

TEST(ChapterTime, NormalPlayTimes) {
    const struct {
        const char* text;
        double want;
    } cases[] = {
        {"00:01:02.500", 62.5}, {"1:02", 62},   {"62.5", 62.5}, {"01:00:00", 3600}, {" 0:00:07", 7},
        {"", -1},               {"abc", -1},    {"-5", -1},     {"1e999", -1},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(parseChapterTime(c.text), c.want) << c.text;
}

TEST(CueSheet, TracksOfTheAudioFile) {
    const std::string album = "REM a comment\r\n"
                              "PERFORMER \"Someone\"\r\n"
                              "TITLE \"The Album\"\r\n"
                              "FILE \"album.wav\" WAVE\r\n"
                              "  TRACK 01 AUDIO\r\n"
                              "    TITLE \"Opening\"\r\n"
                              "    INDEX 00 00:00:00\r\n"
                              "    INDEX 01 00:00:00\r\n"
                              "  TRACK 02 AUDIO\r\n"
                              "    title \"Caf\xE9\"\r\n"  // Latin-1, keywords in any case
                              "    INDEX 00 01:59:00\r\n"
                              "    INDEX 01 02:00:37\r\n"
                              "  TRACK 03 AUDIO\r\n"
                              "    INDEX 01 10:00:74\r\n";
    const List albumChapters = {{0, "Opening"}, {120 + 37 / 75.0, "Caf\xC3\xA9"}, {600 + 74 / 75.0, "Chapter 3"}};
    const std::string twoFiles = "FILE \"C:\\Rips\\side a.flac\" WAVE\n"
                                 "TRACK 01 AUDIO\nTITLE \"A1\"\nINDEX 01 00:00:00\n"
                                 "TRACK 02 AUDIO\nTITLE \"A2\"\nINDEX 01 03:00:00\n"
                                 "FILE \"side b.flac\" WAVE\n"
                                 "TRACK 03 AUDIO\nTITLE \"B1\"\nINDEX 01 00:00:00\n"
                                 "TRACK 04 AUDIO\nTITLE \"B2\"\nINDEX 01 04:00:00\n";
    const struct {
        const char* what;
        std::string sheet;
        const char* audio;
        List want;
    } cases[] = {
        // A sheet for one file describes it whatever it is called now.
        {"one file", album, "album.flac", albumChapters},
        {"byte-order mark, UTF-8", "\xEF\xBB\xBF" "FILE x.wav WAVE\nTRACK 1 AUDIO\nTITLE \"R\xC3\xA9sum\xC3\xA9\"\nINDEX 1 0:5:0\n",
         "y.mp3", {{5, "R\xC3\xA9sum\xC3\xA9"}}},
        {"no FILE line", "TRACK 01 AUDIO\nINDEX 01 00:01:00\n", "a.flac", {{1, "Chapter 1"}}},
        {"first file of two, by its name without folder", twoFiles, "side a.flac", {{0, "A1"}, {180, "A2"}}},
        {"second file of two, by its stem", twoFiles, "SIDE B.wav", {{0, "B1"}, {240, "B2"}}},
        {"neither file", twoFiles, "other.flac", {}},
        // Sorted by start, untitled ones numbered after sorting.
        {"out of order", "TRACK 01 AUDIO\nINDEX 01 00:09:00\nTRACK 02 AUDIO\nTITLE \"First\"\nINDEX 01 00:01:00\n",
         "a.flac", {{1, "First"}, {9, "Chapter 2"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCueSheet(c.sheet, c.audio), c.want) << c.what;
}

TEST(CueSheet, HostileSheetsGiveWhatHoldsTogether) {
    const std::string ok = "TRACK 01 AUDIO\nTITLE \"Good\"\nINDEX 01 00:01:00\n";
    const List good = {{1, "Good"}};
    const struct {
        const char* what;
        std::string sheet;
        List want;
    } cases[] = {
        {"seconds out of range", ok + "TRACK 02 AUDIO\nINDEX 01 00:60:00\n", good},
        {"frames out of range", ok + "TRACK 02 AUDIO\nINDEX 01 00:01:75\n", good},
        {"negative", ok + "TRACK 02 AUDIO\nINDEX 01 -1:00:00\n", good},
        {"minutes that overflow", ok + "TRACK 02 AUDIO\nINDEX 01 99999999999999999999:00:00\n", good},
        {"two fields", ok + "TRACK 02 AUDIO\nINDEX 01 01:00\n", good},
        {"trailing text", ok + "TRACK 02 AUDIO\nINDEX 01 01:00:00x\n", good},
        {"INDEX before any TRACK", "INDEX 01 00:05:00\n" + ok, good},
        {"only INDEX 00", ok + "TRACK 02 AUDIO\nINDEX 00 00:05:00\n", good},
        {"unterminated quote", "TRACK 01 AUDIO\nTITLE \"Runs on\nINDEX 01 00:01:00\n", {{1, "Runs on"}}},
        {"keywords alone", "FILE\nTRACK\nTITLE\nINDEX\nINDEX 01\n" + ok, good},
        {"NUL bytes", std::string("TRACK 01 AUDIO\0\nINDEX 01 00:01:00\n", 34), {}},
        {"binary", std::string("\x01\x02\x03\xFF\xFE", 5), {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCueSheet(c.sheet, "a.flac"), c.want) << c.what;

    std::string many;
    for (unsigned i = 0; i < al::kMaxChapterMarks + 5; ++i) many += "TRACK 01 AUDIO\nINDEX 01 00:00:00\n";
    EXPECT_EQ(parseCueSheet(many, "a.flac").size(), al::kMaxChapterMarks);
}

TEST(ChaptersJson, PodcastChaptersFiles) {
    const struct {
        const char* what;
        std::string json;
        List want;
    } cases[] = {
        {"the usual file",
         R"({"version":"1.2.0","chapters":[{"startTime":0,"title":"Intro"},{"startTime":12.5,"title":"Caf\u00e9 \"talk\"",)"
         R"("img":"https://x/i.jpg","location":{"name":"Paris","geo":"geo:1,2"}},{"startTime": 90,"title":"End","endTime":99}]})",
         {{0, "Intro"}, {12.5, "Caf\xC3\xA9 \"talk\""}, {90, "End"}}},
        {"hidden from the table of contents",
         R"({"chapters":[{"startTime":0,"title":"A"},{"startTime":5,"title":"Ad","toc":false},{"startTime":9,"toc":true}]})",
         {{0, "A"}, {9, "Chapter 2"}}},
        {"unusable starts", R"({"chapters":[{"title":"none"},{"startTime":"soon","title":"text"},{"startTime":-1},)"
                            R"({"startTime":1e999},{"startTime":3,"title":"ok"}]})",
         {{3, "ok"}}},
        {"sorted", R"({"chapters":[{"startTime":30,"title":"B"},{"startTime":10,"title":"A"}]})", {{10, "A"}, {30, "B"}}},
        {"null", R"({"chapters":null,"other":[{"startTime":1}]})", {}},
        {"not an object", R"([1,2,3])", {}},
        {"cut off", R"({"chapters":[{"startTime":1,"title":"Whole"},{"startTime":2,"title":"Cut)", {{1, "Whole"}}},
        {"stray brackets", R"({"chapters":[}]]{{{"startTime":1,"title":"x"}]})", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parsePodcastChaptersJson(c.json), c.want) << c.what;

    std::string many = R"({"chapters":[)";
    for (unsigned i = 0; i < al::kMaxChapterMarks + 5; ++i) many += R"({"startTime":1},)";
    EXPECT_EQ(parsePodcastChaptersJson(many + "]}").size(), al::kMaxChapterMarks);
}

TEST(ChaptersJson, YtdlpInfoFile) {
    const struct {
        const char* what;
        std::string json;
        List want;
    } cases[] = {
        {"as yt-dlp writes it",
         R"({"id": "abc", "title": "Video", "chapters": [{"start_time": 0.0, "title": "Intro", "end_time": 61.0}, )"
         R"({"start_time": 61.0, "title": "Main part", "end_time": 300.0}], "duration": 300})",
         {{0, "Intro"}, {61, "Main part"}}},
        // yt-dlp writes null for a video without chapters: the array that
        // comes later is someone else's.
        {"none", R"({"chapters": null, "formats": [{"start_time": 5, "title": "no"}]})", {}},
        {"missing", R"({"id": "abc", "formats": [{"start_time": 5}]})", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseYtdlpChapters(c.json), c.want) << c.what;
}

TEST(ChapterSideFiles, NamesAndTheFirstSheetThatGivesChapters) {
    EXPECT_EQ(cueSheetCandidates("/m/album.flac"),
              (std::vector<std::string>{"/m/album.cue", "/m/album.CUE", "/m/album.flac.cue"}));
    EXPECT_EQ(cueSheetCandidates("/m.d/album"), (std::vector<std::string>{"/m.d/album.cue"}));
    EXPECT_EQ(infoJsonPathFor("/c/yt-abc.m4a"), "/c/yt-abc.info.json");

    const std::string dir = testsupport::tempDir("chapter-side-files");
    const std::string audio = dir + "/album.flac";
    testsupport::writeFile(audio, "not read");
    EXPECT_TRUE(readCueChapters(audio).empty());
    // An empty sheet first, then one that gives chapters.
    testsupport::writeFile(dir + "/album.cue", "REM nothing\n");
    testsupport::writeFile(dir + "/album.flac.cue", "TRACK 01 AUDIO\nINDEX 01 00:02:00\n");
    EXPECT_EQ(readCueChapters(audio), (List{{2, "Chapter 1"}}));
    // Too large to be a sheet.
    testsupport::writeFile(dir + "/album.flac.cue", "TRACK 01 AUDIO\nINDEX 01 00:02:00\n" +
                                                        std::string(kMaxCueSheetBytes, ' '));
    EXPECT_TRUE(readCueChapters(audio).empty());
}

}  // namespace
