/*
 * Stores the player's positions, bookmarks, favorites, podcasts, schedules, song history and
 * per-scope listening values in one SQLite file. Edits whose result the caller needs run at once
 * on db_; saved positions, song titles and scope values go through defer() to a Writer thread with
 * its own connection, which groups them into transactions. Reads of those deferred tables call
 * settle() first, so that they see what was just queued. openConnection checks a file and brings
 * its tables up to date before it is used; when the file is locked at start, the writer does that
 * first and catchUp() then opens db_.
 */
#include "persistence/app_database.h"

#include "persistence/app_log.h"
#include "persistence/settings_store.h"
#include "platform/paths.h"
#include "shell/text_format.h"
#include "shell/translate.h"
#include "shell/ui_host.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// The writer thread waits this long for the file in one go, then tries
// again a little later, for as long as the store is open.
constexpr int kWriterBusyTimeoutMs = 5000;
constexpr int kWriterRetryMs = 250;
// What close() gives queued writes.
constexpr int kCloseFlushMs = 2000;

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
    "CREATE TABLE IF NOT EXISTS scope_settings (kind INTEGER NOT NULL, identity TEXT NOT NULL, tempo REAL, "
    "rate REAL, pitch REAL, tempo_algorithm INTEGER, skip_silence INTEGER, volume_offset REAL, "
    "last_updated INTEGER NOT NULL, PRIMARY KEY (kind, identity));",
    "CREATE TABLE IF NOT EXISTS episode_states (feed_url TEXT NOT NULL, episode_key TEXT NOT NULL, "
    "state INTEGER NOT NULL DEFAULT 0, position REAL DEFAULT 0, duration REAL DEFAULT 0, "
    "first_seen INTEGER NOT NULL, published INTEGER DEFAULT 0, title TEXT, audio_url TEXT, local_path TEXT, "
    "in_inbox INTEGER DEFAULT 0, auto_downloaded INTEGER DEFAULT 0, PRIMARY KEY (feed_url, episode_key));",
    "CREATE INDEX IF NOT EXISTS episode_states_audio ON episode_states (audio_url);",
    "CREATE INDEX IF NOT EXISTS episode_states_file ON episode_states (local_path);",
    "CREATE TABLE IF NOT EXISTS podcast_feed_options (feed_url TEXT PRIMARY KEY, auto_download INTEGER DEFAULT 0, "
    "keep_latest INTEGER DEFAULT 3, delete_when_played INTEGER DEFAULT 0);",
};

// readEvent takes these columns by position, so the two must change together. The trailing space
// lets a WHERE or ORDER BY be appended directly.
const char kEventColumns[] =
    "SELECT id, name, action, source_type, source_path, radio_station_id, scheduled_time, repeat_type, enabled, "
    "last_run, duration, stop_action FROM scheduled_events ";

// Whole seconds since the Unix epoch, so rows made within the same second carry equal times and
// need a second sort key.
int64_t now() { return int64_t(std::time(nullptr)); }

