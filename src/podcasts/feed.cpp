/*
 * Fetches a podcast feed, turns its bytes into UTF-8, extracts the episodes and builds the texts
 * shown for them. loadEpisodes drives the whole path: fetchAndParseFeed downloads, xmlDocumentText
 * decodes, and parseFeed cuts out each item and has small scanners read its elements and
 * attributes. No XML tree is built; tags are found by case-sensitive text search, so a malformed
 * feed yields what can still be found. The scanners work on views into the decoded text, which
 * must outlive the parse, while the episodes own their strings. Diagnostics are filled on the way
 * and become the report when loading fails.
 */
#include "podcasts/feed.h"

#include "net/text_scan.h"
#include "platform/text_case.h"
#include "platform/legacy_text.h"
#include "platform/url_text.h"
#include "playback/track_info.h"
#include "shell/translate.h"
#include "shell/text_format.h"

#include <iconv.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace {

constexpr size_t npos = std::string_view::npos;

// memmem takes lengths, so this works on views without a terminating null. The result counts from
// the start of `text`, not from `from`.
size_t findText(std::string_view text, std::string_view pattern, size_t from = 0) {
    // `from` may equal the size, which leaves nothing to search; beyond it the subtraction below
    // would wrap to a huge length.
    if (from > text.size()) return npos;
    const void* at = memmem(text.data() + from, text.size() - from, pattern.data(), pattern.size());
    return at ? size_t(static_cast<const char*>(at) - text.data()) : npos;
}

// Every occurrence of `from`, left to right; the search goes on after each
// replacement, so what a replacement forms is not replaced again.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    size_t at = findText(text, from);
    if (at == npos) return;
    std::string out;
    out.reserve(text.size());
    // `done` is the end of the input already copied or replaced; the gap from there to the next
    // match is copied unchanged.
    size_t done = 0;
    while (at != npos) {
        out.append(text, done, at - done);
        out.append(to);
        done = at + from.size();
        at = findText(text, from, done);
    }
    out.append(text, done, npos);
    text.swap(out);
}

// Each '<' through the next '>' removed; a '<' with no '>' after it ends
// the removal and the rest stays as it is.
std::string withoutTags(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('<', i);
        if (open == npos) break;
        size_t close = text.find('>', open);
        if (close == npos) break;
        out.append(text.substr(i, open - i));
        i = close + 1;
    }
    // After a break `i` still points at the text before the unclosed '<', so that text and the
    // rest are copied here.
    if (i < text.size()) out.append(text.substr(i));
    return out;
}

// The entities left in descriptions after the feed's own decoding (HTML
// escaped once more inside the XML).
void decodeDescriptionEntities(std::string& text) {
    replaceAll(text, "&nbsp;", " ");
    // This goes before the quotes and angle brackets, so a doubly escaped "&amp;lt;" becomes
    // "&lt;" and then "<". Both callers remove tags first, so a '<' that appears here stays as
    // text.
    replaceAll(text, "&amp;", "&");
    replaceAll(text, "&quot;", "\"");
    replaceAll(text, "&apos;", "'");
    replaceAll(text, "&lt;", "<");
    replaceAll(text, "&gt;", ">");
}

// In UTF-8 every byte of a character after its first has the bit pattern 10xxxxxx, so counting the
// other bytes counts characters.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offset of the character `chars` characters into `text` (the size
// when the text is shorter).
size_t offsetOfChar(std::string_view text, size_t chars) {
    // For "é!" (three bytes) and `chars` 1 the result is 2: byte 0 uses up the count, byte 1 is a
    // continuation, and byte 2 starts the wanted character.
    size_t i = 0;
    for (; i < text.size(); ++i) {
        if (isContinuationByte(text[i])) continue;
        if (chars == 0) return i;
        --chars;
    }
    return text.size();
}

size_t charCount(std::string_view text) {
    return size_t(std::count_if(text.begin(), text.end(), [](char c) { return !isContinuationByte(c); }));
}

