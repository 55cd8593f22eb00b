// The last announcements of this session, newest first, spoken or muted:
// with no screen reader running, or with a kind of message muted, this is
// where the player's messages can still be read.  Kept in memory only.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

struct HistoryEntry {
    std::string text;  // the full form
    std::chrono::system_clock::time_point when;
    bool spoken = true;  // false when the speech policy muted it
};

inline constexpr size_t kAnnouncementHistorySize = 200;

// Adds `entry` as the newest; the oldest beyond kAnnouncementHistorySize
// go.  Safe from any thread.
void addToAnnouncementHistory(HistoryEntry entry);

// A copy, newest first.  Safe from any thread.
std::vector<HistoryEntry> announcementHistory();

// Empties it.  Safe from any thread.
void clearAnnouncementHistory();

// "text<TAB>HH:MM:SS" in local time, as the history list shows a row.
std::string announcementHistoryLine(const HistoryEntry& entry);
