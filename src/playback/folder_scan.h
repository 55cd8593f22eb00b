// Collecting audio files from folders: the recursive scan behind Add Folder
// and pasted folders, and the one-folder listing behind "load all files in
// the folder" when a single file is opened.
//
// Nothing here throws or follows symbolic links into other trees; folders
// that cannot be read simply contribute nothing.  GUI thread only (no shared
// state, but the scans can take a while on large trees).
#pragma once

#include <string>
#include <vector>

// The file types a folder scan picks up, lower-case with their dot.  The
// Open dialog accepts more; those can be opened directly but are never
// collected from a folder.
extern const std::vector<std::string> kAudioExtensions;
// True when the location's extension (after lower-casing) is in the list.
bool hasAudioExtension(const std::string& location);

// Deepest folder level scanFolder descends to (the folder given is level 0).
constexpr int kMaxScanDepth = 32;

// Appends the audio files below `folder`, depth first.  Within one folder
// entries are visited in name order so the result does not depend on the
// file system's directory order.  Symbolic links are skipped, files and
// folders alike.
void scanFolder(const std::string& folder, std::vector<std::string>& list, int depth = 0);

// Replaces `list` by the audio files directly inside `path`'s folder (in
// name order, no subfolders) and returns the index of `path` in it.  When
// `path` has no folder part or the folder cannot be read, the list is just
// `path`.  When `path` itself is not among the collected files (its type is
// not in the scan list), it is put first so that the file the user chose is
// the one that plays.
// `path` is taken by value so it may be an element of `list` itself.
int loadFolderOf(std::string path, std::vector<std::string>& list);

// Add Folder's collection: scanFolder from depth 0, sorted by plain byte
// comparison of the full paths (upper case before lower case).
std::vector<std::string> collectFolder(const std::string& folder);
