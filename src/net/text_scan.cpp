#include "net/text_scan.h"

#include "platform/legacy_text.h"
#include "platform/url_text.h"

#include <string.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

constexpr size_t npos = std::string_view::npos;

// Four hex digits at `at`, or -1.
int hex4(std::string_view s, size_t at) {
    if (at + 4 > s.size()) return -1;
    int v = 0;
    for (size_t i = at; i < at + 4; ++i) {
        char c = s[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// glibc's memmem skips ahead far better than a search that stops at every
// quote of a document made of quotes.
size_t findText(std::string_view text, std::string_view pattern) {
    const void* at = memmem(text.data(), text.size(), pattern.data(), pattern.size());
    return at ? size_t(static_cast<const char*>(at) - text.data()) : npos;
}

// Position just after the first `"key":` (with `openQuote`, the first
// `"key":"`), or npos.
size_t afterKey(std::string_view json, std::string_view key, bool openQuote = false) {
    std::string pattern;
    pattern.reserve(key.size() + 4);
    pattern.push_back('"');
    pattern.append(key);
    pattern.append(openQuote ? "\":\"" : "\":");
    size_t at = findText(json, pattern);
    return at == npos ? npos : at + pattern.size();
}

// A quote that opens or closes a string: one not directly after a
// backslash.  `i` > 0 at every call site, so json[i - 1] exists.
bool isBareQuote(std::string_view json, size_t i) { return json[i] == '"' && json[i - 1] != '\\'; }

// The text from `start` (just after an opening quote) to the closing quote.
std::string quotedFrom(std::string_view json, size_t start) {
    size_t i = start;
    while (i < json.size() && !isBareQuote(json, i)) ++i;
    return std::string(json.substr(start, i - start));
}

size_t skipBlanks(std::string_view json, size_t i) {
    while (i < json.size() && (json[i] == ' ' || json[i] == '\t')) ++i;
    return i;
}

// Position of the bracket that closes the one at `open`, counting only
// brackets outside strings; npos when the text ends first.
size_t matchingClose(std::string_view json, size_t open, char opener, char closer) {
    int depth = 1;
    bool inString = false;
    for (size_t i = open + 1; i < json.size(); ++i) {
        char c = json[i];
        if (c == '"' && json[i - 1] != '\\') {
            inString = !inString;
        } else if (!inString) {
            if (c == opener) {
                ++depth;
            } else if (c == closer && --depth == 0) {
                return i;
            }
        }
    }
    return npos;
}

}  // namespace

std::string jsonStringField(std::string_view json, std::string_view key) {
    size_t at = afterKey(json, key, true);
    return at == npos ? std::string() : quotedFrom(json, at);
}

int32_t jsonIntField(std::string_view json, std::string_view key) {
    size_t i = afterKey(json, key);
    if (i == npos) return 0;
    // atoi's own leading white space: spaces, tabs and line breaks.
    while (i < json.size() && (json[i] == ' ' || (json[i] >= '\t' && json[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < json.size() && (json[i] == '+' || json[i] == '-')) negative = json[i++] == '-';
    int64_t value = 0;
    constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    for (; i < json.size() && json[i] >= '0' && json[i] <= '9'; ++i) value = std::min(kLimit, value * 10 + (json[i] - '0'));
    if (negative) value = -value;
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

std::string jsonValueField(std::string_view json, std::string_view key) {
    size_t at = afterKey(json, key);
    if (at == npos) return {};
    at = skipBlanks(json, at);
    if (at >= json.size()) return {};
    if (json[at] == '"') return quotedFrom(json, at + 1);
    size_t end = json.find_first_of(",}]", at);
    return std::string(json.substr(at, end == npos ? npos : end - at));
}

void forEachJsonObject(std::string_view json, const std::function<void(std::string_view object)>& visit) {
    size_t from = 0;
    for (;;) {
        size_t open = json.find('{', from);
        if (open == npos) return;
        size_t close = matchingClose(json, open, '{', '}');
        if (close == npos) return;
        visit(json.substr(open, close - open + 1));
        from = close + 1;
    }
}

std::string jsonArrayAfter(std::string_view json, size_t from) {
    size_t open = from < json.size() ? json.find('[', from) : npos;
    if (open == npos) return {};
    size_t close = matchingClose(json, open, '[', ']');
    return std::string(json.substr(open, close == npos ? npos : close - open + 1));
}

std::string markupAttribute(std::string_view element, std::string_view name) {
    std::string pattern(name);
    pattern.append("=\"");
    size_t at = findText(element, pattern);
    if (at == npos) return {};
    size_t start = at + pattern.size();
    size_t end = element.find('"', start);
    return end == npos ? std::string() : std::string(element.substr(start, end - start));
}

namespace {

// One named entity over the whole text.  Only a replacement that is itself
// an '&' can form the entity again with the text after it ("&amp;amp;"),
// and then it is replaced at once, which collapses repeated escaping.
void replaceEntity(std::string& text, std::string_view entity, char replacement) {
    size_t at = findText(text, entity);
    if (at == npos) return;
    const std::string_view rest = entity.substr(1);
    std::string out;
    out.reserve(text.size());
    size_t done = 0;
    while (at != npos) {
        out.append(text, done, at - done);
        done = at + entity.size();
        if (replacement == '&')
            while (std::string_view(text).substr(done, rest.size()) == rest) done += rest.size();
        out.push_back(replacement);
        at = findText(std::string_view(text).substr(done), entity);
        if (at != npos) at += done;
    }
    out.append(text, done, npos);
    text.swap(out);
}

// The value of the numeric reference starting at text[at] ("&#"), whose
// ';' lies at most `reach` characters after the '&', and its length through
// the ';'.  0 when it is none that counts (no digits, a character that is
// no digit, a value of 0 or above `maxValue`).
char32_t numericReference(std::string_view text, size_t at, size_t reach, uint32_t maxValue, size_t& length) {
    size_t semi = text.substr(at, reach + 1).find(';');
    if (semi == npos || semi < 3) return 0;
    std::string_view digits = text.substr(at + 2, semi - 2);
    uint32_t base = 10;
    if (digits[0] == 'x' || digits[0] == 'X') {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return 0;
    uint32_t value = 0;
    for (char c : digits) {
        uint32_t d;
        if (c >= '0' && c <= '9') d = uint32_t(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
        else return 0;
        if (value > maxValue) return 0;  // and no overflow in the next step
        value = value * base + d;
    }
    if (value < 1 || value > maxValue) return 0;
    length = semi + 1;
    return value;
}

}  // namespace

std::string decodeXmlEntities(std::string_view input) {
    std::string text(input);
    replaceEntity(text, "&amp;", '&');
    replaceEntity(text, "&lt;", '<');
    replaceEntity(text, "&gt;", '>');
    replaceEntity(text, "&quot;", '"');
    replaceEntity(text, "&apos;", '\'');
    replaceEntity(text, "&nbsp;", ' ');
    if (findText(text, "&#") == npos) return text;

    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t at = findText(std::string_view(text).substr(i), "&#");
        if (at == npos) break;
        at += i;
        out.append(text, i, at - i);
        size_t length = 0;
        // The ';' at most seven characters after the '&'; one UTF-16 unit.
        char32_t value = numericReference(text, at, 7, 0xFFFF, length);
        if (value == 0) {
            out.append("&#");
            i = at + 2;
            continue;
        }
        i = at + length;
        if (value >= 0xD800 && value <= 0xDBFF && text.compare(i, 2, "&#") == 0) {
            size_t lowLength = 0;
            char32_t low = numericReference(text, i, 7, 0xFFFF, lowLength);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
                i += lowLength;
            }
        }
        appendUtf8(out, value);  // a lone surrogate becomes U+FFFD
    }
    out.append(text, i, npos);
    return out;
}

std::string decodeXmlReferences(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t at = text.find('&', i);
        if (at == npos) break;
        out.append(text.substr(i, at - i));
        i = at + 1;
        std::string_view rest = text.substr(at, 12);
        bool replaced = false;
        for (const auto& [entity, ch] : kNamed) {
            if (rest.substr(0, entity.size()) == entity) {
                out.push_back(ch);
                i = at + entity.size();
                replaced = true;
                break;
            }
        }
        size_t length = 0;
        char32_t value = replaced || rest.size() < 2 || rest[1] != '#' ? 0 : numericReference(text, at, 11, 0x10FFFF, length);
        if (value != 0) {
            appendUtf8(out, value);
            i = at + length;
            replaced = true;
        }
        if (!replaced) out.push_back('&');
    }
    if (i < text.size()) out.append(text.substr(i));
    return out;
}

std::string jsonUnescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c != '\\' || i + 1 == s.size()) {
            out += c;
            continue;
        }
        char e = s[++i];
        switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                int v = hex4(s, i + 1);
                if (v < 0) {
                    out += 'u';
                    break;
                }
                i += 4;
                uint32_t cp = uint32_t(v);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    int low = i + 2 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u' ? hex4(s, i + 3) : -1;
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + uint32_t(low - 0xDC00);
                        i += 6;
                    } else {
                        cp = 0xFFFD;
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    cp = 0xFFFD;
                }
                appendUtf8(out, cp);
                break;
            }
            default: out += e; break;  // \" \\ \/ and anything unknown
        }
    }
    return out;
}

std::string cleanUrl(std::string_view url) {
    while (!url.empty() && (url.front() == ' ' || url.front() == '\t')) url.remove_prefix(1);
    while (!url.empty() && (url.back() == ' ' || url.back() == '\t' || url.back() == '\r' || url.back() == '\n'))
        url.remove_suffix(1);
    if (url.size() > kMaxListedUrlBytes || !isWebUrl(url)) return {};
    return std::string(url);
}
