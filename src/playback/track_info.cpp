/*
 * Finds the title, artist and other tag fields of an audio channel and builds the text used to
 * display or announce a track. readTag asks the key=value lists first, then ID3v2 frames, then
 * station headers and in-band metadata; titleText adds ID3v1 for whatever half is still missing,
 * and the announcement falls back to the playlist's source title and the file name. Tag lists of
 * channels without HTTP headers are cached for one channel at a time behind a mutex. The ID3
 * parsers work on views into the caller's bytes, so those bytes must outlive the walk.
 */
#include "playback/track_info.h"
#include "platform/path_name.h"

#include "playback/engine.h"
#include "playback/media_session.h"
#include "platform/legacy_text.h"
#include "playback/playlist.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>

using namespace playback;

namespace {

// ASCII only, so the result does not depend on the locale and the bytes of multi-byte UTF-8
// characters pass unchanged.
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string upper(std::string s) {
    for (char& c : s) c = upperAscii(c);
    return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upperAscii(a[i]) != upperAscii(b[i])) return false;
    return true;
}

// Does no bounds check: the caller must ensure that four bytes exist from `at`. The same holds for
// synchsafe32.
uint32_t be32(std::string_view s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint32_t(uint8_t(s[at + 3]));
}

// Each byte carries seven bits, so 00 00 02 01 is 2 * 128 + 1 = 257, not 513.
uint32_t synchsafe32(std::string_view s, size_t at) {
    return uint32_t(uint8_t(s[at]) & 0x7F) << 21 | uint32_t(uint8_t(s[at + 1]) & 0x7F) << 14 |
           uint32_t(uint8_t(s[at + 2]) & 0x7F) << 7 | uint32_t(uint8_t(s[at + 3]) & 0x7F);
}

// Unsynchronisation put a 0x00 after every 0xFF; take them out again.
std::string undoUnsync(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        out.push_back(s[i]);
        // Drops just one zero per 0xFF: FF 00 00 becomes FF 00, which keeps a zero that belonged
        // to the data.
        if (uint8_t(s[i]) == 0xFF && i + 1 < s.size() && s[i + 1] == '\0') ++i;
    }
    return out;
}

std::string_view cutAtNul(std::string_view s) {
    size_t nul = s.find('\0');
    return nul == std::string_view::npos ? s : s.substr(0, nul);
}

std::string_view trimTrailingBlanks(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The position in the list is the genre number, so entries must not be reordered or removed.
const std::array<const char*, 80> kId3v1Genres = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop",
    "Jazz", "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap",
    "Reggae", "Rock", "Techno", "Industrial", "Alternative", "Ska", "Death Metal", "Pranks",
    "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance",
    "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise",
    "Alternative Rock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic",
    "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40",
    "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave", "Psychedelic",
    "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka",
    "Retro", "Musical", "Rock & Roll", "Hard Rock"};

// "(17)", "(17)Rock" and "17" are how ID3v2 points into the ID3v1 list.
std::string resolveGenreReference(const std::string& text) {
    // Text that does not fit one of the three forms comes back unchanged. "(17)" and "17" give
    // "Rock", "(17)Hard" gives "Hard", and "200" stays "200" because the list has no such number.
    size_t i = 0;
    bool paren = !text.empty() && text[0] == '(';
    if (paren) i = 1;
    // At most three digits are taken, so the number cannot overflow. A fourth digit, as in "1234",
    // fails the end check below and the text is returned as it is.
    size_t digitsStart = i;
    int number = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digitsStart < 3) number = number * 10 + (text[i++] - '0');
    if (i == digitsStart) return text;
    if (paren) {
        if (i >= text.size() || text[i] != ')') return text;
        std::string refinement = text.substr(i + 1);
        if (!refinement.empty()) return refinement;
    } else if (i != text.size()) {
        return text;
    }
    std::string name = id3v1GenreName(number);
    return name.empty() ? text : name;
}

// ---- ICY / HTTP headers and in-band metadata ----

