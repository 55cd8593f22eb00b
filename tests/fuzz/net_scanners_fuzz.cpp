// libFuzzer entry for what the station directories, the iHeartRadio API and
// playlist hosts send: the JSON and markup scanners and the playlist
// readers over the same bytes.  Build with clang -fsanitize=fuzzer,address,
// undefined and link against voxcore.
#include "net/text_scan.h"
#include "radio/stream_url.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    size_t objects = 0;
    forEachJsonObject(bytes, [&](std::string_view object) {
        ++objects;
        jsonStringField(object, "name");
        jsonIntField(object, "bitrate");
        jsonValueField(object, "id");
    });
    jsonStringField(bytes, "url");
    jsonIntField(bytes, "n");
    jsonValueField(bytes, "id");
    // Start positions everywhere, past the end included.
    jsonArrayAfter(bytes, 0);
    jsonArrayAfter(bytes, size / 2);
    jsonArrayAfter(bytes, size + 1);
    markupAttribute(bytes, "text");
    markupAttribute(bytes, "URL");

    isPlaylistUrl(bytes);
    firstStreamInPlaylist(bytes);
    parsePlaylistEntries(bytes);
    return objects == size_t(-1);
}
