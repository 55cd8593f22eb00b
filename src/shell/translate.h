// User-visible texts are written in English and looked up by that text.
// Until the French catalogue exists the lookup returns the English text.
#pragma once

#include <string>

std::string translate(const std::string& english);
