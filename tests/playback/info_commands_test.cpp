// The information keys, the time keys and the Tag dialog values, over real
// files opened by the engine and a radio stream served over loopback.
#include "playback/info_commands.h"

#include "playback/status_text.h"
#include "playback/track_info.h"
#include "playback_env.h"
#include "support/icy_server.h"
#include "tag_builders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

namespace ts = testsupport;
using namespace tagbuild;
using playbacktest::PlaybackTest;

// Spoken commands in key order 1..7.
constexpr int kTagCommands[] = {261, 262, 263, 264, 265, 266, 267};

// Every MP3 case is assembled from one tagless stream held in bareMp3_: an ID3v2 block goes in
// front of it, an ID3v1 block behind it. The tests share dir_, so a file name used twice
// overwrites the earlier file.
class InfoCommands : public PlaybackTest {
protected:
    // This hides the base class's static function of the same name, so the base setup has to be
    // called by hand, and first.
    static void SetUpTestSuite() {
        PlaybackTest::SetUpTestSuite();
        dir_ = ts::tempDir("info-commands");
        // A constant-bitrate MPEG stream with no tags of its own.
        ASSERT_TRUE(ts::makeTone(dir_ + "/bare.mp3", 0.5, 440, 0.5, 44100, 2,
                                 {"-b:a", "64k", "-id3v2_version", "0", "-write_xing", "0"}));
        bareMp3_ = ts::readFile(dir_ + "/bare.mp3");
    }

    static std::string file(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        ts::writeFile(path, bytes);
        return path;
    }
    // Each entry is a KEY=value pair that becomes one -metadata option. A failed encode is
    // reported with EXPECT because ASSERT cannot be used in a function that returns a value.
    static std::string ogg(const std::string& name, const std::vector<std::string>& tags) {
        std::vector<std::string> extra = {"-c:a", "libvorbis"};
        for (const std::string& t : tags) extra.insert(extra.end(), {"-metadata", t});
        std::string path = dir_ + "/" + name;
        EXPECT_TRUE(ts::makeTone(path, 0.5, 440, 0.5, 44100, 2, extra));
        return path;
    }
    // Silence that compresses to almost nothing, so an hour costs little.
    static std::string silentFlac(double seconds) {
        // The name keeps only whole seconds, so 5.2 and 5.8 would both write silence-5.flac.
        std::string path = dir_ + "/silence-" + std::to_string(int(seconds)) + ".flac";
        EXPECT_EQ(ts::runCommand({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "anullsrc=r=8000:cl=mono", "-t", std::to_string(seconds), path}),
                  0);
        return path;
    }

    // ASSERT_NE leaves only this helper, not the test that called it: after a failed open the
    // caller carries on and its own expectations fail too.
    void open(const std::string& path) {
        setPlaylist({path});
        playIndex(0, true);
        waitUntil([] { return !playback::openPending(); });  // a URL connects in the background
        ASSERT_NE(playback::engine().output(), 0u) << path;
    }
    // Answers come back in the order of kTagCommands, so element 0 belongs to command 261 and
    // element 6 to 267. The expected lists below rely on that order.
    static std::vector<std::string> tagAnswers() {
        std::vector<std::string> out;
        for (int c : kTagCommands) out.push_back(spokenInfo(c));
        return out;
    }

    static inline std::string dir_, bareMp3_;
};

// Builds the 30-byte ID3v1.1 comment field: 28 bytes of text, a zero byte, then the track number.
// "Fine" with track 7 gives 4 letters, 24 zeros of padding, the zero marker and byte 7. Text
// longer than 28 bytes is cut.
std::string v11Comment(const std::string& text, uint8_t track) {
    std::string c = text;
    c.resize(28, '\0');
    return c + '\0' + char(track);
}

