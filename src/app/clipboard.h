// What the clipboard holds, as UTF-8: its text, and the files copied to it
// (GTK: text/uri-list).  Both are empty when the clipboard cannot be opened.
#pragma once

#include <string>
#include <vector>

std::string clipboardText();
std::vector<std::string> clipboardFiles();

// Puts UTF-8 `text` on the clipboard as text.  False, with the clipboard
// left as it was, for empty text or when the clipboard cannot be opened.
// On X11 the player serves the text while it runs.  GUI thread.
bool copyTextToClipboard(const std::string& text);
