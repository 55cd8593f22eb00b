/*
 * Finds the yt-dlp program, remembers its path and runs it as a child process. Locating stores the
 * path, empty when nothing was found, and must come before a run unless the path is set directly.
 * Availability and runs test the remembered file anew, so one deleted meanwhile counts as missing.
 */
#include "youtube/ytdlp.h"

#include "platform/paths.h"

#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace youtube {

namespace {

// Guards g_path. Readers take a copy under the lock, so a run keeps its path while another thread
// sets a new one.
std::mutex g_pathLock;
std::string g_path;

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string searchPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        // An empty PATH entry means the current directory: "/a::/b" tries /a, then ., then /b.
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

std::string privateYtdlpPath() { return appDataDir() + "/yt-dlp"; }

std::string locateYtdlp() {
    std::string found;
    const std::string exeDir = executableDir();
    // Order matters: the private copy wins over one beside the program, and PATH is the last
    // resort.
    for (const std::string& candidate : {privateYtdlpPath(), exeDir + "/lib/yt-dlp", exeDir + "/yt-dlp"}) {
        if (isExecutableFile(candidate)) {
            found = candidate;
            break;
        }
    }
    if (found.empty()) found = searchPath("yt-dlp");
    setYtdlpPath(found);
    return found;
}

std::string ytdlpPath() {
    std::lock_guard lock(g_pathLock);
    return g_path;
}

void setYtdlpPath(std::string path) {
    std::lock_guard lock(g_pathLock);
    g_path = std::move(path);
}

bool isYtdlpAvailable() { return isExecutableFile(ytdlpPath()); }

std::string sanitizeYtdlpArgument(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '"': case '%': case '&': case '<': case '>': case '^': case '|': break;
            default: out += c;
        }
    }
    return out;
}

std::string lastOutputLine(std::string_view output) {
    const size_t end = output.find_last_not_of("\r\n ");
    if (end == std::string_view::npos) return {};
    // For "one\ntwo\r\n" the last kept character is at 6 and the newline before it at 3, so 3
    // characters from 4 give "two".
    const size_t newline = output.find_last_of('\n', end);
    const size_t from = newline == std::string_view::npos ? 0 : newline + 1;
    return std::string(output.substr(from, end - from + 1));
}

ChildResult runYtdlp(const std::vector<std::string>& args, const std::atomic<bool>* abort, int timeoutMs) {
    const std::string path = ytdlpPath();
    if (!isExecutableFile(path)) {
        ChildResult r;
        r.error = "yt-dlp: not found";
        r.errorNumber = ENOENT;
        return r;
    }
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(path);
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcessOptions options;
    options.timeoutMs = timeoutMs;
    options.abort = abort;
    // Error text lands in the same output, so callers must pick out the lines they want.
    options.mergeErrors = true;
    return runChildProcess(argv, options);
}

}  // namespace youtube
