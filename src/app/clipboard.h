// What the clipboard holds, as UTF-8: its text, and the files copied to it
// (GTK: text/uri-list).  Both are empty when the clipboard cannot be opened.
#pragma once

#include <string>
#include <vector>

std::string clipboardText();
std::vector<std::string> clipboardFiles();
