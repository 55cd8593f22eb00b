/*
 * Scans colon-separated numbers from left to right, moving one position through the text and
 * stopping at the first field that does not read. The count returned tells the caller which
 * leading values are valid.
 */
#include "playback/time_text.h"

#include <charconv>
#include <climits>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leading blanks and an optional sign, as sscanf takes them.
size_t skipBlanksAndSign(std::string_view s, size_t pos, bool& negative) {
    while (pos < s.size() && isBlank(s[pos])) ++pos;
    negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
    return pos;
}

}  // namespace

int scanTimeFields(std::string_view text, std::string_view kinds, double* values) {
    size_t pos = 0;
    int read = 0;
    for (size_t field = 0; field < kinds.size(); ++field) {
        if (field > 0) {
            // The colon must follow the number directly: "1 :30" yields one field, while "1: 30"
            // yields two.
            if (pos >= text.size() || text[pos] != ':') return read;
            ++pos;
        }
        bool negative = false;
        size_t at = skipBlanksAndSign(text, pos, negative);
        if (kinds[field] == 'd') {
            if (at >= text.size() || !isDigit(text[at])) return read;
            long long v = 0;
            // Once v has passed INT_MAX it stops growing, but the remaining digits are still
            // consumed, so the next field starts after the whole number.
            for (; at < text.size() && isDigit(text[at]); ++at)
                if (v <= INT_MAX) v = v * 10 + (text[at] - '0');
            if (v > INT_MAX) v = INT_MAX;
            values[read] = double(negative ? -v : v);
        } else {
            // The sign is already taken, and from_chars accepts a minus of its own; without this
            // test "--5" would read as 5.
            if (at < text.size() && (text[at] == '-' || text[at] == '+')) return read;  // a second sign
            double v = 0;
            auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), v);
            if (ec != std::errc() || end == text.data() + at) return read;
            values[read] = negative ? -v : v;
            at = size_t(end - text.data());
        }
        pos = at;
        ++read;
    }
    return read;
}
