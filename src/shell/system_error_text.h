// Why a file operation failed, in words a listener understands ("the disk
// is full", "permission denied"), from the errno the system gave.
#pragma once

#include <string>

// Translated, lower case, to follow "Cannot write to /path: ".  0 (cause
// unknown) reads as a disk error.
std::string systemErrorReason(int systemError);
