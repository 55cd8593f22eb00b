// ASCII case rules for locations, names and keys: schemes and extensions
// compare without regard to case, while the rest of a path keeps its bytes.
// The one place for case-blind comparison; the locale never takes part.
#pragma once

#include <string>
#include <string_view>

inline char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// `prefix` must be given in lower case.
inline bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lowerAscii(s[i]) != prefix[i]) return false;
    return true;
}

inline std::string lowerAsciiCopy(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

// Whole strings equal apart from ASCII letter case.
inline bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}
