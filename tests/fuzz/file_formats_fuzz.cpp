// libFuzzer entry for what the player reads from files it did not write:
// Vorbis comment blocks, ID3v2 sizes, MPEG headers, and the settings file.
#include "audiolib/tag_reader.h"
#include "persistence/ini_file.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> comments;
    al::tags::parseVorbisCommentBlock(data, size, comments);
    al::tags::id3v2Size(data, size);
    al::tags::parseMpegHeader(data, size, 0);

    IniFile ini = IniFile::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    ini.getInt("Playback", "Volume", 100);
    ini.getDecimal("Playback", "Rate", 1.0);
    ini.getString("Playback", "DeviceName", "", 255);
    return 0;
}