// One prepared statement, finalized when it goes out of scope.  Binds
// count from 1, columns from 0.
class Statement {
public:
    // A null `db` leaves the statement null, exactly as a failed prepare does. That is how the
    // methods below cope with a database that is not open: they test the statement, not db_.
    Statement(sqlite3* db, const char* sql) {
        if (db && sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    // Finalizing a null statement does nothing, so one that was never prepared needs no check
    // here.
    ~Statement() { sqlite3_finalize(stmt_); }
    // A copy would finalize the same handle a second time.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }

    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so `s` may be gone before
    // step() runs. An empty string is bound as '' and not as NULL, which the NOT NULL columns
    // depend on.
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

    // NULL when the value is absent.
    Statement& nullable(int i, const std::optional<double>& v) {
        if (v) sqlite3_bind_double(stmt_, i, *v); else sqlite3_bind_null(stmt_, i);
        return *this;
    }
    // Keeps "not set" apart from a stored 0; columnOptionalInt turns the NULL back into an absent
    // value.
    Statement& nullable(int i, const std::optional<int>& v) {
        if (v) sqlite3_bind_int(stmt_, i, *v); else sqlite3_bind_null(stmt_, i);
        return *this;
    }

    int step() { return sqlite3_step(stmt_); }
    // True when the statement ran to its end. A result row counts as not done, so this suits
    // statements that return none. It does not tell whether a row was matched.
    bool done() { return step() == SQLITE_DONE; }
    // Makes a statement that has been stepped ready to run again. It has to come before new binds,
    // which SQLite refuses on a statement still in progress; the old bindings stay until
    // overwritten.
    void reset() { sqlite3_reset(stmt_); }

    // NULL reads as an empty string. The text is fetched before its byte count, because fetching
    // may convert the value and the count must be that of the converted UTF-8.
    std::string columnText(int i) {
        const unsigned char* p = sqlite3_column_text(stmt_, i);
        if (!p) return {};
        return std::string(reinterpret_cast<const char*>(p), size_t(sqlite3_column_bytes(stmt_, i)));
    }
    int columnInt(int i) { return sqlite3_column_int(stmt_, i); }
    int64_t columnInt64(int i) { return sqlite3_column_int64(stmt_, i); }
    double columnDouble(int i) { return sqlite3_column_double(stmt_, i); }
    bool columnIsNull(int i) { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
    // The type is asked before the value is read: once a read has converted the column,
    // sqlite3_column_type is no longer defined. columnOptionalInt keeps the same order.
    std::optional<double> columnOptionalDouble(int i) {
        return columnIsNull(i) ? std::nullopt : std::optional<double>(columnDouble(i));
    }
    std::optional<int> columnOptionalInt(int i) {
        return columnIsNull(i) ? std::nullopt : std::optional<int>(columnInt(i));
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Runs a statement with no result rows; true when it reported done.
bool execute(sqlite3* db, const char* sql) {
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    // The message is allocated by SQLite and belongs to the caller, even though only the result
    // code is used. Freeing null is allowed.
    sqlite3_free(error);
    return rc == SQLITE_OK;
}

// The new row's id when the insert went through, else -1.
int insertedId(sqlite3* db, Statement& st) {
    // The step has to succeed before the id is asked for: after a failed insert,
    // sqlite3_last_insert_rowid still gives the id of an earlier one.
    if (!st || !st.done()) return -1;
    return int(sqlite3_last_insert_rowid(db));
}

// Column numbers follow kEventColumns, which both event queries start with.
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

// Expects id, path, position, created, in the order getBookmarks selects them.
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

// Expects the column order of getPodcastSubscriptions. image_url may be NULL in the table and then
// reads as an empty string.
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

// readEpisodeState reads these twelve by position. getInboxEpisodes spells out the same list with
// a table prefix and adds a thirteenth column, so a change here has to be made there as well.
const char kEpisodeColumns[] =
    "SELECT feed_url, episode_key, state, position, duration, first_seen, published, title, audio_url, local_path, "
    "in_inbox, auto_downloaded FROM episode_states ";

EpisodeState readEpisodeState(Statement& st) {
    EpisodeState e;
    e.feedUrl = st.columnText(0);
    e.episodeKey = st.columnText(1);
    const int state = st.columnInt(2);
    // A number other than 1 or 2 reads as New, so a row with a state such as 7 still loads.
    e.state = state == 1 ? EpisodePlayState::InProgress : state == 2 ? EpisodePlayState::Played : EpisodePlayState::New;
    e.position = st.columnDouble(3);
    e.duration = st.columnDouble(4);
    e.firstSeen = st.columnInt64(5);
    e.published = st.columnInt64(6);
    e.title = st.columnText(7);
    e.audioUrl = st.columnText(8);
    e.localPath = st.columnText(9);
    e.inInbox = st.columnInt(10) != 0;
    e.autoDownloaded = st.columnInt(11) != 0;
    return e;
}

SongHistoryEntry readSong(Statement& st) { return {st.columnInt(0), st.columnText(1), st.columnInt64(2)}; }

// Every result row of a prepared (and bound) statement through `read`;
// empty when the statement could not be prepared.
template <typename Read>
auto rowsOf(Statement& st, Read read) -> std::vector<decltype(read(st))> {
    std::vector<decltype(read(st))> out;
    // The loop below ends at the first step that gives no row, whether that is the end or an
    // error, and what was read until then is returned.
    if (!st) return out;
    while (st.step() == SQLITE_ROW) out.push_back(read(st));
    return out;
}

// The ten event fields, bound as parameters 1-10 in column order.
Statement& bindEvent(Statement& st, const std::string& name, int action, int sourceType,
                     const std::string& sourcePath, int radioStationId, int64_t scheduledTime, int repeatType,
                     bool enabled, int duration, int stopAction) {
    // last_run is not among the ten: the INSERT writes a literal 0 for it and the UPDATE leaves it
    // alone. Parameter 11 stays free for the id that the UPDATE binds afterwards.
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

// Keeps the order of the list, because saveOrder turns each id's place into its sort_order.
template <typename T>
std::vector<int> idsOf(const std::vector<T>& list) {
    std::vector<int> ids;
    ids.reserve(list.size());
    for (const T& item : list) ids.push_back(item.id);
    return ids;
}

// Takes a failure code only, since SQLITE_OK would fall through to Damaged. The mask reduces an
// extended code to its primary one: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY,
// hence Locked.
DatabaseProblem problemOf(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return DatabaseProblem::Locked;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH: return DatabaseProblem::ReadOnly;
        case SQLITE_CANTOPEN: return DatabaseProblem::Unusable;
        default: return DatabaseProblem::Damaged;  // NOTADB, CORRUPT, IOERR (a short read), FORMAT ...
    }
}

// Whether the file is ours to use: a new or empty file, or one that holds
// our tables.  A database of another program is left as it is.
DatabaseProblem checkContents(sqlite3* db) {
    // Preparing this already makes SQLite read the schema, so a locked file or one that is no
    // database can fail here, before any step.
    Statement st(db, "SELECT name FROM sqlite_master WHERE type = 'table';");
    if (!st) return problemOf(sqlite3_errcode(db));
    static const char* const kOurTables[] = {"file_positions", "bookmarks",        "radio_favorites",
                                             "podcast_subscriptions", "scheduled_events", "song_history"};
    int tables = 0;
    // One known table name is enough. A file with just a table "users" ends with tables = 1 and
    // ours = false and is Foreign; add "bookmarks" and it is ours. With no tables at all it counts
    // as new.
    bool ours = false;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        ++tables;
        const std::string name = st.columnText(0);
        for (const char* t : kOurTables) ours = ours || name == t;
    }
    // The loop also ends on an error. Without this check a list cut short by a lock could pass for
    // the whole one and the file be taken for Foreign.
    if (rc != SQLITE_DONE) return problemOf(rc);
    return tables > 0 && !ours ? DatabaseProblem::Foreign : DatabaseProblem::None;
}

// Opens `path` (creating it, the user's alone), checks that it is ours and
// brings its tables up to date.  The connection in `out` when the answer is
// None, else null; nothing in a file that is not ours is changed.
DatabaseProblem openConnection(const std::string& path, int busyTimeoutMs, sqlite3** out) {
    *out = nullptr;
    // The database records what the user listened to: a new file is the
    // user's alone.  SQLite gives its -wal and -shm files the database's mode.
    if (int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
    sqlite3* db = nullptr;
    // SQLite treats a zero-length file as a new database, so the one just created opens normally.
    // For a file that was there before, O_EXCL made the call above fail, and its mode is
    // unchanged.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // sqlite3_open_v2 can hand back a handle even when it fails, so each early return from here on
    // goes through this to close it.
    auto fail = [&](DatabaseProblem p) {
        sqlite3_close(db);
        return p;
    };
    if (rc != SQLITE_OK) return fail(problemOf(rc));
    // SQLite falls back to reading a file it may not write; so would we,
    // losing every write in silence.  The WAL files need the folder too.
    const std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
    // `folder` is "/a/" for "/a/b.db" and "." for a name without a slash.
    if (sqlite3_db_readonly(db, "main") == 1 || ::access(folder.c_str(), W_OK) != 0)
        return fail(DatabaseProblem::ReadOnly);
    // Has to come before the first statement that touches the file, so that checkContents waits
    // for a lock that long. With 0, as the writer passes, a held file is reported at once.
    sqlite3_busy_timeout(db, busyTimeoutMs);
    // Must stay ahead of the journal mode change, which writes to the file; a foreign database
    // would otherwise be altered before it is recognized.
    if (DatabaseProblem p = checkContents(db); p != DatabaseProblem::None) return fail(p);
    // WAL lets db_ read while the writer's connection is writing. The mode is stored in the file,
    // so the writer's plain open gets it too. A refusal is ignored, as SQLite then keeps the mode
    // it had.
    execute(db, "PRAGMA journal_mode=WAL;");
    // The first table is the test that the file is usable.
    char* error = nullptr;
    rc = sqlite3_exec(db, kCreateStatements[0], nullptr, nullptr, &error);
    sqlite3_free(error);
    if (rc != SQLITE_OK) return fail(problemOf(rc));
    for (size_t i = 1; i < std::size(kCreateStatements); ++i) execute(db, kCreateStatements[i]);
    // Runs after the tables exist, because ALTER needs them. It matters for a new file too:
    // sort_order is in neither CREATE statement and comes only from here, as do song_history,
    // scope_settings and the episode tables.
    for (const char* sql : kMigrations) sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    *out = db;
    return DatabaseProblem::None;
}

// Plain English for the log; databaseProblemText has the translated wording for the user.
const char* problemName(DatabaseProblem p) {
    switch (p) {
        case DatabaseProblem::None: return "open";
        case DatabaseProblem::Locked: return "locked by another program";
        case DatabaseProblem::Damaged: return "damaged";
        case DatabaseProblem::ReadOnly: return "read-only";
        case DatabaseProblem::Foreign: return "not a database of this player";
        case DatabaseProblem::Unusable: return "cannot be created or opened";
    }
    return "";
}

// Runs `writes` in one transaction; false when the file was busy (nothing
// written, try again).
bool writeInTransaction(sqlite3* db, const std::vector<std::function<void(sqlite3*)>>& writes) {
    // IMMEDIATE takes the write lock right away, so a busy file normally shows up here, before any
    // of the writes has run, and not halfway through them.
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    // True means the batch is finished with, not that it was stored: run() then takes these writes
    // off the queue.
    if (rc != SQLITE_OK) return problemOf(rc) != DatabaseProblem::Locked;  // other failures: give up
    // The writes report nothing back, so one that fails does not keep the later ones from running.
    // After a busy COMMIT the same functions are called again, so they must bear being repeated.
    for (const auto& write : writes) write(db);
    rc = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    // A COMMIT refused as busy leaves the transaction open, and the next BEGIN would fail inside
    // it.
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    return problemOf(rc) != DatabaseProblem::Locked;
}

}  // namespace

// ---- The writer thread --------------------------------------------------------

struct AppDatabase::Writer {
    using Write = std::function<void(sqlite3*)>;

    Writer(std::string path, bool mustCreate, std::function<void()> opened)
        : path_(std::move(path)), mustCreate_(mustCreate), opened_(std::move(opened)) {
        // Started in the body, when the members are all constructed, because run() uses the lock
        // and the queue immediately.
        thread_ = std::thread([this] { run(); });
    }
    ~Writer() { stop(kCloseFlushMs); }

    // Holds up the caller for no longer than the queue lock: run() lets go of it whenever it
    // touches the file.
    void post(Write w) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            queue_.push_back(std::move(w));
        }
        wake_.notify_all();
    }

    // Writes stay in queue_ until their transaction is through, so an empty queue means they were
    // stored or given up. False when the time runs out first, for example while another program
    // holds the file.
    bool waitIdle(int timeoutMs) {
        std::unique_lock<std::mutex> lock(lock_);
        return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return queue_.empty() && !running_; });
    }

