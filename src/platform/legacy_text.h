// Text in the encodings that older files use: playlists saved in a Windows
// "ANSI" code page, ID3 tags in ISO-8859-1 or UTF-16.  Everything comes out
// as UTF-8.  The decoders are bounded by the bytes given and never fail:
// malformed input gives U+FFFD where a character could not be read.
#pragma once

#include <string>
#include <string_view>

bool isValidUtf8(std::string_view bytes);

// Text declared as UTF-8 made valid: every byte that does not belong to a
// well-formed sequence (a cut-off character at the end included) becomes
// U+FFFD; everything else is kept.
std::string repairedUtf8(std::string_view bytes);

// The bytes unchanged when they are valid UTF-8, otherwise read as
// Windows-1252 (which is ISO-8859-1 plus printable characters in 0x80-0x9F).
// Single-byte text in another encoding almost never forms valid UTF-8, so
// the test tells the two apart reliably.
std::string utf8OrAnsi(std::string_view bytes);

// UTF-16 code units up to the first NUL unit (or the end; an odd last byte
// is ignored).  Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian);

void appendUtf8(std::string& out, char32_t codePoint);
