/*
 * Works out the user's and the player's folders from environment variables, the password database
 * and user-dirs.dirs, afresh on each call. The lookups build on one another: the home folder gives
 * the base directories, and those give the player's own folders. An empty string means "unknown"
 * and is passed along the chain instead of being turned into a path. Only ensureDir changes the
 * disk.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char kAppFolder[] = "Voxtrellian";

// An unset variable and one set to nothing both come back empty, so callers have a single case to
// test.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string baseDir(const char* variable, const char* fallbackUnderHome) {
    std::string v = env(variable);
    if (!v.empty() && v[0] == '/') return v;
    std::string home = homeDir();
    return home.empty() ? std::string() : home + "/" + fallbackUnderHome;
}

// The empty check keeps an unknown base from turning into "/Voxtrellian" at the root of the file
// system.
std::string appDirIn(const std::string& base) {
    return base.empty() ? std::string() : base + "/" + kAppFolder;
}

// Stops at one character so that "/" itself survives: "/data//" becomes "/data", while "//"
// becomes "/".
std::string stripTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

std::string executableDir() {
    std::error_code ec;
    // The kernel keeps this link pointing at the running binary, so the result does not depend on
    // the working directory or on how the program was started.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    return exe.parent_path().string();
}

bool isInstalledCopy(const std::string& exeDir) {
    if (exeDir.empty()) return false;
    std::error_code ec;
    return fs::exists(fs::path(exeDir) / "installed.txt", ec);
}

bool isInstalledCopy() {
    return isInstalledCopy(executableDir());
}

std::string homeDir() {
    std::string home = env("HOME");
    if (!home.empty()) return stripTrailingSlashes(home);
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // The call also returns 0 when the user has no entry and then leaves `found` null, so both are
    // tested. The strings `pw` points to live in `buf`, which is why the folder is copied out
    // before returning.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return stripTrailingSlashes(found->pw_dir);
    return {};
}

std::string xdgConfigHome() { return stripTrailingSlashes(baseDir("XDG_CONFIG_HOME", ".config")); }
std::string xdgStateHome() { return stripTrailingSlashes(baseDir("XDG_STATE_HOME", ".local/state")); }
std::string xdgDataHome() { return stripTrailingSlashes(baseDir("XDG_DATA_HOME", ".local/share")); }
std::string xdgCacheHome() { return stripTrailingSlashes(baseDir("XDG_CACHE_HOME", ".cache")); }

std::string appConfigDir() { return appDirIn(xdgConfigHome()); }
std::string appStateDir() { return appDirIn(xdgStateHome()); }
std::string appDataDir() { return appDirIn(xdgDataHome()); }
std::string appCacheDir() { return appDirIn(xdgCacheHome()); }

std::string xdgUserDir(const std::string& name) {
    const std::string home = homeDir();
    const std::string wanted = "XDG_" + name + "_DIR";
    std::ifstream in(xdgConfigHome() + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        // Lines look like: XDG_MUSIC_DIR="$HOME/Music"  (shell syntax, written
        // by xdg-user-dirs-update; only "$HOME/..." or absolute paths occur).
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        size_t eq = line.find('=', start);
        // Compares the whole key before "=", so a longer name that merely begins with the wanted
        // one does not match.
        if (eq == std::string::npos || line.compare(start, eq - start, wanted) != 0) continue;
        std::string raw = line.substr(eq + 1);
        if (raw.size() >= 2 && raw.front() == '"') {
            size_t close = raw.rfind('"');
            // With only an opening quote, rfind finds that same quote at 0 and the rest of the
            // line is taken; otherwise whatever follows the last quote is dropped.
            raw = close > 0 ? raw.substr(1, close - 1) : raw.substr(1);
        }
        std::string value;
        for (size_t i = 0; i < raw.size(); ++i) {
            // A backslash is dropped and the character after it kept as it is, even another
            // backslash.
            if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
            value += raw[i];
        }
        // 5 is the length of "$HOME": with home "/home/ann", "$HOME/Music" becomes
        // "/home/ann/Music".
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        // A value that is not absolute is passed over and the search goes on, ending at the
        // defaults below if no later line fits.
        if (!value.empty() && value[0] == '/') return stripTrailingSlashes(value);
    }

    static const struct { const char* key; const char* folder; } kDefaults[] = {
        {"DESKTOP", "Desktop"},     {"DOWNLOAD", "Downloads"}, {"TEMPLATES", "Templates"},
        {"PUBLICSHARE", "Public"},  {"DOCUMENTS", "Documents"}, {"MUSIC", "Music"},
        {"PICTURES", "Pictures"},   {"VIDEOS", "Videos"},
    };
    if (home.empty()) return {};
    for (const auto& d : kDefaults)
        if (name == d.key) return home + "/" + d.folder;
    // A name outside the table yields the home folder itself.
    return home;
}

std::string tempDir() {
    std::string t = env("TMPDIR");
    return t.empty() ? std::string("/tmp") : stripTrailingSlashes(t);
}

bool ensureDir(const std::string& path) {
    if (path.empty()) return false;
    // One component at a time, so that every folder we create is private
    // while those that already exist (~/.config, say) keep their mode.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        // For "/a/b" the rounds give "/a" and then "/a/b": the search starts at 1 to skip the root
        // slash, and the last round has `slash` at npos, which makes substr take the whole path.
        const std::string part = path.substr(0, slash);
        std::error_code ec;
        // mkdir can fail on an existing folder with something other than EEXIST, such as on a
        // read-only mount, so the folder test lets the walk go on to deeper parts.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST && !fs::is_directory(part, ec)) break;
        if (slash == std::string::npos) break;
    }
    std::error_code ec;
    // EEXIST is also reported for a plain file of that name, so the answer comes from looking at
    // the finished path.
    return fs::is_directory(path, ec);
}

bool isWritableDir(const std::string& dir) {
    std::error_code ec;
    // Creating an entry in a folder takes both write and search permission, hence the two flags.
    return !dir.empty() && fs::is_directory(dir, ec) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}