    void stop(int flushMs) {
        // After a join the thread is no longer joinable, so a second call ends here.
        if (!thread_.joinable()) return;
        waitIdle(flushMs);
        size_t dropped = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Set under lock_ although it is atomic: otherwise run() could test its wait
            // condition, miss the change and go to sleep just after the notify. It is atomic
            // because onBusy reads it without the lock.
            stopping_ = true;
            dropped = queue_.size();
            queue_.clear();
        }
        wake_.notify_all();
        thread_.join();
        // Only after the join, since the thread may have been using the connection until then.
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
        if (dropped > 0)
            writeLog("DATABASE", std::to_string(dropped) + " writes dropped at close: " + path_ + " stayed busy");
    }

private:
    // SQLite calls this while the file is locked, with the number of earlier calls for the same
    // lock; returning 0 makes the statement fail as busy. At 10 ms a call, count 500 gives 500 *
    // 10 = 5000 and ends the wait after about five seconds. The test of stopping_ keeps stop()
    // from sitting through that in join().
    static int onBusy(void* self, int count) {
        auto* w = static_cast<Writer*>(self);
        if (w->stopping_.load()) return 0;
        if (count * 10 >= kWriterBusyTimeoutMs) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return 1;
    }

    // Opens the writer's connection; false to try again later.  A file
    // that turned out unusable drops the queue for good.
    bool connect() {
        DatabaseProblem p = DatabaseProblem::None;
        if (mustCreate_) {
            // With no waiting time a held file comes back as Locked at once, and run() does the
            // waiting, where it can be interrupted. db_ stays null on failure.
            p = openConnection(path_, 0, &db_);
        } else if (int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr); rc != SQLITE_OK) {
            // The GUI thread has already created and checked the file in this case, which is why
            // the open above has no create flag. Clearing db_ lets run() try again.
            sqlite3_close(db_);
            db_ = nullptr;
            p = problemOf(rc);
        }
        if (p == DatabaseProblem::Locked) return false;
        if (p != DatabaseProblem::None) {
            // Reported as true because another try would not help. From then on run() empties the
            // queue as writes arrive, so waitIdle() does not hang on them.
            failed_ = true;
            return true;
        }
        // A connection has one busy handler, so this replaces the timeout openConnection set.
        sqlite3_busy_handler(db_, &Writer::onBusy, this);
        // Called on the writer thread, with lock_ released. It happens once, as db_ is now set and
        // run() does not call connect() again.
        if (mustCreate_ && opened_) opened_();
        return true;
    }

    void run() {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            // The last condition makes a writer that has to create the file start trying with
            // nothing queued. Otherwise the connection is opened at the first write.
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty() || (!db_ && mustCreate_ && !failed_); });
            if (stopping_) return;
            bool retry = false;
            if (!db_ && !failed_) {
                // Released while the file is being opened, so that post() on the GUI thread does
                // not wait for the disk or for another program's lock.
                lock.unlock();
                retry = !connect();
                lock.lock();
            }
            if (!retry && failed_) {
                queue_.clear();
            } else if (!retry && !queue_.empty()) {
                // What piled up goes in one transaction: one sync for a burst.
                std::vector<Write> writes(queue_.begin(), queue_.end());
                // The queue still holds its own copies of these writes, so a busy file loses none
                // of them and their order is kept for the next try.
                running_ = true;
                lock.unlock();
                retry = !writeInTransaction(db_, writes);
                lock.lock();
                running_ = false;
                // New writes are added at the back, so the first writes.size() entries are the
                // ones just handled: 3 taken and 2 posted meanwhile leaves min(3, 5) = 3 to erase
                // and the 2 to come. If stop() has emptied the queue in between, min(3, 0) erases
                // nothing.
                if (!retry) queue_.erase(queue_.begin(), queue_.begin() + std::min(writes.size(), queue_.size()));
            }
            if (queue_.empty()) idle_.notify_all();
            // The condition looks at stopping_ alone, so posts arriving during the pause do not
            // cut it short and turn the retries into a busy loop.
            if (retry) wake_.wait_for(lock, std::chrono::milliseconds(kWriterRetryMs), [&] { return stopping_.load(); });
        }
    }

    const std::string path_;
    const bool mustCreate_;  // the GUI thread found the file held: open it here first
    const std::function<void()> opened_;
    // Guards queue_ and running_, and is held when stopping_ changes. db_ and failed_ belong to
    // the writer thread until it has been joined.
    std::mutex lock_;
    // wake_ is for the writer thread, idle_ for callers in waitIdle().
    std::condition_variable wake_, idle_;
    std::deque<Write> queue_;
    // True while a transaction runs with lock_ released.
    bool running_ = false;
    // Never cleared: a file found unusable is not tried again by this Writer.
    bool failed_ = false;
    std::atomic<bool> stopping_{false};
    sqlite3* db_ = nullptr;  // the writer thread's
    std::thread thread_;
};

