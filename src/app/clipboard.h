// What the clipboard holds, as UTF-8: its text, and the files copied to it
// (GTK: text/uri-list).  Both are empty when the clipboard cannot be opened.
#pragma once

#include <string>
#include <vector>

std::string clipboardText();
std::vector<std::string> clipboardFiles();
// Puts `utf8` on the clipboard as text; false when it cannot be opened.
// The player owns the text until something else is copied (X11: it is
// gone when the player exits unless a clipboard manager took it).
bool copyTextToClipboard(const std::string& utf8);
