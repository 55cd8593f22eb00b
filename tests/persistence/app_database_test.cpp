// The database store on real SQLite files: every operation, the upgrade of
// older files, and a file that cannot be used.
#include "persistence/app_database.h"

#include "persistence/settings_store.h"
#include "support/fixtures.h"
#include "support/recording_host.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::localTime;
using testsupport::tempDir;

namespace {

// Direct access to a file, to build old layouts and look at what the store
// left behind.
class RawDb {
public:
    // sqlite3_open creates a file that isn't there yet, which is how a test can lay down an old
    // layout at a fresh path. EXPECT is used because gtest's ASSERT macros return from the
    // function, which a constructor does not allow.
    explicit RawDb(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
    // SQLite refuses to close a connection that still has unfinalized statements, so the query
    // helpers below finalize theirs before they return.
    ~RawDb() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* error = nullptr;
        // One call may carry several statements split by semicolons; SQLite runs them in turn and
        // stops at the first that fails. The message is allocated by SQLite and stays null on
        // success, hence the check before printing and the sqlite3_free, which accepts null.
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
    }
    // The first column of every row, as text.
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        // If the SQL does not compile, st stays null: the expectation records the failure, the
        // loop is passed over and the caller gets an empty list.
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            // The text belongs to the statement and lasts only until the next step, so it is
            // copied into a string at once. A NULL value becomes "<null>", which keeps it apart
            // from an empty string.
            const unsigned char* t = sqlite3_column_text(st, 0);
            out.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
        }
        sqlite3_finalize(st);
        return out;
    }
    std::vector<std::string> columnsOf(const std::string& table) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, ("PRAGMA table_info(" + table + ");").c_str(), -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW) out.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
        sqlite3_finalize(st);
        return out;
    }

private:
    // Owned by this object and closed in the destructor. A temporary such as
    // RawDb(path).column(...) therefore lets go of the file at the end of its statement.
    sqlite3* db_ = nullptr;
};

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Works for any entry type with a name member: stations, podcasts and events. The order of the
// list is kept, so one comparison checks both the content and the sorting.
template <typename T>
std::vector<std::string> namesOf(const std::vector<T>& list) {
    std::vector<std::string> out;
    for (const T& item : list) out.push_back(item.name);
    return out;
}

// Same as namesOf, for song entries, which carry a title instead of a name.
std::vector<std::string> titlesOf(const std::vector<SongHistoryEntry>& list) {
    std::vector<std::string> out;
    for (const SongHistoryEntry& e : list) out.push_back(e.title);
    return out;
}

// gtest builds a new fixture object for each test, so each one starts with a store that has not
// been opened and a path made from its own name. Tests that need an open store call openNew()
// themselves; others use the closed one, or prepare the file first.
class AppDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = tempDir(std::string("db-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        path = dir + "/Voxtrellian.db";
    }
    // A failed ASSERT in a helper returns from the helper only. The test that called it goes on
    // and reports its own failures against a closed store.
    void openNew() { ASSERT_TRUE(db.open(path)); }

    std::string dir, path;
    AppDatabase db;
};

// ---- Opening --------------------------------------------------------------------

TEST_F(AppDatabaseTest, NewFileGetsEveryTableAndOpensAgain) {
    openNew();
    EXPECT_TRUE(db.open(path));  // already open
    db.close();
    db.close();  // closing twice is harmless

    {
        // The block closes this second connection before the store opens the file again.
        RawDb raw(path);
        for (const char* table : {"file_positions", "bookmarks", "radio_favorites", "podcast_subscriptions",
                                  "scheduled_events", "song_history", "scope_settings"})
            EXPECT_TRUE(contains(raw.column("SELECT name FROM sqlite_master WHERE type = 'table';"), table)) << table;
        EXPECT_TRUE(contains(raw.columnsOf("radio_favorites"), "sort_order"));
        EXPECT_TRUE(contains(raw.columnsOf("podcast_subscriptions"), "sort_order"));
        EXPECT_TRUE(contains(raw.columnsOf("scheduled_events"), "duration"));
        EXPECT_TRUE(contains(raw.columnsOf("scheduled_events"), "stop_action"));
        // WAL mode is recorded in the database file itself, so a separate connection still finds
        // it after the store has closed.
        EXPECT_EQ(raw.column("PRAGMA journal_mode;"), std::vector<std::string>{"wal"});
    }

    // The second open finds every column already there; that is no failure,
    // and what was stored is still there.
    ASSERT_TRUE(db.open(path));
    // No waitForWrites() before the close: the position must survive anyway, so close() has to
    // finish the queued writes before it lets the file go.
    db.savePosition("/music/a.ogg", 12.5);
    db.close();
    ASSERT_TRUE(db.open(path));
    EXPECT_DOUBLE_EQ(db.getSavedPosition("/music/a.ogg"), 12.5);
}