// The value of header `name` in one block of header lines; empty when the
// block has no non-empty value for it.
std::string headerValue(const std::vector<std::string>& block, std::string_view name) {
    for (const std::string& entry : block) {
        size_t pos = 0;
        // An entry may hold one header line or several joined by newlines; both are handled by
        // cutting at each '\n'.
        while (pos <= entry.size()) {
            size_t end = entry.find('\n', pos);
            if (end == std::string::npos) end = entry.size();
            std::string_view line = std::string_view(entry).substr(pos, end - pos);
            // The colon must follow the name directly, so "icy-name" does not match a line
            // starting "icy-name2:". The size test comes first to keep line[name.size()] in range.
            if (line.size() > name.size() && line[name.size()] == ':' && equalsNoCase(line.substr(0, name.size()), name)) {
                std::string_view value = line.substr(name.size() + 1);
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                // The explicit length 3 makes the NUL part of the search set; a plain literal
                // would end before it. The '\r' matters because splitting at '\n' leaves it on the
                // value.
                size_t stop = value.find_first_of(std::string_view("\r\n\0", 3));
                if (stop != std::string_view::npos) value = value.substr(0, stop);
                if (!value.empty()) return std::string(value);
            }
            pos = end + 1;
        }
    }
    return {};
}

}  // namespace

bool channelTags(al::Handle channel, al::TagType type, std::vector<std::string>& out) {
    using al::TagType;
    // These describe a live connection, and the in-band metadata changes during play, so they are
    // fetched anew each time and never enter the cache.
    if (type == TagType::Http || type == TagType::Icy || type == TagType::Meta)
        return al::channelGetTags(channel, type, out);
    static std::mutex m;
    static al::Handle cachedChannel = 0;  // handles are never reused soon: one per open
    static bool isFile = false;
    static std::map<TagType, std::pair<bool, std::vector<std::string>>> cache;
    // Held across the library calls too, since all the statics above must change together.
    std::lock_guard lock(m);
    // The cache serves one channel: asking about another drops everything, so alternating between
    // two channels gains nothing from it.
    if (channel != cachedChannel) {
        cache.clear();
        cachedChannel = channel;
        std::vector<std::string> http;
        // A channel that has HTTP headers counts as a stream, and its tags are then read directly
        // on every call.
        isFile = !al::channelGetTags(channel, TagType::Http, http);
    }
    if (!isFile) return al::channelGetTags(channel, type, out);
    auto it = cache.find(type);
    if (it == cache.end()) {
        std::vector<std::string> tags;
        bool ok = al::channelGetTags(channel, type, tags);
        // The failure result is stored as well, so a tag type the file lacks is asked for once
        // rather than on each lookup.
        it = cache.emplace(type, std::make_pair(ok, std::move(tags))).first;
    }
    out = it->second.second;
    return it->second.first;
}

namespace {

std::string headerOf(al::Handle channel, al::TagType type, std::string_view name) {
    std::vector<std::string> block;
    if (!al::channelGetTags(channel, type, block)) return {};
    return headerValue(block, name);
}

// Value of KEY='...'; (or KEY="...") in a Shoutcast metadata string.
std::string metaTagValue(const std::string& meta, const std::string& key) {
    // The end is sought as "';" because a title may contain an apostrophe: StreamTitle='Don't
    // Stop'; yields Don't Stop.
    size_t at = meta.find(key + "='");
    if (at != std::string::npos) {
        size_t start = at + key.size() + 2;
        size_t end = meta.find("';", start);
        if (end != std::string::npos) return meta.substr(start, end - start);
        // Without the closing "';" the value is still accepted if the string ends in a quote,
        // which is then removed.
        std::string rest = meta.substr(start);
        if (!rest.empty() && rest.back() == '\'') {
            rest.pop_back();
            return rest;
        }
    }
    at = meta.find(key + "=\"");
    if (at != std::string::npos) {
        size_t start = at + key.size() + 2;
        size_t end = meta.find('"', start);
        if (end != std::string::npos) return meta.substr(start, end - start);
    }
    return {};
}

std::string quotedAfter(const std::string& text, size_t start) {
    size_t end = text.find('"', start);
    return end == std::string::npos ? std::string() : text.substr(start, end - start);
}

void splitStreamTitle(const std::string& text, std::string& artist, std::string& title) {
    artist.clear();
    title.clear();
    // Three shapes are tried in turn. Abba - text="Waterloo" gives Abba and Waterloo;
    // title="Waterloo" artist="Abba" gives the same pair; anything else is split at a dash below.
    const std::string formA = " - text=\"";
    size_t at = text.find(formA);
    if (at != std::string::npos) {
        artist = text.substr(0, at);
        title = quotedAfter(text, at + formA.size());
    } else if ((at = text.find("title=\"")) != std::string::npos) {
        title = quotedAfter(text, at + 7);
        size_t a = text.find("artist=\"");
        if (a != std::string::npos) artist = quotedAfter(text, a + 8);
    }
    // Also reached when a quoted form matched but produced nothing. The first " - " splits, so "A
    // - B - C" gives artist "A" and title "B - C"; without a dash the whole text is the title.
    if (artist.empty() && title.empty()) {
        size_t dash = text.find(" - ");
        if (dash != std::string::npos) {
            artist = text.substr(0, dash);
            title = text.substr(dash + 3);
        } else {
            title = text;
        }
    }
}

std::string rawStreamTitle(al::Handle channel) {
    std::vector<std::string> meta;
    if (!channel || !al::channelGetTags(channel, al::TagType::Meta, meta) || meta.empty()) return {};
    return metaTagValue(meta[0], "StreamTitle");
}

}  // namespace

