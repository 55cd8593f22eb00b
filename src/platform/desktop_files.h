// Making the player the opener of the files it plays, for the current user
// only: a desktop entry "voxtrellian.desktop" in $XDG_DATA_HOME/applications
// naming every type below, and that entry first in the per-user defaults of
// $XDG_CONFIG_HOME/mimeapps.list.  Nothing outside the user's own folders
// is touched.
//
// A type is registered when the default application mimeapps.list names
// for it (the first entry of its [Default Applications] line) is ours.
// Registering puts our entry in front of whatever the line held; the other
// programs stay behind it, so unregistering (which takes out only our
// entry) gives the type back to the program that had it.  Every other
// line, comment and group of the file is kept as it was.
//
// Threads: any thread, but registering may run `update-desktop-database`
// and waits for it, so it belongs in a BackgroundTask.  Texts are UTF-8;
// errors are values.
#pragma once

#include <atomic>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kDesktopEntryName = "voxtrellian.desktop";

struct FileType {
    const char* extension;  // with its dot, lower case
    // The MIME types files of this extension come as (the first is the one
    // the desktop usually gives them); nullptr ends the list.
    const char* mimeTypes[3];
};

// The 49 extensions the player opens, in a fixed order.
std::span<const FileType> supportedFileTypes();
// Every MIME type of the table, each once, in table order.
std::vector<std::string> supportedMimeTypes();

// $XDG_DATA_HOME/applications/voxtrellian.desktop and
// $XDG_CONFIG_HOME/mimeapps.list ("" when there is no home).
std::string desktopEntryPath();
std::string mimeAppsListPath();

// What the desktop entry says about the player, in the user's language
// (the caller translates: this folder has no catalogue).
struct DesktopEntryTexts {
    std::string genericName;  // "Audio Player"
    std::string comment;      // one line for menus and "Open With"
};

// The text of the desktop entry for the program at `launcherPath` (an
// absolute path): Exec quotes the path as the desktop-entry rules require
// and adds %F.
std::string desktopEntryText(const std::string& launcherPath, const DesktopEntryTexts& texts);

// Whether mimeapps.list makes our entry the default for `mimeType`.
bool isRegisteredMimeType(const std::string& mimeType);

struct FileTypeOutcome {
    bool ok = false;
    int changed = 0;  // types whose default was set or removed
    // When !ok: the file or folder that could not be written and the
    // system's errno (for systemErrorReason).
    std::string failedPath;
    int errorNumber = 0;
};

// Writes the desktop entry (when its text differs from the file's), then
// makes our entry the default for every type that is not registered yet,
// and, when either changed anything, runs update-desktop-database on the
// applications folder if it is installed (its absence or failure is not an
// error).  A folder that
// cannot be written fails, naming it; mimeapps.list is then left as it was.
FileTypeOutcome registerAllFileTypes(const std::string& launcherPath, const DesktopEntryTexts& texts,
                                     const std::atomic<bool>* abort = nullptr);
// Takes our entry out of every line of [Default Applications] and
// [Added Associations] for the types of the table; other programs' entries
// stay.  The desktop entry itself stays.
FileTypeOutcome unregisterAllFileTypes();

// The edits on the text of a mimeapps.list, for the functions above:
// `register` true puts `entry` first in [Default Applications] and in
// [Added Associations] for each type where it is not already first (the
// groups are added at the end when missing); false takes it out of both
// for each type, dropping a line left empty.  `changed` counts the types
// whose default changed.
std::string editMimeAppsList(std::string_view text, const std::vector<std::string>& mimeTypes,
                             const std::string& entry, bool add, int* changed = nullptr);
// The desktop entry named default for `mimeType` by the text of a
// mimeapps.list ("" when none).
std::string defaultEntryFor(std::string_view text, const std::string& mimeType);