TEST_F(AppDatabaseTest, OldFileGainsTheNewColumnsAndKeepsItsRows) {
    {
        // The layout lacks duration and stop_action on events and sort_order on favorites, and it
        // has no song_history or scope_settings table. Opening the store has to add all of these
        // around the existing rows.
        RawDb raw(path);
        raw.exec(
            "CREATE TABLE scheduled_events (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
            "action INTEGER NOT NULL, source_type INTEGER NOT NULL, source_path TEXT NOT NULL, "
            "radio_station_id INTEGER DEFAULT 0, scheduled_time INTEGER NOT NULL, repeat_type INTEGER DEFAULT 0, "
            "enabled INTEGER DEFAULT 1, last_run INTEGER DEFAULT 0);"
            "INSERT INTO scheduled_events (name, action, source_type, source_path, scheduled_time, repeat_type) "
            "VALUES ('Morning', 1, 0, '/music/wake.mp3', 1700000000, 1);"
            "CREATE TABLE radio_favorites (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
            "url TEXT NOT NULL, created INTEGER NOT NULL);"
            "INSERT INTO radio_favorites (name, url, created) VALUES ('Jazz', 'http://jazz.example/live', 5);");
    }
    openNew();

    std::vector<ScheduledEvent> events = db.getScheduledEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "Morning");
    EXPECT_EQ(events[0].action, 1);
    EXPECT_EQ(events[0].sourcePath, "/music/wake.mp3");
    EXPECT_EQ(events[0].scheduledTime, 1700000000);
    EXPECT_EQ(events[0].repeatType, 1);
    EXPECT_TRUE(events[0].enabled);
    // The row was written before these columns existed, so what comes back is the default for
    // them, 0.
    EXPECT_EQ(events[0].duration, 0);
    EXPECT_EQ(events[0].stopAction, 0);

    std::vector<RadioFavorite> favorites = db.getRadioFavorites();
    ASSERT_EQ(favorites.size(), 1u);
    EXPECT_EQ(favorites[0].name, "Jazz");
    EXPECT_EQ(favorites[0].url, "http://jazz.example/live");
    EXPECT_EQ(favorites[0].created, 5);
    EXPECT_EQ(favorites[0].sortOrder, 0);

    // The new columns are usable, and the missing table was made.
    int id = db.addScheduledEvent("Evening", 0, 0, "/a.mp3", 0, 1700000100, 0, true, 45, 2);
    // Events are listed by time, and 1700000100 is after Morning's 1700000000, so back() is the
    // new event. Of the last two arguments, 45 is the duration and 2 the stop action.
    ASSERT_GT(id, 0);
    EXPECT_EQ(db.getScheduledEvents().back().duration, 45);
    // Read back with no wait in between: with the file free, a song just added has to show up in
    // the next read.
    db.addSongHistory("Tune");
    EXPECT_EQ(db.getSongHistory().size(), 1u);
    ScopeOverrides book;
    book.tempo = 50;
    db.saveScopeOverrides(1, "/books/A", book);
    ASSERT_TRUE(db.waitForWrites(10000));
    EXPECT_EQ(db.getScopeOverrides(1, "/books/A"), book);
}

// Every operation gives its failure value and nothing is stored.
void expectEveryOperationFails(AppDatabase& db) {
    // The failure values checked here are -1 from the adds, false from the other changes, an empty
    // list from the list reads and 0.0 for a position. Calls that return nothing are checked
    // through the read that follows them, where there is one. The same list serves a store never
    // opened and one whose open failed.
    EXPECT_FALSE(db.isOpen());
    db.savePosition("/a.mp3", 10);
    EXPECT_EQ(db.getSavedPosition("/a.mp3"), 0.0);

    EXPECT_EQ(db.addBookmark("/a.mp3", 10), -1);
    EXPECT_TRUE(db.getBookmarks().empty());
    EXPECT_FALSE(db.deleteBookmark(1));

    EXPECT_EQ(db.addRadioFavorite("Jazz", "http://jazz.example/"), -1);
    EXPECT_TRUE(db.getRadioFavorites().empty());
    EXPECT_FALSE(db.updateRadioFavorite(1, "x", "y"));
    EXPECT_FALSE(db.deleteRadioFavorite(1));
    // One default entry is passed so that the call has something to store and the refusal is not
    // about an empty list.
    EXPECT_FALSE(db.saveRadioFavoriteOrder({RadioFavorite{}}));
    EXPECT_FALSE(db.resetRadioFavoriteOrder());

    EXPECT_EQ(db.addPodcastSubscription("News", "http://feed.example/rss", ""), -1);
    EXPECT_TRUE(db.getPodcastSubscriptions().empty());
    EXPECT_FALSE(db.markPodcastUpdated(1));
    EXPECT_FALSE(db.deletePodcastSubscription(1));
    EXPECT_FALSE(db.savePodcastOrder({PodcastSubscription{}}));
    EXPECT_FALSE(db.resetPodcastOrder());

    EXPECT_EQ(db.addScheduledEvent("E", 0, 0, "/a.mp3", 0, 1, 0, true, 0, 0), -1);
    EXPECT_FALSE(db.updateScheduledEvent(1, "E", 0, 0, "/a.mp3", 0, 1, 0, true, 0, 0));
    EXPECT_FALSE(db.deleteScheduledEvent(1));
    EXPECT_TRUE(db.getScheduledEvents().empty());
    EXPECT_TRUE(db.getDueScheduledEvents().empty());
    EXPECT_FALSE(db.setScheduledEventEnabled(1, false));
    EXPECT_FALSE(db.setScheduledEventLastRun(1, 1));
    EXPECT_FALSE(db.setScheduledEventTime(1, 1));

    db.addSongHistory("Tune");
    EXPECT_TRUE(db.getSongHistory().empty());
    db.clearSongHistory();

    ScopeOverrides values;
    // A value is set on purpose: saving empty overrides removes a row, so an empty result
    // afterwards would prove nothing.
    values.tempo = 50;
    db.saveScopeOverrides(1, "/books/A", values);
    EXPECT_TRUE(db.getScopeOverrides(1, "/books/A").empty());
}

