// The Tag dialog: one piece of track information in a read-only field the
// user can read again, select and copy.
#pragma once

#include <string>

class wxWindow;

// Shows `value` under the caption `label` until Enter, Escape, OK or Cancel.
void showTagDialog(wxWindow* parent, const std::string& label, const std::string& value);
