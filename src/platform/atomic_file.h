// Replacing a file so that a failed write (full disk, folder gone) leaves
// the previous file whole: the data goes to a temporary file beside it,
// which is renamed over the old one once it is safely on disk.
#pragma once

#include <string>
#include <string_view>

// False when anything failed; the temporary file is then removed.  An
// existing file keeps its permission bits.
bool writeFileAtomically(const std::string& path, std::string_view data);