// ---------------------------------------------------------------- lists ---

std::string tagFromKeyValues(const std::vector<std::string>& entries, const std::string& field) {
    // The first entry with the right key decides, even if its value is empty. The '=' must come
    // straight after the key, so "TITLE" does not match "TITLESORT=x".
    if (field.empty()) return {};
    for (const std::string& e : entries)
        if (e.size() > field.size() && e[field.size()] == '=' && equalsNoCase(std::string_view(e).substr(0, field.size()), field))
            return e.substr(field.size() + 1);
    return {};
}

// ---------------------------------------------------------------- ID3v2 ---

namespace {

// `allUnsynchronised`: a version 4 tag header said every frame is.
void walkFrames(std::string_view data, int version, bool allUnsynchronised, const Id3v2FrameVisitor& visit) {
    size_t pos = 0;
    // The subtraction cannot wrap: the size check below keeps pos from passing the end. Ten bytes
    // is the length of a frame header.
    while (data.size() - pos >= 10) {
        if (data[pos] == '\0') return;  // padding
        std::string_view id = data.substr(pos, 4);
        // The two versions store sizes differently: bytes 00 00 01 00 mean 128 in version 4 but
        // 256 in version 3. The wrong reading would misplace every later frame.
        uint32_t size = version >= 4 ? synchsafe32(data, pos + 4) : be32(data, pos + 4);
        unsigned flags = unsigned(uint8_t(data[pos + 8])) << 8 | uint8_t(data[pos + 9]);
        // Compared by subtraction so that a huge size cannot overflow a sum. A bad size ends the
        // walk, as the next frame can no longer be found.
        if (size == 0 || size > data.size() - pos - 10) return;
        std::string_view body = data.substr(pos + 10, size);
        // Advances before any `continue` below, so a skipped frame does not stall the loop.
        pos += 10 + size;

        // Owns the bytes `body` may point to and dies with this iteration, so a visitor must copy
        // what it wants to keep.
        std::string undone;
        size_t skip = 0;
        if (version >= 4) {
            if (flags & 0x000C) continue;  // compressed or encrypted
            if ((flags & 0x0002) || allUnsynchronised) {
                undone = undoUnsync(body);
                body = undone;
            }
            // These extra bytes precede the content; a version 4 frame with both flags loses five
            // bytes before the visitor sees it.
            if (flags & 0x0040) skip += 1;  // group id
            if (flags & 0x0001) skip += 4;  // data length indicator
        } else {
            if (flags & 0x00C0) continue;  // compressed or encrypted
            if (flags & 0x0020) skip += 1;  // group id
        }
        if (skip > body.size()) continue;
        // A visitor returning false ends the whole walk; returning true asks for the next frame.
        if (!visit(id, body.substr(skip))) return;
    }
}

}  // namespace

void walkId3v2Frames(std::string_view frames, int majorVersion, const Id3v2FrameVisitor& visit) {
    // Takes bare frames without a tag header, so just the per-frame flags of version 4 can mark
    // unsynchronised data here.
    walkFrames(frames, majorVersion, false, visit);
}

bool forEachId3v2Frame(std::string_view tag, const Id3v2FrameVisitor& visit) {
    // The result says whether a version 3 or 4 tag header was recognised, not whether a frame was
    // visited: a tag whose extended header does not fit still returns true.
    if (tag.size() < 10 || tag.substr(0, 3) != "ID3") return false;
    const int version = uint8_t(tag[3]);
    if (version != 3 && version != 4) return false;
    const unsigned flags = uint8_t(tag[5]);
    // The stored size leaves out the ten header bytes. It is clamped to the data at hand, so a
    // truncated tag still yields its complete leading frames.
    size_t end = 10 + size_t(synchsafe32(tag, 6));
    if (end > tag.size()) end = tag.size();
    std::string_view body = tag.substr(10, end - 10);

    // Version 3 unsynchronises the whole tag, extended header included;
    // version 4 marks it per frame.
    std::string undone;
    if (version == 3 && (flags & 0x80)) {
        undone = undoUnsync(body);
        body = undone;
    }
    if (flags & 0x40) {
        if (body.size() < 4) return true;
        // Version 3 does not count the size field itself while version 4 does: a stored 6 in
        // version 3 skips 10 bytes, and a stored 10 in version 4 skips the same.
        size_t ext = version == 3 ? size_t(be32(body, 0)) + 4 : size_t(synchsafe32(body, 0));
        if (ext > body.size()) return true;
        body.remove_prefix(ext);
    }
    walkFrames(body, version, version == 4 && (flags & 0x80), visit);
    return true;
}

