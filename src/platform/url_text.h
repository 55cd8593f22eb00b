// Addresses as they go into a request and as the listener sees them.
//
// Every URL the player sends passes sendableUrl first (the stream client
// and the web fetches both call it), and every URL a remote document
// names (a directory's station, a feed's enclosure, an OPML outline, a
// playlist link) must pass isWebUrl before it is kept.  Pure; any thread.
// Header only: the audio layer uses it too.
#pragma once

#include "platform/text_case.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace url_text_detail {

inline bool isSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// Where the authority of `url` starts (just after "scheme://"), or npos.
inline size_t authorityStart(std::string_view url) {
    const size_t sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::string_view::npos;
    for (size_t i = 0; i < sep; ++i)
        if (!isSchemeChar(url[i])) return std::string_view::npos;
    return sep + 3;
}

}  // namespace url_text_detail

// `url` as it may be sent: empty (refused) when it holds a byte from 0x00
// to 0x20 or DEL, which would end or split the request line (a CR LF
// would let the address write headers and whole requests of its own);
// otherwise the same address with every byte from 0x80 up written as %XX,
// which is how curl sends such addresses too.
inline std::string sendableUrl(std::string_view url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (char ch : url) {
        const auto b = static_cast<unsigned char>(ch);
        if (b <= 0x20 || b == 0x7F) return {};
        if (b >= 0x80) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

// True for an address a remote document may hand the player: "http://" or
// "https://" (any letter case), a host, and sendable.  Local paths,
// file:, javascript:, data:, ftp: and the like are not.
inline bool isWebUrl(std::string_view url) {
    size_t host = 0;
    if (startsWithNoCase(url, "http://")) host = 7;
    else if (startsWithNoCase(url, "https://")) host = 8;
    else return false;
    if (host >= url.size() || url[host] == '/' || url[host] == '?' || url[host] == '#') return false;
    return !sendableUrl(url).empty();
}

// `url` without the user name and password in its authority
// ("http://user:pw@host/x" gives "http://host/x"): the form every title,
// list, announcement and log line shows.  Text that does not start with a
// scheme and "://" comes back unchanged.
inline std::string urlWithoutCredentials(std::string_view url) {
    const size_t start = url_text_detail::authorityStart(url);
    if (start == std::string_view::npos) return std::string(url);
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const size_t at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, start));
    out.append(url.substr(start + at + 1));
    return out;
}
