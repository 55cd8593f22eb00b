// Compiled as a logic file is: it must not find the toolkit's headers.
#include <wx/string.h>
