// libFuzzer entry for the chapter readers: the bytes as a raw ID3v2 tag,
// the same bytes behind a valid header, and split at NULs into Vorbis
// comments.  Also the typed-time reader, which shares the number scanner.
#include "playback/chapters.h"
#include "playback/seeking.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    parseId3Chapters(bytes);

    // A valid header so the frame walk is reached; the first byte picks
    // the version, since frame sizes are read differently in each.
    if (size > 0) {
        std::string wrapped = std::string("ID3") + char((data[0] & 1) ? 4 : 3) + std::string(2, '\0');
        uint32_t n = uint32_t(size - 1);
        wrapped += {char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)};
        wrapped.append(bytes.substr(1));
        parseId3Chapters(wrapped);
    }

    std::vector<std::string> comments;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || bytes[i] == '\0') {
            comments.emplace_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    }
    parseVorbisChapters(comments);
    parseJumpTime(std::string(bytes));
    return 0;
}
