// Tag reading over every source, from tags written byte by byte, and the
// text spoken at a track change.
#include "playback/track_info.h"

#include "playback_env.h"
#include "support/icy_server.h"
#include "tag_builders.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

namespace ts = testsupport;
using playbacktest::PlaybackTest;

// ---------------------------------------------------------------- builders ---

using namespace tagbuild;

// Puts a zero byte after each 0xFF, as ID3v2 unsynchronisation does, so that no tag byte pair can
// pass for the start of an MPEG frame: FF FE becomes FF 00 FE. The reader has to take these zeros
// out again before it decodes the text.
std::string unsync(const std::string& s) {
    std::string out;
    for (char c : s) {
        out.push_back(c);
        // The cast is needed because plain char may be signed: the byte 0xFF would then be -1 and
        // never equal 255.
        if (uint8_t(c) == 0xFF) out.push_back('\0');
    }
    return out;
}

// ---------------------------------------------------------------- ID3v2 ---

struct Id3Case {
    // `tag` holds the raw bytes, `field` the name asked for, and `expected` the answer in UTF-8
    // whatever encoding the frame used. An empty `expected` stands for a field that was not found
    // or could not be read.
    const char* name;
    std::string tag;
    const char* field;
    std::string expected;
};

TEST(Id3v2, TextFramesInEveryLayout) {
    // With its encoding byte the frame holds 201 bytes: 00 00 00 C9 as a plain size (2.3), 00 00
    // 01 49 as a synchsafe one (2.4, seven bits per byte). A reader that took the second for a
    // plain number would get 329 and run past the tag.
    const std::string longTitle(200, 'x');  // a size that differs between plain and synchsafe
    // Strings with zero bytes carry an explicit length, which must be kept in step with the text.
    // Some literals are split because an escape would swallow the next digits: "\0" "1999" in one
    // piece would start with the octal escape \01. The two extended header rows differ in what the
    // size covers: in 2.3 the 6 leaves out the size field itself (10 bytes in all), in 2.4 it
    // includes it (6 in all).
    const Id3Case cases[] = {
        {"2.3 ISO-8859-1", id3v2(3, frame(3, "TIT2", std::string("\0Caf\xE9", 5))), "TITLE", "Caf\xC3\xA9"},
        {"2.4 ISO-8859-1 with terminator", id3v2(4, frame(4, "TPE1", std::string("\0Band\0", 6))), "ARTIST", "Band"},
        {"2.3 UTF-16 little-endian BOM", id3v2(3, frame(3, "TALB", "\x01" + le16Bom(u"\u00D1and\u00FA") + std::string(2, '\0'))),
         "ALBUM", "\xC3\x91" "and\xC3\xBA"},
        {"2.4 UTF-16 big-endian BOM", id3v2(4, frame(4, "TALB", "\x01" + be16Bom(u"\u00D1and\u00FA"))), "ALBUM",
         "\xC3\x91" "and\xC3\xBA"},
        {"2.4 UTF-16BE with a surrogate pair", id3v2(4, frame(4, "TIT2", "\x02" + utf16(u"\U0001F3B5 Song", true))), "TITLE",
         "\xF0\x9F\x8E\xB5 Song"},
        {"2.4 UTF-8", id3v2(4, frame(4, "TIT2", "\x03R\xC3\xA9sum\xC3\xA9")), "title", "R\xC3\xA9sum\xC3\xA9"},
        {"2.3 year", id3v2(3, frame(3, "TYER", std::string("\0" "1999", 5))), "YEAR", "1999"},
        {"2.4 date", id3v2(4, frame(4, "TDRC", std::string("\0" "2024-05-01", 11))), "DATE", "2024-05-01"},
        {"track number", id3v2(4, frame(4, "TRCK", std::string("\0" "3/12", 5))), "TRACKNUMBER", "3/12"},
        {"track", id3v2(4, frame(4, "TRCK", std::string("\0" "3/12", 5))), "TRACK", "3/12"},
        {"first of two frames", id3v2(3, frame(3, "TIT2", std::string("\0One", 4)) + frame(3, "TIT2", std::string("\0Two", 4))),
         "TITLE", "One"},
        {"2.4 long frame, synchsafe size", id3v2(4, frame(4, "TIT2", std::string(1, '\0') + longTitle)), "TITLE", longTitle},
        {"2.3 long frame, plain size", id3v2(3, frame(3, "TIT2", std::string(1, '\0') + longTitle)), "TITLE", longTitle},
        {"2.3 extended header", id3v2(3, frame(3, "TIT2", std::string("\0Ext", 4)), 0x40, be32(6) + std::string(6, '\0')),
         "TITLE", "Ext"},
        {"2.4 extended header", id3v2(4, frame(4, "TIT2", std::string("\0Ext", 4)), 0x40, synchsafe(6) + std::string("\x01\x00", 2)),
         "TITLE", "Ext"},
        {"2.3 whole-tag unsynchronisation",
         std::string("ID3\x03\x00\x80", 6) +
             [] {
                 // The frame is built first and the zeros go in afterwards, so the frame's own
                 // size counts the bytes before unsynchronisation while the tag's size counts
                 // those after it. The text has two 0xFF bytes, one in the byte order mark and one
                 // in the letter, so both kinds must be undone.
                 std::string body = unsync(frame(3, "TIT2", "\x01" + le16Bom(u"\u00FFy")));
                 return synchsafe(uint32_t(body.size())) + body;
             }(),
         "TITLE", "\xC3\xBFy"},
        {"2.4 frame unsynchronisation and data length",
         id3v2(4, [] {
             // In 2.4 the frame carries the scheme itself. Flags 0x0003 announce a data length and
             // unsynchronised content: first four synchsafe bytes with the size before the zeros
             // went in (7), then the 9 stuffed bytes. A reader that forgot to skip the length
             // would take its first byte for the text encoding.
             std::string content = "\x01" + le16Bom(u"\u00FFy");
             return frame(4, "TIT2", synchsafe(uint32_t(content.size())) + unsync(content), 0x0003);
         }()),
         "TITLE", "\xC3\xBFy"},
        {"field with no frame mapping", id3v2(4, frame(4, "TIT2", std::string("\0x", 2))), "DESCRIPTION", ""},
    };
    for (const Id3Case& c : cases) EXPECT_EQ(id3v2Field(c.tag, c.field), c.expected) << c.name;
}

