/*
 * Finds tags and MPEG stream facts by walking the raw bytes of a file or a buffer. The readers
 * that take a path open the file anew on each call, measure it, check a magic value and parse or
 * copy the bytes they located, so no state outlives a call. Vorbis comments come by one of two
 * routes, page by page through Ogg or block by block through native FLAC, and both end in
 * parseVorbisCommentBlock. The comment and APE readers fill the caller's list only on success,
 * while the ID3 readers write into theirs before the last check, so that content counts only when
 * they return true.
 */
#include "audiolib/tag_reader.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace al::tags {

namespace {

// Comment headers can carry cover art (METADATA_BLOCK_PICTURE); beyond this
// a packet is not worth assembling.
constexpr size_t kMaxCommentPacket = 32u << 20;
// Ogg files whose comment header has not shown up after this many bytes are
// not going to have a usable one.
constexpr int64_t kMaxOggScan = 48ll << 20;

// unique_ptr calls this only for a non-null pointer, so a failed open needs no test here.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File openFile(const std::string& path) { return File(std::fopen(path.c_str(), "rb")); }

// Gives -1 when the size cannot be had. The minimum-size tests in the callers then reject the file
// just like one that is too short.
int64_t fileSize(FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    long s = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    return s;
}

// All or nothing: a short read is a failure, although buf may already be partly overwritten.
// Positions are absolute, so reads may come in any order, and n == 0 succeeds, which an Ogg page
// without segments relies on.
bool readAt(FILE* f, int64_t pos, void* buf, size_t n) {
    if (pos < 0 || std::fseek(f, long(pos), SEEK_SET) != 0) return false;
    return std::fread(buf, 1, n, f) == n;
}

// Built from single bytes, so neither the host's byte order nor the alignment of p matters.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]); }

// Offset of the first byte after an ID3v2 tag at the start of the file (0
// when there is none).  Some FLAC files carry one in front of "fLaC".
int64_t skipId3v2(FILE* f, int64_t size) {
    uint8_t h[10];
    if (size < 10 || !readAt(f, 0, h, 10)) return 0;
    size_t n = id3v2Size(h, 10);
    // A tag that claims more than the file holds counts as absent. The FLAC check then looks at
    // offset 0, finds "ID3" there and fails.
    return int64_t(n) <= size ? int64_t(n) : 0;
}

// ------------------------------------------------------------ Ogg pages ---

enum class OggCodec { Unknown, Vorbis, Opus, Speex, Flac, Other };

// Judges a stream by its first packet. Other means that the stream's later packets are never
// looked at.
OggCodec identify(const std::string& first) {
    auto starts = [&](const char* magic, size_t n) {
        return first.size() >= n && std::memcmp(first.data(), magic, n) == 0;
    };
    if (starts("\x01vorbis", 7)) return OggCodec::Vorbis;
    if (starts("OpusHead", 8)) return OggCodec::Opus;
    if (starts("Speex   ", 8)) return OggCodec::Speex;
    // The literal is in two parts because a hex escape swallows every hex digit after it, and F is
    // one.
    if (starts("\x7f" "FLAC", 5)) return OggCodec::Flac;
    return OggCodec::Other;
}

// Pulls the comment block out of one logical stream's header packets.
// Returns true when this packet settled the question (found or not there).
bool commentFromPacket(OggCodec codec, int index, const std::string& pkt, std::vector<std::string>& out,
                       bool& found) {
    const auto* p = reinterpret_cast<const uint8_t*>(pkt.data());
    size_t n = pkt.size();
    switch (codec) {
        case OggCodec::Vorbis:
            // Packets count from 0, so 1 is the packet right after the identification header.
            // Returning false for packet 0 keeps the stream open.
            if (index != 1) return false;
            found = n >= 7 && std::memcmp(p, "\x03vorbis", 7) == 0 &&
                    parseVorbisCommentBlock(p + 7, n - 7, out);
            return true;
        case OggCodec::Opus:
            if (index != 1) return false;
            found = n >= 8 && std::memcmp(p, "OpusTags", 8) == 0 && parseVorbisCommentBlock(p + 8, n - 8, out);
            return true;
        case OggCodec::Speex:
            if (index != 1) return false;
            // This packet has no magic in front; the comment block starts at its first byte.
            found = parseVorbisCommentBlock(p, n, out);
            return true;
        case OggCodec::Flac:
            // After the mapping header every header packet is one metadata
            // block; the comment block is usually, not always, the first.
            if (index == 0 || n < 4) return index > 0;
            // The low seven bits are the block type, 4 being the comment block, and the top bit
            // marks the last metadata block. A 24-bit length follows.
            if ((p[0] & 0x7f) == 4) {
                size_t len = be24(p + 1);
                found = parseVorbisCommentBlock(p + 4, std::min(len, n - 4), out);
                return true;
            }
            // After the last block no comment can come. The packet limit settles a stream that
            // never sets that bit.
            return (p[0] & 0x80) != 0 || index > 64;
        default:
            return true;
    }
}

// Logical streams may be interleaved, so each serial number has its own packet count and assembly
// buffer. The first stream to yield a comment block ends the scan.
bool vorbisCommentsFromOgg(FILE* f, int64_t size, std::vector<std::string>& out) {
    struct Stream {
        OggCodec codec = OggCodec::Unknown;
        int packets = 0;      // completed packets
        std::string partial;  // packet being assembled
        bool skipping = false;
    };
    std::map<uint32_t, Stream> streams;
    int64_t pos = 0;
    uint8_t hdr[27], lacing[255];
    std::string seg;
    while (pos + 27 <= size && pos < kMaxOggScan) {
        // Pages must follow each other without a gap from offset 0; there is no search for the
        // next "OggS", so stray bytes end the scan.
        if (!readAt(f, pos, hdr, 27) || std::memcmp(hdr, "OggS", 4) != 0 || hdr[4] != 0) return false;
        int nseg = hdr[26];
        if (!readAt(f, pos + 27, lacing, size_t(nseg))) return false;
        // At most 255 segments of 255 bytes, so a page body never exceeds 65025 bytes.
        size_t body = 0;
        for (int i = 0; i < nseg; ++i) body += lacing[i];
        int64_t bodyPos = pos + 27 + nseg;
        if (bodyPos + int64_t(body) > size) return false;
        uint32_t serial = le32(hdr + 14);
        bool bos = hdr[5] & 2, continued = hdr[5] & 1;
        auto it = streams.find(serial);
        if (it == streams.end()) {
            // Comment headers follow the identification headers of every
            // stream; a stream starting mid-file is not one we read.
            if (!bos || streams.size() >= 16) {
                pos = bodyPos + int64_t(body);
                continue;
            }
            it = streams.emplace(serial, Stream{}).first;
        }
        Stream& s = it->second;
        seg.resize(body);
        if (body && !readAt(f, bodyPos, seg.data(), body)) return false;
        // A page that does not continue a packet makes any unfinished one worthless; without this
        // its bytes would be glued to the front of the next packet.
        if (!continued) s.partial.clear(), s.skipping = false;
        size_t off = 0;
        for (int i = 0; i < nseg; ++i) {
            size_t len = lacing[i];
            if (!s.skipping) {
                // Tested before appending, so the buffer never grows past the limit. The rest of
                // the packet is passed over, but its end still counts below, which keeps later
                // packet numbers right.
                if (s.partial.size() + len > kMaxCommentPacket) {
                    s.partial.clear();
                    s.skipping = true;
                } else {
                    s.partial.append(seg, off, len);
                }
            }
            off += len;
            // A segment of 255 means that the packet goes on, perhaps on the next page. A 600-byte
            // packet is laced 255, 255, 90, and one of 510 bytes needs a closing 0.
            if (lacing[i] == 255) continue;
            // A packet ends here.
            int index = s.packets++;
            if (index == 0) s.codec = identify(s.partial);
            bool found = false;
            if (!s.skipping && s.codec != OggCodec::Other &&
                commentFromPacket(s.codec, index, s.partial, out, found)) {
                if (found) return true;
                s.codec = OggCodec::Other;  // settled: this stream has none
            }
            s.partial.clear();
            s.skipping = false;
        }
        bool anyOpen = false;
        for (auto& [_, st] : streams)
            if (st.codec != OggCodec::Other) anyOpen = true;
        // Once every known stream is settled the rest of the file is not read. A page that begins
        // a stream is excepted, since more streams may begin right behind it.
        if (!anyOpen && !streams.empty() && !(hdr[5] & 2)) return false;
        pos = bodyPos + int64_t(body);
    }
    return false;
}

bool vorbisCommentsFromFlac(FILE* f, int64_t size, int64_t start, std::vector<std::string>& out) {
    uint8_t magic[4];
    if (!readAt(f, start, magic, 4) || std::memcmp(magic, "fLaC", 4) != 0) return false;
    int64_t pos = start + 4;
    for (int block = 0; block < 1024 && pos + 4 <= size; ++block) {
        uint8_t h[4];
        if (!readAt(f, pos, h, 4)) return false;
        // 24 bits, so a block stays below 16 MiB, and the size test below also keeps it inside the
        // file before anything is allocated.
        int64_t len = be24(h + 1);
        pos += 4;
        if (pos + len > size) return false;
        if ((h[0] & 0x7f) == 4) {
            std::string data(size_t(len), '\0');
            if (len && !readAt(f, pos, data.data(), size_t(len))) return false;
            return parseVorbisCommentBlock(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out);
        }
        // Tested after the type, because the comment block may itself be the last one.
        if (h[0] & 0x80) break;
        pos += len;
    }
    return false;
}

// ---------------------------------------------------------------- APE ---

void apeItems(const uint8_t* p, size_t n, uint32_t count, std::vector<std::string>& out) {
    // An item is a value length, flags, a key ended by NUL, then the value. The loop condition
    // leaves at least one byte for the key search.
    size_t off = 0;
    for (uint32_t i = 0; i < count && off + 8 < n; ++i) {
        uint32_t vlen = le32(p + off), flags = le32(p + off + 4);
        off += 8;
        const void* nul = std::memchr(p + off, 0, n - off);
        if (!nul) return;
        size_t keyLen = size_t(static_cast<const uint8_t*>(nul) - (p + off));
        std::string key(reinterpret_cast<const char*>(p + off), keyLen);
        off += keyLen + 1;
        // off cannot pass n here, so the subtraction does not wrap, as off + vlen could where
        // size_t has 32 bits.
        if (vlen > n - off) return;
        // Bits 1-2: 0 text, 1 binary, 2 external locator (text too).
        if (((flags >> 1) & 3) != 1 && !key.empty()) {
            const char* v = reinterpret_cast<const char*>(p + off);
            size_t b = 0;
            // Runs up to and including vlen so that the last string is emitted too. Under the key
            // Artist, the three bytes A, NUL, B give Artist=A and Artist=B; an empty value gives
            // "Artist=".
            for (size_t e = 0; e <= vlen; ++e) {
                if (e == vlen || v[e] == '\0') {
                    out.push_back(key + "=" + std::string(v + b, e - b));
                    b = e + 1;
                }
            }
        }
        off += vlen;
    }
}

}  // namespace

