// Playing and downloading the episodes the Podcasts window shows: what the
// playlist becomes, what is said, where the files go, and the downloads
// folder asked for when none is set.
#include "podcasts/episode_commands.h"

#include "persistence/app_settings.h"
#include "persistence/settings_store.h"
#include "playback/playback_env.h"
#include "playback/chapters.h"
#include "playback/info_commands.h"
#include "playback/media_session.h"
#include "playback/seeking.h"
#include "playback/playlist.h"
#include "playback/playlist_editing.h"
#include "playback/status_text.h"
#include "shell/commands.h"
#include "podcasts/downloads.h"
#include "podcasts/inbox.h"
#include "persistence/app_database.h"
#include "playback/engine.h"
#include "podcasts/podcast_env.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace playbacktest;

namespace {

Episode episode(const std::string& title, const std::string& url) {
    Episode e;
    e.title = title;
    e.audioUrl = url;
    return e;
}

class EpisodeCommands : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        for (const char* name : {"/one.mp3", "/two.m4a?x=1", "/three"}) server_.documents[name] = "audio bytes";
        episodes_ = {episode("One", server_.url("/one.mp3")), episode("Two: the sequel?", server_.url("/two.m4a?x=1")),
                     episode("One", server_.url("/three"))};
        downloads_ = dir_ + "/downloads";
        fs::create_directories(downloads_);
    }
    void TearDown() override {
        // Queued transfers end before the next test's folder is made.
        waitUntil([] {
            DownloadStatus s = downloadManager().status();
            return s.active == 0 && s.pending == 0;
        });
        PlaybackTest::TearDown();
    }

    // What was said, less a batch's summary: a loopback transfer can end
    // before the test looks, and its summary then joins the utterance.
    std::vector<std::string> spokenBeforeSummary() {
        static const std::regex summary(
            "(^|, )(Download complete|Download failed|\\d+ downloads complete|\\d+ complete, \\d+ failed)$");
        std::vector<std::string> out;
        for (std::string s : spoken()) {
            s = std::regex_replace(s, summary, "");
            if (!s.empty()) out.push_back(s);
        }
        return out;
    }

    std::vector<std::string> filesIn(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    podcasttest::FeedServer server_;
    std::vector<Episode> episodes_;
    std::string downloads_;
};

