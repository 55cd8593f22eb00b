// Reading and writing the settings file ("Voxtrellian.ini") into the
// process-wide AppSettings record, plus the parts of the file that are not
// fields of the record: the last playlist, the raw effect parameters, and
// access for the modules that keep their own sections (hotkeys, presets,
// the yt-dlp version tag).
//
// GUI thread, except `readSettingsFile` and `editSettingsFile`, which any
// thread may call: every change to the file is a load-modify-save under one
// lock, so a background writer never loses the GUI thread's keys or the
// other way round.
#pragma once

#include "persistence/ini_file.h"
#include "shell/translate.h"

#include <functional>
#include <string>
#include <vector>

struct AppSettings;

// ---- Location -------------------------------------------------------------

// The file the player uses: for an installed copy (see isInstalledCopy)
// $XDG_CONFIG_HOME/Voxtrellian/Voxtrellian.ini, that folder being created;
// otherwise "Voxtrellian.ini" beside the executable, unless that folder
// cannot be written, when it is the installed copy's file after all (if
// that folder can be).  Worked out on first use and kept for the run.
const std::string& settingsPath();
// The same rule for an executable living in `exeDir`.
std::string resolveSettingsPath(const std::string& exeDir);
// Points the store at another file (tests, or a command-line override).
void useSettingsPath(const std::string& path);

// ---- The record -----------------------------------------------------------

// Fills appSettings() from the file: every key of the settings schema
// except [DSPEffects], and so not [DSPParams] and [RecentFiles] either,
// validated as the schema says (normaliseSettings).  A missing, unreadable or
// damaged file gives the defaults.  Temporary files that interrupted saves
// left beside the file are removed first.  "Language" left empty becomes the system's language
// ("fr" or "en").  "YtdlpPath" is not taken from the file: the caller looks
// yt-dlp up afresh and stores the result in the record.  The optional
// [Network] keys RadioBrowserUrl, TuneInUrl, IHeartRadioUrl and ITunesUrl
// point the web services elsewhere (setServiceBaseUrl); they are never
// written.
void loadSettings();
// [DSPEffects], [DSPParams] (as text, see dspParamText) and [RecentFiles].
void loadEffectSettings();
// Writes every key of the record, the recent files and the recorded effect
// parameters, keeping every other section and key of the file.  False when
// the file could not be written (the old one is then left as it was).
//
// A file that was there but could not be read (at any point of the run) is
// never written: the record holds defaults, not what the user chose.  The
// user is told once (kSettingsNotReadNotice).  A damaged file is replaced,
// and its old bytes kept beside it as "<name>.bak".  A symbolic link is
// written through, so it keeps pointing where the user put the file.
bool saveSettings();
// Lets the owner of values that the record holds only for a while (the
// values of the book or feed that plays) put the user's own ones back into
// the copy saveSettings writes.  Empty to remove.  GUI thread.
void setSettingsSaveFilter(std::function<void(AppSettings&)> filter);

// The English text of the notice given when the file could not be read (a
// translation key).
inline constexpr const char kSettingsNotReadNotice[] =
    N_("The settings file could not be read. The player starts with its default settings "
       "and leaves that file as it is, so changes made now will not be saved.");

// "fr" when the messages locale (LC_ALL, LC_MESSAGES, LANG, first one set)
// names French as its language, else "en".
std::string systemLanguageCode();

// The notice given by loadSettings when the settings file's folder cannot
// be written (nor, for a portable copy, the configuration folder).
inline constexpr const char kSettingsNotWritableNotice[] =
    N_("Settings cannot be saved: neither the program's folder nor your configuration folder can be written.");

// ---- YouTube API key ------------------------------------------------------
//
// The key lives in the user's keyring; the file only says so ("ApiKey" =
// kApiKeyMarker).  A plain key found in an old file is loaded and moved to
// the keyring at the next save that finds one; until then the file keeps it.
// Without a keyring a new key is kept in memory for this run only and the
// notice handler is told once.

inline constexpr const char kApiKeyMarker[] = "secret:keyring";
inline constexpr const char kApiKeySecretName[] = "youtube-api-key";
// The English text of that notice (a translation key).
inline constexpr const char kApiKeyNotStoredNotice[] =
    N_("The YouTube API key could not be stored securely and will be kept until the player closes.");
// Installs the handler for the store's notices (the settings file could not
// be read, the key could not be stored); each is given at most once.  It is
// called on the thread that loads or saves, possibly under the store's lock:
// the application posts the text to the GUI thread.  Installing a handler
// re-arms the notices.
void setSettingsNoticeHandler(std::function<void(const std::string& englishText)> handler);

// ---- Effect parameters ([DSPParams]) --------------------------------------

// Keys of parameter ids 4 to 37, in id order.
inline constexpr int kFirstDspParamId = 4;
inline constexpr int kDspParamCount = 34;
inline constexpr const char* kDspParamKeys[kDspParamCount] = {
    "ReverbMix", "ReverbRoom", "ReverbDamp", "DX8ReverbTime", "DX8ReverbHFRatio", "DX8ReverbMix",
    "I3DL2Room", "I3DL2DecayTime", "I3DL2Diffusion", "I3DL2Density", "EchoDelay", "EchoFeedback",
    "EchoMix", "EQPreamp", "EQBass", "EQMid", "EQTreble", "CompThreshold", "CompRatio",
    "CompAttack", "CompRelease", "CompGain", "StereoWidth", "CenterCancel", "ConvolutionMix",
    "ConvolutionGain", "SpatialBlend", "SpatialWidth", "SpatialRotation", "SpatialMode",
    "SpatialRearCenter", "SpatialX", "SpatialY", "SpatialZ"};
// The value loadEffectSettings read for parameter `id`, as text; "" when the
// file has none, an empty one or one that is not a number (keep the
// parameter's default).  Parse it with parseIniDecimal.
std::string dspParamText(int id);
// Records a parameter's current value, formatted as the file stores it, for
// the next saveSettings.  Ids outside 4..37 are ignored.
void setDspParamValue(int id, double value);

// ---- Last playlist ([State], [Playlist]) ----------------------------------

struct PlaylistState {
    std::vector<std::string> entries;
    int current = -1;       // entry to open; -1 = nothing to restore
    double position = 0.0;  // seconds to seek to once it is open (0 = none)
};
// Writes the playlist when "RememberState" is on, else records that there
// is none.  `position` is the current entry's playback position.
bool savePlaylistState(const std::vector<std::string>& entries, int current, double position);
// The playlist to restore at start (empty when "RememberState" is off or
// nothing was saved).  Opening and seeking are the caller's.
PlaylistState readPlaylistState();

// ---- Recent files ---------------------------------------------------------

// Puts a local file at the front of appSettings().recentFiles (URLs are
// ignored, an equal entry is moved, at most 10).  Paths compare byte for
// byte: names that differ in letter case are different files.
void addRecentFile(const std::string& location);
// Menu texts for the recent files, "&1 name" .. "&9 name", "&0 name"; empty
// when there are none (the menu then shows "(Empty)").
std::vector<std::string> recentMenuLabels();

// ---- The file, for modules with sections of their own ----------------------

// A snapshot of the file.
IniFile readSettingsFile();
// Loads the file, lets `edit` change it and saves it, under the store's
// lock (so `edit` must not call back into this store).  False when the file
// could not be written.
bool editSettingsFile(const std::function<void(IniFile&)>& edit);