size_t id3v2Size(const uint8_t* p, size_t n) {
    if (n < 10 || std::memcmp(p, "ID3", 3) != 0 || p[3] == 0xff || p[4] == 0xff) return 0;
    for (int i = 6; i < 10; ++i)
        if (p[i] & 0x80) return 0;
    // Each size byte carries seven bits, hence the test of the top bits above. Bytes 0, 0, 2, 1
    // mean 2 * 128 + 1 = 257, so the tag takes 267 bytes, or 277 when the flag announces a footer.
    size_t body = size_t(p[6]) << 21 | size_t(p[7]) << 14 | size_t(p[8]) << 7 | size_t(p[9]);
    return 10 + body + ((p[5] & 0x10) ? 10 : 0);
}

bool parseVorbisCommentBlock(const uint8_t* p, size_t n, std::vector<std::string>& out) {
    if (n < 8) return false;
    uint32_t vendor = le32(p);
    // Leaves room for the count behind the vendor string, so the read at p + off stays inside the
    // block.
    if (vendor > n - 8) return false;
    size_t off = 4 + size_t(vendor);
    uint32_t count = le32(p + off);
    off += 4;
    // The count is only an upper limit. A block cut short keeps the entries read so far and still
    // returns true, as does one with no entries.
    for (uint32_t i = 0; i < count; ++i) {
        if (n - off < 4) break;
        uint32_t len = le32(p + off);
        off += 4;
        if (len > n - off) break;
        out.emplace_back(reinterpret_cast<const char*>(p + off), len);
        off += len;
    }
    return true;
}

