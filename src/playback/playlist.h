// The playlist: the ordered locations the player steps through, with one
// current index, and the commands that fill it and move through it.
// GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct Playlist {
    std::vector<std::string> entries;
    int current = -1;  // -1 = none
    std::vector<std::string> pending;  // files forwarded by other instances

    bool validIndex(int i) const { return i >= 0 && i < int(entries.size()); }
};

Playlist& playlist();

// How many entries playIndex tries before it gives up.
constexpr int kMaxOpenAttempts = 10;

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

// Called after every successful playIndex, so an open playlist window can
// follow the current entry.  Empty to stop.
void setPlaylistFollowHandler(std::function<void()> handler);
