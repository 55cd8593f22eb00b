// The file name of a location: what follows its last "/" or "\" (lists
// saved on Windows name their files with backslashes), or the whole
// location when it has neither.
#pragma once

#include <string>
#include <string_view>

inline std::string fileNameOf(std::string_view location) {
    const size_t cut = location.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? location : location.substr(cut + 1));
}
