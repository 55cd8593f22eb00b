// The playlist: the ordered locations the player steps through, with one
// current index, and the commands that fill it and move through it.
// GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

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

private:
    std::vector<std::string> entries_;
    int current_ = -1;
    std::vector<std::string> pending_;
};

Playlist& playlist();

// How many entries playIndex tries before it gives up.
constexpr int kMaxOpenAttempts = 10;

// Opens the entry at `index` (paused unless startPlaying).  A URL entry
// connects in the background; the rest of the command (the next entry on
// failure, the announcement on success) follows when it completes.
void playIndex(int index, bool startPlaying);
void nextTrack(bool startPlaying);
void previousTrack();
void toggleShuffle();
void cycleRepeat();
void playSingleUrl(const std::string& url);

// Replaces the whole list (current index none), first remembering the
// position of the entry that was playing, as moving to another entry does.
// Every command that swaps the list for a new one goes through here.
void replacePlaylist(std::vector<std::string> entries);

// Puts back the list saved at the last exit and opens its current entry
// at `position` seconds (not started over for a live stream).
void restoreSession(std::vector<std::string> entries, int current, double position);

// Called after every successful playIndex, so an open playlist window can
// follow the current entry.  Empty to stop.
void setPlaylistFollowHandler(std::function<void()> handler);