TEST_F(EpisodeCommands, PlayingQueuesTheChosenEpisodesInOrder) {
    struct Case {
        std::vector<int> indices;
        std::vector<int> queued;
        std::string said;
    };
    const Case cases[] = {
        {{1}, {1}, "Playing"},
        {{0, 2, 7, -1}, {0, 2}, "Playing 2 episodes"},
        {{0, 1, 2}, {0, 1, 2}, "Playing 3 episodes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        ASSERT_TRUE(playSelectedEpisodes(episodes_, c.indices));
        std::vector<std::string> expected;
        for (int i : c.queued) expected.push_back(episodes_[size_t(i)].audioUrl);
        EXPECT_EQ(playlist().entries(), expected);
        EXPECT_EQ(playlist().current(), 0);
        // The engine's own word on the URL may come in the same breath.
        const std::vector<std::string> said = spoken();
        EXPECT_TRUE(std::any_of(said.begin(), said.end(),
                                [&](const std::string& s) { return s == c.said || s.rfind(c.said + ", ", 0) == 0; }))
            << testing::PrintToString(said);
        playback::stop();
    }
}

// An episode file without tags is known by the episode's title and its
// feed, wherever the player names what plays, not by its URL's file name.
TEST_F(EpisodeCommands, AnEpisodeIsKnownByItsTitleAndFeed) {
    const std::string tone = dir_ + "/untagged.mp3";
    ASSERT_TRUE(testsupport::makeTone(tone, 2));
    server_.documents["/ep3.mp3"] = testsupport::readFile(tone);
    const Episode ep = episode("Episode Three", server_.url("/ep3.mp3"));
    const std::string heard = "Morning Show - Episode Three";
    appSettings().speakTrackChange = true;

    for (bool several : {false, true}) {
        SCOPED_TRACE(several ? "from the list" : "double-click");
        if (several)
            ASSERT_TRUE(playSelectedEpisodes({ep}, {0}, "Morning Show"));
        else
            playEpisode(ep, "Morning Show");
        ASSERT_TRUE(waitUntil([] { return playback::engine().output() != 0; }));
        std::vector<std::string> said;
        EXPECT_TRUE(waitUntil([&] {
            for (std::string& s : spoken()) said.push_back(s);
            // "Playing" may come in the same utterance.
            return std::any_of(said.begin(), said.end(),
                               [&](const std::string& s) { return s.find(heard) != std::string::npos; });
        })) << testing::PrintToString(said);
        EXPECT_EQ(spokenInfo(CmdSpeakTitle), heard);
        EXPECT_EQ(spokenInfo(CmdSpeakArtist), "Artist: Morning Show");
        EXPECT_EQ(windowTitle(), "Voxtrellian - " + heard);
        EXPECT_EQ(playlistLine(0, ep.audioUrl), "1. " + heard);
        playback::stop();
    }
    const std::string saved = dir_ + "/saved.m3u";
    ASSERT_TRUE(savePlaylistM3u(saved));
    EXPECT_NE(testsupport::readFile(saved).find("#EXTINF:-1," + heard + "\r\n" + ep.audioUrl + "\r\n"),
              std::string::npos);
    // A new list drops the titles of the entries it no longer holds.
    replacePlaylist({"/music/a.mp3"});
    EXPECT_TRUE(playlist().sourceTitle(ep.audioUrl).empty());
}

// The chapters a feed gives its episodes, written into the item or in a
// chapters file it names, are what the chapter unit moves through when the
// episode plays from the server.
TEST_F(EpisodeCommands, FeedChaptersReachTheChapterUnit) {
    const std::string tone = dir_ + "/talk.mp3";
    ASSERT_TRUE(testsupport::makeTone(tone, 9));
    server_.documents["/talk.mp3"] = testsupport::readFile(tone);
    server_.documents["/talk2.mp3"] = testsupport::readFile(tone);
    server_.documents["/talk2.json"] =
        R"({"version":"1.2.0","chapters":[{"startTime":0,"title":"Hello"},{"startTime":3.5,"title":"News"}]})";
    server_.documents["/feed.xml"] =
        "<rss xmlns:psc=\"http://podlove.org/simple-chapters\"><channel><title>Talk</title>"
        "<item><title>Podlove</title><enclosure url=\"" + server_.url("/talk.mp3") + "\" type=\"audio/mpeg\"/>"
        "<psc:chapters version=\"1.2\"><psc:chapter start=\"00:00:00.000\" title=\"Welcome\"/>"
        "<psc:chapter start=\"00:00:03.500\" title=\"Interview\"/></psc:chapters></item>"
        "<item><title>Chapters file</title><enclosure url=\"" + server_.url("/talk2.mp3") + "\"/>"
        "<podcast:chapters url=\"" + server_.url("/talk2.json") + "\" type=\"application/json+chapters\"/></item>"
        "</channel></rss>";
    std::string feedTitle;
    std::vector<Episode> episodes;
    ASSERT_TRUE(fetchAndParseFeed(server_.url("/feed.xml"), feedTitle, episodes, "", "", nullptr,
                                  podcasttest::quickFetch()));
    ASSERT_EQ(episodes.size(), 2u);
    appSettings().chapterSeek = true;
    appSettings().currentSeek = kChapterSeekUnit;

    const std::pair<size_t, std::string> cases[] = {{0, "Chapter 2: Interview"}, {1, "Chapter 2: News"}};
    for (const auto& [index, said] : cases) {
        SCOPED_TRACE(said);
        playEpisode(episodes[index], feedTitle);
        ASSERT_TRUE(waitUntil([] { return playback::engine().output() != 0 && chapters().size() == 2; }))
            << chapters().size();
        playback::currentSession().holdPaused();
        spoken();
        seekStep(+1);
        EXPECT_EQ(spoken(), std::vector<std::string>{said});
        EXPECT_NEAR(playback::currentSession().position(), 3.5, 0.1);
        playback::stop();
    }

    // Downloaded, the episode keeps its feed's chapters on disk too.
    appSettings().downloadPath = downloads_;
    ASSERT_EQ(downloadEpisodes(DownloadScope::Selected, episodes, {0}, "", nullptr), 1);
    const std::string file = downloads_ + "/Podlove.mp3";
    ASSERT_TRUE(waitUntil([&] {
        const DownloadStatus st = downloadManager().status();
        return st.active == 0 && st.pending == 0 && fs::exists(file);
    }));
    ASSERT_TRUE(openAndWait(file));
    ASSERT_EQ(chapters().size(), 2u);
    EXPECT_EQ(chapters()[1].title, "Interview");
}

TEST_F(EpisodeCommands, PlayingNothingLeavesThePlaylistAlone) {
    setPlaylist({"/music/a.mp3"}, 0);
    EXPECT_FALSE(playSelectedEpisodes(episodes_, {}));
    EXPECT_FALSE(playSelectedEpisodes(episodes_, {5}));
    EXPECT_EQ(playlist().entries(), std::vector<std::string>{"/music/a.mp3"});
    EXPECT_TRUE(spoken().empty());
}

TEST_F(EpisodeCommands, NothingToDownloadIsSaidWithoutAskingForAFolder) {
    bool asked = false;
    auto ask = [&asked] {
        asked = true;
        return std::string();
    };
    EXPECT_EQ(downloadEpisodes(DownloadScope::Selected, episodes_, {}, "", ask), 0);
    EXPECT_EQ(spoken(), std::vector<std::string>{"No episode selected"});
    EXPECT_EQ(downloadEpisodes(DownloadScope::All, {}, {0}, "", ask), 0);
    EXPECT_EQ(spoken(), std::vector<std::string>{"No episodes loaded"});
    EXPECT_FALSE(asked);
}

TEST_F(EpisodeCommands, WithoutAFolderTheChosenOneIsKeptAndUsed) {
    ASSERT_TRUE(appSettings().downloadPath.empty());
    // Declined: nothing is stored or queued.
    EXPECT_EQ(downloadEpisodes(DownloadScope::All, episodes_, {}, "", [] { return std::string(); }), 0);
    EXPECT_EQ(spoken(), std::vector<std::string>{"Choose a downloads folder"});
    EXPECT_TRUE(appSettings().downloadPath.empty());

    EXPECT_EQ(downloadEpisodes(DownloadScope::Selected, episodes_, {0, 1}, "", [this] { return downloads_; }), 2);
    // Said in one burst here; in the player the folder dialog comes between.
    EXPECT_EQ(spokenBeforeSummary(),
              std::vector<std::string>{"Choose a downloads folder, Downloading 2 episodes"});
    EXPECT_EQ(appSettings().downloadPath, downloads_);
    EXPECT_NE(testsupport::readFile(dir_ + "/Voxtrellian.ini").find("Path=" + downloads_), std::string::npos);
    ASSERT_TRUE(waitUntil([this] {
        return filesIn(downloads_) == std::vector<std::string>{"One.mp3", "Two_ the sequel_.m4a"};
    })) << testing::PrintToString(filesIn(downloads_));
}

TEST_F(EpisodeCommands, FilesOnDiskAreSkippedAndSaidSo) {
    appSettings().downloadPath = downloads_;
    std::ofstream(downloads_ + "/Two_ the sequel_.m4a") << "kept";
    struct Case {
        DownloadScope scope;
        std::vector<int> indices;
        int queued;
        std::string said;
        std::vector<std::string> files;  // in the folder afterwards
    };
    // Two episodes are called "One": within a batch the second becomes
    // "One (2).mp3"; on disk, "One.mp3" makes both count as downloaded.
    const Case cases[] = {
        {DownloadScope::Selected, {0, 2}, 2, "Downloading 2 episodes",
         {"One (2).mp3", "One.mp3", "Two_ the sequel_.m4a"}},
        {DownloadScope::Selected, {1}, 0, "All selected episodes already downloaded",
         {"One (2).mp3", "One.mp3", "Two_ the sequel_.m4a"}},
        {DownloadScope::All, {}, 0, "No episodes to download", {"One (2).mp3", "One.mp3", "Two_ the sequel_.m4a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        EXPECT_EQ(downloadEpisodes(c.scope, episodes_, c.indices, "", nullptr), c.queued);
        EXPECT_EQ(spokenBeforeSummary(), std::vector<std::string>{c.said});
        ASSERT_TRUE(waitUntil([&] {
            DownloadStatus s = downloadManager().status();
            return s.active == 0 && s.pending == 0 && filesIn(downloads_) == c.files;
        })) << testing::PrintToString(filesIn(downloads_));
        spoken();  // the batch's summary
    }
    EXPECT_EQ(testsupport::readFile(downloads_ + "/Two_ the sequel_.m4a"), "kept");

    // Without "One.mp3" on disk both "One"s are planned again, the second
    // past the name that exists.
    fs::remove(downloads_ + "/One.mp3");
    EXPECT_EQ(downloadEpisodes(DownloadScope::All, episodes_, {}, "", nullptr), 2);
    EXPECT_EQ(spokenBeforeSummary(), std::vector<std::string>{"Downloading 2 episodes, 1 skipped"});
    ASSERT_TRUE(waitUntil([&] {
        return filesIn(downloads_) ==
               std::vector<std::string>{"One (2).mp3", "One (3).mp3", "One.mp3", "Two_ the sequel_.m4a"};
    })) << testing::PrintToString(filesIn(downloads_));
}

TEST_F(EpisodeCommands, OrganizedByFeedTheFilesGoIntoItsFolder) {
    appSettings().downloadPath = downloads_;
    appSettings().organizeByFeed = true;
    EXPECT_EQ(downloadEpisodes(DownloadScope::Selected, episodes_, {0}, "News: Daily", nullptr), 1);
    EXPECT_EQ(spokenBeforeSummary(), std::vector<std::string>{"Downloading"});
    ASSERT_TRUE(waitUntil([this] { return fs::exists(downloads_ + "/News_ Daily/One.mp3"); }));
    // No subscription loaded: straight into the downloads folder.
    EXPECT_EQ(downloadEpisodes(DownloadScope::Selected, episodes_, {1}, "", nullptr), 1);
    ASSERT_TRUE(waitUntil([this] { return fs::exists(downloads_ + "/Two_ the sequel_.m4a"); }));
}

}  // namespace

// Heard to its end through the engine, an episode is played, whether it
// came over the network or from the file it was downloaded to.
TEST_F(EpisodeCommands, HeardToTheEndAnEpisodeIsPlayed) {
    appDatabase().close();
    ASSERT_TRUE(appDatabase().open(dir_ + "/Voxtrellian.db"));
    const std::string tone = dir_ + "/short.mp3";
    ASSERT_TRUE(testsupport::makeTone(tone, 1));
    server_.documents["/short.mp3"] = testsupport::readFile(tone);
    Episode streamed = episode("Streamed", server_.url("/short.mp3"));
    streamed.guid = "streamed";
    // Its URL serves no audio: only its file can play.
    Episode downloaded = episode("Downloaded", server_.url("/one.mp3"));
    downloaded.guid = "downloaded";
    appSettings().downloadPath = downloads_;
    fs::copy_file(tone, downloads_ + "/Downloaded.mp3");
    recordFeedEpisodes("feed", {streamed, downloaded});
    installEpisodeStateObserver();
    al::setNoSoundSpeed(0);

    EXPECT_EQ(episodeLocation(downloaded, ""), downloads_ + "/Downloaded.mp3");
    EXPECT_EQ(episodeLocation(streamed, ""), streamed.audioUrl);
    for (const Episode& e : {streamed, downloaded}) {
        SCOPED_TRACE(e.title);
        playEpisode(e);
        EXPECT_TRUE(waitUntil([&] {
            EpisodeStateTable states;
            states.load("feed", {e});
            return states.at(0) && states.at(0)->state == EpisodePlayState::Played;
        }));
    }
    playback::setListeningObserver({});
    appDatabase().close();
}

// An episode left part-way starts again where it was left, though the
// remembered positions of other files are off.
TEST_F(EpisodeCommands, AnEpisodeInProgressGoesOnWhereItWasLeft) {
    appDatabase().close();
    ASSERT_TRUE(appDatabase().open(dir_ + "/Voxtrellian.db"));
    ASSERT_EQ(appSettings().rememberPosMinutes, 0);
    const std::string tone = dir_ + "/long.mp3";
    ASSERT_TRUE(testsupport::makeTone(tone, 8));
    server_.documents["/long.mp3"] = testsupport::readFile(tone);
    Episode e = episode("Long", server_.url("/long.mp3"));
    e.guid = "long";
    recordFeedEpisodes("feed", {e});
    ASSERT_TRUE(appDatabase().setEpisodeState("feed", "long", EpisodePlayState::InProgress, 5.0, 8.0));
    installEpisodeStateObserver();

    playEpisode(e);
    ASSERT_TRUE(waitUntil([] { return playback::engine().output() != 0; }));
    EXPECT_GE(position(), 4.9);
    // A file no episode knows starts at its beginning.
    playSingleUrl(tone);
    ASSERT_TRUE(waitUntil([&] { return playback::engine().output() != 0 && playlist().currentEntry() == tone; }));
    EXPECT_LT(position(), 1.0);
    playback::setListeningObserver({});
    appDatabase().close();
}
