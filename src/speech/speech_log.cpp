/*
 * Keeps one append-mode log file and its path behind a single mutex, so the two always change
 * together. Lines are stamped and assembled before the lock is taken, which then covers just the
 * write and flush.
 */
#include "speech/speech_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

std::mutex logLock;
std::FILE* logFile = nullptr;
std::string logPath;

std::string timestampNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // The reentrant form fills our own struct; this runs outside the lock, where localtime's
    // shared buffer could be overwritten by another thread.
    localtime_r(&secs, &local);
    char buf[32];
    std::snprintf(buf, sizeof buf, "[%02d:%02d:%02d.%03d] ", local.tm_hour, local.tm_min, local.tm_sec,
                  int(ms));
    return buf;
}

}  // namespace

bool setSpeechLogPath(const std::string& path) {
    std::lock_guard<std::mutex> guard(logLock);
    if (logFile) std::fclose(logFile);
    logFile = nullptr;
    // Cleared before the open is tried, so a failed open leaves speechLogPath returning "".
    logPath.clear();
    if (path.empty()) return true;
    // "e": the log must not leak into yt-dlp and the other children we spawn.
    logFile = std::fopen(path.c_str(), "ae");
    if (!logFile) return false;
    logPath = path;
    return true;
}

std::string speechLogPath() {
    std::lock_guard<std::mutex> guard(logLock);
    return logPath;
}

void logUtterance(const std::string& utf8) {
    std::string line = timestampNow();
    line.reserve(line.size() + utf8.size() + 1);
    for (char c : utf8) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    line.push_back('\n');
    std::lock_guard<std::mutex> guard(logLock);
    if (!logFile) return;
    std::fwrite(line.data(), 1, line.size(), logFile);
    std::fflush(logFile);
}