TEST_F(AppDatabaseTest, NeverOpenedStoreFailsEveryOperation) { expectEveryOperationFails(db); }

// Paths that cannot hold the database, whoever runs the tests: a folder, a
// file of another kind (which must survive untouched), and a path under a
// plain file.
TEST_F(AppDatabaseTest, UnusablePathLeavesTheStoreClosed) {
    // 4111 bytes without SQLite's header. SQLite reads a file only when it is first used, so
    // opening the connection alone would not notice; the store has to touch the content before it
    // reports success.
    const std::string notADatabase = std::string("not a database ") + std::string(4096, 'x');
    testsupport::writeFile(dir + "/garbage.db", notADatabase);
    testsupport::writeFile(dir + "/plain", "x");
    fs::create_directory(dir + "/folder.db");

    for (const std::string& bad : {dir + "/folder.db", dir + "/garbage.db", dir + "/plain/sub/Voxtrellian.db"}) {
        SCOPED_TRACE(bad);
        // A new store for each path, so no state from one refused file can carry over to the next.
        // It is destroyed before the garbage file is compared below.
        AppDatabase store;
        EXPECT_FALSE(store.open(bad));
        expectEveryOperationFails(store);
    }
    EXPECT_EQ(testsupport::readFile(dir + "/garbage.db"), notADatabase);
}

TEST_F(AppDatabaseTest, NewDatabaseFilesAreTheUsersAlone) {
    // With mask 022 a file created with SQLite's usual mode would come out as 0644, so 0600 can
    // only come from the store's own doing. The mask belongs to the whole process and is put back
    // straight after the open; openNew() returns here even when its ASSERT fails.
    const mode_t oldMask = umask(022);
    openNew();
    umask(oldMask);
    ASSERT_GT(db.addBookmark("/m/a.mp3", 1.0), 0);  // the WAL files exist while it is open
    for (const std::string& file : {path, path + "-wal", path + "-shm"})
        EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600)) << file;
}

TEST_F(AppDatabaseTest, DatabaseLivesBesideTheSettingsFile) {
    // The settings path is shared by the whole process, so it is restored at the end for the tests
    // that follow. The checks in between are EXPECTs, which do not return early and skip that.
    const std::string previous = settingsPath();
    std::string settingsDir = dir + "/config/Voxtrellian";
    useSettingsPath(settingsDir + "/Voxtrellian.ini");
    EXPECT_EQ(databasePath(), settingsDir + "/Voxtrellian.db");
    EXPECT_TRUE(fs::is_directory(settingsDir));  // made for the file to come
    AppDatabase store;
    EXPECT_TRUE(store.open());
    EXPECT_TRUE(fs::exists(settingsDir + "/Voxtrellian.db"));
    useSettingsPath(previous);
}

// ---- Remembered positions -------------------------------------------------------

TEST_F(AppDatabaseTest, PositionsAreKeptPerExactPath) {
    openNew();
    EXPECT_EQ(db.getSavedPosition("/music/Long.ogg"), 0.0);  // none yet
    db.savePosition("/music/Long.ogg", 95.25);
    db.savePosition("/music/Long.ogg", 120.5);  // replaces
    db.savePosition("/music/é ü.ogg", 7.0);
    EXPECT_DOUBLE_EQ(db.getSavedPosition("/music/Long.ogg"), 120.5);
    EXPECT_DOUBLE_EQ(db.getSavedPosition("/music/é ü.ogg"), 7.0);
    EXPECT_EQ(db.getSavedPosition("/music/long.ogg"), 0.0);  // letter case counts
    // Three saves but two paths: the second save of Long.ogg replaced the first, and asking for
    // long.ogg stored nothing.
    EXPECT_EQ(RawDb(path).column("SELECT COUNT(*) FROM file_positions;"), std::vector<std::string>{"2"});
}

// ---- Bookmarks ------------------------------------------------------------------

