#include "persistence/settings_store.h"

#include "net/service_hosts.h"
#include "persistence/app_log.h"
#include "persistence/app_settings.h"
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

// ---- Formatting -------------------------------------------------------------

std::string fixed(double v, int precision) { return formatIniDecimal(v, precision); }

std::string flag(bool b) { return b ? "1" : "0"; }

// ---- The key table ------------------------------------------------------------

struct KeyRule {
    const char* section;
    const char* key;
    std::function<void(const IniFile&, AppSettings&)> read;
    std::function<std::string(const AppSettings&)> write;
};

const AppSettings& defaults() {
    static const AppSettings d;
    return d;
}

KeyRule boolKey(const char* section, const char* key, bool AppSettings::*field) {
    return {section, key,
            [=](const IniFile& f, AppSettings& s) { s.*field = f.getInt(section, key, defaults().*field) != 0; },
            [=](const AppSettings& s) { return flag(s.*field); }};
}

KeyRule intKey(const char* section, const char* key, int AppSettings::*field) {
    return {section, key,
            [=](const IniFile& f, AppSettings& s) { s.*field = f.getInt(section, key, defaults().*field); },
            [=](const AppSettings& s) { return std::to_string(s.*field); }};
}

template <typename T>
KeyRule decimalKey(const char* section, const char* key, T AppSettings::*field, int precision) {
    return {section, key,
            [=](const IniFile& f, AppSettings& s) { s.*field = T(f.getDecimal(section, key, defaults().*field)); },
            [=](const AppSettings& s) { return fixed(s.*field, precision); }};
}

KeyRule textKey(const char* section, const char* key, std::string AppSettings::*field, size_t maxChars) {
    return {section, key,
            [=](const IniFile& f, AppSettings& s) { s.*field = f.getString(section, key, defaults().*field, maxChars); },
            [=](const AppSettings& s) { return s.*field; }};
}

// Whole percentages in the file, fractions in the record.
KeyRule percentKey(const char* section, const char* key, float AppSettings::*field) {
    return {section, key,
            [=](const IniFile& f, AppSettings& s) {
                s.*field = float(f.getInt(section, key, int(std::lround(defaults().*field * 100))) / 100.0);
            },
            [=](const AppSettings& s) { return std::to_string(std::lround(double(s.*field) * 100)); }};
}