// ---- Location and lifecycle ---------------------------------------------------

std::string databasePath() {
    // The database lies beside the settings file: "/a/b.ini" gives the folder "/a", a bare "b.ini"
    // gives ".".
    const std::string& ini = settingsPath();
    size_t slash = ini.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string(".") : ini.substr(0, slash);
    // For "/b.ini" the part before the slash is empty and means the root. The return below turns
    // "/" back into nothing, so the path does not begin with two slashes.
    if (dir.empty()) dir.assign(1, '/');
    ensureDir(dir);
    return (dir == "/" ? std::string() : dir) + "/Voxtrellian.db";
}

AppDatabase& appDatabase() {
    // Made at the first call and destroyed at exit, where the destructor's close() gives queued
    // writes their last chance.
    static AppDatabase db;
    return db;
}

AppDatabase::AppDatabase() = default;
AppDatabase::~AppDatabase() { close(); }

bool AppDatabase::open() {
    // Checked here as well so that a repeated call does not go through databasePath() and its
    // ensureDir().
    if (db_) return true;
    return open(databasePath());
}

bool AppDatabase::open(const std::string& path) {
    // A writer without db_ means the file was locked and is still being waited for. A second call
    // then answers false and does not start another writer.
    if (db_ || writer_) return db_ != nullptr;
    path_ = path;
    problem_ = openConnection(path, kGuiBusyTimeoutMs, &db_);
    if (problem_ == DatabaseProblem::None) {
        // Started only after openConnection has made the tables, so this writer can open the file
        // plainly and needs no callback.
        writer_ = std::make_unique<Writer>(path, false, nullptr);
        return true;
    }
    writeLog("DATABASE", "Cannot open " + path + ": it is " + problemName(problem_) +
                             (problem_ == DatabaseProblem::Locked ? "; opening it once it is free" : "; left as it is"));
    if (problem_ == DatabaseProblem::Locked) {
        // The writer opens it as soon as it is free and keeps what was
        // queued meanwhile; then this thread follows.
        std::weak_ptr<int> alive = alive_;
        // close() replaces alive_, so a catchUp() still waiting in the GUI's queue after a close
        // finds the weak pointer expired and does not touch `this`. That holds as long as close()
        // runs on the GUI thread too.
        writer_ = std::make_unique<Writer>(path, true, [this, alive] {
            runOnGui([this, alive] {
                if (alive.lock()) catchUp();
            });
        });
    }
    // Also the answer for a locked file, although writes passed to defer() are already being kept
    // for it.
    return false;
}