TEST(Id3v2, CommentsAndGenres) {
    // A COMM frame holds the encoding byte, three letters of language, a description ended by a
    // terminator, then the text. A comment with an empty description wins over one with a named
    // description, which is used only when there is no other, its leading blank kept. Genres given
    // as a number are looked up, text after the reference wins over it, and a number outside the
    // list is returned as written.
    const Id3Case cases[] = {
        {"comment, language and empty description skipped",
         id3v2(3, frame(3, "COMM", std::string("\0eng\0Nice tune", 14))), "COMMENT", "Nice tune"},
        {"UTF-16 comment with a description",
         id3v2(3, frame(3, "COMM", "\x01" "deu" + le16Bom(u"desc") + std::string(2, '\0') + le16Bom(u"Kommentar"))),
         "COMMENT", "Kommentar"},
        {"a program's comment gives way to the plain one",
         id3v2(3, frame(3, "COMM", std::string("\0eng", 4) + "iTunNORM" + std::string("\0 0000A1 0000B2", 15)) +
                      frame(3, "COMM", std::string("\0eng\0Real", 9))),
         "COMMENT", "Real"},
        {"only a program's comment", id3v2(3, frame(3, "COMM", std::string("\0engiTunNORM\0 01", 16))), "COMMENT", " 01"},
        {"comment without its description terminator", id3v2(3, frame(3, "COMM", "\x01" "eng" + le16Bom(u"abc"))),
         "COMMENT", ""},
        {"genre reference", id3v2(3, frame(3, "TCON", std::string("\0(17)", 5))), "GENRE", "Rock"},
        {"genre reference with refinement", id3v2(3, frame(3, "TCON", std::string("\0(17)Rock Opera", 15))), "GENRE",
         "Rock Opera"},
        {"bare genre number", id3v2(4, frame(4, "TCON", std::string("\0" "79", 3))), "GENRE", "Hard Rock"},
        {"genre number outside the list", id3v2(4, frame(4, "TCON", std::string("\0(200)", 6))), "GENRE", "(200)"},
        {"genre text", id3v2(4, frame(4, "TCON", std::string("\0" "Ambient Dub", 12))), "GENRE", "Ambient Dub"},
    };
    for (const Id3Case& c : cases) EXPECT_EQ(id3v2Field(c.tag, c.field), c.expected) << c.name;
}

