// libFuzzer entry for the playlist and tag parsers: M3U, PLS, ID3v2 and
// ID3v1 over the same bytes.  Build with clang -fsanitize=fuzzer,address,
// undefined and link against voxcore.
#include "playback/playlist_files.h"
#include "playback/track_info.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    parseM3u(bytes, "/fuzz/");
    parsePls(bytes, "/fuzz/");

    for (const char* field : {"TITLE", "ARTIST", "ALBUM", "YEAR", "DATE", "TRACK", "GENRE", "COMMENT"})
        id3v2Field(bytes, field);
    // The same bytes behind a valid header, so the frame walk is reached
    // even when the input does not start with one.
    std::string wrapped = std::string("ID3\x04\x00\x00", 6);
    uint32_t n = uint32_t(size);
    wrapped += {char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)};
    wrapped.append(bytes);
    id3v2FrameText(wrapped, "TIT2");
    id3v2FrameText(wrapped, "COMM");

    Id3v1Tag v1;
    parseId3v1(bytes, v1);
    return 0;
}
