/*
 * Converts between raw bytes and UTF-8 by way of single code points. A strict check of one
 * sequence at a time underlies both the validity test and the repair, while the Windows-1252 and
 * UTF-16 decoders work out code points themselves. Whatever is not copied through unchanged goes
 * through one encoder, which cannot write a surrogate or an out-of-range value. The functions
 * share no state beyond constants.
 */
#include "platform/legacy_text.h"

#include <cstdint>

namespace {

// Windows-1252 0x80-0x9F; the five unassigned positions keep their
// ISO-8859-1 meaning.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// Appends to `out` without clearing it. The top bits go into the lead byte and each further byte
// carries six more: U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

namespace {

// Length of the well-formed UTF-8 sequence at s[i], 0 when there is none.
size_t sequenceLength(std::string_view s, size_t i) {
    uint8_t b = uint8_t(s[i]);
    if (b < 0x80) return 1;
    size_t len;
    char32_t c;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII; bytes above F4
    // would start beyond U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        c = b & 0x07;
    } else {
        return 0;
    }
    // Subtracting keeps the test free of overflow; it relies on i < s.size(), which the callers'
    // loops ensure.
    if (s.size() - i < len) return 0;
    for (size_t k = 1; k < len; ++k) {
        uint8_t cb = uint8_t(s[i + k]);
        if ((cb & 0xC0) != 0x80) return 0;
        c = (c << 6) | (cb & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return len;
}

}  // namespace

bool isValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t len = sequenceLength(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string repairedUtf8(std::string_view s) {
    if (isValidUtf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 16);
    for (size_t i = 0; i < s.size();) {
        size_t len = sequenceLength(s, i);
        if (len == 0) {
            appendUtf8(out, kReplacement);
            // Only one byte is skipped, so reading resumes at the very next one: E2 82 41 gives
            // two U+FFFD and then "A".
            ++i;
        } else {
            out.append(s, i, len);
            i += len;
        }
    }
    return out;
}

std::string utf8OrAnsi(std::string_view s) {
    if (isValidUtf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + s.size() / 2);
    for (char ch : s) {
        // Plain char may be signed, so the byte is made unsigned before it is compared or used as
        // an index. 0x80 takes table entry 0 (U+20AC); from 0xA0 up the byte is its own code
        // point, so 0xE9 is U+00E9.
        uint8_t b = uint8_t(ch);
        if (b < 0x80)
            out.push_back(ch);
        else if (b < 0xA0)
            appendUtf8(out, kCp1252High[b - 0x80]);
        else
            appendUtf8(out, b);
    }
    return out;
}

std::string utf16ToUtf8(std::string_view s, bool bigEndian) {
    std::string out;
    const size_t units = s.size() / 2;
    auto unit = [&](size_t i) -> char16_t {
        uint8_t a = uint8_t(s[2 * i]), b = uint8_t(s[2 * i + 1]);
        return bigEndian ? char16_t((a << 8) | b) : char16_t((b << 8) | a);
    };
    for (size_t i = 0; i < units; ++i) {
        char16_t u = unit(i);
        if (u == 0) break;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            char16_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half supplies ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // U+1F600.
                appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
                // Steps over the low half, on top of the loop's own increment. After an unpaired
                // high half there is no such step, so the next unit is still read in its own
                // right.
                ++i;
                continue;
            }
        }
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : char32_t(u));
    }
    return out;
}
