#include "persistence/settings_store.h"

#include "net/service_hosts.h"
#include "persistence/app_log.h"
#include "persistence/app_settings.h"
#include "persistence/settings_schema.h"
#include "platform/atomic_file.h"
#include "platform/keyring.h"
#include "platform/path_name.h"
#include "platform/paths.h"
#include "platform/text_case.h"

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

namespace {

// Reads a row from the file; a key the file lacks gives the default.
void readRow(const IniFile& f, const SettingRow& row, AppSettings& s) {
    if (f.has(row.section, row.key)) readSetting(row, f.getString(row.section, row.key), s);
    else resetSetting(row, s);
}

// ---- Module state -------------------------------------------------------------

std::mutex g_fileMutex;  // every load-modify-save of the file
std::mutex g_pathMutex;
std::optional<std::string> g_path;

std::array<std::string, kDspParamCount> g_dspParams;

// Once something was at the settings path that could not be read, the
// record holds defaults, not the user's settings: writing them would
// destroy the file, even if it becomes readable later in the run.
bool g_keepFile = false;  // guarded by g_fileMutex

std::mutex g_noticeMutex;
std::function<void(const std::string&)> g_noticeHandler;  // guarded by g_noticeMutex
std::set<std::string> g_noticesGiven;                      // guarded by g_noticeMutex

// What we know about the API key outside the record.
struct ApiKeyState {
    // "ApiKey" as the file had it: a plain key from an older file, the
    // marker, or empty.  It stays so until the key is safely in the keyring.
    std::string fileValue;
    // What the keyring holds for us, when we have seen it (loaded or stored).
    std::optional<std::string> inKeyring;
    // The file points at the keyring but the keyring could not be read: keep
    // pointing at it, or a later session with a keyring would lose the key.
    bool unreadableMarker = false;
} g_apiKey;

void noticeOnce(const char* text) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(g_noticeMutex);
        if (!g_noticesGiven.insert(text).second) return;
        handler = g_noticeHandler;
    }
    if (handler) handler(text);
}

// Loads the file for a read or an edit, under g_fileMutex.
IniFile loadLocked(const std::string& path, IniFileState* state = nullptr, std::string* bytes = nullptr) {
    IniFileState found;
    IniFile f = IniFile::load(path, &found, bytes);
    if (found == IniFileState::Unreadable && !g_keepFile) {
        g_keepFile = true;
        writeLog("SETTINGS", "Cannot read " + path + "; it is left as it is and settings are not saved");
        noticeOnce(kSettingsNotReadNotice);
    }
    if (state) *state = found;
    return f;
}

std::string loadApiKey(const IniFile& f, const SettingRow& row) {
    g_apiKey = {};
    std::string stored = f.getString(row.section, row.key, "", size_t(row.maxChars));
    g_apiKey.fileValue = stored;
    if (stored != kApiKeyMarker) return stored;  // empty, or a plain key from an older file

    std::string secret;
    switch (keyring().lookup(kApiKeySecretName, secret)) {
    case KeyringResult::Ok:
        g_apiKey.inKeyring = secret;
        return secret;
    case KeyringResult::NotFound:
        g_apiKey.inKeyring = std::string();
        return {};
    case KeyringResult::Unavailable:
        g_apiKey.unreadableMarker = true;
        return {};
    }
    return {};
}

// The value the file gets for "ApiKey"; never the key itself.
std::string apiKeyFileValue(const std::string& key) {
    if (key.empty()) {
        if (g_apiKey.unreadableMarker) return kApiKeyMarker;
        if (g_apiKey.inKeyring && !g_apiKey.inKeyring->empty() &&
            keyring().remove(kApiKeySecretName) != KeyringResult::Unavailable)
            g_apiKey.inKeyring = std::string();
        return {};
    }
    if (g_apiKey.inKeyring == key) return kApiKeyMarker;
    if (keyring().store(kApiKeySecretName, key) == KeyringResult::Ok) {
        g_apiKey.inKeyring = key;
        g_apiKey.unreadableMarker = false;
        g_apiKey.fileValue = kApiKeyMarker;
        return kApiKeyMarker;
    }
    // No keyring: the file keeps what it had (an old plain key stays until
    // a keyring takes it); only a new key, which lasts this run, is news.
    if (key != g_apiKey.fileValue) noticeOnce(kApiKeyNotStoredNotice);
    return g_apiKey.fileValue;
}

