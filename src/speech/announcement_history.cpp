/*
 * One mutex guards a deque of entries: adding pushes at the front and trims the back, and reading
 * copies it whole, so callers iterate without the lock.
 */
#include "speech/announcement_history.h"

#include <ctime>
#include <deque>
#include <mutex>
#include <utility>

namespace {

std::mutex historyLock;
std::deque<HistoryEntry> history;  // newest at the front

}  // namespace

void addToAnnouncementHistory(HistoryEntry entry) {
    std::lock_guard<std::mutex> guard(historyLock);
    history.push_front(std::move(entry));
    while (history.size() > kAnnouncementHistorySize) history.pop_back();
}

std::vector<HistoryEntry> announcementHistory() {
    std::lock_guard<std::mutex> guard(historyLock);
    return {history.begin(), history.end()};
}

void clearAnnouncementHistory() {
    std::lock_guard<std::mutex> guard(historyLock);
    history.clear();
}

std::string announcementHistoryLine(const HistoryEntry& entry) {
    const std::time_t t = std::chrono::system_clock::to_time_t(entry.when);
    std::tm local{};
    // Holds the eight characters of "23:59:59" and the terminator; it stays empty if localtime_r
    // fails, and the line then ends at the tab.
    char when[16] = "";
    if (localtime_r(&t, &local)) std::strftime(when, sizeof when, "%H:%M:%S", &local);
    return entry.text + "\t" + when;
}