// Reads a number as %d does after any leading white space: sign, digits.
// False when no digit follows; clamped to the int64 range it can reach.
bool readNumber(std::string_view text, size_t& i, int64_t& value) {
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    size_t start = i;
    value = 0;
    // Capping at 2^31 after each digit keeps the next value * 10 inside int64 however long the
    // number is. The remaining digits are still consumed, so `i` ends after them.
    constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = std::min(kLimit, value * 10 + (text[i] - '0'));
    if (negative) value = -value;
    // `start` lies after the sign, so a lone "-" is no number. `i` has moved past the white space
    // and the sign even then.
    return i > start;
}

// The value of encoding="..." (or '...') in an XML declaration at the start
// of `bytes`; empty when there is none.
std::string declaredEncoding(std::string_view bytes) {
    if (bytes.substr(0, 5) != "<?xml") return {};
    std::string_view decl = bytes.substr(0, bytes.find("?>"));
    size_t at = decl.find("encoding");
    if (at == npos) return {};
    at = decl.find_first_of("\"'", at);
    if (at == npos) return {};
    size_t end = decl.find(decl[at], at + 1);
    // Both quotes are within 40 bytes of each other, so a name has at most 39 bytes; a stray quote
    // far away is not taken for the end.
    if (end == npos || end - at > 40) return {};
    std::string_view name = decl.substr(at + 1, end - at - 1);
    // Charset names are letters, digits and a little punctuation; anything
    // else (a '/' that iconv would read as a conversion option) is no name.
    for (char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == ':';
        if (!plain) return {};
    }
    return std::string(name);
}