bool readId3v2(const std::string& path, std::string& raw) {
    File f = openFile(path);
    if (!f) return false;
    int64_t size = fileSize(f.get());
    uint8_t h[10];
    if (size < 10 || !readAt(f.get(), 0, h, 10)) return false;
    size_t n = id3v2Size(h, 10);
    if (n == 0) return false;
    // For a file cut off inside its tag, what is there is returned.
    if (int64_t(n) > size) n = size_t(size);
    raw.assign(n, '\0');
    if (!readAt(f.get(), 0, raw.data(), n)) return false;
    return true;
}

bool readId3v1(const std::string& path, std::string& raw) {
    File f = openFile(path);
    if (!f) return false;
    int64_t size = fileSize(f.get());
    if (size < 128) return false;
    raw.assign(128, '\0');
    return readAt(f.get(), size - 128, raw.data(), 128) && raw.compare(0, 3, "TAG") == 0;
}

bool readVorbisComments(const std::string& path, std::vector<std::string>& out) {
    File f = openFile(path);
    if (!f) return false;
    int64_t size = fileSize(f.get());
    if (size < 4) return false;
    char magic[4];
    if (!readAt(f.get(), 0, magic, 4)) return false;
    std::vector<std::string> found;
    // Whatever is not Ogg is tried as FLAC, which checks its own magic after any ID3v2 tag.
    bool ok = std::memcmp(magic, "OggS", 4) == 0
                  ? vorbisCommentsFromOgg(f.get(), size, found)
                  : vorbisCommentsFromFlac(f.get(), size, skipId3v2(f.get(), size), found);
    if (!ok) return false;
    out = std::move(found);
    return true;
}