// Everything loadSettings reads and saveSettings writes back, in file order.
// "ApiKey" and "Language" are handled beside the table.
const std::vector<KeyRule>& mainKeys() {
    static const std::vector<KeyRule> rules = [] {
        using S = AppSettings;
        std::vector<KeyRule> r = {
            textKey("Playback", "DeviceName", &S::deviceName, 255),
            intKey("Playback", "RewindOnPauseMs", &S::rewindOnPauseMs),
            boolKey("Playback", "AllowAmplify", &S::allowAmplify),
            boolKey("Playback", "RememberState", &S::rememberState),
            intKey("Playback", "RememberPosMinutes", &S::rememberPosMinutes),
            boolKey("Playback", "BringToFront", &S::bringToFront),
            boolKey("Playback", "MinimizeToTray", &S::minimizeToTray),
            boolKey("Playback", "LoadFolder", &S::loadFolder),
            boolKey("Playback", "RegisterFileTypes", &S::registerFileTypes),
            percentKey("Playback", "VolumeStep", &S::volumeStep),
            boolKey("Playback", "ShowTitleInWindow", &S::showTitleInWindow),
            percentKey("Playback", "Volume", &S::volume),
            decimalKey("Playback", "Pitch", &S::pitch, 1),
            decimalKey("Playback", "Tempo", &S::tempo, 1),
            decimalKey("Playback", "Rate", &S::rate, 2),
            boolKey("Playback", "Shuffle", &S::shuffle),
            boolKey("Playback", "AutoAdvance", &S::autoAdvance),
            intKey("Playback", "RepeatMode", &S::repeatMode),
            boolKey("Playback", "PlaylistFollow", &S::playlistFollow),
            boolKey("Playback", "CheckForUpdates", &S::checkForUpdates),
            boolKey("Playback", "AllowMultipleInstances", &S::allowMultipleInstances),

            intKey("Advanced", "BufferSize", &S::bufferSize),
            intKey("Advanced", "UpdatePeriod", &S::updatePeriod),
            intKey("Advanced", "TempoAlgorithm", &S::tempoAlgorithm),
            boolKey("Advanced", "LegacyVolume", &S::legacyVolume),
            boolKey("Advanced", "DisableBatchDelay", &S::disableBatchDelay),
            decimalKey("Advanced", "EQBassFreq", &S::eqBassFreq, 1),
            decimalKey("Advanced", "EQMidFreq", &S::eqMidFreq, 1),
            decimalKey("Advanced", "EQTrebleFreq", &S::eqTrebleFreq, 1),

            boolKey("SoundTouch", "AntiAliasFilter", &S::stAntiAliasFilter),
            intKey("SoundTouch", "AAFilterLength", &S::stAaFilterLength),
            boolKey("SoundTouch", "QuickAlgorithm", &S::stQuickAlgorithm),
            intKey("SoundTouch", "SequenceMs", &S::stSequenceMs),
            intKey("SoundTouch", "SeekWindowMs", &S::stSeekWindowMs),
            intKey("SoundTouch", "OverlapMs", &S::stOverlapMs),
            boolKey("SoundTouch", "PreventClick", &S::stPreventClick),
            intKey("SoundTouch", "Algorithm", &S::stAlgorithm),

            boolKey("Speedy", "NonlinearSpeedup", &S::speedyNonlinear),

            intKey("Signalsmith", "Preset", &S::ssPreset),
            intKey("Signalsmith", "TonalityLimit", &S::ssTonalityLimit),

            intKey("Effects", "ReverbAlgorithm", &S::reverbAlgorithm),
            boolKey("Effects", "Volume", &S::effectVolume),
            boolKey("Effects", "Pitch", &S::effectPitch),
            boolKey("Effects", "Tempo", &S::effectTempo),
            boolKey("Effects", "Rate", &S::effectRate),
            intKey("Effects", "CurrentEffect", &S::currentEffect),
            intKey("Effects", "RateStepMode", &S::rateStepMode),

            textKey("MIDI", "SoundFont", &S::soundFont, 0),
            intKey("MIDI", "MaxVoices", &S::midiMaxVoices),
            boolKey("MIDI", "SincInterp", &S::midiSincInterp),

            // Written for the record only: yt-dlp is looked up afresh at
            // every start, so a path edited into the file must not win.
            {"YouTube", "YtdlpPath", nullptr, [](const S& s) { return s.ytdlpPath; }},
            boolKey("YouTube", "VideoMode", &S::youtubeVideoMode),

            textKey("Downloads", "Path", &S::downloadPath, 0),
            boolKey("Downloads", "OrganizeByFeed", &S::organizeByFeed),

            textKey("Recording", "Path", &S::recordingPath, 0),
            textKey("Recording", "Template", &S::recordingTemplate, 511),
            intKey("Recording", "Format", &S::recordingFormat),
            intKey("Recording", "Bitrate", &S::recordingBitrate),

            boolKey("Speech", "TrackChange", &S::speakTrackChange),
            boolKey("Speech", "Volume", &S::speakVolume),
            boolKey("Speech", "Effect", &S::speakEffect),
        };
        for (int i = 0; i < AppSettings::kSeekAmountCount; ++i) {
            const char* key = kSeekAmountKeys[i];
            r.push_back({"Movement", key,
                         [=](const IniFile& f, S& s) {
                             s.seekEnabled[size_t(i)] =
                                 f.getInt("Movement", key, defaults().seekEnabled[size_t(i)]) != 0;
                         },
                         [=](const S& s) { return flag(s.seekEnabled[size_t(i)]); }});
        }
        r.push_back(boolKey("Movement", "ChapterSeek", &S::chapterSeek));
        r.push_back(intKey("Movement", "CurrentSeek", &S::currentSeek));
        r.push_back(boolKey("Video", "HardwareDecoding", &S::hardwareDecoding));
        r.push_back(textKey("Video", "VideoOutput", &S::videoOutput, 63));
        return r;
    }();
    return rules;
}