std::string languageInUse(const std::string& stored) {
    if (stored.empty()) return systemLanguageCode();
    return stored == "fr" ? "fr" : "en";
}

// Track keys are "Track" + a decimal index without leading zeros.
int trackIndexOf(std::string_view key) {
    if (key.size() < 6 || !sameTextIgnoringCase(key.substr(0, 5), "Track")) return -1;
    std::string_view digits = key.substr(5);
    if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return -1;
    long long v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v <= INT_MAX ? int(v) : -1;
}

}  // namespace

// ---- Location -------------------------------------------------------------------

std::string resolveSettingsPath(const std::string& exeDir) {
    const std::string portable = exeDir.empty() ? std::string(".") : exeDir;
    // A portable copy in a folder it may not write (a system-wide copy)
    // keeps its files where an installed copy does.
    if (isInstalledCopy(exeDir) || !isWritableDir(portable)) {
        std::string dir = appConfigDir();
        if (!dir.empty() && ensureDir(dir) && (isInstalledCopy(exeDir) || isWritableDir(dir)))
            return dir + "/Voxtrellian.ini";
    }
    return portable + "/Voxtrellian.ini";
}

const std::string& settingsPath() {
    std::lock_guard lock(g_pathMutex);
    if (!g_path) g_path = resolveSettingsPath(executableDir());
    return *g_path;
}

void useSettingsPath(const std::string& path) {
    {
        std::lock_guard lock(g_pathMutex);
        g_path = path;
    }
    std::lock_guard lock(g_fileMutex);
    g_keepFile = false;
}

IniFile readSettingsFile() {
    std::lock_guard lock(g_fileMutex);
    return loadLocked(settingsPath());
}

bool editSettingsFile(const std::function<void(IniFile&)>& edit) {
    std::lock_guard lock(g_fileMutex);
    const std::string& path = settingsPath();
    IniFileState state;
    std::string bytes;
    IniFile f = loadLocked(path, &state, &bytes);
    if (g_keepFile) return false;
    // What replaces a damaged file starts from the defaults; the old bytes
    // stay beside it for the user (or for us) to look at.
    if (state == IniFileState::Damaged) {
        if (!writeFileAtomically(path + ".bak", bytes)) return false;
        writeLog("SETTINGS", path + " was not an INI file; it is kept as " + path + ".bak");
    }
    edit(f);
    return f.save(path);
}

// ---- The record -------------------------------------------------------------------

std::string systemLanguageCode() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string_view locale(v);
        std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
        return sameTextIgnoringCase(language, "fr") ? "fr" : "en";
    }
    return "en";
}

namespace {

// [Network]: where the web services are, for a mirror or a test server.
// Read only, never written: a key that is absent, or not an http(s) URL,
// leaves the public service.
void loadServiceUrls(const IniFile& f) {
    static constexpr std::pair<const char*, WebService> kKeys[] = {
        {"RadioBrowserUrl", WebService::RadioBrowser},
        {"TuneInUrl", WebService::TuneIn},
        {"IHeartRadioUrl", WebService::IHeartRadio},
        {"ITunesUrl", WebService::ITunes},
        {"YouTubeApiUrl", WebService::YouTubeDataApi},
        {"YouTubeUrl", WebService::YouTubeSite},
        {"GitHubApiUrl", WebService::GitHubApi},
        {"GitHubUrl", WebService::GitHubWeb},
    };
    for (const auto& [key, service] : kKeys) {
        std::string url = f.getString("Network", key, "", 0);
        if (!startsWithNoCase(url, "http://") && !startsWithNoCase(url, "https://")) url.clear();
        setServiceBaseUrl(service, std::move(url));
    }
}

}  // namespace

