// Reading times typed by users or stored in tags ("1:30", "01:02:03.5").
#pragma once

#include <string_view>

// Reads `text` field by field the way sscanf reads "%d:%d:%lf": `kinds`
// holds one letter per field, 'd' for a whole number and 'f' for a
// decimal one, and the fields are separated by ':'.  Blanks may lead a
// number; text after the last field is left alone.  Writes the fields read
// to `values` (room for kinds.size()) and returns how many were read.
// Numbers are read without regard to the locale; whole numbers saturate at
// the int range instead of overflowing.
int scanTimeFields(std::string_view text, std::string_view kinds, double* values);
