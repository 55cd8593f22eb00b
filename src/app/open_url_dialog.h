// The Open URL dialog: one labelled field, prefilled from the clipboard when
// it holds a web address.
#pragma once

#include <string>

class wxWindow;

// The address typed (at most 2047 characters), or "" when cancelled.
std::string askForUrl(wxWindow* parent);