TEST(Id3v2, MalformedTagsEndTheWalk) {
    const std::string good = frame(4, "TIT2", std::string("\0Good", 5));
    std::string lyingTagSize = id3v2(4, good);
    // Bytes 6 to 9 of the tag header hold its size. Here it claims 100000 bytes, and the reader is
    // expected to stop at the data there is and still find the frame.
    lyingTagSize.replace(6, 4, synchsafe(100000));
    // In the rows with a bad frame, a zero size or padding, an intact title follows, and it must
    // not be found: once a frame header makes no sense, the place of the next one is unknown.
    // Damage inside the text is treated more gently: half a UTF-16 unit at the end is dropped, and
    // a lone surrogate becomes U+FFFD with the text after it kept.
    const Id3Case cases[] = {
        {"frame longer than the tag", id3v2(4, frame(4, "TPE1", "x").replace(4, 4, synchsafe(1000)) + good), "TITLE", ""},
        {"tag size beyond the data", lyingTagSize, "TITLE", "Good"},
        {"frame of size 0 before it", id3v2(4, std::string("TPE1") + synchsafe(0) + std::string(2, '\0') + good), "TITLE", ""},
        {"frame after padding", id3v2(4, std::string(20, '\0') + good), "TITLE", ""},
        {"unknown text encoding", id3v2(4, frame(4, "TIT2", "\x09Odd")), "TITLE", ""},
        {"encoding byte only", id3v2(4, frame(4, "TIT2", "\x01")), "TITLE", ""},
        {"odd UTF-16 byte count", id3v2(4, frame(4, "TIT2", std::string("\x01\xFF\xFE" "A\0B", 6))), "TITLE", "A"},
        {"lone surrogate", id3v2(4, frame(4, "TIT2", "\x02" + utf16(u"a", true) + std::string("\xD8\x00", 2) + utf16(u"b", true))), "TITLE",
         "a\xEF\xBF\xBD" "b"},
        {"compressed frame", id3v2(3, frame(3, "TIT2", std::string("\0x", 2), 0x0080)), "TITLE", ""},
        {"version 2.2", id3v2(2, "TT2" + std::string("\0\0\x04\0Old", 7)), "TITLE", ""},
        {"extended header larger than the tag", id3v2(4, good, 0x40, synchsafe(5000)), "TITLE", ""},
        {"not a tag", "ID4" + good, "TITLE", ""},
        {"header only", "ID3\x04", "TITLE", ""},
    };
    for (const Id3Case& c : cases) EXPECT_EQ(id3v2Field(c.tag, c.field), c.expected) << c.name;

    // Every prefix of a tag with every kind of frame, and the same with a
    // size byte that lies; the sanitizers watch for reads past the end.
    const std::string full = id3v2(4, frame(4, "TIT2", "\x01" + le16Bom(u"T\u00EFtle")) +
                                          frame(4, "COMM", "\x01" "eng" + le16Bom(u"d") + std::string(2, '\0') + le16Bom(u"c")) +
                                          frame(4, "TCON", std::string("\0(3)", 4)) +
                                          frame(4, "TIT2", "\x03x", 0x0043), 0x80);
    // Runs from the empty string to the whole tag, so each possible cut is tried, in the middle of
    // headers, sizes and characters alike.
    for (size_t n = 0; n <= full.size(); ++n) {
        for (int lie = 0; lie < 2; ++lie) {
            std::string t = full.substr(0, n);
            // Offset 14 is the top size byte of the first frame, after 10 bytes of tag header and
            // 4 of frame name. 0x7F is the largest value a synchsafe byte can have, so the frame
            // claims over 260 million bytes. Shorter prefixes have no such byte to change.
            if (lie && t.size() > 14) t[14] = '\x7F';
            // The answers are dropped on purpose; only the reading itself is under test here.
            for (const char* field : {"TITLE", "COMMENT", "GENRE", "ARTIST"}) id3v2Field(t, field);
        }
    }
}

