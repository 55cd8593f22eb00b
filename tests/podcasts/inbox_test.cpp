// What the player keeps of each episode (new, in progress, played) across
// runs, Refresh All over loopback feeds that change between refreshes, the
// new episodes list, and the automatic download that keeps a feed's latest
// episodes on disk.
#include "podcasts/inbox.h"

#include "persistence/app_settings.h"
#include "podcasts/downloads.h"
#include "podcasts/episode_commands.h"
#include "podcasts/podcast_env.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace podcasttest;

namespace {

// A feed entry as the tests write it. The path is relative to the loopback server and is made a
// full URL when the feed is written out. An empty guid or date leaves its element out of the XML.
struct Item {
    std::string title, guid, path, date;
};

// Feeds that the test changes between requests, and the episodes' audio.
class ChangingFeeds {
public:
    // The handler builds each answer from feeds_ at the moment of the request, so a set() or
    // prepend() shows in the next fetch. Both sides hold lock_, which keeps a request from reading
    // a list that is being changed.
    ChangingFeeds()
        : server_([this](const std::string& head) {
              testsupport::HttpReply r;
              r.statusLine = "HTTP/1.1 200 OK";
              r.headers = {"Connection: close"};
              r.contentLength = true;
              const std::string target = testsupport::requestTarget(head);
              std::lock_guard<std::mutex> guard(lock_);
              // Feed paths are looked up before the audio prefix, so a feed set under "/audio/"
              // would win over the made-up audio.
              if (auto it = feeds_.find(target); it != feeds_.end()) {
                  r.body = document(it->second);
              } else if (target.rfind("/audio/", 0) == 0) {
                  // The body names its own path, so a saved file shows which episode it came from:
                  // "/audio/n4.mp3" gives "audio of /audio/n4.mp3".
                  r.body = "audio of " + target;
              } else {
                  // Replaces the 200 set above. A path that was not set ends here, which is how
                  // "/gone.xml" becomes a feed that cannot be fetched.
                  r.statusLine = "HTTP/1.1 404 Not Found";
                  r.body = "<html>No such feed</html>";
              }
              return r;
          }) {}

    // Items newest first, as feeds list them.
    void set(const std::string& path, const std::string& title, std::vector<Item> items) {
        std::lock_guard<std::mutex> guard(lock_);
        feeds_[path] = {title, std::move(items)};
    }
    void prepend(const std::string& path, Item item) {
        std::lock_guard<std::mutex> guard(lock_);
        // A path not yet set gets a feed with an empty title here, so call set() first when the
        // title matters.
        auto& items = feeds_[path].items;
        items.insert(items.begin(), std::move(item));
    }
    std::string url(const std::string& path) const { return server_.url(path); }

private:
    struct Feed {
        std::string title;
        std::vector<Item> items;
    };
    // Called by the handler with lock_ already held, so it must not lock again: a std::mutex
    // cannot be taken twice by one thread. Titles and GUIDs go in without XML escaping, so test
    // data must do without characters such as & and <.
    std::string document(const Feed& f) const {
        std::string xml = "<?xml version=\"1.0\"?><rss><channel><title>" + f.title + "</title>";
        for (const Item& i : f.items) {
            xml += "<item><title>" + i.title + "</title>";
            if (!i.guid.empty()) xml += "<guid>" + i.guid + "</guid>";
            if (!i.date.empty()) xml += "<pubDate>" + i.date + "</pubDate>";
            // Every item lasts 25:00, that is 1500 seconds, the same length the tests pass to
            // noteEpisodeLeft.
            xml += "<itunes:duration>25:00</itunes:duration>";
            xml += "<enclosure url=\"" + server_.url(i.path) + "\" type=\"audio/mpeg\"/></item>";
        }
        return xml + "</channel></rss>";
    }

    std::mutex lock_;
    std::map<std::string, Feed> feeds_;
    // Declared last, so the mutex and the map its handler uses are built before the server and
    // destroyed after it.
    testsupport::IcyServer server_;
};

class InboxTest : public PodcastTest {
protected:
    void SetUp() override {
        PodcastTest::SetUp();
        appSettings() = AppSettings{};
        // refreshAllPodcasts takes no limits of its own, so the short test limits are set here for
        // the refreshes that follow.
        setPodcastRefreshLimits(quickFetch());
    }
    void TearDown() override {
        // The order matters: a refresh can queue downloads, so it is stopped first and the queue
        // is then left to drain. Only after that do the settings, the download folder among them,
        // go back to their defaults and the base fixture clean up.
        stopPodcastRefresh();
        downloadsIdle();
        appSettings() = AppSettings{};
        PodcastTest::TearDown();
    }

