// Values remembered per podcast feed: two feeds served over loopback, their
// episodes played from the list as the Podcasts window plays them, with
// the real engine and a real database file.
#include "persistence/app_database.h"
#include "playback/effects.h"
#include "playback/listening_scope.h"
#include "playback/media_session.h"
#include "playback/playback_env.h"
#include "podcasts/episode_commands.h"
#include "podcasts/feed.h"
#include "podcasts/podcast_env.h"

#include <optional>

using namespace playbacktest;

namespace {

constexpr int kTempo = 2;

std::string feedWithOneEpisode(const std::string& title, const std::string& audioUrl) {
    return "<?xml version=\"1.0\"?><rss><channel><title>" + title + "</title><item><title>" + title +
           " episode</title><enclosure url=\"" + audioUrl + "\" type=\"audio/ogg\"/></item></channel></rss>\n";
}

class FeedScopeTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        ASSERT_TRUE(appDatabase().open(dir_ + "/Voxtrellian.db"));
        const std::string audio = testsupport::readFile(tone("feed-scope.ogg", 4));
        for (const char* name : {"one", "two"}) {
            server_.documents["/" + std::string(name) + ".ogg"] = audio;
            server_.documents["/" + std::string(name) + ".xml"] =
                feedWithOneEpisode(name, server_.url("/" + std::string(name) + ".ogg"));
        }
        oneUrl = server_.url("/one.xml");
        twoUrl = server_.url("/two.xml");
        applier.emplace(ScopeValueHooks{});
    }
    void TearDown() override {
        applier.reset();
        PlaybackTest::TearDown();
        appDatabase().close();
    }

    // The feed's episodes as the Podcasts window loads them.
    std::vector<Episode> episodesOf(const std::string& feedUrl) {
        EpisodeLoad load = loadEpisodes(feedUrl, podcasttest::quickFetch());
        EXPECT_TRUE(load.ok) << load.failureReport;
        return load.episodes;
    }
    // Plays the first episode of a feed, from the list or by a double-click,
    // and gives what was said once it opened.
    std::vector<std::string> playFirstOf(const std::string& feedUrl, const std::string& name, bool fromList) {
        const std::vector<Episode> episodes = episodesOf(feedUrl);
        if (episodes.empty()) return {};
        spoken();
        if (fromList)
            playSelectedEpisodes(episodes, {0}, name, feedUrl);
        else
            playEpisode(episodes[0], name, feedUrl);
        const std::string url = episodes[0].audioUrl;
        EXPECT_TRUE(waitUntil([&] {
            return !playback::openPending() && playback::currentSession().isOpen() && playlist().currentEntry() == url;
        }));
        return spoken();
    }
    static float streamTempo() { return currentTempoProcessor()->getTempo(); }

    podcasttest::FeedServer server_;
    std::string oneUrl, twoUrl;
    std::optional<ScopeApplier> applier;
};

TEST_F(FeedScopeTest, AFeedsTempoComesBackWithItsEpisodesAndInTheNextRun) {
    playFirstOf(oneUrl, "Show One", true);
    setEffectParameter(kTempo, 30);
    EXPECT_EQ(streamTempo(), 30);

    playFirstOf(twoUrl, "Show Two", false);
    EXPECT_EQ(streamTempo(), 0);
    applier->sayScope();
    EXPECT_EQ(spoken(), std::vector<std::string>{"Default settings"});

    std::vector<std::string> said = playFirstOf(oneUrl, "Show One", false);
    EXPECT_EQ(streamTempo(), 30);
    ASSERT_FALSE(said.empty());
    EXPECT_TRUE(said.back().ends_with("Tempo 30%")) << testing::PrintToString(said);
    applier->sayScope();
    EXPECT_EQ(spoken(), std::vector<std::string>{"Settings of the podcast Show One"});

    // A new run: the store read again from its file.
    playback::stop();
    applier.reset();
    appDatabase().close();
    appSettings() = AppSettings{};
    ASSERT_TRUE(appDatabase().open(dir_ + "/Voxtrellian.db"));
    applier.emplace(ScopeValueHooks{});
    playFirstOf(twoUrl, "Show Two", true);
    EXPECT_EQ(streamTempo(), 0);
    playFirstOf(oneUrl, "Show One", true);
    EXPECT_EQ(streamTempo(), 30);
}

}  // namespace