// The cases pin down which source wins. In the ID3v2.4 file TDRC gives the year although TYER
// stands before it, and the ID3v1 block supplies the artist and track that ID3v2 lacks. Genre 0
// there must read as Blues, so zero does not mean missing; 255 does.
TEST_F(InfoCommands, TagKeysOverEveryLayout) {
    // Frame texts that start with a zero encoding byte need an explicit length, or the string
    // would end at that byte. Literals are split, as in "\0" "1999", because "\01999" would be
    // read as the octal escape \01 followed by 999; "\xA9" "el" is split because e is a hex digit.
    // All the files are written before the first case is opened.
    const struct {
        const char* name;
        std::string path;
        std::vector<std::string> expected;  // keys 1..7
    } cases[] = {
        {"ID3v1.1 only",
         file("v11.mp3", bareMp3_ + id3v1("V1 Title", "V1 Artist", "V1 Album", "1987", v11Comment("Fine", 7), 17)),
         {"V1 Artist - V1 Title", "Artist: V1 Artist", "Album: V1 Album", "Year: 1987", "Track: 7", "Genre: Rock",
          "Comment: Fine"}},
        {"ID3v1.0, genre 255",
         file("v10.mp3", bareMp3_ + id3v1("Only", "", "", "", std::string(30, 'c'), 255)),
         {"Only", "No artist", "No album", "No year", "No track number", "No genre", "Comment: " + std::string(28, 'c')}},
        {"ID3v2.3, ISO-8859-1 and UTF-16 with BOM, comment with language and description",
         file("v23.mp3", id3v2(3, frame(3, "TIT2", "\x01" + le16Bom(u"Caf\u00E9")) + frame(3, "TPE1", std::string("\0Band\xE9", 6)) +
                                     frame(3, "TALB", std::string("\0Disc", 5)) + frame(3, "TYER", std::string("\0" "1999", 5)) +
                                     frame(3, "TRCK", std::string("\0" "3/12", 5)) + frame(3, "TCON", std::string("\0(17)", 5)) +
                                     frame(3, "COMM", "\x01" "eng" + le16Bom(u"desc") + std::string(2, '\0') + le16Bom(u"Said"))) +
                             bareMp3_),
         {"Band\xC3\xA9 - Caf\xC3\xA9", "Artist: Band\xC3\xA9", "Album: Disc", "Year: 1999", "Track: 3/12", "Genre: Rock",
          "Comment: Said"}},
        {"ID3v2.4, UTF-16BE and UTF-8, DATE before YEAR, ID3v1 fills the rest",
         file("v24.mp3", id3v2(4, frame(4, "TIT2", "\x02" + utf16(u"\u00C9t\u00E9", true)) + frame(4, "TYER", std::string("\0" "1990", 5)) +
                                     frame(4, "TDRC", std::string("\0" "2024-05-01", 11)) +
                                     frame(4, "COMM", std::string("\x03" "fra" "\0" "R\xC3\xA9" "el", 10))) +
                             bareMp3_ + id3v1("V1 Title", "V1 Artist", "", "", v11Comment("", 9), 0)),
         {"V1 Artist - \xC3\x89t\xC3\xA9", "Artist: V1 Artist", "No album", "Year: 2024-05-01", "Track: 9", "Genre: Blues",
          "Comment: R\xC3\xA9" "el"}},
        {"Ogg comments, DATE and YEAR, TRACKNUMBER, DESCRIPTION",
         ogg("both.ogg", {"TITLE=T", "ARTIST=A", "ALBUM=Al", "YEAR=1970", "DATE=2001", "TRACKNUMBER=4", "GENRE=Folk",
                          "DESCRIPTION=Described"}),
         {"A - T", "Artist: A", "Album: Al", "Year: 2001", "Track: 4", "Genre: Folk", "Comment: Described"}},
        {"Ogg comments, YEAR alone", ogg("year.ogg", {"YEAR=1970", "COMMENT=Hi"}),
         {"No title", "No artist", "No album", "Year: 1970", "No track number", "No genre", "Comment: Hi"}},
    };
    for (const auto& c : cases) {
        // Names the case in every failure below, including one raised inside open().
        SCOPED_TRACE(c.name);
        open(c.path);
        EXPECT_EQ(tagAnswers(), c.expected);
        // Key 1 and the track-change announcement follow one rule.
        if (c.expected[0] != "No title") {
            // Files without a title are left out because the two differ there: key 1 says "No
            // title", while the announcement falls back to the file name.
            EXPECT_EQ(trackAnnouncement(), c.expected[0]);
        }
    }
}