    bool downloadsIdle() {
        return waitUntil([] {
            // One snapshot supplies both counts. Checking active alone would call the manager idle
            // while an episode still waits its turn.
            const DownloadStatus s = downloadManager().status();
            return s.active == 0 && s.pending == 0;
        });
    }

    // Refresh All as the key runs it; what it said at the end.
    std::string refreshAll() {
        // Drops what was said earlier, so the returned text holds this refresh alone.
        spoken();
        refreshAllPodcasts(RefreshTrigger::Command);
        // The refresh goes on after the call returns, so its closing sentence can be collected
        // only once it has stopped running.
        EXPECT_TRUE(waitUntil([] { return !podcastRefreshRunning(); }));
        std::string said;
        // Joins the sentences in the order spoken, as in "Refreshing podcasts | No new episodes".
        for (const std::string& s : spoken()) said += (said.empty() ? "" : " | ") + s;
        return said;
    }

    std::vector<Episode> episodesOf(const std::string& url) {
        std::string title;
        std::vector<Episode> episodes;
        EXPECT_TRUE(fetchAndParseFeed(url, title, episodes, {}, {}, nullptr, quickFetch()));
        return episodes;
    }

    // Fetches the feed and loads a new table on each call, so no state is carried over from an
    // earlier call's table. Row i belongs to episodes[i], which keeps the rows in feed order.
    std::vector<std::string> rows(const std::string& feedUrl) {
        const std::vector<Episode> episodes = episodesOf(feedUrl);
        EpisodeStateTable table;
        table.load(feedUrl, episodes);
        std::vector<std::string> out;
        for (size_t i = 0; i < episodes.size(); ++i) out.push_back(table.row(i, episodes[i].title));
        return out;
    }

    // Keeps the order the database returns, without sorting, so that comparing the list also
    // checks newest first.
    std::vector<std::string> inboxRows() {
        std::vector<std::string> out;
        for (const EpisodeState& e : appDatabase().getInboxEpisodes()) out.push_back(inboxRowText(e));
        return out;
    }

