// The read-only text window: a piece of track information, or a report,
// in a field the user can read again, select and copy.
#pragma once

#include <string>

class wxWindow;

// Shows `text` in a window titled `caption`, all selected, until Enter,
// Escape, OK or Cancel.  Modal over `parent`.
void showTextDialog(wxWindow* parent, const std::string& caption, const std::string& text);