// ---------------------------------------------------------------- ID3v1 ---

TEST(Id3v1, FieldsTrackAndGenre) {
    Id3v1Tag t;
    std::string comment11 = std::string("Fine", 4);
    // The comment field has 30 bytes. ID3v1.1 puts a zero in the 29th and the track number in the
    // 30th, so the text is padded to 28 and then 00 07 is added for track 7.
    comment11.resize(28, '\0');
    comment11 += std::string("\0\x07", 2);
    ASSERT_TRUE(parseId3v1(id3v1("Title   ", "Caf\xE9 Band", "Album", "1987", comment11, 17), t));
    // The blanks that pad the title are stripped, and the Latin-1 byte E9 in the artist comes out
    // as the two bytes of UTF-8.
    EXPECT_EQ(t.title, "Title");
    EXPECT_EQ(t.artist, "Caf\xC3\xA9 Band");
    EXPECT_EQ(t.album, "Album");
    EXPECT_EQ(t.year, "1987");
    EXPECT_EQ(t.comment, "Fine");
    EXPECT_EQ(t.track, 7);
    EXPECT_EQ(id3v1GenreName(t.genre), "Rock");

    // ID3v1.0: a 30-byte comment leaves no room for a track number.
    ASSERT_TRUE(parseId3v1(id3v1("T", "", "", "", std::string(30, 'c'), 255), t));
    // The 29th byte is a letter and not zero, so the last byte is no track number.
    EXPECT_EQ(t.track, 0);
    EXPECT_EQ(t.comment, std::string(28, 'c'));
    // The same struct is filled a second time, so an empty artist also shows that nothing of the
    // first tag is left in it.
    EXPECT_EQ(t.artist, "");
    EXPECT_EQ(id3v1GenreName(t.genre), "");

    // A tag is exactly 128 bytes: 127 are refused, and so are 128 that do not begin with the right
    // mark.
    EXPECT_FALSE(parseId3v1(id3v1("T", "", "", "", "", 0).substr(0, 127), t));
    EXPECT_FALSE(parseId3v1("TAX" + std::string(125, ' '), t));

    // 79 is the last number with a name; one past it and a negative index both give an empty name
    // instead of reading outside the table.
    const std::pair<int, const char*> genres[] = {{0, "Blues"}, {12, "Other"}, {79, "Hard Rock"}, {80, ""}, {-1, ""}};
    for (const auto& [index, name] : genres) EXPECT_EQ(id3v1GenreName(index), name) << index;
}

TEST(KeyValueTags, FirstEntryWhoseKeyMatchesInAnyCase) {
    // The first two entries are traps: a longer key that only starts with the one asked for, and a
    // key without an equals sign. An entry with an empty value reads the same as a missing one.
    const std::vector<std::string> list = {"TITLEX=wrong", "TITLE", "Artist=A", "title=Right", "TITLE=Later", "DATE="};
    EXPECT_EQ(tagFromKeyValues(list, "TITLE"), "Right");
    EXPECT_EQ(tagFromKeyValues(list, "artist"), "A");
    EXPECT_EQ(tagFromKeyValues(list, "DATE"), "");
    EXPECT_EQ(tagFromKeyValues(list, "ALBUM"), "");
    EXPECT_EQ(tagFromKeyValues(list, ""), "");
}

// ---------------------------------------------------------------- files ---

class TagFiles : public PlaybackTest {
protected:
    // Encoding the files is slow, so it is done once for all the tests of the class. The base
    // class's own suite setup has to be called here because this function hides it.
    static void SetUpTestSuite() {
        PlaybackTest::SetUpTestSuite();
        files_ = ts::tempDir("track-info");
        // An MPEG stream with no tags of its own, to wrap in tags below.
        ASSERT_TRUE(ts::makeTone(files_ + "/bare.mp3", 0.5, 440, 0.5, 44100, 2, {"-id3v2_version", "0", "-write_xing", "0"}));
        // Kept in memory, so a tagged file is made by joining strings instead of encoding again.
        bareMp3_ = ts::readFile(files_ + "/bare.mp3");
        ASSERT_TRUE(ts::makeTone(files_ + "/both.ogg", 0.5, 440, 0.5, 44100, 2,
                                 {"-c:a", "libvorbis", "-metadata", "title=Ogg Title", "-metadata", "ARTIST=Ogg Artist"}));
        ASSERT_TRUE(ts::makeTone(files_ + "/title-only.ogg", 0.5, 440, 0.5, 44100, 2,
                                 {"-c:a", "libvorbis", "-metadata", "title=Only Title"}));
        ASSERT_TRUE(ts::makeTone(files_ + "/plain.wav", 0.5));
    }

