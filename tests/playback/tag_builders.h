// Tags written byte by byte, for wrapping around a bare MPEG stream.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tagbuild {

inline std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
inline std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
// Seven bits go into each byte, so the top bit stays clear: 200 becomes 00 00 01 48 here but 00 00
// 00 C8 in be32. Bits above the 28th are dropped.
inline std::string synchsafe(uint32_t v) {
    return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}

// The size counts the body alone, not the ten header bytes, and is synchsafe for version 4 only. A
// text body must bring its own encoding byte.
inline std::string frame(int version, const std::string& id, const std::string& body, uint16_t flags = 0) {
    return id + (version == 4 ? synchsafe(uint32_t(body.size())) : be32(uint32_t(body.size()))) +
           std::string{char(flags >> 8), char(flags)} + body;
}

inline std::string id3v2(int version, const std::string& frames, uint8_t flags = 0, const std::string& extended = "") {
    // The extended header counts toward the tag size; the ten-byte ID3 header does not.
    std::string body = extended + frames;
    return std::string("ID3") + char(version) + '\0' + char(flags) + synchsafe(uint32_t(body.size())) + body;
}

inline std::string utf16(const std::u16string& text, bool bigEndian) {
    std::string out;
    for (char16_t u : text) {
        char hi = char(u >> 8), lo = char(u & 0xFF);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}
inline std::string le16Bom(const std::u16string& t) { return "\xFF\xFE" + utf16(t, false); }
inline std::string be16Bom(const std::u16string& t) { return "\xFE\xFF" + utf16(t, true); }

// `comment30` is the whole 30-byte comment area; end it with "\0" and a
// track byte for the ID3v1.1 layout.
inline std::string id3v1(const std::string& title, const std::string& artist, const std::string& album,
                         const std::string& year, const std::string& comment30, uint8_t genre) {
    // resize cuts long text as well as padding short text, so the tag is 128 bytes whatever is
    // passed: 3 + 30 + 30 + 30 + 4 + 30 + 1.
    auto pad = [](std::string s, size_t n) {
        s.resize(n, '\0');
        return s;
    };
    return "TAG" + pad(title, 30) + pad(artist, 30) + pad(album, 30) + pad(year, 4) + pad(comment30, 30) + char(genre);
}

inline std::string apeTag(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string body;
    for (const auto& [key, value] : items) body += le32(uint32_t(value.size())) + le32(0) + key + '\0' + value;
    // The size field covers the items plus this 32-byte footer; no header is written in front of
    // the items.
    return body + "APETAGEX" + le32(2000) + le32(uint32_t(body.size() + 32)) + le32(uint32_t(items.size())) + le32(0) +
           std::string(8, '\0');
}

}  // namespace tagbuild
