// What the window shows: the three status-bar texts and the window title.
#pragma once

#include <array>
#include <string>

// "%d:%02d", or "%d:%02d:%02d" from one hour on; negative counts as 0.
std::string formatTime(double seconds);

// Time, volume and state parts of the status bar.
std::array<std::string, 3> statusTexts();
// "Voxtrellian", plus " - " and the current title or entry name.
std::string windowTitle();