bool readApeTag(const std::string& path, std::vector<std::string>& out) {
    File f = openFile(path);
    if (!f) return false;
    int64_t size = fileSize(f.get());
    int64_t end = size;
    char tag[3];
    // An ID3v1 block takes the last 128 bytes, so the APE footer is then looked for just in front
    // of it.
    if (size >= 128 && readAt(f.get(), size - 128, tag, 3) && std::memcmp(tag, "TAG", 3) == 0) end -= 128;
    uint8_t footer[32];
    if (end < 32 || !readAt(f.get(), end - 32, footer, 32) || std::memcmp(footer, "APETAGEX", 8) != 0)
        return false;
    uint32_t tagSize = le32(footer + 12), count = le32(footer + 16);
    // The size covers the items and the footer, never the optional header.
    if (tagSize < 32 || int64_t(tagSize) > end || tagSize > kMaxCommentPacket) return false;
    // The items end where the footer starts. With end = 1000 and tagSize = 232 they are the 200
    // bytes from 768 to 968.
    size_t itemsLen = tagSize - 32;
    std::string items(itemsLen, '\0');
    if (itemsLen && !readAt(f.get(), end - int64_t(tagSize), items.data(), itemsLen)) return false;
    std::vector<std::string> found;
    apeItems(reinterpret_cast<const uint8_t*>(items.data()), items.size(), count, found);
    if (found.empty()) return false;
    out = std::move(found);
    return true;
}

