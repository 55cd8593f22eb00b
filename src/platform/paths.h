// Where the player keeps its files on a freedesktop system.
//
// Folders come back without a trailing '/'.  None of these functions creates
// anything; `ensureDir` does, for the caller that is about to write.
#pragma once

#include <string>

// The folder holding the running executable ("" if it cannot be found).
std::string executableDir();

// An installed copy has "installed.txt" beside the executable; it keeps its
// settings and database in the per-user folders instead of beside itself.
bool isInstalledCopy();
bool isInstalledCopy(const std::string& exeDir);

// The user's home: $HOME, else the password database entry ("" if neither).
std::string homeDir();

// XDG base directories: the environment variable when it holds an absolute
// path (relative values are ignored, as the XDG rules require), else the
// standard default under the home folder.  "" when there is no home either.
std::string xdgConfigHome();  // $XDG_CONFIG_HOME, ~/.config
std::string xdgStateHome();   // $XDG_STATE_HOME,  ~/.local/state
std::string xdgDataHome();    // $XDG_DATA_HOME,   ~/.local/share
std::string xdgCacheHome();   // $XDG_CACHE_HOME,  ~/.cache

// The player's own folder inside each of the above ("…/Voxtrellian"), or ""
// when the base is unknown.
std::string appConfigDir();
std::string appStateDir();
std::string appDataDir();
std::string appCacheDir();

// A user folder from ~/.config/user-dirs.dirs: `name` is the part between
// "XDG_" and "_DIR" ("MUSIC", "DOWNLOAD").  Falls back to the usual English
// folder under the home ("Music", "Downloads") when the entry is missing.
std::string xdgUserDir(const std::string& name);

// $TMPDIR when set, else "/tmp".
std::string tempDir();

// Whether this process may create files in the folder `dir` (false when
// it is missing).  Root passes every permission test but not a read-only
// mount.
bool isWritableDir(const std::string& dir);

// Creates `path` and any missing parents, readable by the user only (the
// player's folders hold what the user listens to); folders that exist keep
// their mode.  True when it exists as a folder afterwards.
bool ensureDir(const std::string& path);