    // A member of the fixture, so the server is up before SetUp and still answers while TearDown
    // waits for downloads.
    ChangingFeeds feeds_;
};

std::vector<std::string> files(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string()[0] != '.') out.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting makes the lists comparable, with "Three.mp3"
    // before "Two.mp3".
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(InboxTexts, RefreshSummaries) {
    struct Case {
        // The numbers are new episodes, podcasts that have them, and feeds that failed; the name
        // is used when one podcast has all the new ones. So {2, 1, 1, "Late Talk"} names the
        // podcast, while {3, 2, 0, ""} counts podcasts instead.
        RefreshSummary summary;
        std::string said;
    } cases[] = {
        {{0, 0, 0, ""}, "No new episodes"},
        {{1, 1, 0, "Morning Show"}, "1 new episode in Morning Show"},
        {{4, 1, 0, "Morning Show"}, "4 new episodes in Morning Show"},
        {{3, 2, 0, ""}, "3 new episodes in 2 podcasts"},
        {{0, 0, 2, ""}, "No new episodes; 2 feeds could not be fetched"},
        {{2, 1, 1, "Late Talk"}, "2 new episodes in Late Talk; 1 feed could not be fetched"},
    };
    for (const Case& c : cases) EXPECT_EQ(refreshSummaryText(c.summary), c.said);
}

TEST(InboxTexts, PublishedDates) {
    struct Case {
        const char* text;
        // Seconds since 1970 in UTC: 10:00 +0100, 04:00 EST and 09:00 GMT are the same moment,
        // 1798880400. Unreadable text, impossible days or hours and a date without a time give 0,
        // the same value as the epoch itself.
        int64_t seconds;
    } cases[] = {
        {"Sat, 02 Jan 2027 10:00:00 +0100", 1798880400},
        {"2 Jan 2027 09:00 GMT", 1798880400},
        {"Sat, 02 Jan 2027 04:00:00 EST", 1798880400},
        {"Thu, 01 Jan 1970 00:00:00 +0000", 0},
        {"Sat, 2 January 27 09:00:00 Z", 1798880400},
        {"", 0},
        {"yesterday", 0},
        {"Sat, 32 Jan 2027 10:00:00 +0100", 0},
        {"Sat, 02 Foo 2027 10:00:00 +0100", 0},
        {"Sat, 02 Jan 2027 25:00:00 +0100", 0},
        {"Sat, 02 Jan 2027", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parsePublishedDate(c.text), c.seconds) << c.text;
}

// The first refresh learns the feeds; a later one counts what came since,
// says it in one sentence and lists it among the new episodes, newest first.
TEST_F(InboxTest, RefreshAllSaysWhatIsNew) {
    EXPECT_EQ(refreshAll(), "No podcast subscriptions");
    feeds_.set("/morning.xml", "Morning Show",
               {{"Tuesday", "m2", "/audio/m2.mp3", "Tue, 29 Dec 2026 08:00:00 +0000"},
                {"Monday", "m1", "/audio/m1.mp3", "Mon, 28 Dec 2026 08:00:00 +0000"}});
    feeds_.set("/late.xml", "Late Talk", {{"Pilot", "", "/audio/l1.mp3", "Fri, 25 Dec 2026 22:00:00 +0000"}});
    ASSERT_GT(appDatabase().addPodcastSubscription("Morning Show", feeds_.url("/morning.xml"), ""), 0);
    ASSERT_GT(appDatabase().addPodcastSubscription("Late Talk", feeds_.url("/late.xml"), ""), 0);
    // No feed is set under this path, so its 404 is counted in each summary below without holding
    // up the other two feeds.
    ASSERT_GT(appDatabase().addPodcastSubscription("Gone", feeds_.url("/gone.xml"), ""), 0);

    EXPECT_EQ(refreshAll(), "Refreshing podcasts | No new episodes; 1 feed could not be fetched");
    // Of a feed seen for the first time, only its newest episode is listed.
    EXPECT_EQ(inboxRows(), (std::vector<std::string>{"Tuesday - Morning Show (29 Dec 2026)",
                                                     "Pilot - Late Talk (25 Dec 2026)"}));

    feeds_.prepend("/morning.xml", {"Wednesday", "m3", "/audio/m3.mp3", "Wed, 30 Dec 2026 08:00:00 +0000"});
    EXPECT_EQ(refreshAll(), "Refreshing podcasts | 1 new episode in Morning Show; 1 feed could not be fetched");
    // Monday reads as new here although the inbox leaves it out: the state of a row and the place
    // in the list are separate things.
    EXPECT_EQ(rows(feeds_.url("/morning.xml")), (std::vector<std::string>{"New, Wednesday", "New, Tuesday", "New, Monday"}));
    EXPECT_EQ(inboxRows().front(), "Wednesday - Morning Show (30 Dec 2026)");

    feeds_.prepend("/morning.xml", {"Thursday", "m4", "/audio/m4.mp3", "Thu, 31 Dec 2026 08:00:00 +0000"});
    feeds_.prepend("/late.xml", {"Second", "", "/audio/l2.mp3", "Thu, 31 Dec 2026 22:00:00 +0000"});
    EXPECT_EQ(refreshAll(), "Refreshing podcasts | 2 new episodes in 2 podcasts; 1 feed could not be fetched");
    // Sorted by date across feeds: Second at 22:00 comes before Thursday at 08:00 on the same day.
    // Monday is still absent, as it was not the newest when its feed was first seen.
    EXPECT_EQ(inboxRows(), (std::vector<std::string>{"Second - Late Talk (31 Dec 2026)",
                                                     "Thursday - Morning Show (31 Dec 2026)",
                                                     "Wednesday - Morning Show (30 Dec 2026)",
                                                     "Tuesday - Morning Show (29 Dec 2026)",
                                                     "Pilot - Late Talk (25 Dec 2026)"}));
    // Nothing changed since: nothing new.
    EXPECT_EQ(refreshAll(), "Refreshing podcasts | No new episodes; 1 feed could not be fetched");
}

// Marked, heard part-way, heard to the end: each row says so, in this run
// and the next (the database opened again).
TEST_F(InboxTest, StatesFollowWhatIsHeardAndSurviveARestart) {
    feeds_.set("/book.xml", "Book",
               {{"Chapter three", "c3", "/audio/c3.mp3", ""},
                {"Chapter two", "", "/audio/c2.mp3", ""},
                {"Chapter one", "c1", "/audio/c1.mp3", ""}});
    const std::string url = feeds_.url("/book.xml");
    const std::vector<Episode> episodes = episodesOf(url);
    ASSERT_EQ(episodes.size(), 3u);
    // The episodes are recorded before any is marked or played; noteEpisodeLeft below gets only an
    // audio URL and nothing about the feed.
    recordFeedEpisodes(url, episodes);
    spoken();

    // The numbers in braces are positions in episodes, so 2 is Chapter one. The result is how many
    // episodes were marked.
    EXPECT_EQ(markEpisodes(url, episodes, {2}, true), 1);
    EXPECT_EQ(spoken(), std::vector<std::string>{"Marked as played"});
    // 12:30 of the 25 minutes heard; the one without a GUID is known by its URL.
    noteEpisodeLeft(episodes[1].audioUrl, 750, 1500);
    // Only tried: it stays as it was.
    noteEpisodeLeft(episodes[0].audioUrl, 2, 1500);
    const std::vector<std::string> expected = {"New, Chapter three", "In progress, 12:30 left, Chapter two",
                                               "Played, Chapter one"};
    EXPECT_EQ(rows(url), expected);

    // Closing and reopening the same file stands for a restart, so the rows that follow must come
    // from what was stored.
    appDatabase().close();
    ASSERT_TRUE(appDatabase().open(dir_ + "/Voxtrellian.db"));
    EXPECT_EQ(rows(url), expected);

    noteEpisodeEnded(episodes[1].audioUrl);
    noteEpisodeLeft(episodes[0].audioUrl, 1499, 1500);  // left in its last seconds: heard
    EXPECT_EQ(markEpisodes(url, episodes, {2}, false), 1);
    EXPECT_EQ(spoken(), std::vector<std::string>{"Marked as unplayed"});
    EXPECT_EQ(rows(url), (std::vector<std::string>{"Played, Chapter three", "Played, Chapter two", "New, Chapter one"}));
    // Position 7 lies beyond the three episodes and is skipped, so the count, and the sentence
    // spoken, say 2.
    EXPECT_EQ(markEpisodes(url, episodes, {0, 1, 7}, false), 2);
    EXPECT_EQ(spoken(), std::vector<std::string>{"2 episodes marked as unplayed"});
    EXPECT_EQ(markEpisodes(url, episodes, {}, true), 0);
    EXPECT_EQ(spoken(), std::vector<std::string>{"No episode selected"});
    // A location that is no episode changes nothing.
    noteEpisodeEnded("/music/song.mp3");
    EXPECT_EQ(rows(url), (std::vector<std::string>{"New, Chapter three", "New, Chapter two", "New, Chapter one"}));
}

// With keep-latest 2 the feed's two newest episodes are on disk after each
// refresh, the older one's file goes, a downloaded episode plays from its
// file, and a played one is deleted when the feed says so.
TEST_F(InboxTest, AutoDownloadKeepsTheLatest) {
    const std::string folder = dir_ + "/downloads";
    fs::create_directories(folder);
    // Downloads land in this folder, which starts empty, so its listing shows exactly what the
    // refreshes fetched and removed.
    appSettings().downloadPath = folder;
    feeds_.set("/news.xml", "News",
               {{"Three", "n3", "/audio/n3.mp3", ""}, {"Two", "n2", "/audio/n2.mp3", ""}, {"One", "n1", "/audio/n1.mp3", ""}});
    const std::string url = feeds_.url("/news.xml");
    ASSERT_GT(appDatabase().addPodcastSubscription("News", url, ""), 0);
    // Off by default: a refresh downloads nothing.
    EXPECT_FALSE(appDatabase().getPodcastFeedOptions(url).autoDownload);
    refreshAll();
    EXPECT_TRUE(files(folder).empty());

    // Turns automatic download on for this feed, keeps two episodes and deletes those played.
    ASSERT_TRUE(appDatabase().savePodcastFeedOptions({url, true, 2, true}));
    // Nothing in the feed is new this time, yet two files arrive: the choice goes by the latest
    // episodes, not by what this refresh found.
    refreshAll();
    // The end of a refresh is not the end of its downloads, so the queue must drain before the
    // folder is read.
    ASSERT_TRUE(downloadsIdle());
    EXPECT_EQ(files(folder), (std::vector<std::string>{"Three.mp3", "Two.mp3"}));

    // The feed is now Four, Three, Two, One; with two kept, Four comes in and the file of Two
    // goes.
    feeds_.prepend("/news.xml", {"Four", "n4", "/audio/n4.mp3", ""});
    EXPECT_EQ(refreshAll(), "Refreshing podcasts | 1 new episode in News");
    ASSERT_TRUE(downloadsIdle());
    EXPECT_EQ(files(folder), (std::vector<std::string>{"Four.mp3", "Three.mp3"}));
    EXPECT_EQ(testsupport::readFile(folder + "/Four.mp3"), "audio of /audio/n4.mp3");

    const std::vector<Episode> episodes = episodesOf(url);
    // Position 0 is Four, which is on disk, so its file is the location. Position 3 is One, which
    // was not downloaded, so it keeps its URL.
    EXPECT_EQ(episodeLocation(episodes[0], "News"), folder + "/Four.mp3");
    EXPECT_EQ(episodeLocation(episodes[3], "News"), episodes[3].audioUrl);

    // Heard from its file to the end: played, and its file goes.
    noteEpisodeEnded(folder + "/Four.mp3");
    EXPECT_EQ(rows(url).front(), "Played, Four");
    // Three stays, as it has not been played and is still among the latest two.
    EXPECT_EQ(files(folder), std::vector<std::string>{"Three.mp3"});
}
