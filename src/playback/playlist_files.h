// Reading M3U, M3U8 and PLS playlist files into locations (absolute local
// paths or URLs).
#pragma once

#include <map>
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

// The lines both parsers read: UTF-16 with a byte-order mark converted, a
// UTF-8 byte-order mark skipped, split at CR, LF or CRLF, blanks (spaces,
// tabs) trimmed, each line UTF-8 as it stands or else read as Windows-1252
// (utf8OrAnsi).  Empty lines and lines holding control characters other
// than tabs (binary garbage) are left out; bytes holding NULs that are not
// UTF-16 are no text at all and give nothing.
std::vector<std::string> playlistTextLines(std::string_view bytes);

// The first [playlist] section of PLS bytes, read the way an INI file is:
// key names lower-cased (section and key names in any letter case), the
// first of repeated keys kept, quotes around a value removed.
std::map<std::string, std::string> plsKeys(std::string_view bytes);

// The bytes of the regular file `path` (false for anything else, a FIFO or
// device included, and when it cannot be opened).  Reading stops once more
// than `limit` bytes are in: out.size() > limit tells a file over the limit.
bool readPlaylistBytes(const std::string& path, std::string& out, size_t limit);

// How one playlist line becomes a location: URLs unchanged, "file:" URIs
// decoded to their path, absolute paths unchanged, anything else prefixed
// with `folder`.  Empty for a line that cannot name anything.
std::string resolvePlaylistEntry(const std::string& line, const std::string& folder);
