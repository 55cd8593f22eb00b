// What the window shows: the three status-bar texts and the window title.
#pragma once

#include <array>
#include <string>

// Time, volume and state parts of the status bar.  The state part ends
// with an internet stream's current title when the station sends one.
std::array<std::string, 3> statusTexts();
// "Voxtrellian", plus " - " and the current title or entry name.
std::string windowTitle();