    // ID3v2 goes in `before`; APE and ID3v1 tags sit at the end of a file and go in `after`. A
    // name used twice overwrites the earlier file, which TagsAreReadOncePerOpen relies on.
    std::string mp3(const std::string& name, const std::string& before, const std::string& after) {
        std::string path = files_ + "/" + name;
        ts::writeFile(path, before + bareMp3_ + after);
        return path;
    }

    // The caller frees the handle. A file that cannot be opened fails the test and gives 0.
    static al::Handle open(const std::string& path) {
        al::Handle h = al::streamCreateFile(path, al::StreamDecode | al::SampleFloat);
        EXPECT_NE(h, 0u) << path;
        return h;
    }

    // Static, so that what the suite setup made is there for each test's own fixture object.
    static inline std::string files_, bareMp3_;
};

TEST_F(TagFiles, SourcesAreAskedInOrder) {
    // APE before ID3v2; ID3v2 for what APE lacks; ID3v1 is not a readTag
    // source (callers fall back to it themselves).
    const std::string v2 = id3v2(3, frame(3, "TIT2", std::string("\0V2 Title", 9)) + frame(3, "TALB", std::string("\0V2 Album", 9)));
    // ID3v1 must be the last 128 bytes of a file, so the APE tag is placed in front of it. Title
    // is in all three tags, album in ID3v2 only and genre in ID3v1 only, so each answer shows
    // which tag it came from.
    std::string path = mp3("layers.mp3", v2, apeTag({{"Title", "APE Title"}}) + id3v1("V1", "V1", "", "", "", 8));
    al::Handle h = open(path);
    EXPECT_EQ(readTag(h, "TITLE"), "APE Title");
    EXPECT_EQ(readTag(h, "ALBUM"), "V2 Album");
    EXPECT_EQ(readTag(h, "GENRE"), "");
    Id3v1Tag v1;
    ASSERT_TRUE(readId3v1(h, v1));
    EXPECT_EQ(id3v1GenreName(v1.genre), "Jazz");
    al::streamFree(h);

    h = open(files_ + "/both.ogg");
    EXPECT_EQ(readTag(h, "title"), "Ogg Title");
    EXPECT_EQ(readTag(h, "ARTIST"), "Ogg Artist");
    al::streamFree(h);
    // No stream at all reads as no tag.
    EXPECT_EQ(readTag(0, "TITLE"), "");
}

// The title, the status bar and the chapter list ask for a file's tags many
// times; the file is read once per open (so what was read first is still
// the answer after the file changes), and a new open reads it again.
TEST_F(TagFiles, TagsAreReadOncePerOpen) {
    // The title goes into both an ID3v2 and an ID3v1 tag, so one rewrite of the file tests what
    // both readers have kept.
    auto tagged = [&](const std::string& title) {
        return mp3("once.mp3", id3v2(3, frame(3, "TIT2", std::string(1, '\0') + title)), id3v1(title, "V1", "", "", "", 8));
    };
    std::string path = tagged("First");
    al::Handle h = open(path);
    Id3v1Tag v1;
    EXPECT_EQ(readTag(h, "TITLE"), "First");
    ASSERT_TRUE(readId3v1(h, v1));
    EXPECT_EQ(v1.title, "First");
    // Rewrites the file while the stream is still open. The new title is as long as the old one,
    // so the tags stay at the same offsets and only a second read of the file could change the
    // answer.
    tagged("Other");
    EXPECT_EQ(readTag(h, "TITLE"), "First");
    ASSERT_TRUE(readId3v1(h, v1));
    EXPECT_EQ(v1.title, "First");
    al::streamFree(h);

    // Opening again must not bring back what was kept for the freed stream.
    h = open(path);
    EXPECT_EQ(readTag(h, "TITLE"), "Other");
    al::streamFree(h);
}