TEST_F(AppDatabaseTest, BookmarksComeNewestFirst) {
    openNew();
    int first = db.addBookmark("/music/One.mp3", 61.5);
    int second = db.addBookmark("http://radio.example/live/stream.mp3", 5);
    int third = db.addBookmark("/music/Three.mp3", 3725);
    ASSERT_GT(first, 0);
    EXPECT_GT(second, first);
    EXPECT_GT(third, second);

    // Made in the same second: the later one is still first.  An older
    // timestamp goes last whatever its id.
    RawDb(path).exec("UPDATE bookmarks SET created = created - 100 WHERE id = " + std::to_string(third) + ";");
    // The order is by creation time, newest first, then by the higher id. First and second
    // normally share a second, so second leads by its id; third has the highest id but is now 100
    // seconds older, so it comes last.
    std::vector<Bookmark> list = db.getBookmarks();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, second);
    EXPECT_EQ(list[0].path, "http://radio.example/live/stream.mp3");
    EXPECT_EQ(list[1].id, first);
    EXPECT_EQ(list[1].path, "/music/One.mp3");
    EXPECT_DOUBLE_EQ(list[1].position, 61.5);
    EXPECT_EQ(list[2].id, third);
    EXPECT_DOUBLE_EQ(list[2].position, 3725);
    // The stamp is whole seconds since the epoch; 5 seconds of slack covers a slow run.
    EXPECT_NEAR(double(list[1].created), double(std::time(nullptr)), 5);

    EXPECT_TRUE(db.deleteBookmark(first));
    list = db.getBookmarks();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(std::none_of(list.begin(), list.end(), [&](const Bookmark& b) { return b.id == first; }));
}

// ---- Radio favorites and podcast subscriptions ----------------------------------

TEST_F(AppDatabaseTest, FavoritesAreAlphabeticalUntilOrderedThenAppend) {
    openNew();
    int beta = db.addRadioFavorite("beta", "http://b.example/");
    int alpha = db.addRadioFavorite("Alpha", "http://a.example/");
    int charlie = db.addRadioFavorite("Charlie", "http://c.example/");
    ASSERT_GT(beta, 0);
    std::vector<RadioFavorite> list = db.getRadioFavorites();
    // Plain byte order would give Alpha, Charlie, beta, because capitals sort before small
    // letters; beta in the middle shows that case is ignored.
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"Alpha", "beta", "Charlie"}));  // case ignored
    EXPECT_EQ(list[0].sortOrder, 0);
    EXPECT_EQ(list[0].url, "http://a.example/");

    // The user's order: Charlie, Alpha, beta.  A new station goes last.
    std::vector<RadioFavorite> arranged = {list[2], list[0], list[1]};
    EXPECT_TRUE(db.saveRadioFavoriteOrder(arranged));
    int aardvark = db.addRadioFavorite("aardvark", "http://z.example/");
    list = db.getRadioFavorites();
    // By name aardvark would lead. It comes last because a saved order exists: the three arranged
    // stations hold places 1 to 3 and the new one takes 4. In alphabetical mode every station
    // holds 0.
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"Charlie", "Alpha", "beta", "aardvark"}));
    EXPECT_EQ(list[3].sortOrder, 4);

    // An update keeps the id and changes name and address. After the reset all places are 0 again,
    // so the names decide the order once more, and aardvark moves from last to first.
    EXPECT_TRUE(db.updateRadioFavorite(alpha, "Alpha FM", "http://a2.example/"));
    EXPECT_TRUE(db.deleteRadioFavorite(charlie));
    EXPECT_TRUE(db.resetRadioFavoriteOrder());
    db.addRadioFavorite("Zulu", "http://zu.example/");  // alphabetical mode again: order 0
    list = db.getRadioFavorites();
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"aardvark", "Alpha FM", "beta", "Zulu"}));
    EXPECT_EQ(list[1].url, "http://a2.example/");
    EXPECT_EQ(list[1].id, alpha);
    EXPECT_EQ(list[0].id, aardvark);
    EXPECT_TRUE(std::all_of(list.begin(), list.end(), [](const RadioFavorite& f) { return f.sortOrder == 0; }));
}

TEST_F(AppDatabaseTest, PodcastsRefuseADuplicateFeedAndKeepTheirOrder) {
    openNew();
    int news = db.addPodcastSubscription("news", "http://n.example/rss", "http://n.example/logo.png");
    int arts = db.addPodcastSubscription("Arts", "http://a.example/rss", "");
    ASSERT_GT(news, 0);
    // The feed address decides what counts as a duplicate; the different name does not help. The
    // first subscription stays as it was, as the list below shows.
    EXPECT_EQ(db.addPodcastSubscription("News again", "http://n.example/rss", ""), -1);

    std::vector<PodcastSubscription> list = db.getPodcastSubscriptions();
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"Arts", "news"}));
    EXPECT_EQ(list[1].feedUrl, "http://n.example/rss");
    EXPECT_EQ(list[1].imageUrl, "http://n.example/logo.png");

    // Both stamps are set to 1 from outside, since the subscriptions were made moments ago and a
    // fresh stamp would look the same. After the mark only news may show the current time, and
    // Arts must still show 1.
    RawDb(path).exec("UPDATE podcast_subscriptions SET last_updated = 1;");
    EXPECT_TRUE(db.markPodcastUpdated(news));
    list = db.getPodcastSubscriptions();
    EXPECT_EQ(list[0].lastUpdated, 1);
    EXPECT_NEAR(double(list[1].lastUpdated), double(std::time(nullptr)), 5);

    EXPECT_TRUE(db.savePodcastOrder({list[1], list[0]}));
    db.addPodcastSubscription("Books", "http://b.example/rss", "");
    // Books is between Arts and news by name, but with a saved order it goes to the end. After the
    // reset below it moves back to the middle.
    EXPECT_EQ(namesOf(db.getPodcastSubscriptions()), (std::vector<std::string>{"news", "Arts", "Books"}));
    EXPECT_TRUE(db.resetPodcastOrder());
    EXPECT_EQ(namesOf(db.getPodcastSubscriptions()), (std::vector<std::string>{"Arts", "Books", "news"}));
    EXPECT_TRUE(db.deletePodcastSubscription(arts));
    EXPECT_EQ(db.getPodcastSubscriptions().size(), 2u);
}

