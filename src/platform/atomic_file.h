// Replacing a file so that a failed write (full disk, folder gone) leaves
// the previous file whole: the data goes to a temporary file beside it,
// which is renamed over the old one once it is safely on disk.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

// False when anything failed; the temporary file is then removed.  An
// existing file keeps its permission bits; a new one is readable by its
// owner only.  When `path` is a symbolic link, the file it points to is
// replaced and the link stays (a link loop is an error).
bool writeFileAtomically(const std::string& path, std::string_view data);

// The file `path` names once symbolic links are followed (relative links are
// taken from the link's folder); `path` itself when it is no link.  A link
// to a file that does not exist yet gives that file's path.
std::string resolveSymlinks(const std::string& path);

// Removes temporary files that writeFileAtomically left beside `path` when
// a process was killed mid-write: only those whose writer is no longer
// running, or that have not been touched for `maxAge`.  A write in progress
// in another running process is never disturbed.  Returns how many went.
int removeStaleTemporaryFiles(const std::string& path,
                              std::chrono::seconds maxAge = std::chrono::minutes(10));
