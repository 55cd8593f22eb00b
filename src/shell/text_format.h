// printf-style formatting into a string, for the program's messages: their
// formats come from the translation table, so they are only known at run
// time.  The arguments must match the format's conversions, as for printf.
#pragma once

#include <cstdio>
#include <string>

template <typename... Args>
std::string formatText(const std::string& format, Args... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::snprintf(nullptr, 0, format.c_str(), args...);
    if (n <= 0) return n == 0 ? std::string() : format;
    std::string out(size_t(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format.c_str(), args...);
#pragma GCC diagnostic pop
    out.resize(size_t(n));
    return out;
}