TEST_F(InfoCommands, TagDialogValues) {
    // The empty album, the empty comment and genre 255 are there to bring out the "No ..." texts
    // of the dialog.
    std::string path = file("dialog.mp3", bareMp3_ + id3v1("T", "A", "", "1987", v11Comment("", 2), 255));
    open(path);
    // Row i answers command 270 + i, so the order of the rows matters. The duration is 0:00
    // because the half-second tone is cut down to whole seconds.
    const std::pair<const char*, std::string> expected[] = {
        {"Title", "A - T"},       {"Artist", "A"},        {"Album", "No album"},
        {"Year", "1987"},         {"Track", "2"},         {"Genre", "No genre"},
        {"Comment", "No comment"}, {"Bitrate", "64 kbps, 44100 Hz, Stereo"},
        {"Duration", "0:00"},     {"Filename", "dialog.mp3"}};
    for (int i = 0; i < 10; ++i) {
        TagDialogValue v = tagDialogValue(270 + i);
        EXPECT_EQ(v.label, expected[i].first) << 270 + i;
        EXPECT_EQ(v.value, expected[i].second) << 270 + i;
    }
    // The spoken form has "stereo" in lower case where the dialog has "Stereo".
    EXPECT_EQ(spokenInfo(268), "64 kbps, 44100 Hz, stereo");
    EXPECT_EQ(spokenInfo(260), "Filename: dialog.mp3");
    EXPECT_EQ(windowTitle(), "Voxtrellian - A - T");

    open(file("untagged.mp3", bareMp3_));
    EXPECT_EQ(tagDialogValue(270).value, "No title");
    // The dialog says "No track" where the spoken key says "No track number".
    EXPECT_EQ(tagDialogValue(274).value, "No track");
    EXPECT_EQ(windowTitle(), "Voxtrellian - untagged.mp3");
    appSettings().showTitleInWindow = false;
    EXPECT_EQ(windowTitle(), "Voxtrellian");
}

TEST_F(InfoCommands, NothingPlaying) {
    // Start from no stream at all, as the player does.
    playback::shutdownAudio();
    // The audio layer is brought up again with nothing opened on it, so the queries below meet a
    // missing stream rather than a closed audio system.
    ASSERT_TRUE(al::init(0));
    for (int c : {214, 260, 261, 262, 263, 264, 265, 266, 267, 268, 269}) EXPECT_EQ(spokenInfo(c), "Nothing playing") << c;
    for (int c = 270; c <= 279; ++c) EXPECT_EQ(tagDialogValue(c).value, "Nothing playing") << c;
    for (int c : {209, 210, 211}) {
        EXPECT_EQ(timeInfo(c), "") << c;
        // The time keys have empty text here and must stay silent, unlike the tag keys, which say
        // "Nothing playing".
        speakInfo(c);
    }
    EXPECT_TRUE(spoken().empty());
    speakInfo(263);
    EXPECT_EQ(spoken(), std::vector<std::string>{"Nothing playing"});
    EXPECT_EQ(windowTitle(), "Voxtrellian");
}

TEST_F(InfoCommands, DurationsAndTimes) {
    // The rows cover the singular "1 second", the form without minutes, and the hour form, which
    // keeps its zero minutes and seconds.
    const std::pair<double, const char*> durations[] = {
        {5, "Duration: 5 seconds"},
        {65, "Duration: 1 minute, 5 seconds"},
        {121, "Duration: 2 minutes, 1 second"},
        {3600, "Duration: 1 hour, 0 minutes, 0 seconds"},
        {3725, "Duration: 1 hour, 2 minutes, 5 seconds"},
    };
    for (const auto& [seconds, text] : durations) {
        open(silentFlac(seconds));
        EXPECT_EQ(spokenInfo(269), text);
    }
    // Relies on the last row of the table still being open: 3725 s is 3600 + 2 * 60 + 5, hence
    // 1:02:05. A row added at the end would change this answer.
    EXPECT_EQ(tagDialogValue(278).value, "1:02:05");
    // Lossless sources report an average rate, flagged as variable.
    EXPECT_NE(statusTexts()[2].find(" kbps VBR"), std::string::npos) << statusTexts()[2];

    open(playbacktest::tone("six.wav", 6));
    // Paused so that the position stays at 2.5 s while the three times are read.
    playback::pause();
    currentTempoProcessor()->setPosition(2.5);
    EXPECT_EQ(timeInfo(209), "0:02");
    // 6 - 2.5 leaves 3.5 s, cut to 0:03. Elapsed and remaining are each cut on their own, so here
    // they add up to 5 and not 6.
    EXPECT_EQ(timeInfo(210), "0:03");
    EXPECT_EQ(timeInfo(211), "0:06");
    speakInfo(210);
    EXPECT_EQ(spoken(), std::vector<std::string>{"0:03"});
    EXPECT_EQ(statusTexts()[0], "0:02 / 0:06");
}

TEST_F(InfoCommands, FormatWithoutABitrate) {
    std::string midi = dir_ + "/tune.mid";
    ASSERT_TRUE(ts::makeMidi(midi));
    if (al::systemSoundFontPath().empty()) GTEST_SKIP() << "no GM SoundFont installed";
    open(midi);
    // With no bitrate to report, the spoken key gives the sample format in its place, while the
    // dialog says the bitrate is unknown.
    EXPECT_EQ(spokenInfo(268), "32-bit, 44100 Hz, stereo");
    EXPECT_EQ(tagDialogValue(277).value, "Unknown bitrate");
}

