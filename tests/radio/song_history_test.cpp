// The song titles of a radio station, from the wire to the song history,
// the speech, the window title and the status bar: a loopback ICY server
// sends titles in its metadata blocks, the real engine plays the stream and
// the real database records what it hears.
#include "radio/song_history.h"

#include "persistence/app_database.h"
#include "playback/playback_env.h"
#include "playback/playlist.h"
#include "playback/status_text.h"
#include "playback/track_info.h"
#include "support/icy_server.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ts = testsupport;
using namespace playbacktest;

namespace {

// The stream plays at 16000 bytes a second; the first 96000 bytes (more
// than the player buffers before it starts) go out at once, the rest at
// kPace bytes a second, so a title placed kStep bytes after the previous
// one arrives a second after it, once the stream plays: time enough for
// a busy machine to take each change before the next.
constexpr size_t kStart = 96000;
constexpr size_t kStep = 32000;
constexpr double kPace = 32000;

class SongHistory : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        ASSERT_TRUE(appDatabase().open(dir_ + "/Voxtrellian.db"));
        appSettings().speakTrackChange = true;
        appSettings().speakStreamTitle = true;
        playback::setMetaHandler(onStreamMetadataChanged);
    }
    void TearDown() override {
        playback::stop();
        playback::setMetaHandler(nullptr);
        PlaybackTest::TearDown();
        appDatabase().close();
    }

    // Plays a station whose metadata carries `first` from the start and
    // then each of `later`, kStep bytes apart.  A bare title is sent as
    // StreamTitle='title'; anything holding "StreamTitle=" as it stands.
    void playStation(const std::string& first, const std::vector<std::string>& later) {
        auto block = [](const std::string& t) {
            return t.find("StreamTitle=") == std::string::npos ? "StreamTitle='" + t + "';" : t;
        };
        std::vector<std::pair<size_t, std::string>> titles{{0, block(first)}};
        for (size_t i = 0; i < later.size(); ++i) titles.push_back({kStart + (i + 1) * kStep, block(later[i])});
        // Made before the server answers: the first call runs ffmpeg, which
        // a busy machine may make slower than the player waits for a reply.
        const std::string& body = ts::radioMp3();
        server_ = std::make_unique<ts::IcyServer>([titles, &body](const std::string&) {
            ts::HttpReply r;
            r.headers = {"Content-Type: audio/mpeg", "icy-name:Loopback Radio", "icy-br:128"};
            r.body = body;
            r.loop = true;
            r.metaInt = 4000;
            r.titles = titles;
            r.paceAfter = kStart;
            r.bytesPerSecond = kPace;
            return r;
        });
        playSingleUrl(server_->url("/radio"));
    }

    // Everything spoken so far, utterances joined as the announcer joins
    // the texts of one burst.
    std::string heard() {
        host_.runPending();
        std::string all;
        for (const std::string& s : *said_) all += (all.empty() ? "" : ", ") + s;
        return all;
    }

    static std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (const SongHistoryEntry& e : appDatabase().getSongHistory()) out.push_back(e.title);
        return out;
    }

    std::unique_ptr<ts::IcyServer> server_;
};

TEST_F(SongHistory, EachNewTitleIsRecordedSpokenAndShownOnce) {
    playStation("Artist One - Song One", {"Artist Two - Song Two", "Song Three"});
    const std::vector<std::string> expected{"Song Three", "Artist Two - Song Two", "Artist One - Song One"};
    ASSERT_TRUE(waitUntil([&] { return rows() == expected; })) << ::testing::PrintToString(rows());
    // The first title is the track announcement; the changes follow.
    EXPECT_TRUE(waitUntil([&] { return heard() == "Artist One - Song One, Artist Two - Song Two, Song Three"; }))
        << heard();
    EXPECT_EQ(windowTitle(), "Voxtrellian - Song Three");
    EXPECT_EQ(statusTexts()[2], "Playing | 128 kbps | Song Three");
    // Every row carries the time it was heard.
    for (const SongHistoryEntry& e : appDatabase().getSongHistory()) EXPECT_GT(e.timestamp, 0) << e.title;
}

TEST_F(SongHistory, ARepeatIsSpokenButNotStoredAndAnEmptyTitleIsIgnored) {
    // The same title in a new block (the station changed another field),
    // then an empty title, then a new song.
    playStation("Same Song", {"StreamTitle='Same Song';StreamUrl='next';", "StreamTitle='';", "Other Song"});
    ASSERT_TRUE(waitUntil([&] { return heard() == "Same Song, Same Song, Other Song"; })) << heard();
    EXPECT_EQ(rows(), (std::vector<std::string>{"Other Song", "Same Song"}));
}

TEST_F(SongHistory, StreamTitlesOffRecordWithoutSpeaking) {
    appSettings().speakTrackChange = false;
    appSettings().speakStreamTitle = false;
    playStation("Quiet One", {"Quiet Two"});
    ASSERT_TRUE(waitUntil([&] { return rows() == std::vector<std::string>{"Quiet Two", "Quiet One"}; }))
        << ::testing::PrintToString(rows());
    EXPECT_EQ(heard(), "");
}

TEST_F(SongHistory, TheNewestHundredAreKept) {
    for (int i = 0; i < 100; ++i) appDatabase().addSongHistory("Old " + std::to_string(i));
    playStation("Old 99", {"New"});
    ASSERT_TRUE(waitUntil([&] { return !rows().empty() && rows().front() == "New"; }));
    std::vector<std::string> titles = rows();
    ASSERT_EQ(titles.size(), 100u);
    EXPECT_EQ(titles[1], "Old 99");  // the title at connect repeated the newest row
    EXPECT_EQ(titles.back(), "Old 1");
}

TEST_F(SongHistory, ServerTextArrivesCleanedEverywhere) {
    // Control characters, a byte that is not UTF-8 and far more text than
    // a title needs.
    const std::string raw = "Line\r\nBreak\x07 Bad\xFF " + std::string(3000, 'x');
    const std::string clean = cleanServerText(raw);
    ASSERT_EQ(clean.size(), kMaxServerTextBytes);
    ASSERT_TRUE(clean.starts_with("Line Break Bad\xEF\xBF\xBD xxx")) << clean;
    playStation(raw, {});
    ASSERT_TRUE(waitUntil([&] { return !rows().empty(); }));
    EXPECT_EQ(rows().front(), clean);
    EXPECT_EQ(heard(), clean);
    EXPECT_EQ(windowTitle(), "Voxtrellian - " + clean);
    EXPECT_EQ(statusTexts()[2], "Playing | 128 kbps | " + clean);
    EXPECT_EQ(songHistoryLine(appDatabase().getSongHistory().front()).substr(0, clean.size() + 1), clean + "\t");
}

}  // namespace
