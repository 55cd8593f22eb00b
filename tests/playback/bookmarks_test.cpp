// Bookmarks with the real engine and a real database file: adding says so
// only when stored, the list filter ignores letter case, and a jump plays
// the right entry from the bookmarked position.
#include "persistence/app_database.h"
#include "playback/bookmarks.h"
#include "playback_env.h"

using namespace playbacktest;

namespace {

// Each test works on its own database file in dir_, opened through the shared appDatabase() object
// that the bookmark functions also use, and on two tones long enough for the positions the tests
// jump to.
class BookmarksTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        // A fatal failure here makes gtest skip the test body, so no test runs against a database
        // that did not open.
        ASSERT_TRUE(appDatabase().open(dir_ + "/Voxtrellian.db"));
        a = tone("mark-a.ogg", 8);
        b = tone("mark-b.ogg", 8);
    }
    void TearDown() override {
        PlaybackTest::TearDown();
        appDatabase().close();
    }
    // Pausing before the seek keeps the position where the test put it. The ASSERT leaves only
    // this helper, not the calling test.
    void playPausedAt(int index, double at) {
        playIndex(index, true);
        ASSERT_NE(playback::engine().output(), 0u);
        al::channelPause(playback::engine().output());
        currentTempoProcessor()->setPosition(at);
    }
    std::string a, b;
};

TEST_F(BookmarksTest, AddStoresTheCurrentEntryAndPositionTwiceInOneSecond) {
    setPlaylist({a, b});
    EXPECT_FALSE(addBookmarkHere()) << "no current entry";
    playPausedAt(1, 3.5);
    spoken();
    EXPECT_TRUE(addBookmarkHere());
    EXPECT_EQ(spoken(), std::vector<std::string>{"Bookmark added"});
    EXPECT_TRUE(addBookmarkHere());
    EXPECT_EQ(spoken(), std::vector<std::string>{"Bookmark added"});

    std::vector<Bookmark> all = appDatabase().getBookmarks();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].path, b);
    EXPECT_NEAR(all[0].position, 3.5, 0.05);
    EXPECT_EQ(bookmarkLabel(all[0].path, all[0].position), "mark-b.ogg @ 0:03");
    EXPECT_GT(all[0].id, all[1].id) << "newest first";
}

TEST_F(BookmarksTest, ClosedDatabaseSaysNothing) {
    appDatabase().close();
    setPlaylist({a});
    playPausedAt(0, 1);
    spoken();
    EXPECT_FALSE(addBookmarkHere());
    EXPECT_TRUE(spoken().empty());
}

TEST_F(BookmarksTest, RemovingSaysWhetherTheDatabaseTookIt) {
    int id = appDatabase().addBookmark(a, 2);
    ASSERT_GT(id, 0);
    spoken();
    EXPECT_TRUE(removeBookmark(id));
    EXPECT_EQ(spoken(), std::vector<std::string>{"Bookmark removed"});
    EXPECT_TRUE(appDatabase().getBookmarks().empty());

    // The same call on a closed database reports the failure aloud, whereas a failed add stays
    // silent.
    appDatabase().close();
    EXPECT_FALSE(removeBookmark(id));
    EXPECT_EQ(spoken(), std::vector<std::string>{"Bookmark could not be removed"});
}

TEST_F(BookmarksTest, CurrentFileFilterIgnoresLetterCase) {
    std::vector<Bookmark> all = {{1, "/Music/A.mp3", 1, 0},
                                 {2, "/music/b.mp3", 2, 0},
                                 {3, "/music/a.MP3", 3, 0}};
    auto ids = [](const std::vector<Bookmark>& v) {
        std::vector<int> out;
        for (auto& m : v) out.push_back(m.id);
        return out;
    };
    EXPECT_EQ(ids(bookmarksToShow(all, "/MUSIC/a.mp3", false)), (std::vector<int>{1, 3}));
    EXPECT_EQ(ids(bookmarksToShow(all, "", false)), std::vector<int>{});
    EXPECT_EQ(ids(bookmarksToShow(all, "/music/a.mp3", true)), (std::vector<int>{1, 2, 3}));
}

TEST_F(BookmarksTest, JumpWithinThePlaylistPlaysThatEntryFromThePosition) {
    setPlaylist({a, b});
    playPausedAt(0, 1);
    jumpToBookmark({1, b, 5.0, 0});
    EXPECT_EQ(playlist().current(), 1);
    EXPECT_EQ(playlist().entries().size(), 2u);
    EXPECT_NEAR(position(), 5.0, 0.3);
}

TEST_F(BookmarksTest, JumpOnTheCurrentTrackOnlySeeks) {
    setPlaylist({a, b});
    playPausedAt(0, 1);
    al::Handle before = playback::engine().output();
    jumpToBookmark({1, a, 6.0, 0});
    EXPECT_EQ(playback::engine().output(), before) << "the track was reopened";
    EXPECT_NEAR(position(), 6.0, 0.1);
}

TEST_F(BookmarksTest, JumpToAFileOutsideThePlaylistMakesItTheWholeList) {
    setPlaylist({a});
    playPausedAt(0, 1);
    jumpToBookmark({1, b, 4.0, 0});
    EXPECT_EQ(playlist().entries(), std::vector<std::string>{b});
    EXPECT_EQ(playlist().current(), 0);
    EXPECT_TRUE(playing());
    EXPECT_NEAR(position(), 4.0, 0.5);
}

}  // namespace

TEST(BookmarkLabel, NameAndWholeSeconds) {
    struct Case {
        const char* path;
        double seconds;
        const char* label;
    } cases[] = {
        {"/music/a.mp3", 59.9, "a.mp3 @ 0:59"},
        {"/music/a.mp3", 3599.9, "a.mp3 @ 59:59"},
        {"/music/a.mp3", 3600, "a.mp3 @ 1:00:00"},
        {"/music/a.mp3", 0, "a.mp3 @ 0:00"},
        {"C:\\Music\\b.wav", 125, "b.wav @ 2:05"},
        {"http://host.example/radio/live", 36000, "live @ 10:00:00"},
        {"bare.ogg", 1, "bare.ogg @ 0:01"},
        {"/music/a.mp3", -4, "a.mp3 @ 0:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(bookmarkLabel(c.path, c.seconds), c.label) << c.path << " " << c.seconds;
}