void AppDatabase::catchUp() {
    // The file may have been opened or given up between the writer's message and this call.
    if (db_ || problem_ != DatabaseProblem::Locked) return;
    sqlite3* db = nullptr;
    if (openConnection(path_, kGuiBusyTimeoutMs, &db) != DatabaseProblem::None) return;
    db_ = db;
    problem_ = DatabaseProblem::None;
    writeLog("DATABASE", path_ + " is free again and open");
}

void AppDatabase::close() {
    // Comes first, so that an opening announced while the writer is being flushed below is
    // ignored.
    alive_ = std::make_shared<int>(0);
    // Waits up to kCloseFlushMs for the queue to empty, then drops what is left. With writer_ and
    // db_ both null afterwards, open() can be called again.
    writer_.reset();  // flushes what it can
    if (!db_) return;
    sqlite3_close(db_);
    db_ = nullptr;
}

// `write` runs later, on the writer thread and with that thread's connection. It has to capture
// its values by copy and use the handle it is given, not db_. Without a writer it is dropped.
void AppDatabase::defer(std::function<void(sqlite3*)> write) {
    if (writer_) writer_->post(std::move(write));
}

// The wait is limited, so with a file held by another program the read that follows may still see
// the older contents.
void AppDatabase::settle() {
    if (writer_) writer_->waitIdle(kGuiBusyTimeoutMs);
}

bool AppDatabase::waitForWrites(int timeoutMs) { return !writer_ || writer_->waitIdle(timeoutMs); }

bool AppDatabase::batch(const std::function<void()>& work) {
    // SQLite has no nested BEGIN, so a batch inside a batch is refused, and `work` is then not
    // called.
    if (!db_ || inBatch_) return false;
    if (!execute(db_, "BEGIN IMMEDIATE;")) return false;
    inBatch_ = true;
    // Worked out afresh in each batch, since favorites and podcasts may have been added or
    // reordered in between.
    batchFavoriteOrder_ = batchPodcastOrder_ = -1;
    // This connection holds the write lock meanwhile, so the writer cannot store anything. A call
    // in `work` that goes through settle() would wait out its timeout if writes are queued.
    work();
    inBatch_ = false;
    if (execute(db_, "COMMIT;")) return true;
    execute(db_, "ROLLBACK;");
    return false;
}

std::string databaseProblemText(DatabaseProblem problem) {
    // Kept untranslated in the switch and translated once, when it is put into the sentence at the
    // end.
    const char* reason = nullptr;
    switch (problem) {
        case DatabaseProblem::None: return {};
        case DatabaseProblem::Locked:
            return translate("The library database is in use by another program. Bookmarks, history and podcasts "
                             "are back once it is free.");
        case DatabaseProblem::Damaged: reason = N_("it is damaged"); break;
        case DatabaseProblem::ReadOnly: reason = N_("it is read-only"); break;
        case DatabaseProblem::Foreign: reason = N_("it belongs to another program"); break;
        case DatabaseProblem::Unusable: reason = N_("it cannot be created"); break;
    }
    return formatText(translate("Cannot open the library database: %s. Bookmarks, history and podcasts are "
                                "unavailable; your file is kept as it is."),
                      translate(reason).c_str());
}

// Empty when the database is open, so callers can use the text itself as the test.
std::string AppDatabase::unavailableText() const {
    return db_ ? std::string() : databaseUnavailableText(problem_);
}

std::string databaseUnavailableText(DatabaseProblem problem) {
    if (problem == DatabaseProblem::Locked) return translate("The library database is in use by another program");
    return translate("The library database is unavailable");
}

// ---- Remembered positions -----------------------------------------------------

double AppDatabase::getSavedPosition(const std::string& path) {
    // Without this a position saved a moment ago could still be in the queue and the one before it
    // be returned.
    settle();
    Statement st(db_, "SELECT position FROM file_positions WHERE path = ?;");
    if (!st) return 0.0;
    st.text(1, path);
    // 0.0 stands for an unknown path as well as for a position saved at the start.
    return st.step() == SQLITE_ROW ? st.columnDouble(0) : 0.0;
}

void AppDatabase::savePosition(const std::string& path, double seconds) {
    // `when` is taken now, so the row carries the time of the save even if a busy file delays the
    // write. path is the primary key, so a repeated save replaces the row.
    defer([path, seconds, when = now()](sqlite3* db) {
        Statement st(db, "INSERT OR REPLACE INTO file_positions (path, position, last_updated) VALUES (?, ?, ?);");
        if (!st) return;
        st.text(1, path).real(2, seconds).int64(3, when);
        st.step();
    });
}

// ---- Bookmarks ----------------------------------------------------------------

int AppDatabase::addBookmark(const std::string& path, double seconds) {
    // Not deferred, because the caller gets the new id back. When the statement could not be
    // prepared, insertedId gives -1.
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
    // True when the statement ran, even if no row had this id. The other edits by id, for
    // favorites, podcasts and events, answer the same way.
    return st && st.integer(1, id).done();
}

// ---- Radio favorites ----------------------------------------------------------