// ---- Scheduled events -----------------------------------------------------------

TEST_F(AppDatabaseTest, EventsRoundTripInTimeOrder) {
    openNew();
    int64_t news = localTime(2024, 3, 1, 7, 0);
    // Added first but an hour later than the other event, so the expected order can come only from
    // the time, not the id. The two events differ in nearly every field, which would show values
    // stored in the wrong column.
    int later = db.addScheduledEvent("Late", 0, 1, "http://r.example/", 7, news + 3600, 2, false, 0, 1);
    int early = db.addScheduledEvent("News", 1, 0, "/music/n.mp3", 0, news, 1, true, 30, 0);
    ASSERT_GT(later, 0);
    ASSERT_GT(early, 0);

    std::vector<ScheduledEvent> list = db.getScheduledEvents();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, early);
    EXPECT_EQ(list[0].name, "News");
    EXPECT_EQ(list[0].action, 1);
    EXPECT_EQ(list[0].sourcePath, "/music/n.mp3");
    EXPECT_EQ(list[0].scheduledTime, news);
    EXPECT_EQ(list[0].repeatType, 1);
    EXPECT_TRUE(list[0].enabled);
    EXPECT_EQ(list[0].duration, 30);
    EXPECT_FALSE(list[1].enabled);
    EXPECT_EQ(list[1].repeatType, 2);
    EXPECT_EQ(list[1].sourceType, 1);
    EXPECT_EQ(list[1].sourcePath, "http://r.example/");
    EXPECT_EQ(list[1].radioStationId, 7);
    EXPECT_EQ(list[1].stopAction, 1);
    EXPECT_EQ(list[1].lastRun, 0);

    // An update changes every field but the last run.
    ASSERT_TRUE(db.setScheduledEventLastRun(later, 99));
    // The new time is a minute before News, so this event moves from the second place to the first
    // and is read as list[0] from here on. The last run was set to 99 just before, to show that
    // the update leaves it alone.
    ASSERT_TRUE(db.updateScheduledEvent(later, "Later", 2, 0, "/x.mp3", 0, news - 60, 5, true, 10, 0));
    list = db.getScheduledEvents();
    EXPECT_EQ(list[0].id, later);
    EXPECT_EQ(list[0].lastRun, 99);
    EXPECT_EQ(list[0].name, "Later");
    EXPECT_EQ(list[0].action, 2);
    EXPECT_EQ(list[0].sourcePath, "/x.mp3");
    EXPECT_EQ(list[0].scheduledTime, news - 60);
    EXPECT_EQ(list[0].repeatType, 5);
    EXPECT_TRUE(list[0].enabled);
    EXPECT_EQ(list[0].duration, 10);
    EXPECT_TRUE(db.setScheduledEventEnabled(later, false));
    EXPECT_FALSE(db.getScheduledEvents()[0].enabled);
    EXPECT_TRUE(db.deleteScheduledEvent(later));
    EXPECT_EQ(db.getScheduledEvents().size(), 1u);
}

TEST_F(AppDatabaseTest, DueEventsAreEnabledPastAndNotYetRun) {
    openNew();
    // All times hang on one reading of the clock. Past and Now lie 120 and 1 seconds back, Off is
    // in the past but disabled, and Future is an hour ahead, so exactly two events are due, the
    // older first.
    int64_t now = std::time(nullptr);
    int past = db.addScheduledEvent("Past", 0, 0, "/a.mp3", 0, now - 120, 0, true, 0, 0);
    db.addScheduledEvent("Off", 0, 0, "/a.mp3", 0, now - 60, 0, false, 0, 0);
    db.addScheduledEvent("Future", 0, 0, "/a.mp3", 0, now + 3600, 0, true, 0, 0);
    int justNow = db.addScheduledEvent("Now", 0, 0, "/a.mp3", 0, now - 1, 0, true, 0, 0);

    std::vector<ScheduledEvent> due = db.getDueScheduledEvents();
    EXPECT_EQ(namesOf(due), (std::vector<std::string>{"Past", "Now"}));

    // Run at (or after) its time: no longer due.  Moved on by its repeat:
    // due again once that time comes.
    ASSERT_TRUE(db.setScheduledEventLastRun(past, now - 120));
    // An event is due only while its last run is before its scheduled time. Past has both at now -
    // 120, Now ran one second after its time, so neither is left. Moving Past to now - 30 puts its
    // time after its last run again.
    ASSERT_TRUE(db.setScheduledEventLastRun(justNow, now));
    EXPECT_TRUE(db.getDueScheduledEvents().empty());
    ASSERT_TRUE(db.setScheduledEventTime(past, now - 30));
    EXPECT_EQ(namesOf(db.getDueScheduledEvents()), std::vector<std::string>{"Past"});
}