void loadSettings() {
    {
        const std::string& path = settingsPath();
        const size_t slash = path.find_last_of('/');
        if (!isWritableDir(slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1)))
            noticeOnce(kSettingsNotWritableNotice);
    }
    // Saves cut short by a crash or kill -9 leave their temporary files.
    removeStaleTemporaryFiles(settingsPath());
    removeStaleTemporaryFiles(settingsPath() + ".bak");
    const IniFile f = readSettingsFile();
    AppSettings& current = appSettings();
    AppSettings s;
    // Owned by loadEffectSettings and the yt-dlp lookup, not by this load.
    s.recentFiles = current.recentFiles;

    for (const SettingRow& row : settingsSchema()) {
        switch (row.storage) {
            case SettingStorage::Plain: readRow(f, row, s); break;
            case SettingStorage::EffectState:
            case SettingStorage::WrittenOnly: copySetting(row, current, s); break;
            case SettingStorage::Keyring: s.youtubeApiKey = loadApiKey(f, row); break;
            case SettingStorage::LanguageCode:
                s.language = languageInUse(f.getString(row.section, row.key, "", size_t(row.maxChars)));
                break;
        }
    }
    loadServiceUrls(f);
    // Stream titles were spoken with track changes before they had a switch
    // of their own: a file from then keeps what its listener heard.
    if (!f.has("Speech", "StreamTitle")) s.speakStreamTitle = s.speakTrackChange;

    normaliseSettings(s);
    current = std::move(s);
}

void loadEffectSettings() {
    const IniFile f = readSettingsFile();
    AppSettings& s = appSettings();
    for (const SettingRow& row : settingsSchema())
        if (row.storage == SettingStorage::EffectState) readRow(f, row, s);
    normaliseSettings(s);

    // A value that is not a number keeps the parameter's default.
    for (int i = 0; i < kDspParamCount; ++i) {
        std::string text = f.getString("DSPParams", kDspParamKeys[i]);
        g_dspParams[size_t(i)] = parseIniNumber(text) ? std::move(text) : std::string();
    }

    s.recentFiles.clear();
    for (int i = 0; i < 10; ++i) {
        std::string file = f.getString("RecentFiles", "File" + std::to_string(i));
        if (!file.empty()) s.recentFiles.push_back(std::move(file));
    }
}

namespace {
std::function<void(AppSettings&)> g_saveFilter;
}  // namespace

void setSettingsSaveFilter(std::function<void(AppSettings&)> filter) { g_saveFilter = std::move(filter); }

bool saveSettings() {
    // The file never gets a value its next load would change.
    AppSettings s = appSettings();
    if (g_saveFilter) g_saveFilter(s);
    normaliseSettings(s);
    // The keyring may take a moment (D-Bus); do it before taking the file lock.
    const std::string apiKey = apiKeyFileValue(s.youtubeApiKey);

    return editSettingsFile([&](IniFile& f) {
        for (const SettingRow& row : settingsSchema()) {
            switch (row.storage) {
                case SettingStorage::Keyring: f.set(row.section, row.key, apiKey); break;
                case SettingStorage::LanguageCode: f.set(row.section, row.key, languageInUse(s.language)); break;
                default: f.set(row.section, row.key, formatSetting(row, s)); break;
            }
        }
        for (int i = 0; i < kDspParamCount; ++i)
            if (!g_dspParams[size_t(i)].empty()) f.set("DSPParams", kDspParamKeys[i], g_dspParams[size_t(i)]);

        std::vector<std::pair<std::string, std::string>> recent;
        for (size_t i = 0; i < s.recentFiles.size() && i < 10; ++i)
            recent.emplace_back("File" + std::to_string(i), s.recentFiles[i]);
        f.replaceSection("RecentFiles", recent);
    });
}

void setSettingsNoticeHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(g_noticeMutex);
    g_noticeHandler = std::move(handler);
    g_noticesGiven.clear();
}

// ---- Effect parameters ------------------------------------------------------------

std::string dspParamText(int id) {
    int i = id - kFirstDspParamId;
    return i >= 0 && i < kDspParamCount ? g_dspParams[size_t(i)] : std::string();
}