namespace {

// The sort order the insert-order rule gives the next row of `table`
// (max + 1 after a user order, else 0).
int nextSortOrder(sqlite3* db, const char* table) {
    // A table name cannot be bound as a parameter, so it is joined into the text; callers pass
    // literals. MAX over an empty table is NULL and gives 0, as do rows that are all 0; a highest
    // order of 5 gives 6.
    Statement q(db, (std::string("SELECT CASE WHEN MAX(sort_order) > 0 THEN MAX(sort_order) + 1 ELSE 0 END FROM ") +
                     table + ";")
                        .c_str());
    return q && q.step() == SQLITE_ROW ? q.columnInt(0) : 0;
}

// Inside a batch the next order is worked out once and counted on
// (`next`, -1 until then): the same orders as the rule inside each insert
// gives, without reading the whole table again for every row (a thousand
// imported feeds).
int batchInsert(sqlite3* db, const char* table, int& next, Statement& st, int orderParam) {
    // With a highest order of 5 the rows of a batch get 6, 7, 8. Without a user order `next` stays
    // 0 and each row gets 0, so the list remains sorted by name.
    if (next < 0) next = nextSortOrder(db, table);
    st.integer(orderParam, next);
    const int id = insertedId(db, st);
    // A failed insert does not use up its number.
    if (id >= 0 && next > 0) ++next;
    return id;
}

}  // namespace

int AppDatabase::addRadioFavorite(const std::string& name, const std::string& url) {
    if (inBatch_) {
        Statement st(db_, "INSERT INTO radio_favorites (name, url, created, sort_order) VALUES (?, ?, ?, ?);");
        if (!st) return -1;
        st.text(1, name).text(2, url).int64(3, now());
        return batchInsert(db_, "radio_favorites", batchFavoriteOrder_, st, 4);
    }
    // Finding the highest order is part of the INSERT itself, so no other write can come between
    // the two.
    Statement st(db_,
                 "INSERT INTO radio_favorites (name, url, created, sort_order) VALUES (?, ?, ?, "
                 "(SELECT CASE WHEN MAX(sort_order) > 0 THEN MAX(sort_order) + 1 ELSE 0 END FROM radio_favorites));");
    if (st) st.text(1, name).text(2, url).int64(3, now());
    return insertedId(db_, st);
}

std::vector<RadioFavorite> AppDatabase::getRadioFavorites() {
    // With each sort_order at 0 the list is alphabetical; NOCASE ignores case for ASCII letters
    // only. Once the user has ordered it, the numbers decide and the name settles ties.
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
    // Back to sorting by name. Rows added later also get 0 again, because the highest order is no
    // longer above 0.
    return db_ && execute(db_, "UPDATE radio_favorites SET sort_order = 0;");
}

// Every element is written even when one fails; the result says whether
// all of them were.
bool AppDatabase::saveOrder(const char* sql, const std::vector<int>& ids) {
    // `sql` must take the sort order as parameter 1 and the id as parameter 2.
    Statement st(db_, sql);
    if (!st) return false;
    bool all = true;
    for (size_t i = 0; i < ids.size(); ++i) {
        st.reset();
        // Counting starts at 1 because 0 means "no user order". For ids {7, 3}, row 7 gets 1 and
        // row 3 gets 2, and the next row added gets 3.
        st.integer(1, int(i + 1)).integer(2, ids[i]);
        if (!st.done()) all = false;
    }
    return all;
}

// ---- Podcast subscriptions ----------------------------------------------------

int AppDatabase::addPodcastSubscription(const std::string& name, const std::string& feedUrl,
                                        const std::string& imageUrl) {
    // feed_url is UNIQUE, so adding a feed that is already there fails and gives -1, in a batch
    // too. That undoes just the one insert; the batch goes on.
    if (inBatch_) {
        Statement st(db_,
                     "INSERT INTO podcast_subscriptions (name, feed_url, image_url, last_updated, sort_order) "
                     "VALUES (?, ?, ?, ?, ?);");
        if (!st) return -1;
        st.text(1, name).text(2, feedUrl).text(3, imageUrl).int64(4, now());
        return batchInsert(db_, "podcast_subscriptions", batchPodcastOrder_, st, 5);
    }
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
    // Removes the subscription alone. The feed's episode states and options stay in their tables,
    // so they are found again if the same feed is added later.
    Statement st(db_, "DELETE FROM podcast_subscriptions WHERE id = ?;");
    return st && st.integer(1, id).done();
}

bool AppDatabase::savePodcastOrder(const std::vector<PodcastSubscription>& list) {
    return saveOrder("UPDATE podcast_subscriptions SET sort_order = ? WHERE id = ?;", idsOf(list));
}

bool AppDatabase::resetPodcastOrder() {
    return db_ && execute(db_, "UPDATE podcast_subscriptions SET sort_order = 0;");
}

// ---- Podcast episode states --------------------------------------------------