// The first enabled choice, or `fallback` when none is.
template <size_t N>
int firstEnabled(const std::array<bool, N>& enabled, int fallback) {
    for (size_t i = 0; i < N; ++i)
        if (enabled[i]) return int(i);
    return fallback;
}

void validateChoices(AppSettings& s) {
    const auto& seeks = s.seekEnabled;
    if (s.currentSeek < 0 || s.currentSeek >= AppSettings::kSeekAmountCount || !seeks[size_t(s.currentSeek)])
        s.currentSeek = firstEnabled(seeks, 1);

    const std::array<bool, 4> effects{s.effectVolume, s.effectPitch, s.effectTempo, s.effectRate};
    if (s.currentEffect < 0 || s.currentEffect > 3 || !effects[size_t(s.currentEffect)])
        s.currentEffect = firstEnabled(effects, 0);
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

std::string loadApiKey(const IniFile& f) {
    g_apiKey = {};
    std::string stored = f.getString("YouTube", "ApiKey", "", 511);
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
    s.dspEnabled = current.dspEnabled;
    s.convolutionIR = current.convolutionIR;
    s.ytdlpPath = current.ytdlpPath;

    for (const KeyRule& rule : mainKeys())
        if (rule.read) rule.read(f, s);
    s.language = languageInUse(f.getString("General", "Language", "", 7));
    s.youtubeApiKey = loadApiKey(f);
    loadServiceUrls(f);

    normaliseSettings(s);
    validateChoices(s);
    current = std::move(s);
}

void loadEffectSettings() {
    const IniFile f = readSettingsFile();
    AppSettings& s = appSettings();
    for (int i = 0; i < AppSettings::kDspEffectCount; ++i)
        s.dspEnabled[size_t(i)] = f.getInt("DSPEffects", kDspEffectKeys[i], 0) != 0;
    // Reverb is on exactly when an algorithm is chosen, whatever the flag says.
    s.dspEnabled[DspReverb] = s.reverbAlgorithm != 0;
    s.convolutionIR = f.getString("DSPEffects", "ConvolutionIR");

    for (int i = 0; i < kDspParamCount; ++i)
        g_dspParams[size_t(i)] = f.getString("DSPParams", kDspParamKeys[i]);

    s.recentFiles.clear();
    for (int i = 0; i < 10; ++i) {
        std::string file = f.getString("RecentFiles", "File" + std::to_string(i));
        if (!file.empty()) s.recentFiles.push_back(std::move(file));
    }
}

bool saveSettings() {
    const AppSettings& s = appSettings();
    // The keyring may take a moment (D-Bus); do it before taking the file lock.
    const std::string apiKey = apiKeyFileValue(s.youtubeApiKey);

    return editSettingsFile([&](IniFile& f) {
        for (const KeyRule& rule : mainKeys()) f.set(rule.section, rule.key, rule.write(s));
        f.set("YouTube", "ApiKey", apiKey);
        f.set("General", "Language", languageInUse(s.language));

        for (int i = 0; i < AppSettings::kDspEffectCount; ++i)
            f.set("DSPEffects", kDspEffectKeys[i],
                  flag(i == DspReverb ? s.reverbAlgorithm != 0 : s.dspEnabled[size_t(i)]));
        f.set("DSPEffects", "ConvolutionIR", s.convolutionIR);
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
    g_dspParams[size_t(i)] = fixed(value, fine ? 3 : 2);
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
        f.set("State", "LastPosition", valid ? fixed(position, 2) : std::string("0"));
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
