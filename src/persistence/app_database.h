// The player's SQLite database ("Voxtrellian.db", beside the settings file):
// remembered positions, bookmarks, radio favorites, podcast subscriptions
// and what was heard of their episodes, scheduled events, the history of
// song titles heard on the radio and the listening values remembered per
// folder, feed and station.
//
// One statement per call.  Every operation works on a store that could not
// be opened: it does nothing and returns its failure value (-1 for new ids,
// false, 0.0 or an empty list), so the player runs on without these items.
// Why it could not be opened is kept (problem()); the store shows nothing
// itself: the caller says databaseProblemText() once at start and
// databaseUnavailableText() for commands that need the store.
//
// Another program may hold the file (a second copy of the player, a
// sqlite3 shell left in a transaction).  The GUI thread never waits for it
// longer than kGuiBusyTimeoutMs: the calls on it give up and return their
// failure value.  Writes nobody waits for (positions, song titles, the
// values per scope) go to the store's writer thread instead, which has a
// connection of its own and retries them, in order, until the file is
// free; reads of those tables first give the writer up to
// kGuiBusyTimeoutMs to catch up.  A file that is held when the store
// opens is opened by the writer as soon as it is free, and the GUI
// thread's connection follows (posted with runOnGui).
//
// Texts are UTF-8 in and out.  Timestamps are Unix seconds; the ones the
// store writes itself are the time of the call.
//
// GUI thread only (the writer thread is the store's own).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// How far a podcast episode has been heard.
enum class EpisodePlayState { New = 0, InProgress = 1, Played = 2 };

// One episode the player has seen in a feed, keyed by the feed's URL and
// the episode's key (its GUID, or its audio URL when it has none).
struct EpisodeState {
    std::string feedUrl;
    std::string episodeKey;
    EpisodePlayState state = EpisodePlayState::New;
    double position = 0.0;  // seconds, while in progress
    double duration = 0.0;  // seconds; 0 when unknown
    int64_t firstSeen = 0;
    int64_t published = 0;  // 0 when the feed's date could not be read
    std::string title;
    std::string audioUrl;
    std::string localPath;       // the downloaded file; empty when none is known
    bool inInbox = false;        // listed among the new episodes while New
    bool autoDownloaded = false; // localPath was written by the automatic download
    std::string feedName;        // getInboxEpisodes only: the subscription's name
};

// What the player does by itself with a feed's episodes.
struct PodcastFeedOptions {
    std::string feedUrl;
    bool autoDownload = false;
    int keepLatest = 3;  // downloaded episodes kept, newest first
    bool deleteWhenPlayed = false;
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

// The listening values remembered for one scope (a folder, a feed, a
// station): each one absent follows the player's default.
struct ScopeOverrides {
    std::optional<double> tempo;           // percent change
    std::optional<double> rate;            // multiplier
    std::optional<double> pitch;           // semitones
    std::optional<int> tempoAlgorithm;     // as the TempoAlgorithm setting
    std::optional<int> skipSilenceLevel;   // 0 off .. 3 strong
    std::optional<double> volumeOffsetDb;  // added to the levelled gain
    bool empty() const {
        return !tempo && !rate && !pitch && !tempoAlgorithm && !skipSilenceLevel && !volumeOffsetDb;
    }
    bool operator==(const ScopeOverrides&) const = default;
};

// The longest the GUI thread waits for the file.
inline constexpr int kGuiBusyTimeoutMs = 40;

// Why the store is not open.
enum class DatabaseProblem {
    None,      // open (or never asked to open)
    Locked,    // held by another program: opened once it is free
    Damaged,   // not a database, truncated or corrupt
    ReadOnly,  // the file or its folder cannot be written
    Foreign,   // a database of another program
    Unusable,  // cannot be created or opened at all (a folder, a bad path)
};

class AppDatabase {
public:
    AppDatabase();
    ~AppDatabase();
    AppDatabase(const AppDatabase&) = delete;
    AppDatabase& operator=(const AppDatabase&) = delete;

    // Opens databasePath(), or `path`, creating the file and its tables and
    // bringing an older file up to date.  True at once when already open.
    bool open();
    bool open(const std::string& path);
    // Writes still queued are given up to 2 s to reach the file (then
    // dropped, and logged).
    void close();
    bool isOpen() const { return db_ != nullptr; }
    DatabaseProblem problem() const { return problem_; }
    // What a command that needs the store says while it is not open
    // (databaseUnavailableText); empty while it is.  GUI thread.
    std::string unavailableText() const;

