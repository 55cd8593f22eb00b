#include "persistence/app_log.h"

#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

constexpr off_t kRotateAt = 1048576;  // 1 MiB: a log this long starts afresh

std::mutex g_mutex;     // keeps lines whole and rotation atomic for our writers
std::string g_path;     // guarded by g_mutex
bool g_started = false; // guarded by g_mutex

std::string timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[40];
    std::snprintf(buf, sizeof buf, "[%04d-%02d-%02d %02d:%02d:%02d] ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}

void writeLineLocked(const std::string& category, const std::string& message) {
    struct stat st {};
    if (::stat(g_path.c_str(), &st) == 0 && st.st_size >= kRotateAt)
        ::rename(g_path.c_str(), (g_path + ".old").c_str());  // replaces an older .old

    // Owner only: the log names what the user played.  Opened per line so
    // another program (or a rotation) never finds it held.
    int fd = ::open(g_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string line = timestamp() + "[" + category + "] " + message + "\r\n";
    // One write call: with O_APPEND the line lands whole even if another
    // process appends to the same file.
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    ::close(fd);
}

}  // namespace

std::string logFilePath() {
    std::string dir = appStateDir();
    return dir.empty() ? std::string() : dir + "/voxtrellian.log";
}

void startLogger() {
    std::lock_guard lock(g_mutex);
    const std::string dir = appStateDir();
    g_started = !dir.empty();
    if (!g_started) return;
    g_path = dir + "/voxtrellian.log";
    ensureDir(dir);
    writeLineLocked("INIT", "Voxtrellian logger started");
}

void stopLogger() {
    std::lock_guard lock(g_mutex);
    if (!g_started) return;
    writeLineLocked("EXIT", "Voxtrellian logger stopped");
    g_started = false;
}

void writeLog(const std::string& category, const std::string& message) {
    std::lock_guard lock(g_mutex);
    if (g_started) writeLineLocked(category, message);
}
