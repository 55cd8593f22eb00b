// The playlist: the ordered locations the player steps through, with one
// current index, and the commands that fill it and move through it.
// GUI thread only.
#pragma once

#include "playback/listening_scope.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What an entry's source calls it, for entries whose file may carry no
// title of its own: an episode's title and its feed, a station's name, the
// title a playlist file gave.  Used where the file's own tags say nothing.
struct SourceTitle {
    std::string title;
    std::string artist;  // "" when the source names none
    bool empty() const { return title.empty(); }
    bool operator==(const SourceTitle&) const = default;
};

// The list keeps its own rules: the current index stays with its entry
// when entries move, and becomes none when its entry goes.
class Playlist {
public:
    const std::vector<std::string>& entries() const { return entries_; }
    int current() const { return current_; }  // -1 = none
    // Files forwarded by other instances, waiting for the batch timer.
    const std::vector<std::string>& pending() const { return pending_; }
    bool validIndex(int i) const { return i >= 0 && i < int(entries_.size()); }
    bool empty() const { return entries_.empty(); }
    int size() const { return int(entries_.size()); }
    // The current entry, or "" when there is none.
    std::string currentEntry() const { return validIndex(current_) ? entries_[size_t(current_)] : std::string(); }

    // Sets the whole list with the given current index (-1 = none).
    void assign(std::vector<std::string> entries, int current = -1);
    void append(const std::vector<std::string>& entries);
    void setCurrent(int index);
    // Inserts before `at` (0..size).
    void insert(int at, const std::vector<std::string>& entries);
    void erase(int index);
    void swapWithNext(int index);
    void addPending(const std::vector<std::string>& entries);
    std::vector<std::string> takePending();
    // Back to the empty list of a fresh start.
    void clear() { *this = Playlist{}; }

    // The source title of `location` (empty when its source gave none).
    // Titles live as long as their location is in the list: assign drops
    // the others.
    SourceTitle sourceTitle(const std::string& location) const;
    void setSourceTitle(const std::string& location, SourceTitle title);
    // The scope its source puts `location` in (an episode's feed, a
    // favorite station, or none at all); absent when the source said
    // nothing, and the location's own kind decides (scopeOfLocation).
    // Kept as the titles are.
    std::optional<ListeningScope> sourceScope(const std::string& location) const;
    void setSourceScope(const std::string& location, ListeningScope scope);

    // How long `location` plays, in seconds of the media; -1 while not
    // known.  Lengths live as titles do: assign drops those of locations
    // that left the list.
    double duration(const std::string& location) const;
    void setDuration(const std::string& location, double seconds);

    // A number that changes with every change to the entries (and no two
    // lists share), so work done on one version of the list can tell it
    // is out of date.
    uint64_t revision() const { return revision_; }

private:
    struct Source {
        SourceTitle title;
        std::optional<ListeningScope> scope;
        bool empty() const { return title.empty() && !scope; }
    };
    void changed();

    std::vector<std::string> entries_;
    std::map<std::string, Source> sources_;
    std::map<std::string, double> durations_;
    uint64_t revision_ = nextRevision();
    static uint64_t nextRevision();
    int current_ = -1;
    std::vector<std::string> pending_;
};

Playlist& playlist();

// How many entries playIndex tries before it gives up.
constexpr int kMaxOpenAttempts = 10;

// Opens the entry at `index` (paused unless startPlaying).  A URL entry
// connects in the background; the rest of the command (the next entry on
// failure, the announcement on success) follows when it completes.
// `done`, when given, then hears whether an entry opened; it is not called
// when the open was cancelled (another open, Stop) or never began (another
// entry still loading, an invalid index).
void playIndex(int index, bool startPlaying, std::function<void(bool opened)> done = {});
void nextTrack(bool startPlaying);
void previousTrack();
void toggleShuffle();
void cycleRepeat();
void playSingleUrl(const std::string& url, SourceTitle title = {}, std::optional<ListeningScope> scope = {});

// Replaces the whole list (current index none), first remembering the
// position of the entry that was playing, as moving to another entry does.
// Every command that swaps the list for a new one goes through here.
// `titles`, where given, are the entries' source titles, index for index.
void replacePlaylist(std::vector<std::string> entries, const std::vector<SourceTitle>& titles = {});

// Puts back the list saved at the last exit and opens its current entry
// at `position` seconds (not started over for a live stream).
void restoreSession(std::vector<std::string> entries, int current, double position);

// What starting an entry means beyond the list: `opening` runs with the
// location just before it is opened (what it sets, the new stream takes),
// `started` once it opened, after its track announcement.  Both run for
// playIndex and for the restored session; either may be empty.
struct EntryStartHooks {
    std::function<void(const std::string& location)> opening;
    std::function<void(const std::string& location)> started;
};
void setEntryStartHooks(EntryStartHooks hooks);

// Called after every successful playIndex, so an open playlist window can
// follow the current entry.  Empty to stop.
void setPlaylistFollowHandler(std::function<void()> handler);