// `bytes` in `encoding` converted with iconv; false when the encoding is
// unknown.  Bytes that do not belong to the encoding become U+FFFD.
bool convertWithIconv(std::string_view bytes, const std::string& encoding, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    if (cd == iconv_t(-1)) return false;
    out.clear();
    out.reserve(bytes.size() * 2);
    char buffer[16384];
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    // Each pass fills at most one buffer. E2BIG only says that the buffer is full, and iconv has
    // moved `in` and `inLeft` on, so the next pass continues from there.
    while (inLeft > 0) {
        char* to = buffer;
        size_t toLeft = sizeof buffer;
        size_t r = iconv(cd, &in, &inLeft, &to, &toLeft);
        // Appended before the error check, because iconv may convert a good part of the input
        // before it stops at a bad byte.
        out.append(buffer, size_t(to - buffer));
        if (r == size_t(-1) && errno != E2BIG) {
            // An invalid or cut-off sequence: mark it and go on after it.
            appendUtf8(out, 0xFFFD);
            ++in;
            --inLeft;
            // Without buffers this call returns the converter to its initial state, so a stateful
            // encoding carries nothing over from the bad sequence.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return true;
}

}  // namespace

// The order of the tests matters. UTF-16 comes first, because its null bytes would end the text at
// the cut further down. Text that is valid UTF-8 is then taken as such whatever its declaration
// says, and only text that fails this check has its declared encoding looked at.
std::string xmlDocumentText(std::string_view bytes) {
    if (bytes.size() >= 2) {
        auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
        if (b0 == 0xFF && b1 == 0xFE) return utf16ToUtf8(bytes.substr(2), false);
        if (b0 == 0xFE && b1 == 0xFF) return utf16ToUtf8(bytes.substr(2), true);
        // "<?" in UTF-16 without a byte-order mark.
        if (bytes.substr(0, 4) == std::string_view("<\0?\0", 4)) return utf16ToUtf8(bytes, false);
        // The explicit length is needed because a plain literal would end at its first null.
        if (bytes.substr(0, 4) == std::string_view("\0<\0?", 4)) return utf16ToUtf8(bytes, true);
    }
    bytes = bytes.substr(0, bytes.find('\0'));
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (isValidUtf8(bytes)) return std::string(bytes);
    std::string encoding = lowerAsciiCopy(declaredEncoding(bytes));
    // With UTF-8 declared, or nothing at all, only the damaged bytes are repaired; the whole text
    // is not read in another encoding.
    if (encoding.empty() || encoding == "utf-8" || encoding == "utf8") return repairedUtf8(bytes);
    // The Latin-1 and ASCII names go straight to utf8OrAnsi below, which also takes over when
    // iconv does not know the declared name.
    if (encoding != "iso-8859-1" && encoding != "latin1" && encoding != "us-ascii" && encoding != "ascii" &&
        encoding != "windows-1252" && encoding != "cp1252") {
        std::string out;
        if (convertWithIconv(bytes, encoding, out)) return out;
    }
    return utf8OrAnsi(bytes);
}

// A missing element, one that is never closed and one without content all give an empty string, so
// callers cannot tell them apart.
std::string xmlElementText(std::string_view text, std::string_view name) {
    // The '>' is left off so that attributes may follow the name; the search for '>' below then
    // skips them.
    std::string open = "<" + std::string(name);
    size_t at = findText(text, open);
    if (at == npos) return {};
    size_t gt = text.find('>', at + open.size());
    if (gt == npos) return {};
    size_t start = gt + 1;
    std::string close = "</" + std::string(name) + ">";
    size_t end = findText(text, close, start);
    if (end == npos) return {};
    std::string_view content = text.substr(start, end - start);
    // The CDATA opening alone is nine bytes, so shorter content cannot hold one. When there is a
    // section, what surrounds it, such as line breaks from the layout, is dropped.
    if (content.size() > 8) {
        size_t cdata = findText(content, "<![CDATA[");
        size_t last = content.rfind("]]>");
        if (cdata != npos && last != npos && last > cdata)
            content = content.substr(cdata + 9, std::max(last, cdata + 9) - (cdata + 9));
    }
    return decodeXmlEntities(content);
}

std::string enclosureUrl(std::string_view item) {
    size_t at = findText(item, "<enclosure");
    if (at == npos) return {};
    for (std::string_view form : {std::string_view("url=\""), std::string_view("url='")}) {
        size_t start = findText(item, form, at);
        if (start == npos) continue;
        start += form.size();
        // The last character of the form is its quote, so the value ends at the same kind of quote
        // it began with.
        size_t end = item.find(form.back(), start);
        return end == npos ? std::string() : std::string(item.substr(start, end - start));
    }
    return {};
}

// Accepts plain seconds, minutes:seconds and hours:minutes:seconds: "3723", "62:03" and "1:02:03"
// all give 3723. Text without a readable number gives 0.
int32_t parseItunesDuration(std::string_view text) {
    if (text.empty()) return 0;
    int64_t seconds = 0;
    size_t i = 0;
    int64_t a = 0, b = 0, c = 0;
    if (text.find(':') == npos) {
        if (!readNumber(text, i, seconds)) seconds = 0;
    } else if (readNumber(text, i, a) && i < text.size() && text[i] == ':' && readNumber(text, ++i, b)) {
        size_t j = i;
        // When the third part is missing or is no number, the first two count as minutes and
        // seconds: "12:30:" gives 750.
        if (j < text.size() && text[j] == ':' && readNumber(text, ++j, c))
            seconds = a * 3600 + b * 60 + c;
        else
            seconds = a * 60 + b;
    }
    // The parts are capped at 2^31, so the sums above cannot overflow int64. Here a negative
    // result becomes 0 and one too large becomes the int32 maximum.
    return int32_t(std::clamp<int64_t>(seconds, 0, std::numeric_limits<int32_t>::max()));
}

// Adds to `episodes` without clearing it. `channelTitle` keeps its old value unless a closed
// channel with at least one item is found.
bool parseFeed(std::string_view doc, std::string& channelTitle, std::vector<Episode>& episodes,
               FetchDiagnostics* diag) {
    size_t channel = findText(doc, "<channel");
    if (channel != npos) {
        size_t channelEnd = findText(doc, "</channel>", channel);
        if (channelEnd != npos) {
            // The title is looked for only ahead of the first item, or a channel without a title
            // of its own would get an episode's.
            std::string_view inside = doc.substr(channel, channelEnd - channel);
            size_t firstItem = findText(inside, "<item");
            if (firstItem != npos) channelTitle = cleanServerText(xmlElementText(inside.substr(0, firstItem), "title"));
        }
    }

    int32_t itemTags = 0, extracted = 0;
    size_t from = 0;
    // The limit counts extracted episodes, so items without a title or audio URL do not use it up.
    while (size_t(extracted) < kFeedMaxEpisodes) {
        size_t start = findText(doc, "<item", from);
        if (start == npos) break;
        // Counted before the item is checked, so the diagnostics can tell a feed without items
        // from one whose items were unusable.
        ++itemTags;
        size_t end = findText(doc, "</item>", start);
        // In a feed that was cut off, the last, unfinished item is given up and the episodes
        // before it are kept.
        if (end == npos) break;
        std::string_view item = doc.substr(start, end + 7 - start);
        Episode e;
        e.title = xmlElementText(item, "title");
        // A feed names files to fetch from the web, never a local one.
        e.audioUrl = cleanUrl(enclosureUrl(item));
        if (!e.title.empty() && !e.audioUrl.empty()) {
            // Titles are shown on one line, spoken and stored: no line
            // breaks or indentation from the document's layout.
            e.title = cleanServerText(e.title);
            e.description = xmlElementText(item, "description");
            e.pubDate = xmlElementText(item, "pubDate");
            e.durationSeconds = parseItunesDuration(xmlElementText(item, "itunes:duration"));
            e.guid = xmlElementText(item, "guid");
            e.chapters = parsePodloveChapters(item);
            e.chaptersUrl = podcastChaptersUrl(item);
            episodes.push_back(std::move(e));
            ++extracted;
        }
        // `end` is at the closing tag, which the search for "<item" cannot match, so no item is
        // read twice.
        from = end;
    }
    if (diag) {
        diag->itemTagCount = itemTags;
        diag->episodesExtracted = extracted;
    }
    return extracted > 0;
}

namespace {

// The value of attribute `name` of `element`, decoded; only where the name
// starts a word, so "title" is not found in "subtitle".
std::string attributeValue(std::string_view element, std::string_view name) {
    for (size_t at = element.find(name); at != npos; at = element.find(name, at + 1)) {
        const char before = at > 0 ? element[at - 1] : ' ';
        if (before != ' ' && before != '\t' && before != '\n' && before != '\r') continue;
        std::string_view rest = element.substr(at + name.size());
        // The '=' and the quote must follow the name directly. Anything else moves the search on
        // to the next occurrence.
        if (rest.size() < 2 || rest[0] != '=' || (rest[1] != '"' && rest[1] != '\'')) continue;
        const size_t close = rest.find(rest[1], 2);
        if (close == npos) return {};
        // The value starts at 2, after the '=' and the opening quote. Decoding comes after the
        // closing quote is found, so an escaped quote inside the value does not end it.
        return decodeXmlReferences(rest.substr(2, close - 2));
    }
    return {};
}

}  // namespace

std::vector<Chapter> parsePodloveChapters(std::string_view item) {
    std::vector<Chapter> out;
    const size_t open = findText(item, "<psc:chapters");
    if (open == npos) return out;
    size_t close = findText(item, "</psc:chapters>", open);
    // Without a closing tag the list runs to the end of the item, so its chapters are still read.
    const std::string_view list = item.substr(open, close == npos ? npos : close - open);
    // Each search starts past the element before, so the walk is linear
    // however the elements are broken.
    constexpr std::string_view kChapter = "<psc:chapter";
    for (size_t at = findText(list, kChapter); at != npos && out.size() < al::kMaxChapterMarks;) {
        const size_t after = at + kChapter.size();
        // White space must follow the name, since a chapter needs a start attribute to be of use.
        if (after >= list.size() || std::string_view(" \t\r\n").find(list[after]) == npos) {
            at = findText(list, kChapter, after);  // <psc:chapters, or another name
            continue;
        }
        const size_t end = list.find('>', at);
        const std::string_view element = list.substr(at, end == npos ? npos : end - at);
        const double start = parseChapterTime(attributeValue(element, "start"));
        if (start >= 0) {
            std::string title = cleanServerText(attributeValue(element, "title"));
            // An untitled chapter is numbered by the chapters kept so far, in feed order: the
            // third one kept gets 3, even if sorting then moves it.
            out.push_back({start, title.empty() ? untitledChapter(out.size() + 1) : std::move(title)});
        }
        if (end == npos) break;
        at = findText(list, kChapter, end);
    }
    // A stable sort, so chapters with the same start stay in the feed's order.
    std::stable_sort(out.begin(), out.end(), [](const Chapter& a, const Chapter& b) { return a.start < b.start; });
    return out;
}

std::string podcastChaptersUrl(std::string_view item) {
    const size_t at = findText(item, "<podcast:chapters");
    if (at == npos) return {};
    const size_t end = item.find('>', at);
    const std::string_view element = item.substr(at, end == npos ? npos : end - at);
    const std::string type = attributeValue(element, "type");
    // A missing type is accepted, but one that is given must be exactly one of these two, so a
    // chapters file in another format gives no address.
    if (!type.empty() && type != "application/json+chapters" && type != "application/json") return {};
    return cleanUrl(attributeValue(element, "url"));
}

bool fetchAndParseFeed(const std::string& url, std::string& channelTitle, std::vector<Episode>& episodes,
                       const std::string& user, const std::string& password, FetchDiagnostics* diag,
                       const FetchControl& control) {
    // Cleared before the fetch, so a failed call does not leave the episodes of an earlier one in
    // place.
    episodes.clear();
    FetchControl bounded = control;
    // The smaller limit wins: a caller can tighten the feed limit but not raise it.
    bounded.maxBodyBytes = std::min(bounded.maxBodyBytes, kFeedMaxBytes);
    std::string body = httpGetBytesWithCredentials(url, user, password, diag, bounded);
    if (body.empty()) return false;
    std::string text = xmlDocumentText(body);
    body = std::string();
    return parseFeed(text, channelTitle, episodes, diag);
}

std::string descriptionToPlainText(std::string_view description) {
    std::string text;
    text.reserve(description.size());
    size_t i = 0;
    while (i < description.size()) {
        // Breaks must become line feeds before withoutTags runs, which would remove them without a
        // trace. Searching for "<br" up to the next '>' covers "<br/>" and breaks with attributes
        // too.
        size_t br = findText(description, "<br", i);
        size_t gt = br == npos ? npos : description.find('>', br);
        if (gt == npos) break;
        text.append(description.substr(i, br - i));
        text.push_back('\n');
        i = gt + 1;
    }
    text.append(description.substr(std::min(i, description.size())));
    // The closing tags are replaced for the same reason; the opening ones are left for
    // withoutTags.
    replaceAll(text, "</p>", "\n\n");
    replaceAll(text, "</div>", "\n");
    text = withoutTags(text);
    decodeDescriptionEntities(text);
    // Comes after the entities, so that "&amp;#39;", by now "&#39;", also ends as an apostrophe.
    replaceAll(text, "&#39;", "'");

    std::string out;
    out.reserve(text.size() + text.size() / 16);
    int feeds = 0;  // line feeds in a row so far
    for (char c : text) {
        if (c == '\n') {
            // At most two line feeds in a row are kept, and each gets a carriage return unless one
            // is already there: "a\n\n\nb" becomes "a\r\n\r\nb".
            if (++feeds > 2) continue;
            if (out.empty() || out.back() != '\r') out.push_back('\r');
        } else {
            feeds = 0;
        }
        out.push_back(c);
    }
    return out;
}

std::string episodeListText(const Episode& episode) {
    std::string line = episode.title;

    size_t commaByte = episode.pubDate.find(',');
    if (commaByte != npos) {
        // Positions count characters, not bytes.
        size_t c = charCount(std::string_view(episode.pubDate).substr(0, commaByte));
        // The date needs the eleven characters from c + 2 to c + 12; a shorter text adds no date
        // to the line.
        if (c + 12 < charCount(episode.pubDate)) {
            // Skips the comma and the space and takes eleven characters: in "Tue, 05 Mar 2024
            // 10:00:00 GMT" c is 3, and characters 5 to 15 give "05 Mar 2024".
            size_t from = offsetOfChar(episode.pubDate, c + 2);
            size_t to = offsetOfChar(episode.pubDate, c + 13);
            line += " (" + episode.pubDate.substr(from, to - from) + ")";
        }
    }

    // Paragraphs and line breaks part words as a space, or "end.Next"
    // would be read as one word.
    std::string summary = episode.description;
    for (const char* end : {"</p>", "</div>", "</li>"}) replaceAll(summary, end, std::string(end) + " ");
    // The space goes outside the tag, so it remains when withoutTags removes the tag itself.
    replaceAll(summary, "<br", " <br");
    summary = withoutTags(summary);
    decodeDescriptionEntities(summary);
    size_t lead = summary.find_first_not_of(" \n\r\t");
    summary.erase(0, lead == npos ? summary.size() : lead);
    // For an empty summary the search gives npos, and adding 1 wraps it to 0, so the call is still
    // valid and erases nothing.
    summary.erase(summary.find_last_not_of(" \n\r\t") + 1);
    // 147 characters and three dots make 150, so a shortened summary is no longer than the longest
    // one shown whole. The cut falls on a character start and splits no UTF-8 sequence.
    if (charCount(summary) > 150) summary = summary.substr(0, offsetOfChar(summary, 147)) + "...";
    // One list row is one line.
    std::replace_if(summary.begin(), summary.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    if (!summary.empty()) line += " - " + summary;
    return line;
}

std::string feedDiagnosticsReport(const std::string& url, const FetchDiagnostics& diag) {
    // The report stays English: it is for whoever looks into the failure.
    std::string r = kept_("Feed URL:\r\n") + urlWithoutCredentials(url) + "\r\n\r\n";
    r += "HTTP status: " + (diag.httpStatus ? std::to_string(diag.httpStatus) : std::string("(not reached)")) + "\r\n";
    // An error text can come without a code; it is then shown under its own label instead of being
    // lost.
    if (diag.errorCode != 0) {
        r += "Network error: " + std::to_string(diag.errorCode);
        if (!diag.errorText.empty()) r += " - " + diag.errorText;
        r += "\r\n";
    } else if (!diag.errorText.empty()) {
        r += "Error: " + diag.errorText + "\r\n";
    }
    r += "Bytes received: " + std::to_string(diag.bytesReceived) + "\r\n";
    // Best read with the next line: items found but none extracted means that they lacked a title
    // or an audio URL.
    r += "<item> tags in XML: " + std::to_string(diag.itemTagCount) + "\r\n";
    r += "Episodes extracted (had audio URL + title): " + std::to_string(diag.episodesExtracted) + "\r\n";
    if (!diag.responsePreview.empty()) r += "\r\nResponse preview (first 400 chars):\r\n" + diag.responsePreview;
    return r;
}

EpisodeLoad loadEpisodes(const std::string& feedUrl, const FetchControl& control) {
    EpisodeLoad load;
    std::string discardedTitle;
    // The two empty arguments are the user and the password: none are passed separately here.
    load.ok = fetchAndParseFeed(feedUrl, discardedTitle, load.episodes, {}, {}, &load.diagnostics, control);
    if (load.ok) {
        load.lines.reserve(load.episodes.size());
        // lines[i] is the row for episodes[i]; the two must stay in step.
        for (const Episode& e : load.episodes) load.lines.push_back(episodeListText(e));
    } else {
        // Also reached when the download worked but no episode could be extracted, since parseFeed
        // then returns false.
        load.failureReport = feedDiagnosticsReport(feedUrl, load.diagnostics);
    }
    return load;
}

std::string episodeLoadMessage(const EpisodeLoad& load) {
    if (!load.ok) return translate("Failed to load episodes");
    return formatText(translatePlural("%d episode", "%d episodes", load.episodes.size()), int(load.episodes.size()));
}

std::string loadingEpisodesText() { return translate("Loading episodes"); }
std::string loadFailedCaption() { return translate("Podcast Load Failed"); }