// Each field is looked up by itself, so artist and title may come from different tags. Without a
// title the artist is dropped as well, and the file's name is spoken.
TEST_F(TagFiles, TrackChangeTexts) {
    const struct {
        const char* name;
        std::string path;
        std::string expected;
    } cases[] = {
        {"artist and title", files_ + "/both.ogg", "Ogg Artist - Ogg Title"},
        {"title only", files_ + "/title-only.ogg", "Only Title"},
        {"ID3v1 only", mp3("v1.mp3", "", id3v1("V1 Title", "V1 Artist", "", "", "", 0)), "V1 Artist - V1 Title"},
        {"ID3v1 fills the title, ID3v2 keeps its artist",
         mp3("mixed.mp3", id3v2(4, frame(4, "TPE1", std::string("\0V2 Artist", 10))), id3v1("V1 Title", "V1 Artist", "", "", "", 0)),
         "V2 Artist - V1 Title"},
        {"ID3v1 with an empty title", mp3("v1-empty.mp3", "", id3v1("", "V1 Artist", "", "", "", 0)), "v1-empty.mp3"},
        {"no tags", files_ + "/plain.wav", "plain.wav"},
    };
    for (const auto& c : cases) {
        al::Handle h = open(c.path);
        EXPECT_EQ(trackAnnouncementFor(h, c.path), c.expected) << c.name;
        al::streamFree(h);
    }
    // Without a stream only the path is left to go by: a file is cut down to its name, while an
    // address is given whole.
    EXPECT_EQ(trackAnnouncementFor(0, "/music/x.flac"), "x.flac");
    EXPECT_EQ(trackAnnouncementFor(0, "http://radio.example:8000/"), "http://radio.example:8000/");
}

TEST_F(TagFiles, SpokenAtTrackChangeOnlyWhenAskedFor) {
    setPlaylist({files_ + "/both.ogg", files_ + "/plain.wav"});
    playIndex(0, true);
    // The setting is still off here, so the first track starts without a word.
    EXPECT_TRUE(spoken().empty());
    appSettings().speakTrackChange = true;
    playIndex(1, true);
    EXPECT_EQ(spoken(), std::vector<std::string>{"plain.wav"});
    // The track is announced for either value of the second argument.
    playIndex(0, false);
    EXPECT_EQ(spoken(), std::vector<std::string>{"Ogg Artist - Ogg Title"});
}

// A radio stream: its headers and in-band title, read to the end so every
// tag has arrived.
al::Handle radioStream(ts::IcyServer& server) {
    // The caller frees the handle, and the server must still be running while this reads. In-band
    // titles arrive between the audio bytes, so they are only known once the data around them has
    // been read.
    al::Handle h = al::streamCreateUrl(server.url("/radio"), al::StreamDecode | al::SampleFloat);
    EXPECT_NE(h, 0u);
    std::vector<float> buf(8192);
    // A failed open skips the loop, which would otherwise read from no stream. The size passed is
    // in bytes, so 8192 floats ask for 32768. Both the end of the data and an error stop the
    // reading.
    while (h) {
        uint32_t got = al::channelGetData(h, buf.data(), uint32_t(buf.size() * sizeof(float)));
        if (got == 0 || got == al::DataError) break;
    }
    return h;
}

