#include "persistence/app_database.h"

#include "persistence/settings_store.h"
#include "platform/paths.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <iterator>

namespace {

constexpr int kBusyTimeoutMs = 5000;

// Created on every open, in this order.  The first one must succeed.
const char* const kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS file_positions (  path TEXT PRIMARY KEY,  position REAL,  last_updated INTEGER);",
    "CREATE TABLE IF NOT EXISTS bookmarks (  id INTEGER PRIMARY KEY AUTOINCREMENT,  path TEXT NOT NULL,  "
    "position REAL NOT NULL,  created INTEGER NOT NULL);",
    "CREATE TABLE IF NOT EXISTS radio_favorites (  id INTEGER PRIMARY KEY AUTOINCREMENT,  name TEXT NOT NULL,  "
    "url TEXT NOT NULL,  created INTEGER NOT NULL);",
    "CREATE TABLE IF NOT EXISTS podcast_subscriptions (  id INTEGER PRIMARY KEY AUTOINCREMENT,  name TEXT NOT NULL,  "
    "feed_url TEXT NOT NULL UNIQUE,  image_url TEXT,  last_updated INTEGER NOT NULL);",
    "CREATE TABLE IF NOT EXISTS scheduled_events (  id INTEGER PRIMARY KEY AUTOINCREMENT,  name TEXT NOT NULL,  "
    "action INTEGER NOT NULL,  source_type INTEGER NOT NULL,  source_path TEXT NOT NULL,  "
    "radio_station_id INTEGER DEFAULT 0,  scheduled_time INTEGER NOT NULL,  repeat_type INTEGER DEFAULT 0,  "
    "enabled INTEGER DEFAULT 1,  last_run INTEGER DEFAULT 0,  duration INTEGER DEFAULT 0,  "
    "stop_action INTEGER DEFAULT 0);",
};

// Bring older files up to date.  No version is stored: on a current file
// each ALTER fails with "duplicate column", which is expected and ignored.
const char* const kMigrations[] = {
    "ALTER TABLE scheduled_events ADD COLUMN duration INTEGER DEFAULT 0;",
    "ALTER TABLE scheduled_events ADD COLUMN stop_action INTEGER DEFAULT 0;",
    "ALTER TABLE radio_favorites ADD COLUMN sort_order INTEGER DEFAULT 0;",
    "ALTER TABLE podcast_subscriptions ADD COLUMN sort_order INTEGER DEFAULT 0;",
    "CREATE TABLE IF NOT EXISTS song_history (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
    "timestamp INTEGER NOT NULL);",
};

const char kEventColumns[] =
    "SELECT id, name, action, source_type, source_path, radio_station_id, scheduled_time, repeat_type, enabled, "
    "last_run, duration, stop_action FROM scheduled_events ";

int64_t now() { return int64_t(std::time(nullptr)); }