std::string decodeId3Text(int encoding, std::string_view b) {
    switch (encoding) {
        case 0:
        // Both encodings take one path, so the declared number makes no difference between them.
        // Text after the first NUL is dropped.
        case 3: return utf8OrAnsi(cutAtNul(b));
        case 1:
        case 2: {
            // Encoding 1 takes its byte order from the mark and is read as little-endian without
            // one. Encoding 2 stays big-endian, and a mark there is merely removed.
            bool bigEndian = encoding == 2;
            if (b.size() >= 2) {
                uint8_t m0 = uint8_t(b[0]), m1 = uint8_t(b[1]);
                if ((m0 == 0xFE && m1 == 0xFF) || (m0 == 0xFF && m1 == 0xFE)) {
                    if (encoding == 1) bigEndian = m0 == 0xFE;
                    b.remove_prefix(2);
                }
            }
            return utf16ToUtf8(b, bigEndian);
        }
        default: return {};
    }
}

namespace {

// The comment text of a COMM body, and whether its description is empty.
bool commentText(std::string_view body, std::string& text, bool& plainComment) {
    if (body.size() < 4) return false;
    const int encoding = uint8_t(body[0]);
    std::string_view rest = body.substr(4);  // encoding byte + language
    size_t descEnd;
    if (encoding == 1 || encoding == 2) {
        descEnd = std::string_view::npos;
        // Steps by whole 16-bit units. Little-endian "A" plus terminator is 41 00 00 00, where a
        // byte-wise search would stop one byte early and misalign the text after it.
        for (size_t i = 0; i + 1 < rest.size(); i += 2)
            if (rest[i] == '\0' && rest[i + 1] == '\0') {
                descEnd = i;
                break;
            }
        if (descEnd == std::string_view::npos) return false;
        // Decoded rather than measured, because an empty description may still hold a byte order
        // mark.
        plainComment = decodeId3Text(encoding, rest.substr(0, descEnd)).empty();
        rest.remove_prefix(descEnd + 2);
    } else {
        descEnd = rest.find('\0');
        if (descEnd == std::string_view::npos) return false;
        plainComment = descEnd == 0;
        rest.remove_prefix(descEnd + 1);
    }
    text = decodeId3Text(encoding, rest);
    return true;
}

}  // namespace

std::string id3v2FrameText(std::string_view tag, std::string_view frameId) {
    std::string result;
    if (frameId == "COMM") {
        bool haveAny = false;
        forEachId3v2Frame(tag, [&](std::string_view id, std::string_view body) {
            if (id != "COMM") return true;
            std::string text;
            bool plain = false;
            if (!commentText(body, text, plain)) return true;
            // A comment without a description wins and stops the walk; otherwise the first
            // readable one is kept, since described comments often hold data written by programs.
            if (plain) {
                result = text;
                return false;
            }
            if (!haveAny) result = text;
            haveAny = true;
            return true;
        });
        return result;
    }
    forEachId3v2Frame(tag, [&](std::string_view id, std::string_view body) {
        if (id != frameId) return true;
        // The first body byte is the encoding number. The first frame with this id settles the
        // result, even when it is empty.
        if (!body.empty()) result = decodeId3Text(uint8_t(body[0]), body.substr(1));
        return false;
    });
    return result;
}

std::string id3v2Field(std::string_view tag, const std::string& field) {
    static const std::array<std::pair<const char*, const char*>, 9> kFrames = {{
        {"TITLE", "TIT2"}, {"ARTIST", "TPE1"}, {"ALBUM", "TALB"}, {"YEAR", "TYER"}, {"DATE", "TDRC"},
        {"TRACK", "TRCK"}, {"TRACKNUMBER", "TRCK"}, {"GENRE", "TCON"}, {"COMMENT", "COMM"}}};
    const std::string key = upper(field);
    for (const auto& [name, frame] : kFrames) {
        if (key != name) continue;
        std::string text = id3v2FrameText(tag, frame);
        // Only the genre needs translating, as its frame may hold a number into the ID3v1 list
        // instead of a name.
        return key == "GENRE" ? resolveGenreReference(text) : text;
    }
    return {};
}