    // Runs `work`, which calls operations of this store, as one
    // transaction: one write to disk for the lot, and the others see all
    // of it or nothing.  True when it was committed; false when the store
    // is closed or busy (`work` is not run) or the commit failed (nothing
    // of it stays: ids it was given are void).  Deferred writes
    // (savePosition, the song history) are not part of it.  `work` must
    // not start another batch.
    bool batch(const std::function<void()>& work);

    // Tests: waits until the writer thread has written what was queued
    // (false after `timeoutMs`).
    bool waitForWrites(int timeoutMs);

    // ---- Remembered positions
    // 0.0 when there is none (or on any failure).  Paths compare exactly.
    double getSavedPosition(const std::string& path);
    // Deferred: written by the writer thread.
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

    // ---- Podcast episode states
    // Inserts `record` unless its feed already has that episode key;
    // true when a row was added.  firstSeen is the time of the call.
    bool addEpisodeState(const EpisodeState& record);
    // Every episode of the feed, in no particular order.
    std::vector<EpisodeState> getEpisodeStates(const std::string& feedUrl);
    // Whether the feed has any episode row (it has been read before).
    bool hasEpisodeStates(const std::string& feedUrl);
    // New episodes in the inbox of every subscribed feed, newest first
    // (published, then first seen), each with its feed's name.
    std::vector<EpisodeState> getInboxEpisodes();
    // The episode whose audio URL or downloaded file is `location`.
    bool findEpisodeByLocation(const std::string& location, EpisodeState& out);
    // Sets the state with its position and duration; leaving New also
    // takes the episode out of the inbox.
    bool setEpisodeState(const std::string& feedUrl, const std::string& episodeKey, EpisodePlayState state,
                         double position, double duration);
    bool setEpisodeLocalPath(const std::string& feedUrl, const std::string& episodeKey, const std::string& path,
                             bool autoDownloaded);

    // ---- Per-feed options (defaults when the feed has none stored)
    PodcastFeedOptions getPodcastFeedOptions(const std::string& feedUrl);
    bool savePodcastFeedOptions(const PodcastFeedOptions& options);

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
    // The same at the Unix time `now`.
    std::vector<ScheduledEvent> getDueScheduledEvents(int64_t now);
    bool setScheduledEventEnabled(int id, bool enabled);
    bool setScheduledEventLastRun(int id, int64_t time);
    bool setScheduledEventTime(int id, int64_t time);

    // ---- Song history
    // Ignores an empty title and a repeat of the newest one; keeps the
    // newest 100 (the insert and the trim are one transaction).  Deferred,
    // as clearSongHistory.
    void addSongHistory(const std::string& title);
    std::vector<SongHistoryEntry> getSongHistory();  // newest first, at most 100
    void clearSongHistory();

    // ---- Listening values per scope
    // Keyed by a kind (the caller's numbering) and an identity (a folder
    // path, a feed URL, a station URL), compared exactly.  Empty overrides
    // when there are none (or on any failure).
    ScopeOverrides getScopeOverrides(int kind, const std::string& identity);
    // Deferred.  Empty overrides remove the row.
    void saveScopeOverrides(int kind, const std::string& identity, const ScopeOverrides& values);

    struct Writer;  // the writer thread and its queue

private:
    bool saveOrder(const char* sql, const std::vector<int>& ids);
    // Queues a write for the writer thread; dropped when there is none.
    void defer(std::function<void(sqlite3*)> write);
    // Gives queued writes up to kGuiBusyTimeoutMs to reach the file.
    void settle();
    // The writer opened a file that was held at open(): so does the GUI
    // thread's connection.
    void catchUp();

    sqlite3* db_ = nullptr;
    std::string path_;
    DatabaseProblem problem_ = DatabaseProblem::None;
    bool inBatch_ = false;
    // The next sort orders inside a batch; -1 until the first insert.
    int batchFavoriteOrder_ = -1, batchPodcastOrder_ = -1;
    std::unique_ptr<Writer> writer_;
    // Replaced at close, so that a catch-up posted earlier finds it expired.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The process-wide store.
AppDatabase& appDatabase();

// The folder of the settings file + "/Voxtrellian.db"; the folder is
// created when missing.
std::string databasePath();

// What to say once at start when the store could not be opened: what is
// wrong and what still works ("Cannot open the library database: it is
// damaged. ..."); empty when it is open.  Translated: GUI thread.
std::string databaseProblemText(DatabaseProblem problem);
// What a command that needs the store says when it is not open.
std::string databaseUnavailableText(DatabaseProblem problem);
