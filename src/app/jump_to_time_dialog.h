// The Jump to Time dialog: one field holding a time to go to.
#pragma once

#include <optional>
#include <string>

class wxWindow;

// Shows `current` (the position as text, selected); the text typed, or
// nothing when cancelled.
std::optional<std::string> askJumpTime(wxWindow* parent, const std::string& current);