bool AppDatabase::addEpisodeState(const EpisodeState& r) {
    // An episode already known under this feed and key is left as it is, with its state and
    // position. first_seen is the present time; the value in `r` is not used.
    Statement st(db_,
                 "INSERT OR IGNORE INTO episode_states (feed_url, episode_key, state, position, duration, first_seen, "
                 "published, title, audio_url, local_path, in_inbox, auto_downloaded) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    if (!st) return false;
    st.text(1, r.feedUrl)
        .text(2, r.episodeKey)
        .integer(3, int(r.state))
        .real(4, r.position)
        .real(5, r.duration)
        .int64(6, now())
        .int64(7, r.published)
        .text(8, r.title)
        .text(9, r.audioUrl)
        .text(10, r.localPath)
        .integer(11, r.inInbox ? 1 : 0)
        .integer(12, r.autoDownloaded ? 1 : 0);
    // An ignored insert also reports done, so the change count is what tells a new episode from a
    // known one.
    return st.done() && sqlite3_changes(db_) > 0;
}

std::vector<EpisodeState> AppDatabase::getEpisodeStates(const std::string& feedUrl) {
    // No order is asked for, so callers may not rely on one.
    Statement st(db_, (std::string(kEpisodeColumns) + "WHERE feed_url = ?;").c_str());
    if (st) st.text(1, feedUrl);
    return rowsOf(st, readEpisodeState);
}

bool AppDatabase::hasEpisodeStates(const std::string& feedUrl) {
    Statement st(db_, "SELECT 1 FROM episode_states WHERE feed_url = ? LIMIT 1;");
    if (!st) return false;
    st.text(1, feedUrl);
    return st.step() == SQLITE_ROW;
}

std::vector<EpisodeState> AppDatabase::getInboxEpisodes() {
    // The join leaves out episodes of feeds no longer subscribed to. An episode without a
    // publication date is sorted by when it was first seen: published 0 and first_seen 1000 takes
    // its place at 1000. Further ties keep the order of insertion.
    Statement st(db_,
                 "SELECT e.feed_url, e.episode_key, e.state, e.position, e.duration, e.first_seen, e.published, "
                 "e.title, e.audio_url, e.local_path, e.in_inbox, e.auto_downloaded, p.name "
                 "FROM episode_states e JOIN podcast_subscriptions p ON p.feed_url = e.feed_url "
                 "WHERE e.state = 0 AND e.in_inbox = 1 "
                 "ORDER BY CASE WHEN e.published > 0 THEN e.published ELSE e.first_seen END DESC, e.first_seen DESC, "
                 "e.rowid ASC;");
    return rowsOf(st, [](Statement& s) {
        EpisodeState e = readEpisodeState(s);
        // Column 12 is p.name, the one that follows the twelve readEpisodeState uses.
        e.feedName = s.columnText(12);
        return e;
    });
}

bool AppDatabase::findEpisodeByLocation(const std::string& location, EpisodeState& out) {
    // An episode without a downloaded file can have an empty local_path, so an empty location
    // would match one at random.
    if (location.empty()) return false;
    // ?1 appears twice but is one parameter, so a single bind serves both comparisons. `out` is
    // left untouched when nothing is found.
    Statement st(db_, (std::string(kEpisodeColumns) + "WHERE audio_url = ?1 OR local_path = ?1 LIMIT 1;").c_str());
    if (!st) return false;
    st.text(1, location);
    if (st.step() != SQLITE_ROW) return false;
    out = readEpisodeState(st);
    return true;
}

bool AppDatabase::setEpisodeState(const std::string& feedUrl, const std::string& episodeKey, EpisodePlayState state,
                                  double position, double duration) {
    // A duration of 0 or less keeps the stored one. A state other than New (0) takes the episode
    // out of the inbox; setting it back to New leaves the flag as it is, so it does not return
    // there. Plain ? marks count separately, hence duration is bound as 3 and 4 and the state
    // again as 5.
    Statement st(db_,
                 "UPDATE episode_states SET state = ?, position = ?, duration = CASE WHEN ? > 0 THEN ? ELSE duration "
                 "END, in_inbox = CASE WHEN ? = 0 THEN in_inbox ELSE 0 END WHERE feed_url = ? AND episode_key = ?;");
    if (!st) return false;
    st.integer(1, int(state)).real(2, position).real(3, duration).real(4, duration).integer(5, int(state));
    // False when there is no such episode. SQLite counts a matched row as changed even if its
    // values stay the same.
    return st.text(6, feedUrl).text(7, episodeKey).done() && sqlite3_changes(db_) > 0;
}

bool AppDatabase::setEpisodeLocalPath(const std::string& feedUrl, const std::string& episodeKey,
                                      const std::string& path, bool autoDownloaded) {
    Statement st(db_,
                 "UPDATE episode_states SET local_path = ?, auto_downloaded = ? WHERE feed_url = ? AND episode_key = ?;");
    if (!st) return false;
    st.text(1, path).integer(2, autoDownloaded ? 1 : 0).text(3, feedUrl).text(4, episodeKey);
    return st.done() && sqlite3_changes(db_) > 0;
}

PodcastFeedOptions AppDatabase::getPodcastFeedOptions(const std::string& feedUrl) {
    // A feed without a stored row, or a database that is not open, gives the struct's own defaults
    // with the feed address filled in.
    PodcastFeedOptions o;
    o.feedUrl = feedUrl;
    Statement st(db_,
                 "SELECT auto_download, keep_latest, delete_when_played FROM podcast_feed_options WHERE feed_url = ?;");
    if (!st) return o;
    st.text(1, feedUrl);
    if (st.step() == SQLITE_ROW) {
        o.autoDownload = st.columnInt(0) != 0;
        o.keepLatest = st.columnInt(1);
        o.deleteWhenPlayed = st.columnInt(2) != 0;
    }
    return o;
}

bool AppDatabase::savePodcastFeedOptions(const PodcastFeedOptions& o) {
    // feed_url is the primary key, so the row is replaced as a whole and each option has to be set
    // in `o`.
    Statement st(db_,
                 "INSERT OR REPLACE INTO podcast_feed_options (feed_url, auto_download, keep_latest, "
                 "delete_when_played) VALUES (?, ?, ?, ?);");
    if (!st) return false;
    st.text(1, o.feedUrl).integer(2, o.autoDownload ? 1 : 0).integer(3, o.keepLatest).integer(4, o.deleteWhenPlayed ? 1 : 0);
    return st.done();
}

// ---- Scheduled events ---------------------------------------------------------

int AppDatabase::addScheduledEvent(const std::string& name, int action, int sourceType, const std::string& sourcePath,
                                   int radioStationId, int64_t scheduledTime, int repeatType, bool enabled,
                                   int duration, int stopAction) {
    // last_run starts at 0, so an event whose time has already passed when it is added is due at
    // once.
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
    // last_run is left alone, so an event that has run becomes due again only if its new time is
    // later than that run.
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

std::vector<ScheduledEvent> AppDatabase::getDueScheduledEvents() { return getDueScheduledEvents(now()); }

std::vector<ScheduledEvent> AppDatabase::getDueScheduledEvents(int64_t at) {
    // Due means the time has come and the event has not run since. Scheduled for 1000 with
    // last_run 0, it is due at 1005; once last_run is 1005 it is not, because 1005 < 1000 is
    // false. Moved on to 4600 it is due again from 4600.
    Statement st(db_, (std::string(kEventColumns) +
                       "WHERE enabled = 1 AND scheduled_time <= ? AND last_run < scheduled_time "
                       "ORDER BY scheduled_time ASC;")
                          .c_str());
    if (st) st.int64(1, at);
    return rowsOf(st, readEvent);
}

bool AppDatabase::setScheduledEventEnabled(int id, bool enabled) {
    // An event switched on again after its time has passed, without having run, is due
    // immediately.
    Statement st(db_, "UPDATE scheduled_events SET enabled = ? WHERE id = ?;");
    return st && st.integer(1, enabled ? 1 : 0).integer(2, id).done();
}

bool AppDatabase::setScheduledEventLastRun(int id, int64_t time) {
    // Takes an event off the due list when `time` is at or after its scheduled time.
    Statement st(db_, "UPDATE scheduled_events SET last_run = ? WHERE id = ?;");
    return st && st.int64(1, time).integer(2, id).done();
}

bool AppDatabase::setScheduledEventTime(int id, int64_t time) {
    Statement st(db_, "UPDATE scheduled_events SET scheduled_time = ? WHERE id = ?;");
    return st && st.int64(1, time).integer(2, id).done();
}

// ---- Song history -------------------------------------------------------------

void AppDatabase::addSongHistory(const std::string& title) {
    if (title.empty()) return;
    // The comparison with the newest title is made when the write runs, on the writer's
    // connection, so it also sees titles queued just before in the same transaction.
    defer([title, when = now()](sqlite3* db) {
        {
            // A station repeats its title now and then; keep one row per song.
            // (A NULL title reads as "", which never equals a real one.)
            Statement newest(db, "SELECT title FROM song_history ORDER BY id DESC LIMIT 1;");
            // Only the newest row is compared: A, A leaves one row, while A, B, A leaves three.
            if (newest && newest.step() == SQLITE_ROW && newest.columnText(0) == title) return;
        }
        {
            Statement st(db, "INSERT INTO song_history (title, timestamp) VALUES (?, ?);");
            if (st) {
                st.text(1, title).int64(2, when);
                st.step();
            }
        }
        // Keeps the 100 highest ids, the same number getSongHistory asks for.
        execute(db,
                "DELETE FROM song_history WHERE id NOT IN (SELECT id FROM song_history ORDER BY id DESC LIMIT 100);");
    });
}

std::vector<SongHistoryEntry> AppDatabase::getSongHistory() {
    settle();
    Statement st(db_, "SELECT id, title, timestamp FROM song_history ORDER BY id DESC LIMIT 100;");
    return rowsOf(st, readSong);
}

void AppDatabase::clearSongHistory() {
    // Deferred like the additions, so the order holds: titles queued before this are deleted and
    // those queued after it stay.
    defer([](sqlite3* db) { execute(db, "DELETE FROM song_history;"); });
}

// ---- Listening values per scope ---------------------------------------------

ScopeOverrides AppDatabase::getScopeOverrides(int kind, const std::string& identity) {
    // Lets values changed a moment ago reach the file before they are read back.
    settle();
    Statement st(db_,
                 "SELECT tempo, rate, pitch, tempo_algorithm, skip_silence, volume_offset FROM scope_settings "
                 "WHERE kind = ? AND identity = ?;");
    ScopeOverrides v;
    if (!st) return v;
    st.integer(1, kind).text(2, identity);
    // No row means nothing is overridden for this scope, and the result has no values set. In a
    // stored row, NULL columns come out absent too, which differs from a stored 0.
    if (st.step() != SQLITE_ROW) return v;
    v.tempo = st.columnOptionalDouble(0);
    v.rate = st.columnOptionalDouble(1);
    v.pitch = st.columnOptionalDouble(2);
    v.tempoAlgorithm = st.columnOptionalInt(3);
    v.skipSilenceLevel = st.columnOptionalInt(4);
    v.volumeOffsetDb = st.columnOptionalDouble(5);
    return v;
}

void AppDatabase::saveScopeOverrides(int kind, const std::string& identity, const ScopeOverrides& values) {
    defer([kind, identity, values, when = now()](sqlite3* db) {
        // A scope without any overrides has no row, so the table does not fill up with rows of
        // NULLs; getScopeOverrides gives the same answer either way.
        if (values.empty()) {
            Statement st(db, "DELETE FROM scope_settings WHERE kind = ? AND identity = ?;");
            if (st) st.integer(1, kind).text(2, identity).step();
            return;
        }
        // Replaces the whole row for this kind and identity. A value absent from `values` becomes
        // NULL and does not keep what was stored, so callers pass the complete set.
        Statement st(db,
                     "INSERT OR REPLACE INTO scope_settings (kind, identity, tempo, rate, pitch, tempo_algorithm, "
                     "skip_silence, volume_offset, last_updated) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);");
        if (!st) return;
        st.integer(1, kind).text(2, identity).nullable(3, values.tempo).nullable(4, values.rate);
        st.nullable(5, values.pitch).nullable(6, values.tempoAlgorithm).nullable(7, values.skipSilenceLevel);
        st.nullable(8, values.volumeOffsetDb).int64(9, when);
        st.step();
    });
}