TEST_F(TagFiles, RadioTitleArtistAndGenreFromTheStream) {
    // Builds the same station twice, with and without in-band titles. With them, a block of
    // metadata follows each 1000 bytes of audio, and the player has to take it out of the sound.
    auto reply = [](bool withTitle) {
        ts::HttpReply r;
        r.headers = {"Content-Type: audio/mpeg", "icy-br:128", "icy-name:Test Radio", "icy-genre:Tests"};
        r.body = bareMp3_;
        if (withTitle) {
            r.metaInt = 1000;
            r.titles = {{0, "StreamTitle='Some Artist - Some Song';StreamUrl='';"}};
        }
        return r;
    };
    {
        ts::IcyServer server([&](const std::string&) { return reply(true); });
        al::Handle h = radioStream(server);
        // The one StreamTitle is split at " - " into artist and title; the genre comes from the
        // reply's headers.
        EXPECT_EQ(readTag(h, "TITLE"), "Some Song");
        EXPECT_EQ(readTag(h, "ARTIST"), "Some Artist");
        EXPECT_EQ(readTag(h, "GENRE"), "Tests");
        EXPECT_EQ(trackAnnouncementFor(h, server.url("/radio")), "Some Artist - Some Song");
        al::streamFree(h);
    }
    {
        ts::IcyServer server([&](const std::string&) { return reply(false); });
        al::Handle h = radioStream(server);
        // With no title in the stream the station's name takes its place. It is not split, so the
        // artist stays empty and the announcement is the name alone.
        EXPECT_EQ(readTag(h, "TITLE"), "Test Radio");
        EXPECT_EQ(readTag(h, "ARTIST"), "");
        EXPECT_EQ(trackAnnouncementFor(h, server.url("/radio")), "Test Radio");
        al::streamFree(h);
    }
}

TEST(ServerText, ControlCharactersBlanksInvalidBytesAndLength) {
    // Runs of blanks and control characters become one space and are trimmed at both ends; C2 85
    // is a control character too, though it takes two bytes. Each invalid byte turns into its own
    // U+FFFD, so C0 AF gives two. Marks that change the reading direction vanish without leaving a
    // space, but a zero-width space stays. Colour codes go even when their ESC is missing, while
    // other text in brackets, such as [2K] or [Remix 2], is kept.
    struct Case {
        std::string raw, clean;
    } cases[] = {
        {"Artist - Song", "Artist - Song"},
        {"  Two\r\nlines\t\tand\x07" "bell  ", "Two lines and bell"},
        {"del\x7F and C1\xC2\x85" "next", "del and C1 next"},
        {"caf\xC3\xA9 ok", "caf\xC3\xA9 ok"},
        {"bad\xFF byte \xC3", "bad\xEF\xBF\xBD byte \xEF\xBF\xBD"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string("nul\0inside", 11), "nul inside"},
        {"\x01\x02\x03", ""},
        // Marks that reorder the text, read aloud in another order than sent.
        {"\xE2\x80\xAE" "gnos\xE2\x80\xAC - Artist", "gnos - Artist"},
        {"a\xE2\x80\xAA" "b\xE2\x80\xAB" "c\xE2\x80\xAD" "d\xE2\x81\xA6" "e\xE2\x81\xA7" "f\xE2\x81\xA8" "g\xE2\x81\xA9" "h",
         "abcdefgh"},
        {"\xE2\x80\x8Fleft\xE2\x80\x8E right", "left right"},
        {"\xE2\x80\x8B zero width stays", "\xE2\x80\x8B zero width stays"},
        // Terminal escapes, and what is left of them once a server dropped the ESC.
        {"\x1B[31mRed\x1B[0m Song", "Red Song"},
        {"\x1B[1;33;40mBold\x1B[K", "Bold"},
        {"[31mRed[0m Song [1;32mtoo", "Red Song too"},
        {"Live [2K]", "Live [2K]"},
        {"[Live] [Remix 2]", "[Live] [Remix 2]"},
        {"\x1B[", ""},
        {"\x1B" "x", "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(cleanServerText(c.raw), c.clean) << c.raw;
    // Long titles are cut on a character boundary, never mid-sequence.
    std::string longTitle;
    // Each of these characters takes two bytes, 800 in all, so an odd size after the cut would
    // mean that half a character was left at the end.
    for (int i = 0; i < 400; ++i) longTitle += "\xC3\xA9";
    const std::string cut = cleanServerText(longTitle);
    EXPECT_LE(cut.size(), kMaxServerTextBytes);
    EXPECT_EQ(cut.size() % 2, 0u);
    // One-byte characters can fill the limit exactly, which shows that the cut takes off no more
    // than it has to.
    EXPECT_EQ(cleanServerText(std::string(100000, 'x')).size(), kMaxServerTextBytes);
}

}  // namespace