// Waits (bounded) until the stream's first title has arrived.
bool waitForStreamTitle() {
    // 500 rounds of 20 ms give the title about ten seconds to arrive.
    for (int i = 0; i < 500; ++i) {
        if (!streamTitleOf(tagChannel()).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(InfoCommands, RadioStream) {
    auto reply = [&](bool withTitle) {
        ts::HttpReply r;
        r.headers = {"Content-Type: audio/mpeg", "icy-br:128", "icy-name:Test Radio"};
        r.body = bareMp3_;
        // The body is only half a second of sound; repeating it keeps the station playing while
        // the test asks its questions.
        r.loop = true;
        if (withTitle) {
            // Puts an ICY metadata block after every 1000 bytes of audio. The half second at 64
            // kbps is about 4000 bytes, so the title comes early.
            r.metaInt = 1000;
            r.titles = {{0, "StreamTitle='Some Artist - Some Song';"}};
        }
        return r;
    };
    {
        ts::IcyServer server([&](const std::string&) { return reply(true); });
        open(server.url("/radio"));
        ASSERT_TRUE(waitForStreamTitle());
        EXPECT_EQ(spokenInfo(261), "Some Artist - Some Song");
        EXPECT_EQ(spokenInfo(214), "Some Artist - Some Song");
        // The artist is the part of the stream title before " - ".
        EXPECT_EQ(spokenInfo(262), "Artist: Some Artist");
        // The album key names the station when a stream is playing.
        EXPECT_EQ(spokenInfo(263), "Station: Test Radio");
        EXPECT_EQ(spokenInfo(269), "Live stream");
        EXPECT_EQ(spokenInfo(260), "URL: " + server.url("/radio"));
        EXPECT_EQ(tagDialogValue(272).value, "Test Radio");
        EXPECT_EQ(tagDialogValue(279).value, server.url("/radio"));
        EXPECT_EQ(tagDialogValue(278).value, "Unknown duration");
        // Nothing to count down to: remaining and total say what it is.
        EXPECT_EQ(timeInfo(210), "Live stream");
        EXPECT_EQ(timeInfo(211), "Live stream");
        // Elapsed time still runs on a live stream. Its value depends on how long the test took,
        // so only the wording is ruled out.
        EXPECT_NE(timeInfo(209), "Live stream");
        // Stops the player while the server still exists; the server goes away at the end of this
        // block.
        playback::stop();
    }
    {
        // No stream title: the station name stands in for the title.
        ts::IcyServer server([&](const std::string&) { return reply(false); });
        open(server.url("/radio"));
        EXPECT_EQ(spokenInfo(261), "Test Radio");
        EXPECT_EQ(windowTitle(), "Voxtrellian - Test Radio");
        playback::stop();
    }
}

// What the listener sees and hears of a location is always text, and never
// the password of a station's address.
TEST_F(InfoCommands, NamesThatAreNotUtf8AndAddressesWithCredentials) {
    open(file("caf\xE9.mp3", bareMp3_));  // a Latin-1 name: opened by its bytes
    // The lone byte E9 is not valid UTF-8, so it is shown as U+FFFD, which is EF BF BD in UTF-8.
    const std::string shown = "caf\xEF\xBF\xBD.mp3";
    EXPECT_EQ(windowTitle(), "Voxtrellian - " + shown);
    EXPECT_EQ(spokenInfo(260), "Filename: " + shown);
    EXPECT_EQ(tagDialogValue(279).value, shown);
    EXPECT_EQ(trackAnnouncement(), shown);

    ts::IcyServer server([&](const std::string&) {
        ts::HttpReply r;
        // No icy-name and no stream title are sent, so the address itself has to serve as the name
        // in all four texts.
        r.headers = {"Content-Type: audio/mpeg"};
        r.body = bareMp3_;
        r.loop = true;
        return r;
    });
    const std::string plain = server.url("/");
    const std::string secret = "http://listener:s3cret@" + plain.substr(7);
    open(secret);
    for (const std::string& text : {windowTitle(), spokenInfo(260), tagDialogValue(279).value, trackAnnouncement()}) {
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        EXPECT_EQ(text.find("listener"), std::string::npos) << text;
        // Host and port must still be shown; without this check an empty text would pass the two
        // above.
        EXPECT_NE(text.find(server.url("").substr(7)), std::string::npos) << text;
    }
    playback::stop();
}

}  // namespace
