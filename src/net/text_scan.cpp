#include "net/text_scan.h"

#include <string.h>

#include <algorithm>
#include <limits>

namespace {

constexpr size_t npos = std::string_view::npos;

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
