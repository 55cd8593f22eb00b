// The Save Effect Preset dialog: one labelled field for the name.
#pragma once

#include <string>

class wxWindow;

// The name typed (at most 127 characters, as typed), or "" when cancelled.
std::string askPresetName(wxWindow* parent);
