// translate() for the toolkit: the English text in, the shown text out.
#pragma once

#include "shell/translate.h"

#include <wx/string.h>

inline wxString tr(const char* english) { return wxString::FromUTF8(translate(english)); }