// ---- Song history ---------------------------------------------------------------

TEST_F(AppDatabaseTest, SongHistorySkipsRepeatsAndKeepsTheNewestHundred) {
    openNew();
    // A title is compared only with the last one stored, and letter case counts. The second A
    // repeats the first and is dropped, the empty title is skipped, B and a are new, and the final
    // A differs from a, so it is stored although A is already further back.
    for (const char* title : {"A", "A", "", "B", "a", "A"}) db.addSongHistory(title);
    std::vector<SongHistoryEntry> history = db.getSongHistory();
    EXPECT_EQ(titlesOf(history), (std::vector<std::string>{"A", "a", "B", "A"}));
    EXPECT_GT(history[0].id, history[1].id);
    EXPECT_NEAR(double(history[0].timestamp), double(std::time(nullptr)), 5);

    db.clearSongHistory();
    EXPECT_TRUE(db.getSongHistory().empty());

    // 101 titles, Song 0 to Song 100, for a limit of 100: the oldest, Song 0, has to go. The count
    // taken from the file shows that the row is really deleted and not just left out of the list.
    for (int i = 0; i <= 100; ++i) db.addSongHistory("Song " + std::to_string(i));
    history = db.getSongHistory();
    ASSERT_EQ(history.size(), 100u);
    EXPECT_EQ(history.front().title, "Song 100");
    EXPECT_EQ(history.back().title, "Song 1");
    EXPECT_EQ(RawDb(path).column("SELECT COUNT(*) FROM song_history;"), std::vector<std::string>{"100"});
}

}  // namespace

// ---- Files held by another program, and files that are not ours ---------------

