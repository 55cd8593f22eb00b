// User-visible texts are written in English and looked up by that text.
// Until the French catalogue exists the lookup returns the English text.
#pragma once

#include <string>

std::string translate(const std::string& english);

// Marks a text for the catalogue where it is written but not yet looked up:
// texts held in tables and variables, translated where they are used.
// (wx defines the same marker; whichever comes first is kept.)
#ifndef N_
#define N_(s) (s)
#endif
