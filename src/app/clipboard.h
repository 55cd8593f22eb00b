// Copying text to the clipboard, and what the clipboard holds, as UTF-8: its text, and the files copied to it
// (GTK: text/uri-list).  Both are empty when the clipboard cannot be opened.
#pragma once

#include <string>
#include <vector>

std::string clipboardText();
std::vector<std::string> clipboardFiles();

// Puts `text` (UTF-8) on the clipboard.  False, with nothing copied, for
// empty text or when the clipboard cannot be opened.  GUI thread only.
bool copyTextToClipboard(const std::string& text);
