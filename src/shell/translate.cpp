#include "shell/translate.h"

// The English text is its own key; the French catalogue is looked up here
// once it exists.
std::string translate(const std::string& english) { return english; }
