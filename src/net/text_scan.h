// Picking values out of JSON and markup documents by plain substring search.
//
// There is no tokenizer: the searches are case-sensitive, no whitespace is
// allowed between a key's closing quote and its colon, and the first
// occurrence in the text given wins, at whatever depth it lies.  Callers
// narrow the text first (one object from forEachJsonObject, one element).
// Values come back exactly as they stand between their delimiters: a
// backslash-escaped quote keeps its backslash, &amp; stays &amp;.
//
// Every function accepts any bytes (truncated documents, stray quotes and
// braces, NUL bytes) and reads only inside the text given.  Pure functions;
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The string value of `"key":"`: up to the first '"' not directly after a
// backslash, or to the end of the text when none closes it.  Empty when
// the key is absent.
std::string jsonStringField(std::string_view json, std::string_view key);

// The number after `"key":` and any spaces or tabs: optional sign, then
// leading digits, as atoi reads them (clamped to the int32 range).  0 when
// the key is absent or no digits follow.
int32_t jsonIntField(std::string_view json, std::string_view key);

// The value after `"key":` and any spaces or tabs, as text: a quoted value
// by the rule of jsonStringField, otherwise the text up to the first ',',
// '}' or ']' (or the end).  Empty when the key is absent or nothing follows.
std::string jsonValueField(std::string_view json, std::string_view key);

// Calls `visit` with each outermost object of `json`, braces included, in
// order.  Braces inside strings do not count; an object still open when
// the text ends is dropped and ends the walk.  The view is valid only
// during the call.
void forEachJsonObject(std::string_view json, const std::function<void(std::string_view object)>& visit);

// The array that starts at the first '[' at or after `from`, through its
// matching ']' (brackets inside strings do not count), or to the end of the
// text when it never closes.  Empty when there is no '['.
std::string jsonArrayAfter(std::string_view json, size_t from = 0);

// A JSON string value (the text between its quotes) as text: \" \\ \/ \n
// ... and \uXXXX (surrogate pairs joined; a lone surrogate becomes
// U+FFFD).  An unknown escape keeps its character.
std::string jsonUnescape(std::string_view s);

// Longer URLs are not ones a directory or a feed hands out.
inline constexpr size_t kMaxListedUrlBytes = 2048;
// A URL from a directory, a feed or a playlist link as the player may open
// it: blanks trimmed from both ends, otherwise as written (bytes from 0x80
// up are percent-encoded only when it is sent).  Empty (refused) unless it
// is an http:// or https:// address (a remote document may not name a
// local file, file:, javascript:, data:, ftp: ...) without control
// characters or blanks inside, of at most kMaxListedUrlBytes.
std::string cleanUrl(std::string_view url);

// The value of `name="` in `element` up to the next '"'; empty when the
// attribute is absent or its value is never closed.  No word-boundary
// check: looking for text also finds subtext="..." when that comes first.
std::string markupAttribute(std::string_view element, std::string_view name);

// Markup text with its character references replaced, as feed readers
// expect: &amp; &lt; &gt; &quot; &apos; and &nbsp; (as a plain space), each
// entity in that order over the whole text, and a replacement that forms
// the same entity again with what follows is replaced too, so text escaped
// twice ("&amp;amp;", "&amp;lt;") comes out once.  Then numeric references
// "&#NNN;" and "&#xHHH;" with at most five characters between "&#" and ';'
// and a value from 1 to 65535 become that character in UTF-8; a pair of
// references to a UTF-16 high and low surrogate becomes the one character
// they stand for, a lone surrogate U+FFFD.  Every other '&' stays as it
// is.  Linear in the length of the text.
std::string decodeXmlEntities(std::string_view text);

// An XML attribute value or text read the way an XML parser reads it: each
// of &amp; &lt; &gt; &quot; &apos; and every numeric reference (decimal or
// hexadecimal, any value up to U+10FFFF) is replaced once, left to right,
// so "&amp;lt;" gives "&lt;".  References that are none of these, or not
// closed by ';' within 12 characters, stay as they are.  Linear.
std::string decodeXmlReferences(std::string_view text);