namespace {

using Clock = std::chrono::steady_clock;

// Makes a file with one of the store's own tables, so it is not taken for another program's.
// SQLite creates it in rollback mode, where an exclusive lock keeps readers out as well.
constexpr const char kFilePositionsSql[] =
    "CREATE TABLE file_positions (  path TEXT PRIMARY KEY,  position REAL,  last_updated INTEGER);";

// Another program in the middle of a write transaction, on its own
// connection, until release().
class Holder {
public:
    // An exclusive transaction keeps every other writer out. Readers are kept out only in rollback
    // mode; on a WAL file they still see what was last committed. The BEGIN fails if someone else
    // is writing, so a store's queue should be empty before a Holder is made.
    explicit Holder(const std::string& path) : raw_(path) { raw_.exec("BEGIN EXCLUSIVE;"); }
    void release() {
        // Committing twice would be an error in SQLite, as no transaction is open any more. held_
        // lets a test release early and the destructor call release() again.
        if (held_) raw_.exec("COMMIT;");
        held_ = false;
    }
    ~Holder() { release(); }

private:
    RawDb raw_;
    bool held_ = true;
};

template <typename Fn>
std::chrono::milliseconds timed(Fn fn) {
    // A steady clock, so a change of the system time during a test cannot bend the result.
    const auto start = Clock::now();
    fn();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Far below the 5 s the writer waits per attempt, far above what an
// unloaded call takes: a call that waited for the file shows.
constexpr std::chrono::milliseconds kNoWait{1000};

}  // namespace

// While another program holds the file, the calls of the GUI thread return
// at once: the writes nobody waits for are queued and reach the file once
// it is free, in order; a bookmark is refused rather than waited for.
TEST_F(AppDatabaseTest, AHeldFileNeverHoldsTheCaller) {
    openNew();
    db.addSongHistory("Before");
    // The queue has to be empty before the file is held: "Before" must be committed to be readable
    // below, and the Holder's own BEGIN would clash with a write still going on.
    ASSERT_TRUE(db.waitForWrites(10'000));
    Holder other(path);
    EXPECT_LT(timed([&] {
                  for (int i = 0; i < 20; ++i) db.addSongHistory("Song " + std::to_string(i));
                  db.savePosition("/m/long.ogg", 42.5);
              }),
              kNoWait);
    EXPECT_LT(timed([&] { EXPECT_EQ(db.addBookmark("/m/long.ogg", 1), -1); }), kNoWait);
    // The store uses WAL, so reading goes on while the file is held. It gives the last committed
    // state: "Before" is there, the 20 queued songs are not.
    EXPECT_LT(timed([&] { EXPECT_EQ(titlesOf(db.getSongHistory()), std::vector<std::string>{"Before"}); }), kNoWait);

    other.release();
    // Well above the 5 seconds of one write attempt, so an attempt that began while the file was
    // held may run out and be followed by another.
    ASSERT_TRUE(db.waitForWrites(20'000));
    std::vector<SongHistoryEntry> history = db.getSongHistory();
    // "Before" and the 20 queued songs. Song 19, the last one queued, is the newest, so the queue
    // was written in the order it was filled.
    ASSERT_EQ(history.size(), 21u);
    EXPECT_EQ(history.front().title, "Song 19");
    EXPECT_EQ(db.getSavedPosition("/m/long.ogg"), 42.5);
    EXPECT_GT(db.addBookmark("/m/long.ogg", 1), 0);
}

// A file held when the store opens (in rollback mode even its reads wait):
// the open gives up at once, writes queue, and both connections open once
// the file is free.
TEST_F(AppDatabaseTest, AFileHeldAtOpenIsOpenedOnceFree) {
    {
        RawDb raw(path);
        raw.exec(kFilePositionsSql);
    }
    testsupport::RecordingHost host;
    Holder other(path);
    EXPECT_LT(timed([&] { EXPECT_FALSE(db.open(path)); }), kNoWait);
    EXPECT_EQ(db.problem(), DatabaseProblem::Locked);
    EXPECT_EQ(db.unavailableText(), "The library database is in use by another program");
    EXPECT_NE(databaseProblemText(DatabaseProblem::Locked).find("in use by another program"), std::string::npos);
    // The store is not open, yet this song must not be lost: a locked file may come free, unlike a
    // damaged or foreign one, whose writes are dropped. The read on the next line returns nothing
    // instead of waiting.
    db.addSongHistory("Heard while held");
    EXPECT_TRUE(db.getSongHistory().empty());

    other.release();
    ASSERT_TRUE(host.drain(1));  // the writer opened it: the GUI thread follows
    EXPECT_TRUE(db.isOpen());
    EXPECT_EQ(db.problem(), DatabaseProblem::None);
    ASSERT_TRUE(db.waitForWrites(20'000));
    EXPECT_EQ(titlesOf(db.getSongHistory()), std::vector<std::string>{"Heard while held"});
}

// Files that are not a usable database of ours are left byte for byte,
// and the store says what is wrong with each.
TEST_F(AppDatabaseTest, FilesThatAreNotOursAreLeftAndNamed) {
    std::string real;
    {
        // The block closes the store before the file is read. The last connection to close moves
        // the WAL into the main file, so the bytes taken below are the whole database.
        AppDatabase store;
        ASSERT_TRUE(store.open(dir + "/real.db"));
        // 200 paths of more than 200 characters each make over 40,000 bytes of text, so the
        // database spans many pages and cutting it in half loses real content.
        for (int i = 0; i < 200; ++i) store.addBookmark("/m/" + std::to_string(i) + std::string(200, 'x'), i);
    }
    real = testsupport::readFile(dir + "/real.db");
    ASSERT_GT(real.size(), 8192u);
    std::string random(20'000, '\0');
    // Computed from the index, so the bytes look random but are the same on every run. The first
    // one is 0, so the file cannot begin with SQLite's header.
    for (size_t i = 0; i < random.size(); ++i) random[i] = char((i * 2654435761u) >> 13);
    {
        // A sound SQLite file with none of the store's tables: it can be read without error, so
        // only its content tells that it is not ours.
        RawDb foreign(dir + "/foreign.db");
        foreign.exec("CREATE TABLE invoices (id INTEGER PRIMARY KEY, total REAL);");
    }
    struct Case {
        const char* name;
        std::string bytes;  // empty: the foreign database made above
        DatabaseProblem problem;
        const char* reason;
    } cases[] = {
        {"random", random, DatabaseProblem::Damaged, "it is damaged"},
        {"header only", real.substr(0, 100), DatabaseProblem::Damaged, "it is damaged"},
        {"truncated", real.substr(0, real.size() / 2 - 1000), DatabaseProblem::Damaged, "it is damaged"},
        {"foreign", "", DatabaseProblem::Foreign, "it belongs to another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.bytes.empty() ? dir + "/foreign.db" : dir + "/" + c.name + ".db";
        if (!c.bytes.empty()) testsupport::writeFile(file, c.bytes);
        const std::string before = testsupport::readFile(file);
        AppDatabase store;
        EXPECT_FALSE(store.open(file));
        EXPECT_EQ(store.problem(), c.problem);
        // Songs and positions are normally queued, so a write meant for a refused file could still
        // arrive late. Closing the store before the comparison brings any such write to light.
        store.addSongHistory("x");
        store.savePosition("/m/a.mp3", 3);
        EXPECT_EQ(store.addBookmark("/m/a.mp3", 1), -1);
        store.close();
        EXPECT_EQ(testsupport::readFile(file), before);
        EXPECT_FALSE(fs::exists(file + "-wal"));
        EXPECT_EQ(databaseProblemText(c.problem),
                  std::string("Cannot open the library database: ") + c.reason +
                      ". Bookmarks, history and podcasts are unavailable; your file is kept as it is.");
    }
}

// A file the user may only read is not opened for reading alone (every
// write would be lost unheard).  Root may write any file: a read-only
// mount stands in then, or the case is not tried.
TEST_F(AppDatabaseTest, AReadOnlyFileIsNamed) {
    const std::string folder = dir + "/ro";
    ASSERT_TRUE(fs::create_directory(folder));
    // Mounting needs root's rights. For an ordinary user it fails and the file mode set below is
    // enough; for root, who is not bound by the mode, the mount gives a file system that can be
    // made read-only.
    const bool mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
    const std::string file = folder + "/Voxtrellian.db";
    {
        // The database is made while the folder is still writable, and the store is closed before
        // the rights are taken away.
        AppDatabase store;
        ASSERT_TRUE(store.open(file));
        ASSERT_GT(store.addBookmark("/m/a.mp3", 1), 0);
    }
    ASSERT_EQ(::chmod(file.c_str(), 0400), 0);
    if (mounted) ::mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m");
    // Asks the system whether the file can still be written, whichever of the two ways was used.
    // GTEST_SKIP returns from the test, so the mount has to be undone before it.
    if (::access(file.c_str(), W_OK) == 0) {
        if (mounted) ::umount2(folder.c_str(), MNT_DETACH);
        GTEST_SKIP() << "this user may write any file here";
    }
    const std::string before = testsupport::readFile(file);
    EXPECT_FALSE(db.open(file));
    EXPECT_EQ(db.problem(), DatabaseProblem::ReadOnly);
    db.close();
    EXPECT_EQ(testsupport::readFile(file), before);
    if (mounted) ::umount2(folder.c_str(), MNT_DETACH);
}

// One transaction for a batch: all of it or none of it.
// Each value on its own: a value not set is NULL in the file and follows
// the default; kind and identity together are the key.
TEST_F(AppDatabaseTest, ScopeOverridesKeepOnlyTheValuesSet) {
    openNew();
    ScopeOverrides book;
    // The two sets have no value in common: tempo and algorithm here, rate, pitch, silence level
    // and volume in the other. Any mixing of the two rows would show up in the comparison.
    book.tempo = 50;
    book.tempoAlgorithm = 2;
    ScopeOverrides feed;
    feed.rate = 1.25;
    feed.pitch = -2;
    feed.skipSilenceLevel = 3;
    feed.volumeOffsetDb = -4.5;
    db.saveScopeOverrides(1, "/books/A", book);
    db.saveScopeOverrides(2, "/books/A", feed);  // another kind, same text
    db.close();

    {
        RawDb raw(path);
        EXPECT_EQ(raw.column("SELECT rate FROM scope_settings WHERE kind = 1;"), std::vector<std::string>{"<null>"});
    }
    ASSERT_TRUE(db.open(path));
    EXPECT_EQ(db.getScopeOverrides(1, "/books/A"), book);
    EXPECT_EQ(db.getScopeOverrides(2, "/books/A"), feed);
    EXPECT_TRUE(db.getScopeOverrides(1, "/books/a").empty());

    // Saved again, the row is replaced; saved empty, it goes.
    feed.rate.reset();
    // Saving replaces the whole row and does not merge: the rate of 1.25 stored before must be
    // gone, while pitch, silence level and volume stay.
    db.saveScopeOverrides(2, "/books/A", feed);
    db.saveScopeOverrides(1, "/books/A", {});
    ASSERT_TRUE(db.waitForWrites(10000));
    EXPECT_EQ(db.getScopeOverrides(2, "/books/A"), feed);
    EXPECT_TRUE(db.getScopeOverrides(1, "/books/A").empty());
    db.close();
    RawDb raw(path);
    // Only the row of kind 2 is left, so the empty save deleted the row of kind 1 instead of
    // leaving one full of NULLs.
    EXPECT_EQ(raw.column("SELECT kind FROM scope_settings;"), std::vector<std::string>{"2"});
}

TEST_F(AppDatabaseTest, ABatchIsOneTransaction) {
    openNew();
    std::vector<int> ids;
    EXPECT_TRUE(db.batch([&] {
        for (int i = 0; i < 50; ++i) ids.push_back(db.addPodcastSubscription("P" + std::to_string(i), "http://f/" + std::to_string(i), ""));
        ids.push_back(db.addPodcastSubscription("dup", "http://f/3", ""));  // refused, the rest stays
    }));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), -1), 1);
    EXPECT_EQ(db.getPodcastSubscriptions().size(), 50u);

    // The insert-order rule holds inside a batch as outside: alphabetical
    // while nothing is ordered, appended after a saved order.
    ASSERT_GT(db.addRadioFavorite("Zulu", "http://z"), 0);
    EXPECT_TRUE(db.batch([&] { db.addRadioFavorite("alpha", "http://a"); }));
    EXPECT_EQ(namesOf(db.getRadioFavorites()), (std::vector<std::string>{"alpha", "Zulu"}));
    // This gives alpha place 1 and Zulu place 2. The batch below then adds Bravo as 3 and Able as
    // 4, so the second add has to see the first one before the transaction is committed.
    ASSERT_TRUE(db.saveRadioFavoriteOrder(db.getRadioFavorites()));
    EXPECT_TRUE(db.batch([&] {
        db.addRadioFavorite("Bravo", "http://b");
        db.addRadioFavorite("Able", "http://ab");
    }));
    std::vector<RadioFavorite> favorites = db.getRadioFavorites();
    EXPECT_EQ(namesOf(favorites), (std::vector<std::string>{"alpha", "Zulu", "Bravo", "Able"}));
    EXPECT_EQ(favorites.back().sortOrder, 4);

    Holder other(path);
    bool ran = false;
    // If the transaction cannot begin, the function passed in is not run at all, so a caller may
    // not count on its side effects when batch() returns false. The closed store below behaves the
    // same way, and ran is still false from here.
    EXPECT_FALSE(db.batch([&] { ran = true; }));
    EXPECT_FALSE(ran);
    other.release();

    AppDatabase closed;
    EXPECT_FALSE(closed.batch([&] { ran = true; }));
    EXPECT_FALSE(ran);
}
