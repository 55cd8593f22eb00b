// Reading M3U, M3U8 and PLS playlist files into locations (absolute local
// paths or URLs).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// By extension only: ".m3u", ".m3u8" or ".pls", in any letter case.
// "list.m3u.txt" is a text file, not a playlist.
bool isPlaylistFile(const std::string& path);

// The locations listed in the playlist file.  ".pls" files are read as PLS,
// every other extension as M3U; a path without an extension, a file that
// cannot be read, one that is not a regular file (a FIFO, a device) and a
// file that is not text give an empty list.  Relative
// lines are taken relative to the playlist's folder, and a line naming a
// folder stands for the audio files below it (as scanFolder finds them).
// Other entries are kept whether or not they exist.
std::vector<std::string> loadPlaylistFile(const std::string& path);

// For file arguments (command line, forwarded files, the Open dialog): a
// playlist file gives its entries, anything else itself.  A playlist file
// that gives nothing is announced.
std::vector<std::string> expandPlaylistArgument(const std::string& path);

// The parsers behind loadPlaylistFile, over the file's bytes.  `folder` is
// put in front of relative lines and should end with "/" (or be empty).
// No file-system access: folders are not expanded here.
std::vector<std::string> parseM3u(std::string_view bytes, const std::string& folder);
std::vector<std::string> parsePls(std::string_view bytes, const std::string& folder);

// How one playlist line becomes a location: URLs unchanged, "file:" URIs
// decoded to their path, absolute paths unchanged, anything else prefixed
// with `folder`.  Empty for a line that cannot name anything.
std::string resolvePlaylistEntry(const std::string& line, const std::string& folder);
