// How the player writes a time for people: status bar, spoken times and
// bookmark labels all use the same form.
#pragma once

#include <string>

// "%d:%02d", or "%d:%02d:%02d" from one hour on; negative counts as 0.
std::string formatTime(double seconds);
