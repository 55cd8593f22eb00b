#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

namespace {

constexpr char kTempMark[] = ".tmp";

bool writeAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The writer's pid in "<name>.tmp<pid>-<n>", or -1 when `entry` is not one
// of our temporary files for `name`.
long tempFileOwner(std::string_view entry, std::string_view name) {
    if (entry.size() <= name.size() + 4 || entry.substr(0, name.size()) != name) return -1;
    std::string_view rest = entry.substr(name.size());
    if (rest.substr(0, 4) != kTempMark) return -1;
    rest.remove_prefix(4);
    size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return -1;
    long pid = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (i == dash) continue;
        if (c < '0' || c > '9') return -1;
        if (i < dash && pid < INT_MAX) pid = pid * 10 + (c - '0');
    }
    return pid > 0 && pid <= INT_MAX ? pid : -1;
}

bool processRuns(long pid) {
    // EPERM: it exists but belongs to someone else, which still counts.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::string resolveSymlinks(const std::string& path) {
    std::string current = path;
    // The kernel gives up after 40 links; a loop must not hold us longer.
    for (int hop = 0; hop < 40; ++hop) {
        char target[PATH_MAX];
        ssize_t n = ::readlink(current.c_str(), target, sizeof target);
        if (n < 0 || size_t(n) >= sizeof target) return current;
        std::string next(target, size_t(n));
        if (next.empty()) return current;
        current = next[0] == '/' ? next : folderOf(current) + "/" + next;
    }
    return current;
}

bool writeFileAtomically(const std::string& requested, std::string_view data) {
    // Renaming over a link would replace the link with a regular file; the
    // user's link (to a dotfiles repository, say) must keep working.
    const std::string path = resolveSymlinks(requested);
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return false;  // a loop
    static std::atomic<unsigned> counter{0};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 20 && fd < 0; ++attempt) {
        tmp = path + kTempMark + std::to_string(getpid()) + "-" + std::to_string(counter++);
        // The settings hold the user's listening history: owner only.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return false;

    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

int removeStaleTemporaryFiles(const std::string& requested, std::chrono::seconds maxAge) {
    const std::string path = resolveSymlinks(requested);
    const std::string folder = folderOf(path);
    const std::string name = path.substr(path.find_last_of('/') + 1);  // npos + 1 is 0
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    const std::time_t now = std::time(nullptr);
    while (dirent* e = ::readdir(dir)) {
        const long pid = tempFileOwner(e->d_name, name);
        if (pid < 0) continue;
        const std::string tmp = folder + "/" + e->d_name;
        struct stat st {};
        if (::lstat(tmp.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const bool old = now - st.st_mtime > std::time_t(maxAge.count());
        // Our own pid can only be a leftover of an earlier process that had
        // the same number, but a thread of ours may be writing right now.
        const bool stale = old || (pid != long(getpid()) && !processRuns(pid));
        if (stale && ::unlink(tmp.c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}
