// The logic behind the commands that fill the playlist: Open, Open URL,
// Add Folder, files handed over by another instance, and paste.  The
// dialogs and the clipboard live in the application; these functions take
// what they returned.  GUI thread only.
#pragma once

#include <string>
#include <vector>

// ---- Open dialog ----

struct FileFilter {
    std::string label;     // translated
    std::string patterns;  // "*.mp3;*.wav;..."
};
// The Open dialog's filters in order; the first is selected at start.
// Patterns are meant to match without regard to letter case.
std::vector<FileFilter> openFileFilters();
// The same as one file-dialog wildcard: "label|patterns|label|patterns...".
std::string openDialogWildcard();

// The files chosen in the Open dialog (full paths, in the dialog's order).
// Replaces the playlist and starts playing: one playlist file gives its
// entries; one other file gives that file, or its whole folder when
// "LoadFolder" is on; several files give each file, playlist files
// expanded.  Nothing happens for an empty choice (Cancel).
void openChosenFiles(const std::vector<std::string>& paths);

// ---- Open URL dialog ----

// Longest text the URL field takes, in characters.
constexpr size_t kMaxUrlLength = 2047;
// What the URL field starts with: the clipboard text when it is an
// http:// or https:// address (blanks around it removed), else "".
std::string initialUrlText(const std::string& clipboardText);
// OK in the Open URL dialog: a non-blank entry becomes the only playlist
// entry and plays.
void openUrlEntry(const std::string& url);

// ---- Add Folder ----

// Title of the folder chooser (English; translate before showing).
inline constexpr const char kAddFolderTitle[] = "Select folder to add to playlist";
// The folder chosen: its audio files, sorted, replace the playlist and the
// count is announced; with none, "No audio files found" and nothing changes.
void addFolderChosen(const std::string& folder);

// ---- Files forwarded by other instances ----

// The batch timer fired: the pending files replace the playlist and play
// (a single file with "LoadFolder" on brings its folder).  False when
// nothing was pending, so the caller leaves the window where it is.
bool takeOverPendingBatch();

// ---- Paste ----

// What a paste brings: the dropped/copied files (folders scanned, files of
// the audio types), or, only when those gave nothing, the text's lines:
// URLs (http, https, mms, rtsp) unchanged, folders scanned, existing audio
// files, file: URIs as their paths.
std::vector<std::string> pasteLocations(const std::vector<std::string>& droppedPaths, const std::string& text);