// Settles on the first four bytes that pass as a frame header, without checking that another frame
// follows. Sample rate and frame size are filled in even when found stays false; if no header
// turns up, all defaults remain.
MpegInfo parseMpegHeader(const uint8_t* head, size_t n, size_t offset) {
    MpegInfo info;
    static const int kRates[3] = {44100, 48000, 32000};
    for (size_t i = offset; i + 4 <= n && i < offset + 4096; ++i) {
        const uint8_t* h = head + i;
        if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0) continue;
        int version = (h[1] >> 3) & 3;  // 0 = 2.5, 2 = 2, 3 = 1
        int layer = (h[1] >> 1) & 3;    // 1 = III, 2 = II, 3 = I
        int bitrateIdx = h[2] >> 4, rateIdx = (h[2] >> 2) & 3;
        if (version == 1 || layer == 0 || bitrateIdx == 15 || bitrateIdx == 0 || rateIdx == 3) continue;
        bool mpeg1 = version == 3, mono = (h[3] >> 6) == 3;
        // The table holds the MPEG 1 rates; version 2 halves them and 2.5 quarters them, so 44100
        // becomes 22050 or 11025.
        info.sampleRate = kRates[rateIdx] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
        info.samplesPerFrame = layer == 3 ? 384 : (layer == 1 && !mpeg1) ? 576 : 1152;
        if (layer != 1) return info;
        // The Xing or Info header lies behind the side information, whose length depends on
        // version and channel mode.
        size_t side = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        size_t x = i + 4 + side;
        if (x + 8 <= n && (std::memcmp(head + x, "Xing", 4) == 0 || std::memcmp(head + x, "Info", 4) == 0)) {
            info.found = true;
            info.vbr = head[x] == 'X';
            uint32_t flags = be32(head + x + 4);
            size_t p = x + 8;
            // Each flag bit says whether a field is stored, so every one present moves the next.
            // With all four set, the encoder tag starts 112 bytes after the flags.
            if (flags & 1) {
                if (p + 4 > n) return info;
                info.frames = be32(head + p);
                p += 4;
            }
            if (flags & 2) p += 4;
            if (flags & 4) p += 100;
            if (flags & 8) p += 4;
            if (p + 24 <= n && (std::memcmp(head + p, "LAME", 4) == 0 || std::memcmp(head + p, "Lavf", 4) == 0 ||
                                std::memcmp(head + p, "Lavc", 4) == 0)) {
                // Two 12-bit counts share three bytes: 0x240480 is a start padding of 0x240 = 576
                // and an end padding of 0x480 = 1152.
                uint32_t v = be24(head + p + 21);
                info.encoderPadding = true;
                info.startPad = int(v >> 12);
                info.endPad = int(v & 0xfff);
            }
        } else if (i + 4 + 32 + 18 <= n && std::memcmp(head + i + 36, "VBRI", 4) == 0) {
            // Unlike Xing, VBRI sits at a fixed 32 bytes after the frame header, whatever the side
            // information. The size test covers the frame count up to its last byte.
            info.found = true;
            info.vbr = true;
            info.frames = be32(head + i + 36 + 14);
        }
        return info;
    }
    return info;
}

namespace {

// Length in bytes of the MPEG audio frame whose header is at `h`; 0 when
// the four bytes are not a valid header.
size_t mpegFrameLength(const uint8_t* h) {
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0) return 0;
    static const int kRates[3] = {44100, 48000, 32000};
    static const int kKbps[2][3][15] = {
        // MPEG 1: layer I, II, III
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        // MPEG 2 and 2.5
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    int version = (h[1] >> 3) & 3;  // 0 = 2.5, 2 = 2, 3 = 1
    int layer = (h[1] >> 1) & 3;    // 1 = III, 2 = II, 3 = I
    int bitrateIdx = h[2] >> 4, rateIdx = (h[2] >> 2) & 3, pad = (h[2] >> 1) & 1;
    if (version == 1 || layer == 0 || bitrateIdx == 15 || bitrateIdx == 0 || rateIdx == 3) return 0;
    const bool mpeg1 = version == 3;
    const int rate = kRates[rateIdx] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    // Layer codes run backwards (1 is III), so 3 - layer picks the row. Versions 2 and 2.5 share a
    // table.
    const int kbps = kKbps[mpeg1 ? 0 : 1][3 - layer][bitrateIdx];
    if (layer == 3) return size_t((12 * kbps * 1000 / rate + pad) * 4);
    if (layer == 1 && !mpeg1) return size_t(72 * kbps * 1000 / rate + pad);
    // Integer division drops the fraction: at 128 kbit/s and 44100 Hz this gives 417 bytes, or 418
    // with the padding bit.
    return size_t(144 * kbps * 1000 / rate + pad);
}

}  // namespace

// Sync bits also occur by chance inside audio data, so one header proves little. From each offset
// the computed lengths are followed through three headers in a row.
size_t firstMpegFrame(const uint8_t* head, size_t n) {
    for (size_t i = 0; i + 4 <= n; ++i) {
        size_t at = i;
        int frames = 0;
        // Only the third frame's header must be in the buffer, not its body. With frames of 417
        // bytes, 838 bytes from the start are enough.
        for (; frames < 3 && at + 4 <= n; ++frames) {
            size_t len = mpegFrameLength(head + at);
            if (len < 4) break;
            at += len;
        }
        if (frames == 3) return i;
    }
    return n;
}

}  // namespace al::tags