// One prepared statement, finalized when it goes out of scope.  Binds
// count from 1, columns from 0.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (db && sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }

    Statement& text(int i, const std::string& s) {
        sqlite3_bind_text(stmt_, i, s.data(), int(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& integer(int i, int v) {
        sqlite3_bind_int(stmt_, i, v);
        return *this;
    }
    Statement& int64(int i, int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Statement& real(int i, double v) {
        sqlite3_bind_double(stmt_, i, v);
        return *this;
    }

    int step() { return sqlite3_step(stmt_); }
    bool done() { return step() == SQLITE_DONE; }
    void reset() { sqlite3_reset(stmt_); }

    std::string columnText(int i) {
        const unsigned char* p = sqlite3_column_text(stmt_, i);
        if (!p) return {};
        return std::string(reinterpret_cast<const char*>(p), size_t(sqlite3_column_bytes(stmt_, i)));
    }
    int columnInt(int i) { return sqlite3_column_int(stmt_, i); }
    int64_t columnInt64(int i) { return sqlite3_column_int64(stmt_, i); }
    double columnDouble(int i) { return sqlite3_column_double(stmt_, i); }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Runs a statement with no result rows; true when it reported done.
bool execute(sqlite3* db, const char* sql) {
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    sqlite3_free(error);
    return rc == SQLITE_OK;
}

// The new row's id when the insert went through, else -1.
int insertedId(sqlite3* db, Statement& st) {
    if (!st || !st.done()) return -1;
    return int(sqlite3_last_insert_rowid(db));
}

ScheduledEvent readEvent(Statement& st) {
    ScheduledEvent e;
    e.id = st.columnInt(0);
    e.name = st.columnText(1);
    e.action = st.columnInt(2);
    e.sourceType = st.columnInt(3);
    e.sourcePath = st.columnText(4);
    e.radioStationId = st.columnInt(5);
    e.scheduledTime = st.columnInt64(6);
    e.repeatType = st.columnInt(7);
    e.enabled = st.columnInt(8) != 0;
    e.lastRun = st.columnInt64(9);
    e.duration = st.columnInt(10);
    e.stopAction = st.columnInt(11);
    return e;
}

Bookmark readBookmark(Statement& st) {
    Bookmark b;
    b.id = st.columnInt(0);
    b.path = st.columnText(1);
    b.position = st.columnDouble(2);
    b.created = st.columnInt64(3);
    return b;
}

RadioFavorite readFavorite(Statement& st) {
    RadioFavorite f;
    f.id = st.columnInt(0);
    f.name = st.columnText(1);
    f.url = st.columnText(2);
    f.created = st.columnInt64(3);
    f.sortOrder = st.columnInt(4);
    return f;
}

PodcastSubscription readPodcast(Statement& st) {
    PodcastSubscription p;
    p.id = st.columnInt(0);
    p.name = st.columnText(1);
    p.feedUrl = st.columnText(2);
    p.imageUrl = st.columnText(3);
    p.lastUpdated = st.columnInt64(4);
    p.sortOrder = st.columnInt(5);
    return p;
}

SongHistoryEntry readSong(Statement& st) { return {st.columnInt(0), st.columnText(1), st.columnInt64(2)}; }

// Every result row of a prepared (and bound) statement through `read`;
// empty when the statement could not be prepared.
template <typename Read>
auto rowsOf(Statement& st, Read read) -> std::vector<decltype(read(st))> {
    std::vector<decltype(read(st))> out;
    if (!st) return out;
    while (st.step() == SQLITE_ROW) out.push_back(read(st));
    return out;
}

// The ten event fields, bound as parameters 1-10 in column order.
Statement& bindEvent(Statement& st, const std::string& name, int action, int sourceType,
                     const std::string& sourcePath, int radioStationId, int64_t scheduledTime, int repeatType,
                     bool enabled, int duration, int stopAction) {
    return st.text(1, name)
        .integer(2, action)
        .integer(3, sourceType)
        .text(4, sourcePath)
        .integer(5, radioStationId)
        .int64(6, scheduledTime)
        .integer(7, repeatType)
        .integer(8, enabled ? 1 : 0)
        .integer(9, duration)
        .integer(10, stopAction);
}

template <typename T>
std::vector<int> idsOf(const std::vector<T>& list) {
    std::vector<int> ids;
    ids.reserve(list.size());
    for (const T& item : list) ids.push_back(item.id);
    return ids;
}

}  // namespace

// ---- Location and lifecycle ---------------------------------------------------

std::string databasePath() {
    const std::string& ini = settingsPath();
    size_t slash = ini.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string(".") : ini.substr(0, slash);
    if (dir.empty()) dir = "/";
    ensureDir(dir);
    return (dir == "/" ? std::string() : dir) + "/Voxtrellian.db";
}

AppDatabase& appDatabase() {
    static AppDatabase db;
    return db;
}

AppDatabase::~AppDatabase() { close(); }

bool AppDatabase::open() {
    if (db_) return true;
    return open(databasePath());
}

bool AppDatabase::open(const std::string& path) {
    if (db_) return true;
    // The database records what the user listened to: a new file is the
    // user's alone.  SQLite gives its -wal and -shm files the database's mode.
    if (int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    execute(db_, "PRAGMA journal_mode=WAL;");

    // The first table is the test that the file is a usable database: a
    // file of another kind, or one that cannot be written, stops here.
    if (!execute(db_, kCreateStatements[0])) {
        close();
        return false;
    }
    for (size_t i = 1; i < std::size(kCreateStatements); ++i) execute(db_, kCreateStatements[i]);
    for (const char* sql : kMigrations) sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return true;
}

void AppDatabase::close() {
    if (!db_) return;
    sqlite3_close(db_);
    db_ = nullptr;
}

// ---- Remembered positions -----------------------------------------------------

double AppDatabase::getSavedPosition(const std::string& path) {
    Statement st(db_, "SELECT position FROM file_positions WHERE path = ?;");
    if (!st) return 0.0;
    st.text(1, path);
    return st.step() == SQLITE_ROW ? st.columnDouble(0) : 0.0;
}

void AppDatabase::savePosition(const std::string& path, double seconds) {
    Statement st(db_, "INSERT OR REPLACE INTO file_positions (path, position, last_updated) VALUES (?, ?, ?);");
    if (!st) return;
    st.text(1, path).real(2, seconds).int64(3, now());
    st.step();
}

// ---- Bookmarks ----------------------------------------------------------------

int AppDatabase::addBookmark(const std::string& path, double seconds) {
    Statement st(db_, "INSERT INTO bookmarks (path, position, created) VALUES (?, ?, ?);");
    if (st) st.text(1, path).real(2, seconds).int64(3, now());
    return insertedId(db_, st);
}

std::vector<Bookmark> AppDatabase::getBookmarks() {
    // Bookmarks made within the same second keep newest first by id.
    Statement st(db_, "SELECT id, path, position, created FROM bookmarks ORDER BY created DESC, id DESC;");
    return rowsOf(st, readBookmark);
}

bool AppDatabase::deleteBookmark(int id) {
    Statement st(db_, "DELETE FROM bookmarks WHERE id = ?;");
    return st && st.integer(1, id).done();
}

// ---- Radio favorites ----------------------------------------------------------

int AppDatabase::addRadioFavorite(const std::string& name, const std::string& url) {
    Statement st(db_,
                 "INSERT INTO radio_favorites (name, url, created, sort_order) VALUES (?, ?, ?, "
                 "(SELECT CASE WHEN MAX(sort_order) > 0 THEN MAX(sort_order) + 1 ELSE 0 END FROM radio_favorites));");
    if (st) st.text(1, name).text(2, url).int64(3, now());
    return insertedId(db_, st);
}

std::vector<RadioFavorite> AppDatabase::getRadioFavorites() {
    Statement st(db_,
                 "SELECT id, name, url, created, sort_order FROM radio_favorites "
                 "ORDER BY sort_order ASC, name COLLATE NOCASE ASC;");
    return rowsOf(st, readFavorite);
}

bool AppDatabase::updateRadioFavorite(int id, const std::string& name, const std::string& url) {
    Statement st(db_, "UPDATE radio_favorites SET name = ?, url = ? WHERE id = ?;");
    return st && st.text(1, name).text(2, url).integer(3, id).done();
}

bool AppDatabase::deleteRadioFavorite(int id) {
    Statement st(db_, "DELETE FROM radio_favorites WHERE id = ?;");
    return st && st.integer(1, id).done();
}

bool AppDatabase::saveRadioFavoriteOrder(const std::vector<RadioFavorite>& list) {
    return saveOrder("UPDATE radio_favorites SET sort_order = ? WHERE id = ?;", idsOf(list));
}

bool AppDatabase::resetRadioFavoriteOrder() {
    return db_ && execute(db_, "UPDATE radio_favorites SET sort_order = 0;");
}

// Every element is written even when one fails; the result says whether
// all of them were.
bool AppDatabase::saveOrder(const char* sql, const std::vector<int>& ids) {
    Statement st(db_, sql);
    if (!st) return false;
    bool all = true;
    for (size_t i = 0; i < ids.size(); ++i) {
        st.reset();
        st.integer(1, int(i + 1)).integer(2, ids[i]);
        if (!st.done()) all = false;
    }
    return all;
}

// ---- Podcast subscriptions ----------------------------------------------------

int AppDatabase::addPodcastSubscription(const std::string& name, const std::string& feedUrl,
                                        const std::string& imageUrl) {
    Statement st(db_,
                 "INSERT INTO podcast_subscriptions (name, feed_url, image_url, last_updated, sort_order) "
                 "VALUES (?, ?, ?, ?, (SELECT CASE WHEN MAX(sort_order) > 0 THEN MAX(sort_order) + 1 ELSE 0 END "
                 "FROM podcast_subscriptions));");
    if (st) st.text(1, name).text(2, feedUrl).text(3, imageUrl).int64(4, now());
    return insertedId(db_, st);
}

std::vector<PodcastSubscription> AppDatabase::getPodcastSubscriptions() {
    Statement st(db_,
                 "SELECT id, name, feed_url, image_url, last_updated, sort_order FROM podcast_subscriptions "
                 "ORDER BY sort_order ASC, name COLLATE NOCASE ASC;");
    return rowsOf(st, readPodcast);
}

bool AppDatabase::markPodcastUpdated(int id) {
    Statement st(db_, "UPDATE podcast_subscriptions SET last_updated = ? WHERE id = ?;");
    return st && st.int64(1, now()).integer(2, id).done();
}

bool AppDatabase::deletePodcastSubscription(int id) {
    Statement st(db_, "DELETE FROM podcast_subscriptions WHERE id = ?;");
    return st && st.integer(1, id).done();
}

bool AppDatabase::savePodcastOrder(const std::vector<PodcastSubscription>& list) {
    return saveOrder("UPDATE podcast_subscriptions SET sort_order = ? WHERE id = ?;", idsOf(list));
}

bool AppDatabase::resetPodcastOrder() {
    return db_ && execute(db_, "UPDATE podcast_subscriptions SET sort_order = 0;");
}

// ---- Scheduled events ---------------------------------------------------------

int AppDatabase::addScheduledEvent(const std::string& name, int action, int sourceType, const std::string& sourcePath,
                                   int radioStationId, int64_t scheduledTime, int repeatType, bool enabled,
                                   int duration, int stopAction) {
    Statement st(db_,
                 "INSERT INTO scheduled_events (name, action, source_type, source_path, radio_station_id, "
                 "scheduled_time, repeat_type, enabled, last_run, duration, stop_action) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?);");
    if (st)
        bindEvent(st, name, action, sourceType, sourcePath, radioStationId, scheduledTime, repeatType, enabled,
                  duration, stopAction);
    return insertedId(db_, st);
}

bool AppDatabase::updateScheduledEvent(int id, const std::string& name, int action, int sourceType,
                                       const std::string& sourcePath, int radioStationId, int64_t scheduledTime,
                                       int repeatType, bool enabled, int duration, int stopAction) {
    Statement st(db_,
                 "UPDATE scheduled_events SET name = ?, action = ?, source_type = ?, source_path = ?, "
                 "radio_station_id = ?, scheduled_time = ?, repeat_type = ?, enabled = ?, duration = ?, "
                 "stop_action = ? WHERE id = ?;");
    return st && bindEvent(st, name, action, sourceType, sourcePath, radioStationId, scheduledTime, repeatType,
                           enabled, duration, stopAction)
                     .integer(11, id)
                     .done();
}

bool AppDatabase::deleteScheduledEvent(int id) {
    Statement st(db_, "DELETE FROM scheduled_events WHERE id = ?;");
    return st && st.integer(1, id).done();
}

std::vector<ScheduledEvent> AppDatabase::getScheduledEvents() {
    Statement st(db_, (std::string(kEventColumns) + "ORDER BY scheduled_time ASC;").c_str());
    return rowsOf(st, readEvent);
}

std::vector<ScheduledEvent> AppDatabase::getDueScheduledEvents() {
    Statement st(db_, (std::string(kEventColumns) +
                       "WHERE enabled = 1 AND scheduled_time <= ? AND last_run < scheduled_time "
                       "ORDER BY scheduled_time ASC;")
                          .c_str());
    if (st) st.int64(1, now());
    return rowsOf(st, readEvent);
}

bool AppDatabase::setScheduledEventEnabled(int id, bool enabled) {
    Statement st(db_, "UPDATE scheduled_events SET enabled = ? WHERE id = ?;");
    return st && st.integer(1, enabled ? 1 : 0).integer(2, id).done();
}

bool AppDatabase::setScheduledEventLastRun(int id, int64_t time) {
    Statement st(db_, "UPDATE scheduled_events SET last_run = ? WHERE id = ?;");
    return st && st.int64(1, time).integer(2, id).done();
}

bool AppDatabase::setScheduledEventTime(int id, int64_t time) {
    Statement st(db_, "UPDATE scheduled_events SET scheduled_time = ? WHERE id = ?;");
    return st && st.int64(1, time).integer(2, id).done();
}

// ---- Song history -------------------------------------------------------------

void AppDatabase::addSongHistory(const std::string& title) {
    if (!db_ || title.empty()) return;
    {
        // A station repeats its title now and then; keep one row per song.
        // (A NULL title reads as "", which never equals a real one.)
        Statement newest(db_, "SELECT title FROM song_history ORDER BY id DESC LIMIT 1;");
        if (newest && newest.step() == SQLITE_ROW && newest.columnText(0) == title) return;
    }
    {
        Statement st(db_, "INSERT INTO song_history (title, timestamp) VALUES (?, ?);");
        if (st) {
            st.text(1, title).int64(2, now());
            st.step();
        }
    }
    execute(db_, "DELETE FROM song_history WHERE id NOT IN (SELECT id FROM song_history ORDER BY id DESC LIMIT 100);");
}

std::vector<SongHistoryEntry> AppDatabase::getSongHistory() {
    Statement st(db_, "SELECT id, title, timestamp FROM song_history ORDER BY id DESC LIMIT 100;");
    return rowsOf(st, readSong);
}

void AppDatabase::clearSongHistory() {
    if (db_) execute(db_, "DELETE FROM song_history;");
}