// ---------------------------------------------------------------- ID3v1 ---

std::string id3v1GenreName(int genre) {
    return genre >= 0 && genre < int(kId3v1Genres.size()) ? kId3v1Genres[size_t(genre)] : std::string();
}

bool parseId3v1(std::string_view block, Id3v1Tag& out) {
    if (block.size() < 128 || block.substr(0, 3) != "TAG") return false;
    // Cuts at the NUL before trimming, so both zero-padded and blank-padded fields lose their
    // filler.
    auto field = [&](size_t at, size_t len) { return utf8OrAnsi(trimTrailingBlanks(cutAtNul(block.substr(at, len)))); };
    out.title = field(3, 30);
    out.artist = field(33, 30);
    out.album = field(63, 30);
    out.year = field(93, 4);
    // Reads 28 of the 30 comment bytes, since the last two may hold a zero and a track number.
    out.comment = field(97, 28);
    // A zero at 125 followed by 7 at 126 means track 7. Any other layout gives 0, meaning no track
    // number.
    out.track = (block[125] == '\0' && block[126] != '\0') ? uint8_t(block[126]) : 0;
    out.genre = uint8_t(block[127]);
    return true;
}

bool readId3v1(al::Handle channel, Id3v1Tag& out) {
    std::vector<std::string> raw;
    if (!channel || !channelTags(channel, al::TagType::Id3, raw) || raw.empty()) return false;
    return parseId3v1(raw[0], out);
}

// ---------------------------------------------------------------- streams ---

