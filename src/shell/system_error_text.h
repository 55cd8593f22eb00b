// Why a file operation failed, in words a listener understands ("the disk
// is full", "permission denied"), from the errno the system gave.
#pragma once

#include <string>

// Lower case, to follow "Cannot write to /path: ".  0 (cause unknown) reads
// as a disk error.  Translated, unless `translated` is false: for texts
// that stay English (the download summaries).
std::string systemErrorReason(int systemError, bool translated = true);
