// The file name of a location, as bytes and as text to show.
//
// On Linux a path is bytes: a name need not be UTF-8 (a file copied from
// an old Latin-1 disk is "caf\xe9.mp3").  Such a path is kept as it is
// wherever it is opened, stored or handed on; only what the listener sees
// and hears is made text, by displayFileName (or repairedUtf8 for other
// parts of a path), which never fails.
#pragma once

#include "platform/legacy_text.h"
#include "platform/url_text.h"

#include <string>
#include <string_view>

// What follows the last "/" or "\" of `location` (lists saved on Windows
// name their files with backslashes), or the whole location when it has
// neither.  Bytes, unchanged.
inline std::string fileNameOf(std::string_view location) {
    const size_t cut = location.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? location : location.substr(cut + 1));
}

// The file name of `location` as text for menus, speech and titles: valid
// UTF-8, where bytes that are not show as U+FFFD; the file name of a URL
// is taken without the URL's user name and password.
inline std::string displayFileName(std::string_view location) {
    return repairedUtf8(fileNameOf(urlWithoutCredentials(location)));
}