std::string cleanServerText(std::string_view raw) {
    // Made valid first, so every sequence below is well formed.
    const std::string text = repairedUtf8(raw);
    std::string out;
    out.reserve(std::min(text.size(), kMaxServerTextBytes));
    bool blank = true;  // drops leading blanks and folds runs
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte alone gives the character's length. This, and reading text[i + 1] below,
        // relies on the repair having left no broken sequence.
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // C2 80 to C2 9F are the C1 control characters, treated as blanks like the ASCII controls:
        // "A\r\n B" becomes "A B".
        const bool c1 = c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (c <= 0x20 || c == 0x7F || c1) {
            if (!blank && out.size() < kMaxServerTextBytes) out += ' ';
            blank = true;
        } else {
            // Stops before a character that would not fit whole, so the limit never splits one.
            if (out.size() + n > kMaxServerTextBytes) break;
            out.append(text, i, n);
            blank = false;
        }
        i += n;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string streamTitleOf(al::Handle channel) {
    std::string raw = rawStreamTitle(channel);
    if (raw.empty()) return {};
    std::string artist, title;
    splitStreamTitle(raw, artist, title);
    if (!artist.empty() && !title.empty()) return cleanServerText(artist + " - " + title);
    if (!title.empty()) return cleanServerText(title);
    // Reached when splitting found no title: "Abba - " has an artist but an empty title, so the
    // raw text is used and cleaned to "Abba -".
    return cleanServerText(raw);
}

std::string stationName(al::Handle channel) {
    if (!channel) return {};
    std::string name = headerOf(channel, al::TagType::Icy, "icy-name");
    return cleanServerText(name.empty() ? headerOf(channel, al::TagType::Http, "icy-name") : name);
}

int icyBitrate(al::Handle channel) {
    if (!channel) return 0;
    std::string value = headerOf(channel, al::TagType::Icy, "icy-br");
    if (value.empty()) value = headerOf(channel, al::TagType::Http, "icy-br");
    // Some servers send "128,128" or "128 kbps"; the leading number is the rate.
    int kbps = 0;
    for (char c : value) {
        // The limit is tested before multiplying, so the largest possible result is 1000009 and an
        // endless run of digits cannot overflow.
        if (c < '0' || c > '9' || kbps > 100000) break;
        kbps = kbps * 10 + (c - '0');
    }
    return kbps;
}

// ---------------------------------------------------------------- readTag ---

std::string readTag(al::Handle channel, const std::string& field) {
    if (!channel) return {};
    const std::string key = upper(field);
    std::vector<std::string> list;
    // The order is the precedence: the first list with a non-empty value wins, and an empty value
    // lets the search go on.
    for (al::TagType type : {al::TagType::Ogg, al::TagType::Ape, al::TagType::Mp4, al::TagType::Wma, al::TagType::RiffInfo}) {
        if (!channelTags(channel, type, list)) continue;
        std::string value = tagFromKeyValues(list, key);
        if (!value.empty()) return value;
    }
    if (channelTags(channel, al::TagType::Id3v2, list) && !list.empty()) {
        std::string value = id3v2Field(list[0], key);
        if (!value.empty()) return value;
    }

    std::vector<std::string> icy;
    // The in-band song title comes before the station name, which would otherwise hide it. For an
    // artist there is no header to fall back on.
    if (al::channelGetTags(channel, al::TagType::Icy, icy)) {
        if (key == "TITLE" || key == "ARTIST") {
            std::string raw = rawStreamTitle(channel);
            std::string artist, title;
            if (!raw.empty()) splitStreamTitle(raw, artist, title);
            const std::string& half = key == "TITLE" ? title : artist;
            if (!half.empty()) return cleanServerText(half);
        }
        if (key == "TITLE") {
            std::string name = headerValue(icy, "icy-name");
            if (!name.empty()) return cleanServerText(name);
        }
        if (key == "GENRE") {
            std::string genre = headerValue(icy, "icy-genre");
            if (!genre.empty()) return cleanServerText(genre);
        }
    }
    // Last resort for a channel whose headers arrive as HTTP tags rather than ICY ones.
    if (key == "TITLE") return cleanServerText(headerOf(channel, al::TagType::Http, "icy-name"));
    if (key == "GENRE") return cleanServerText(headerOf(channel, al::TagType::Http, "icy-genre"));
    return {};
}

al::Handle tagChannel() {
    const PlaybackEngine& e = engine();
    // Prefers the source handle and uses the output when the source is zero.
    return e.source() ? e.source() : e.output();
}

// ---------------------------------------------------------------- announcement ---

std::string titleText(al::Handle channel, bool streamTitleFirst) {
    if (!channel) return {};
    if (streamTitleFirst) {
        std::string streamTitle = streamTitleOf(channel);
        if (!streamTitle.empty()) return streamTitle;
    }
    std::string title = readTag(channel, "TITLE");
    std::string artist = readTag(channel, "ARTIST");
    Id3v1Tag v1;
    // ID3v1 is read only if a half is missing and fills just that half, so its 30-byte fields do
    // not replace a longer title found earlier.
    if ((title.empty() || artist.empty()) && readId3v1(channel, v1)) {
        if (title.empty()) title = v1.title;
        if (artist.empty()) artist = v1.artist;
    }
    // An artist alone is not enough: the empty result lets callers move on to their next fallback.
    if (title.empty()) return {};
    return artist.empty() ? title : artist + " - " + title;
}

std::string sourceTitleText(const std::string& entry) {
    const SourceTitle t = playlist().sourceTitle(entry);
    if (t.empty()) return {};
    return t.artist.empty() ? t.title : t.artist + " - " + t.title;
}

// Follows the same order as the channel version, but takes the stream title and tags from the
// session instead of parsing a channel.
std::string titleText(const playback::MediaSession& session, bool streamTitleFirst) {
    if (!session.isOpen()) return {};
    if (streamTitleFirst) {
        std::string streamTitle = session.streamTitle();
        if (!streamTitle.empty()) return streamTitle;
    }
    std::string title = session.tag(playback::TagField::Title);
    if (title.empty()) return {};
    std::string artist = session.tag(playback::TagField::Artist);
    return artist.empty() ? title : artist + " - " + title;
}

namespace {

// The title heard: the tags', else the one the entry's source gave, else
// the file name.
std::string announcementOr(std::string title, const std::string& entry) {
    // The tag title must already be resolved by the caller; the playlist is asked only when it is
    // empty.
    if (title.empty()) title = sourceTitleText(entry);
    if (!title.empty()) return title;
    std::string name = fileNameOf(entry);
    // A URL ending in "/" has no file name; say the whole address.
    return name.empty() ? entry : name;
}

}  // namespace

std::string trackAnnouncementFor(al::Handle channel, const std::string& entry) {
    return announcementOr(titleText(channel, true), entry);
}

std::string trackAnnouncement() {
    const Playlist& pl = playlist();
    // Uses the session's tags but the playlist's current entry, so the two must refer to the same
    // track when this is called.
    return announcementOr(titleText(playback::currentSession(), true), pl.currentEntry());
}
