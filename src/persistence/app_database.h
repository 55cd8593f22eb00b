// The player's SQLite database ("Voxtrellian.db", beside the settings file):
// remembered positions, bookmarks, radio favorites, podcast subscriptions,
// scheduled events and the history of song titles heard on the radio.
//
// One connection for the process, one statement per call, no transactions.
// Every operation works on a store that could not be opened: it does
// nothing and returns its failure value (-1 for new ids, false, 0.0 or an
// empty list), so the player runs on without these items.  The store shows
// and logs nothing; callers decide what to say.
//
// Texts are UTF-8 in and out.  Timestamps are Unix seconds; the ones the
// store writes itself are the time of the call.
//
// GUI thread only: there is no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

struct Bookmark {
    int id = 0;
    std::string path;
    double position = 0.0;  // seconds
    int64_t created = 0;
};

struct RadioFavorite {
    int id = 0;
    std::string name;
    std::string url;
    int64_t created = 0;
    int sortOrder = 0;  // 0 everywhere = alphabetical
};

struct PodcastSubscription {
    int id = 0;
    std::string name;
    std::string feedUrl;
    std::string imageUrl;
    int64_t lastUpdated = 0;
    int sortOrder = 0;
};

struct ScheduledEvent {
    int id = 0;
    std::string name;
    int action = 0;  // 0 play, 1 record, 2 play and record
    int sourceType = 0;
    std::string sourcePath;
    int radioStationId = 0;
    int64_t scheduledTime = 0;
    int repeatType = 0;  // 0 once, 1 daily, 2 weekly, 3 weekdays, 4 weekends, 5 monthly
    bool enabled = true;
    int64_t lastRun = 0;
    int duration = 0;  // minutes, 0 = no limit
    int stopAction = 0;
};

struct SongHistoryEntry {
    int id = 0;
    std::string title;
    int64_t timestamp = 0;
};

class AppDatabase {
public:
    AppDatabase() = default;
    ~AppDatabase();
    AppDatabase(const AppDatabase&) = delete;
    AppDatabase& operator=(const AppDatabase&) = delete;

    // Opens databasePath(), or `path`, creating the file and its tables and
    // bringing an older file up to date.  True at once when already open.
    bool open();
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return db_ != nullptr; }

    // ---- Remembered positions
    // 0.0 when there is none (or on any failure).  Paths compare exactly.
    double getSavedPosition(const std::string& path);
    void savePosition(const std::string& path, double seconds);

    // ---- Bookmarks
    int addBookmark(const std::string& path, double seconds);
    std::vector<Bookmark> getBookmarks();  // newest first
    bool deleteBookmark(int id);

    // ---- Radio favorites
    // A new favorite goes to the end of a list the user has ordered, or
    // takes its alphabetical place while the list has no order of its own.
    int addRadioFavorite(const std::string& name, const std::string& url);
    std::vector<RadioFavorite> getRadioFavorites();  // by order, then name ignoring case
    bool updateRadioFavorite(int id, const std::string& name, const std::string& url);
    bool deleteRadioFavorite(int id);
    // Stores `list` as the user's order (first element = 1).
    bool saveRadioFavoriteOrder(const std::vector<RadioFavorite>& list);
    // Back to alphabetical order.
    bool resetRadioFavoriteOrder();

    // ---- Podcast subscriptions
    // -1 also when the feed is already subscribed.
    int addPodcastSubscription(const std::string& name, const std::string& feedUrl, const std::string& imageUrl);
    std::vector<PodcastSubscription> getPodcastSubscriptions();
    bool markPodcastUpdated(int id);
    bool deletePodcastSubscription(int id);
    bool savePodcastOrder(const std::vector<PodcastSubscription>& list);
    bool resetPodcastOrder();

    // ---- Scheduled events
    int addScheduledEvent(const std::string& name, int action, int sourceType, const std::string& sourcePath,
                          int radioStationId, int64_t scheduledTime, int repeatType, bool enabled, int duration,
                          int stopAction);
    // Leaves last_run as it is.
    bool updateScheduledEvent(int id, const std::string& name, int action, int sourceType,
                              const std::string& sourcePath, int radioStationId, int64_t scheduledTime,
                              int repeatType, bool enabled, int duration, int stopAction);
    bool deleteScheduledEvent(int id);
    std::vector<ScheduledEvent> getScheduledEvents();  // by time
    // Enabled events whose time has come and that have not run since it
    // was set.
    std::vector<ScheduledEvent> getDueScheduledEvents();
    bool setScheduledEventEnabled(int id, bool enabled);
    bool setScheduledEventLastRun(int id, int64_t time);
    bool setScheduledEventTime(int id, int64_t time);

    // ---- Song history
    // Ignores an empty title and a repeat of the newest one; keeps the
    // newest 100.
    void addSongHistory(const std::string& title);
    std::vector<SongHistoryEntry> getSongHistory();  // newest first, at most 100
    void clearSongHistory();

private:
    bool saveOrder(const char* sql, const std::vector<int>& ids);

    sqlite3* db_ = nullptr;
};

// The process-wide store.
AppDatabase& appDatabase();

// The folder of the settings file + "/Voxtrellian.db"; the folder is
// created when missing.
std::string databasePath();