void setDspParamValue(int id, double value) {
    int i = id - kFirstDspParamId;
    if (i < 0 || i >= kDspParamCount) return;
    // The high-frequency ratio lives in 0.001..0.999 and needs the third digit.
    const bool fine = std::string_view(kDspParamKeys[i]) == "DX8ReverbHFRatio";
    g_dspParams[size_t(i)] = formatIniDecimal(value, fine ? 3 : 2);
}

// ---- Last playlist ----------------------------------------------------------------

bool savePlaylistState(const std::vector<std::string>& entries, int current, double position) {
    const bool remember = appSettings().rememberState;
    return editSettingsFile([&](IniFile& f) {
        if (!remember) {
            f.replaceSection("Playlist", {});
            f.set("State", "LastFile", "");
            f.set("State", "LastPosition", "0");
            f.set("State", "TrackCount", "0");
            f.set("State", "CurrentTrack", "0");
            return;
        }
        std::vector<std::pair<std::string, std::string>> tracks;
        tracks.reserve(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) tracks.emplace_back("Track" + std::to_string(i), entries[i]);
        f.replaceSection("Playlist", tracks);

        const bool valid = current >= 0 && size_t(current) < entries.size();
        f.set("State", "TrackCount", std::to_string(entries.size()));
        f.set("State", "CurrentTrack", std::to_string(valid ? current : -1));
        f.set("State", "LastFile", valid ? entries[size_t(current)] : std::string());
        f.set("State", "LastPosition", valid ? formatIniDecimal(position, 2) : std::string("0"));
    });
}

PlaylistState readPlaylistState() {
    PlaylistState state;
    if (!appSettings().rememberState) return state;

    const IniFile f = readSettingsFile();
    const int count = f.getInt("State", "TrackCount", 0);
    const int current = f.getInt("State", "CurrentTrack", 0);

    // Walk the keys present rather than counting up to TrackCount: a
    // hand-edited count of two billion must not stall the start.
    std::map<int, std::string> byIndex;
    for (auto& [key, value] : f.entries("Playlist")) {
        int index = trackIndexOf(key);
        if (index >= 0 && index < count) byIndex.try_emplace(index, value);
    }
    // Entries that are missing or empty are skipped; the current track keeps
    // pointing at the same file, wherever the gap moved it.
    for (auto& [index, location] : byIndex) {
        if (location.empty()) continue;
        if (index == current) state.current = int(state.entries.size());
        state.entries.push_back(std::move(location));
    }

    const std::string lastFile = f.getString("State", "LastFile");
    if (!state.entries.empty()) {
        if (state.current < 0) state.current = 0;
    } else {
        if (lastFile.empty()) return state;
        state.entries.push_back(lastFile);
        state.current = 0;
    }
    // The position belongs to LastFile; another entry starts at its beginning.
    const double position = f.getDecimal("State", "LastPosition", 0.0);
    if (position > 0 && state.entries[size_t(state.current)] == lastFile) state.position = position;
    return state;
}

// ---- Recent files -------------------------------------------------------------------

void addRecentFile(const std::string& location) {
    if (location.empty() || location.find("://") != std::string::npos) return;
    auto& list = appSettings().recentFiles;
    // Byte for byte: on Linux /Music/Song.mp3 and /MUSIC/song.MP3 are two files.
    std::erase_if(list, [&](const std::string& e) { return e == location; });
    list.insert(list.begin(), location);
    if (list.size() > 10) list.resize(10);
}

std::vector<std::string> recentMenuLabels() {
    std::vector<std::string> labels;
    const auto& list = appSettings().recentFiles;
    for (size_t i = 0; i < list.size() && i < 10; ++i) {
        // A "&" in a file name would otherwise become the item's mnemonic.
        std::string name;
        for (char c : fileNameOf(list[i])) {
            if (c == '&') name += '&';
            name += c;
        }
        labels.push_back("&" + std::to_string((i + 1) % 10) + " " + name);
    }
    return labels;
}
