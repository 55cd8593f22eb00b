// Chapters from Vorbis comments and ID3v2 CHAP frames: the parsers over
// tags written byte by byte (including broken ones), and the list the
// engine fills from real files when it opens them, from their tags, their
// container's chapters or the files beside them.
#include "playback/chapters.h"

#include "playback/chapter_sources.h"

#include "persistence/app_settings.h"
#include "playback/media_session.h"
#include "playback/seeking.h"
#include "playback_env.h"
#include "support/icy_server.h"

#include <gtest/gtest.h>

#include <cstdint>

// Shown by gtest when a comparison fails.
inline void PrintTo(const Chapter& c, std::ostream* os) { *os << "{" << c.start << ", \"" << c.title << "\"}"; }

namespace {

namespace ts = testsupport;
using playbacktest::PlaybackTest;

// ---------------------------------------------------------------- ID3v2 builders ---

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
// Seven bits go into each byte and the top bit stays clear, so a size can't look like an MPEG
// sync. 5000 is 39 * 128 + 8 and gives 00 00 27 08. Values must stay below 2^28, or their upper
// bits are lost.
std::string synchsafe(uint32_t v) {
    return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}

// The header takes 10 bytes: id, size and two zero flag bytes. The size counts the body alone and
// is synchsafe in version 4, plain big-endian in version 3. Below 128 both forms give the same
// four bytes.
std::string frame(int version, const std::string& id, const std::string& body) {
    return id + (version == 4 ? synchsafe(uint32_t(body.size())) : be32(uint32_t(body.size()))) +
           std::string(2, '\0') + body;
}

// Adding '\0' as a char appends a real zero byte, here the revision and the flags. The tag size is
// synchsafe in both versions and leaves out this 10-byte header.
std::string id3v2(int version, const std::string& frames) {
    return std::string("ID3") + char(version) + '\0' + '\0' + synchsafe(uint32_t(frames.size())) + frames;
}

// A CHAP frame: element id, start and end in ms, both offsets unused, then
// the embedded frames.
std::string chap(int version, const std::string& elementId, uint32_t startMs, const std::string& embedded = "") {
    return frame(version, "CHAP",
                 elementId + '\0' + be32(startMs) + be32(startMs + 1000) + be32(0xFFFFFFFF) + be32(0xFFFFFFFF) +
                     embedded);
}

// The encoding byte is 0 for Latin-1, 1 for UTF-16 with a byte order mark, 2 for big-endian UTF-16
// without one, and 3 for UTF-8.
std::string tit2(int version, char encoding, const std::string& text) {
    return frame(version, "TIT2", std::string(1, encoding) + text);
}

// The four title encodings; the expected titles are the same text in UTF-8.
std::string chapteredTag(int version) {
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes inside the literals; without it each text would end at its
    // first one. The literals are split where a following letter such as b would be read as part
    // of the hex escape. c5 embeds a frame other than TIT2, so it has no title of its own.
    return id3v2(version,
                 // Out of order on purpose: the list comes back sorted.
                 chap(version, "c3", 20000, tit2(version, 1, "\xFF\xFE" "\xDC\x00" "b\0e\0r\0\0\0"s)) +
                     chap(version, "c1", 0, tit2(version, 0, "Caf\xE9"s)) +
                     chap(version, "c2", 10500, tit2(version, 3, "\xE6\x97\xA5\xE6\x9C\xAC\0"s)) +
                     chap(version, "c4", 30000, tit2(version, 2, "\x03\xA9\0m\0e\0g\0a"s)) +
                     chap(version, "c5", 40000, frame(version, "TPE1", "\0Someone"s)));
}

// Starts turn from milliseconds into seconds, 10500 into 10.5. Byte order marks and closing zeros
// are not part of the titles, and the untitled fifth chapter is named after its number.
std::vector<Chapter> chapteredExpected() {
    return {{0, "Caf\xC3\xA9"},
            {10.5, "\xE6\x97\xA5\xE6\x9C\xAC"},
            {20, "\xC3\x9C" "ber"},
            {30, "\xCE\xA9mega"},
            {40, "Chapter 5"}};
}

// ---------------------------------------------------------------- Vorbis comments ---

TEST(VorbisChapters, CommentsFormChaptersByNumber) {
    // Chapters come out by number, not by time, so chapter 3 at 42.25 follows chapter 1 at 3662.5
    // (3600 + 60 + 2.5). Chapter 1 may lack a time and then starts at 0, while a higher number at
    // time zero, like CHAPTER06 here, is dropped.
    struct Case {
        const char* name;
        std::vector<std::string> comments;
        std::vector<Chapter> expected;
    } cases[] = {
        {"time and name in two comments make one chapter",
         {"CHAPTER01=00:00:00.000", "CHAPTER01NAME=Opening", "CHAPTER02=00:05:00.000", "CHAPTER02NAME=Intro"},
         {{0, "Opening"}, {300, "Intro"}}},
        {"the three time forms, letter case ignored, ordered by number",
         {"chapter03=42.25", "Chapter02=3:30.5", "CHAPTER01=01:01:02.500", "TITLE=Not a chapter"},
         {{3662.5, "Chapter 1"}, {210.5, "Chapter 2"}, {42.25, "Chapter 3"}}},
        {"a later comment for the same number wins",
         {"CHAPTER02=10", "CHAPTER02NAME=Old", "CHAPTER02=20", "CHAPTER02name=New"},
         {{20, "New"}}},
        {"name only: dropped, except chapter 1",
         {"CHAPTER01NAME=Start", "CHAPTER05NAME=Lost", "CHAPTER06=00:00:00", "CHAPTER07=junk"},
         {{0, "Start"}}},
        {"no number, number 0, and absurd numbers are not chapters",
         {"CHAPTER=5", "CHAPTER00=5", "CHAPTER99999999999999999999=5", "CHAPTERNAME=x", "CHAPTER", ""},
         {}},
        {"empty name counts as none", {"CHAPTER04=7", "CHAPTER04NAME="}, {{7, "Chapter 4"}}},
        {"title that is not UTF-8 comes out as UTF-8", {"CHAPTER02=8", "CHAPTER02NAME=Caf\xE9"}, {{8, "Caf\xC3\xA9"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseVorbisChapters(c.comments), c.expected) << c.name;
}

// ---------------------------------------------------------------- ID3v2 CHAP ---

TEST(Id3Chapters, TitlesInEveryEncodingSortedByStart) {
    // The same frames are built for both versions, so one expected list serves for each.
    for (int version : {3, 4}) EXPECT_EQ(parseId3Chapters(chapteredTag(version)), chapteredExpected()) << version;
}

TEST(Id3Chapters, BrokenFramesEndTheParseKeepingWhatCameBefore) {
    using namespace std::string_literals;
    const std::string good = chap(4, "a", 1000, tit2(4, 0, "One"));
    const std::string second = chap(4, "b", 2000, tit2(4, 0, "Two"));
    const std::string tag = id3v2(4, good + second);
    std::string lyingSize = id3v2(4, good + second);
    // The offset skips the 10-byte tag header, the whole first frame and the 4-byte id of the
    // second, which leads to its size field.
    lyingSize.replace(10 + good.size() + 4, 4, synchsafe(5000));  // second CHAP claims more than the tag holds
    std::string tagClaimsMore = tag;
    // The tag size sits at offset 6, after "ID3", two version bytes and the flags. A tag claiming
    // too much is read as far as its bytes go, so both chapters still come out.
    tagClaimsMore.replace(6, 4, synchsafe(100000));

    // Where a broken frame or padding stands between the two good ones, the count of 1 shows that
    // parsing stops there instead of skipping ahead to "Two". The times cut short hold two of the
    // four 32-bit fields a CHAP frame needs.
    struct Case {
        const char* name;
        std::string tag;
        size_t expectedCount;
    } cases[] = {
        {"whole tag", tag, 2},
        {"cut inside the second frame", tag.substr(0, tag.size() - 5), 1},
        {"cut inside a frame header", tag.substr(0, 10 + good.size() + 6), 1},
        {"header only", tag.substr(0, 10), 0},
        {"less than a header", tag.substr(0, 7), 0},
        {"frame size beyond the tag", lyingSize, 1},
        {"tag size beyond the bytes given", tagClaimsMore, 2},
        {"element id without its NUL", id3v2(4, good + frame(4, "CHAP", "abcdefghijklmnopqrstuvwxyz") + second), 1},
        {"times cut short", id3v2(4, good + frame(4, "CHAP", "x\0"s + be32(5000) + be32(6000)) + second), 1},
        {"padding ends the frames", id3v2(4, good + std::string(20, '\0') + second), 1},
        {"not an ID3v2 tag", "XYZ" + tag.substr(3), 0},
        {"ID3v2.2 is not read", "ID3\x02"s + tag.substr(4), 0},
    };
    for (const Case& c : cases) {
        std::vector<Chapter> got = parseId3Chapters(c.tag);
        // This must be an ASSERT: with a wrong count, got[0] below could read from an empty
        // vector.
        ASSERT_EQ(got.size(), c.expectedCount) << c.name;
        if (c.expectedCount > 0) {
            EXPECT_EQ(got[0], (Chapter{1, "One"})) << c.name;
        }
    }
}

TEST(Id3Chapters, EmbeddedFramesAreBoundedByTheirChapter) {
    using namespace std::string_literals;
    // A title frame claiming more bytes than the CHAP frame holds is not
    // read into the next frame; the chapter keeps its number title.
    std::string embedded = tit2(3, 0, "Long");
    // Offset 4 is the size field after the frame id. The body holds 5 bytes, the encoding and
    // "Long", but now claims 400, far past the end of its chapter. Chapter b must still be read,
    // since the outer CHAP size is right.
    embedded.replace(4, 4, be32(400));
    const std::string tag = id3v2(3, chap(3, "a", 0, embedded) + chap(3, "b", 500, tit2(3, 0, "Next")));
    EXPECT_EQ(parseId3Chapters(tag), (std::vector<Chapter>{{0, "Chapter 1"}, {0.5, "Next"}}));
    // A one-byte title frame is passed over for a later one.
    const std::string twoTitles = id3v2(3, chap(3, "a", 0, frame(3, "TIT2", "\0"s) + tit2(3, 0, "Second")));
    // The first title frame holds only its encoding byte and no text, so it must not settle the
    // title as empty.
    EXPECT_EQ(parseId3Chapters(twoTitles), (std::vector<Chapter>{{0, "Second"}}));
}

// ---------------------------------------------------------------- from real files ---

class ChapterFiles : public PlaybackTest {
protected:
    // An MP3 with no tag of its own, so the one put in front is the file's.
    static const std::string& bareMp3() {
        // The static is filled once per process, so the tone is encoded a single time and later
        // tests reuse the bytes.
        static const std::string bytes = [] {
            std::string path = playbacktest::toneDir() + "/chapters-bare.mp3";
            // The options leave out the ID3v2 tag and the Xing header frame. EXPECT is used
            // because ASSERT needs a function returning void, and this lambda returns the bytes.
            EXPECT_TRUE(ts::makeTone(path, 1, 440, 0.5, 44100, 2, {"-id3v2_version", "0", "-write_xing", "0"}));
            return ts::readFile(path);
        }();
        return bytes;
    }
    std::string mp3WithTag(const std::string& name, const std::string& tag) {
        std::string path = dir_ + "/" + name;
        ts::writeFile(path, tag + bareMp3());
        return path;
    }
};

TEST_F(ChapterFiles, OpeningAnMp3ReadsItsChapFrames) {
    for (int version : {3, 4}) {
        std::string path = mp3WithTag("v" + std::to_string(version) + ".mp3", chapteredTag(version));
        setPlaylist({path}, 0);
        ASSERT_TRUE(playbacktest::openAndWait(path));
        EXPECT_EQ(chapters(), chapteredExpected()) << version;
    }
}

TEST_F(ChapterFiles, OpeningAnOggReadsItsChapterComments) {
    std::string path = dir_ + "/chapters.ogg";
    // The second chapter starts at 0.6 s, inside the one-second tone, and its UTF-8 title must
    // come through the file unchanged.
    ASSERT_TRUE(ts::makeTone(path, 1, 440, 0.5, 44100, 2,
                             {"-metadata", "CHAPTER01=00:00:00.000", "-metadata", "CHAPTER01NAME=Intro", "-metadata",
                              "CHAPTER02=00:00:00.600", "-metadata", "CHAPTER02NAME=R\xC3\xA9sum\xC3\xA9"}));
    setPlaylist({path}, 0);
    ASSERT_TRUE(playbacktest::openAndWait(path));
    EXPECT_EQ(chapters(), (std::vector<Chapter>{{0, "Intro"}, {0.6, "R\xC3\xA9sum\xC3\xA9"}}));
}

// A podcast episode streamed from its server keeps the CHAP frames of its
// file: the container's list comes with the stream.
TEST_F(ChapterFiles, AnMp3PlayedFromAServerKeepsItsChapFrames) {
    const std::string bytes = ts::readFile(mp3WithTag("served.mp3", chapteredTag(4)));
    testsupport::IcyServer server([&](const std::string&) {
        testsupport::HttpReply r;
        r.headers = {"Content-Type: audio/mpeg"};
        r.body = bytes;
        r.contentLength = true;
        return r;
    });
    setPlaylist({server.url()}, 0);
    ASSERT_TRUE(playbacktest::openUrlAndWait(server.url(), true));
    // FFmpeg names a chapter without a title by its element id.
    std::vector<Chapter> want = chapteredExpected();
    want.back().title = "c5";
    EXPECT_EQ(chapters(), want);
}

TEST_F(ChapterFiles, EveryOpenStartsFromAnEmptyList) {
    std::string chaptered = mp3WithTag("chaptered.mp3", chapteredTag(4));
    // The length 6 is given because the text starts with a zero encoding byte, at which a plain
    // conversion would stop. This tag is valid but has no CHAP frame.
    std::string plain = mp3WithTag("plain.mp3", id3v2(4, frame(4, "TIT2", std::string("\0Plain", 6))));
    setPlaylist({chaptered, plain}, 0);
    ASSERT_TRUE(playbacktest::openAndWait(chaptered));
    // Without this check, the empty list after the next open would prove nothing.
    ASSERT_FALSE(chapters().empty());
    ASSERT_TRUE(playbacktest::openAndWait(plain));
    EXPECT_TRUE(chapters().empty());

    // Opening the chaptered file again refills the list, so that its emptiness below comes from
    // the failed open.
    ASSERT_TRUE(playbacktest::openAndWait(chaptered));
    EXPECT_FALSE(playbacktest::openAndWait(playbacktest::garbage("broken.mp3")));
    EXPECT_TRUE(chapters().empty()) << "a failed open leaves no chapters of the file before";
}

// Opening at 0, Middle at 3.4 and Closing at 6, over 9 s of tone.  (3.4 s
// is a whole number of CUE frames.)
const std::vector<Chapter> kThree = {{0, "Opening"}, {3.4, "Middle"}, {6, "Closing"}};

std::string ffmetadata() {
    std::string text = ";FFMETADATA1\n";
    const int bounds[] = {0, 3400, 6000, 9000};
    for (size_t i = 0; i < kThree.size(); ++i)
        text += "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + std::to_string(bounds[i]) + "\nEND=" +
                std::to_string(bounds[i + 1]) + "\ntitle=" + kThree[i].title + "\n";
    return text;
}

bool sameChapters(const std::vector<Chapter>& got, const std::vector<Chapter>& want) {
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i)
        if (std::abs(got[i].start - want[i].start) > 1e-6 || got[i].title != want[i].title) return false;
    return true;
}

// Each source of chapters, made the way it comes: a container's own list
// (M4B, Matroska), a CUE sheet beside a FLAC file, yt-dlp's info file
// beside the audio it fetched.
TEST_F(ChapterFiles, EverySourceGivesTheChapterUnitItsChapters) {
    const std::string wav = dir_ + "/talk.wav";
    ASSERT_TRUE(ts::makeTone(wav, 9));
    const std::string meta = dir_ + "/chapters.txt";
    ts::writeFile(meta, ffmetadata());
    auto withChapters = [&](const std::string& name, std::vector<std::string> codec) {
        const std::string path = dir_ + "/" + name;
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", wav, "-i", meta,
                                         "-map", "0:a", "-map_metadata", "1", "-map_chapters", "1"};
        argv.insert(argv.end(), codec.begin(), codec.end());
        argv.push_back(path);
        EXPECT_EQ(ts::runCommand(argv), 0) << name;
        return path;
    };
    auto cueBeside = [&] {
        const std::string flac = dir_ + "/album.flac";
        EXPECT_EQ(ts::runCommand({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", wav, flac}), 0);
        ts::writeFile(dir_ + "/album.cue", "FILE \"album.wav\" WAVE\n"
                                           "  TRACK 01 AUDIO\n    TITLE \"Opening\"\n    INDEX 01 00:00:00\n"
                                           "  TRACK 02 AUDIO\n    TITLE \"Middle\"\n    INDEX 01 00:03:30\n"
                                           "  TRACK 03 AUDIO\n    TITLE \"Closing\"\n    INDEX 01 00:06:00\n");
        return flac;
    };
    auto infoBeside = [&] {
        const std::string m4a = dir_ + "/yt-abc.m4a";
        EXPECT_EQ(ts::runCommand({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", wav, "-c:a", "aac", m4a}), 0);
        ts::writeFile(dir_ + "/yt-abc.info.json",
                      R"({"id": "abc", "title": "Talk", "chapters": [{"start_time": 0.0, "title": "Opening", "end_time": 3.4}, )"
                      R"({"start_time": 3.4, "title": "Middle", "end_time": 6.0}, )"
                      R"({"start_time": 6.0, "title": "Closing", "end_time": 9.0}]})");
        return m4a;
    };
    const std::pair<const char*, std::string> sources[] = {
        {"M4B", withChapters("talk.m4b", {"-c:a", "aac"})},
        {"Matroska", withChapters("talk.mka", {"-c:a", "flac"})},
        {"CUE sheet", cueBeside()},
        {"yt-dlp info", infoBeside()},
    };
    appSettings().chapterSeek = true;
    for (const auto& [what, path] : sources) {
        SCOPED_TRACE(what);
        setPlaylist({path}, 0);
        ASSERT_TRUE(playbacktest::openAndWait(path));
        EXPECT_TRUE(sameChapters(chapters(), kThree)) << testing::PrintToString(chapters());
        EXPECT_TRUE(seekUnitAvailable(kChapterSeekUnit));
        playback::currentSession().holdPaused();

        appSettings().currentSeek = kChapterSeekUnit;
        spoken();
        seekStep(+1);
        EXPECT_EQ(spoken(), std::vector<std::string>{"Chapter 2: Middle"});
        EXPECT_NEAR(playback::currentSession().position(), 3.4, 0.05);
        EXPECT_EQ(currentChapterText(), "Chapter 2 of 3: Middle, 0:02 left");
        seekStep(-1);  // within 3 s of its start: back to the one before
        EXPECT_EQ(spoken(), std::vector<std::string>{"Chapter 1: Opening"});
        EXPECT_EQ(currentChapterText(), "Chapter 1 of 3: Opening, 0:03 left");
        playback::stop();
    }
}

TEST_F(ChapterFiles, WithoutChaptersTheKeySaysSo) {
    setPlaylist({playbacktest::tone("plain.wav")}, 0);
    ASSERT_TRUE(playbacktest::openAndWait(playbacktest::tone("plain.wav")));
    EXPECT_TRUE(chapters().empty());
    EXPECT_FALSE(seekUnitAvailable(kChapterSeekUnit));
    EXPECT_EQ(currentChapterText(), "No chapters");
    // A list that starts after the top has a time before its first chapter.
    chapters() = {{4.5, "Late"}};
    playback::currentSession().holdPaused();
    EXPECT_EQ(currentChapterText(), "Before chapter 1, 0:04 left");
}

// Titles that came from a server (a chapters file, yt-dlp, a feed) are
// shown and spoken clean: no terminal escapes, direction overrides or
// control characters, and one that holds nothing else is numbered.
TEST(ChapterTitles, RemoteTitlesAreCleanedBeforeTheyAreShown) {
    const std::string episode = "http://feeds.example/dirty.mp3";
    setLocationChapters(episode, {{{0, "\x1b[31mIntro\x1b[0m"}, {30, "\xE2\x80\xAE" "evil\x07 part"}, {60, "\x1b\x07"}}, ""});
    loadChaptersFor(episode, {});
    ASSERT_EQ(chapters().size(), 3u);
    EXPECT_EQ(chapters()[0].title, "Intro");
    EXPECT_EQ(chapters()[1].title, "evil part");
    EXPECT_EQ(chapters()[2].title, "Chapter 3");
    clearChapters();
}

}  // namespace
