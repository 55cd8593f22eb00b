/*
 * Reads an INI file into an ordered list of sections and lines, answers look-ups in it, and writes
 * it back with comments and unrecognised lines kept. Loading runs from raw bytes through decoding
 * to UTF-8, then line splitting and value unquoting; text() reverses the last two steps, and
 * save() hands its result to an atomic write. A line with an empty key is a raw line, and
 * look-ups, edits and output all depend on that mark. Section and key names match without regard
 * to case, and look-ups take the first match.
 */
#include "persistence/ini_file.h"

#include "platform/atomic_file.h"
#include "platform/legacy_text.h"
#include "platform/text_case.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

namespace {

// The carriage return counts as blank, so trimming also clears what a CR LF line end leaves
// behind.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool isAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// A Latin-1 byte has the same number as its Unicode character, so each byte can be appended as a
// code point: E9 becomes C3 A9.
std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char c : bytes) appendUtf8(out, c);
    return out;
}

std::string decodeFile(std::string_view bytes) {
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE)
        return utf16ToUtf8(bytes.substr(2), false);
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF)
        return utf16ToUtf8(bytes.substr(2), true);
    // The mark has to go before parsing, or a header on the first line would not begin with "[".
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (isValidUtf8(bytes)) return std::string(bytes);
    // Line by line: one stray byte must not turn every accented path of the
    // file into Latin-1 mojibake.  A value keeps its bytes (a Linux path is
    // bytes, and "caf\xE9.mp3" re-encoded would name another file); only
    // the rest of the line is read as Latin-1.
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    while (!bytes.empty()) {
        size_t nl = bytes.find('\n');
        std::string_view line = bytes.substr(0, nl == std::string_view::npos ? bytes.size() : nl + 1);
        bytes.remove_prefix(line.size());
        if (isValidUtf8(line)) {
            out += line;
            continue;
        }
        const std::string_view body = trim(line);
        const size_t eq = line.find('=');
        // Headers, comments and lines without "=" hold no value whose bytes matter, so they are
        // converted whole. In a key line the split falls just after "=": with E9 on both sides,
        // the key's becomes C3 A9 and the value's stays E9.
        if (body.empty() || body.front() == '[' || body.front() == ';' || eq == std::string_view::npos) {
            out += latin1ToUtf8(line);
        } else {
            out += latin1ToUtf8(line.substr(0, eq + 1));
            out += line.substr(eq + 1);
        }
    }
    return out;
}

// Text files have no control characters but tabs and line ends; binary
// data has them everywhere.
bool hasControlChar(std::string_view line) {
    for (unsigned char c : line)
        if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) return true;
    return false;
}

// Bytes of one UTF-8 character at the start of `s`, or 0 when `s` does not
// start with a valid, non-control character.
size_t printableCharLength(std::string_view s) {
    // The caller must pass at least one byte, since the first is read unchecked.
    const auto c = uint8_t(s[0]);
    if (c < 0x20 || c == 0x7F) return 0;
    if (c < 0x80) return 1;
    gunichar u = g_utf8_get_char_validated(s.data(), gssize(s.size()));
    // GLib answers -1 for an invalid sequence and -2 for one cut short. Characters such as U+0085
    // are valid UTF-8 but still controls, so they count as unprintable too.
    if (u == gunichar(-1) || u == gunichar(-2) || g_unichar_iscntrl(u)) return 0;
    return size_t(g_utf8_skip[c]);
}

bool needsQuoting(std::string_view v) {
    if (v.empty()) return false;
    if (isBlank(v.front()) || isBlank(v.back())) return true;
    // A value that already wears quotes needs a second pair, because decodeValue strips one pair
    // when the file is read again.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return true;
    for (size_t i = 0; i < v.size();) {
        size_t n = printableCharLength(v.substr(i));
        if (n == 0) return true;
        i += n;
    }
    return false;
}

std::string encodeValue(std::string_view v) {
    if (!needsQuoting(v)) return std::string(v);
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (size_t i = 0; i < v.size();) {
        // Inside quotes a backslash is escaped as \x5C, otherwise a value holding the four
        // characters \x41 would come back as "A". Quotes within the value need no escape, as
        // decodeValue removes only the outermost pair. Invalid bytes go out one at a time as hex,
        // so they survive the round trip.
        size_t n = v[i] == '\\' ? 0 : printableCharLength(v.substr(i));
        if (n == 0) {
            const auto c = uint8_t(v[i++]);
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += v.substr(i, n);
            i += n;
        }
    }
    return out + '"';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decodeValue(std::string_view v) {
    // The length test comes first because a lone quote mark is both the front and the back of its
    // text.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
    v = v.substr(1, v.size() - 2);
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        int hi = -1, lo = -1;
        if (v[i] == '\\' && i + 3 < v.size() && v[i + 1] == 'x' &&
            (hi = hexDigit(v[i + 2])) >= 0 && (lo = hexDigit(v[i + 3])) >= 0) {
            out += char(hi << 4 | lo);
            // Three here and one from the loop step over the four characters of the escape. An
            // incomplete or malformed escape takes the other branch and stays as written.
            i += 3;
        } else {
            out += v[i];
        }
    }
    return out;
}

}  // namespace

bool sameTextIgnoringCase(std::string_view a, std::string_view b) {
    if (isAscii(a) && isAscii(b)) {
        return equalsNoCase(a, b);
    }
    // Case folding needs valid UTF-8, so names with other bytes match only when they are
    // identical.
    if (!isValidUtf8(a) || !isValidUtf8(b)) return a == b;
    gchar* fa = g_utf8_casefold(a.data(), gssize(a.size()));
    gchar* fb = g_utf8_casefold(b.data(), gssize(b.size()));
    bool same = g_strcmp0(fa, fb) == 0;
    g_free(fa);
    g_free(fb);
    return same;
}

std::string formatIniDecimal(double v, int precision) {
    // to_chars ignores the C locale: the toolkit may switch LC_NUMERIC to a
    // French locale, and the file must keep "." as its decimal point.
    char buf[512];
    // The largest double has 309 digits before the point, which leaves room for ordinary
    // precisions; text that does not fit the buffer gives "0".
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

std::string truncateUtf8(std::string_view text, size_t maxChars) {
    if (maxChars == 0) return std::string(text);
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes have the form 10xxxxxx and are not counted, so the cut falls where a
        // character begins. With a limit of 2, "été" passes the limit at byte 3 and gives "ét",
        // three bytes long.
        if ((uint8_t(text[i]) & 0xC0) != 0x80 && ++chars > maxChars)
            return std::string(text.substr(0, i));
    }
    return std::string(text);
}

int parseIniInt(std::string_view text, int def) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The first character after the sign must be a digit, so ".5" gives the default here although
    // parseIniNumber accepts it. Text after the digits is ignored: "12abc" is 12.
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return def;
    int64_t v = 0;
    // Accumulation stops once v is above 2147483648, which keeps it far below the 64-bit limit,
    // yet the loop still walks over the remaining digits to see whether a point or exponent
    // follows.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (v <= int64_t(INT_MAX) + 1) v = v * 10 + (text[i] - '0');
    // A number written with a fraction or an exponent ("1.9", "1e3") counts
    // by its value, cut toward zero; one beyond every range ("1e999") is no
    // number at all.
    if (i < text.size() && (text[i] == '.' || text[i] == 'e' || text[i] == 'E')) {
        const std::optional<double> d = parseIniNumber(text);
        if (!d) return def;
        // The clamp must come before the cast, since converting a double outside the range of int
        // is undefined. "1e3" gives 1000, "-1.9" gives -1 and "1e12" gives INT_MAX.
        return int(std::clamp(std::trunc(*d), double(INT_MIN), double(INT_MAX)));
    }
    if (negative) v = -v;
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
}

double parseIniDecimal(std::string_view text) { return parseIniNumber(text).value_or(0.0); }

std::optional<double> parseIniNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    auto digit = [&](size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    const size_t start = i;
    size_t digits = 0;
    for (; digit(i); ++i) ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; digit(i); ++i) ++digits;
    // One digit on either side of the point is enough: "5." and ".5" are numbers, "." and "-" are
    // not.
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t k = i + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
        // The exponent is taken only when a digit follows it, so "1e" and "1e+" read as 1.
        if (digit(k)) {
            while (digit(k)) ++k;
            i = k;
        }
    }
    // from_chars, unlike strtod, ignores the C locale: a French LC_NUMERIC
    // must not turn "1.5" into 1.
    double v = 0.0;
    // The range starts after the sign because from_chars refuses a plus; the minus is applied to
    // the result instead.
    auto [end, ec] = std::from_chars(text.data() + start, text.data() + i, v);
    (void)end;
    if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
    return negative ? -v : v;
}

IniFile IniFile::load(const std::string& path, IniFileState* state, std::string* bytesOut) {
    IniFileState found = IniFileState::Read;
    std::string bytes;
    // Plain POSIX reads: a folder or device where the file should be must
    // give the defaults, not an exception from the stream library, and a
    // FIFO must not block the start.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0) {
        // Only a file that does not exist counts as missing; other failures to open it, such as
        // denied permission, are reported as unreadable.
        found = errno == ENOENT ? IniFileState::Missing : IniFileState::Unreadable;
    } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        found = IniFileState::Unreadable;
    } else {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // A read that fails midway discards what came before, so half a file is never
                // parsed as if it were the whole.
                bytes.clear();
                found = IniFileState::Unreadable;
                break;
            }
            if (n == 0) break;
            bytes.append(buf, size_t(n));
        }
    }
    if (fd >= 0) ::close(fd);

    IniFile ini;
    if (found == IniFileState::Read) {
        ini = parse(bytes);
        if (ini.damaged()) {
            found = IniFileState::Damaged;
            // The caller gets an empty record for a damaged file, while bytesOut still receives
            // the bytes as read.
            ini = IniFile();
        }
    }
    if (state) *state = found;
    if (bytesOut) *bytesOut = std::move(bytes);
    return ini;
}

IniFile IniFile::parse(std::string_view bytes) {
    const std::string text = decodeFile(bytes);
    IniFile ini;
    // These two counts decide the damage test at the end. Blank lines and comments add to neither,
    // so an empty file passes, and so does a file with as many stray lines as recognised ones.
    size_t recognised = 0, stray = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view raw = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

        std::string_view line = trim(raw);
        if (!line.empty() && line.front() == '[') {
            size_t close = line.find(']');
            // Without a closing bracket the name runs to the end of the line, so "[Video" still
            // opens Video. Text after the bracket is not kept.
            std::string_view name = line.substr(1, close == std::string_view::npos ? line.npos : close - 1);
            ini.sections_.push_back({std::string(trim(name)), true, {}});
            ++recognised;
            continue;
        }
        // Lines before the first header go into a section marked as having none; findSection skips
        // it, and text() writes its lines without a header.
        if (ini.sections_.empty()) ini.sections_.push_back({"", false, {}});
        Line l;
        size_t eq = line.find('=');
        if (line.empty() || line.front() == ';' || eq == std::string_view::npos ||
            trim(line.substr(0, eq)).empty() || hasControlChar(line)) {
            l.raw = std::string(raw);
            if (!line.empty() && line.front() != ';') ++stray;
        } else {
            l.key = std::string(trim(line.substr(0, eq)));
            // Trimming comes before unquoting, so blanks inside the quotes survive and those
            // around them do not.
            l.value = decodeValue(trim(line.substr(eq + 1)));
            ++recognised;
        }
        ini.sections_.back().lines.push_back(std::move(l));
    }
    // No text file holds a NUL byte; and a file whose lines are mostly
    // neither keys nor headers (lines with control characters count as
    // stray) is something else that took the INI's name.
    ini.damaged_ = text.find('\0') != std::string::npos || stray > recognised;
    return ini;
}

std::string IniFile::text() const {
    std::string out;
    for (const Section& s : sections_) {
        if (s.hasHeader) out += "[" + s.name + "]\n";
        for (const Line& l : s.lines) {
            // Key lines are rebuilt, so "Volume = 50" is written as "Volume=50", while raw lines
            // keep their inner and leading blanks.
            out += l.key.empty() ? l.raw : l.key + "=" + encodeValue(l.value);
            out += '\n';
        }
    }
    return out;
}

bool IniFile::save(const std::string& path) const { return writeFileAtomically(path, text()); }

const IniFile::Section* IniFile::findSection(std::string_view name) const {
    for (const Section& s : sections_)
        if (s.hasHeader && sameTextIgnoringCase(s.name, name)) return &s;
    return nullptr;
}

IniFile::Section* IniFile::findSection(std::string_view name) {
    // This object is not const, so the constness added for the shared search may be cast away
    // again.
    return const_cast<Section*>(std::as_const(*this).findSection(name));
}

// Only the first section of that name is searched, even if a later one of the same name holds the
// key. The pointer refers into the section's vector and must not be used after lines or sections
// are added or removed.
const IniFile::Line* IniFile::findLine(std::string_view section, std::string_view key) const {
    const Section* s = findSection(section);
    if (!s) return nullptr;
    for (const Line& l : s->lines)
        if (!l.key.empty() && sameTextIgnoringCase(l.key, key)) return &l;
    return nullptr;
}

bool IniFile::hasSection(std::string_view section) const { return findSection(section) != nullptr; }

bool IniFile::has(std::string_view section, std::string_view key) const {
    return findLine(section, key) != nullptr;
}

std::vector<std::pair<std::string, std::string>> IniFile::entries(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> out;
    if (const Section* s = findSection(section))
        for (const Line& l : s->lines)
            if (!l.key.empty()) out.emplace_back(l.key, l.value);
    return out;
}

std::string IniFile::getString(std::string_view section, std::string_view key, std::string_view def,
                               size_t maxChars) const {
    const Line* l = findLine(section, key);
    // The limit applies to the default as well as to a stored value; 0 means no limit.
    return truncateUtf8(l ? std::string_view(l->value) : def, maxChars);
}

int IniFile::getInt(std::string_view section, std::string_view key, int def) const {
    const Line* l = findLine(section, key);
    return l ? parseIniInt(l->value, def) : def;
}

double IniFile::getDecimal(std::string_view section, std::string_view key, double def) const {
    const Line* l = findLine(section, key);
    // The default stands in only for a missing key: a value that is present but is no number gives
    // 0, unlike getInt, which returns the default for it.
    return l ? parseIniDecimal(l->value) : def;
}

void IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
    Section* s = findSection(section);
    if (!s) {
        // Keep a blank line between sections, as people write them by hand.
        if (!sections_.empty()) {
            // This reference must be done with before the new section is pushed, as growing
            // sections_ can move its elements; s is taken after the push for the same reason.
            auto& prev = sections_.back().lines;
            if (!prev.empty() && !(prev.back().key.empty() && trim(prev.back().raw).empty()))
                prev.push_back({});
        }
        sections_.push_back({std::string(section), true, {}});
        s = &sections_.back();
    }
    for (Line& l : s->lines) {
        if (!l.key.empty() && sameTextIgnoringCase(l.key, key)) {
            // Only the first match changes, which is the one findLine reads. The key keeps the
            // spelling it has in the file.
            l.value = std::string(value);
            return;
        }
    }
    // New keys go after the section's last entry, before the blank lines
    // that separate it from the next section.
    size_t at = s->lines.size();
    while (at > 0 && s->lines[at - 1].key.empty() && trim(s->lines[at - 1].raw).empty()) --at;
    s->lines.insert(s->lines.begin() + std::ptrdiff_t(at), Line{std::string(key), std::string(value), {}});
}

void IniFile::remove(std::string_view section, std::string_view key) {
    Section* s = findSection(section);
    if (!s) return;
    // Repeats of the key in this section go too, otherwise the next one would become the value
    // that look-ups find.
    std::erase_if(s->lines, [&](const Line& l) { return !l.key.empty() && sameTextIgnoringCase(l.key, key); });
}

void IniFile::replaceSection(std::string_view section,
                             const std::vector<std::pair<std::string, std::string>>& entries) {
    Section* s = findSection(section);
    if (!s) {
        // Nothing to write and no section to clear, so no empty header is created.
        if (entries.empty()) return;
        set(section, entries.front().first, entries.front().second);
        // set() has created the section along with its separating blank line. The entry it added
        // is erased below and inserted again with the others.
        s = findSection(section);
    }
    // Comments and keys go; trailing blank lines stay so the layout between
    // sections survives.
    std::erase_if(s->lines, [](const Line& l) { return !(l.key.empty() && trim(l.raw).empty()); });
    std::vector<Line> fresh;
    fresh.reserve(entries.size());
    for (const auto& [key, value] : entries) fresh.push_back({key, std::string(value), {}});
    // Inserting at the front puts the entries ahead of the blank lines that were kept. With no
    // entries, an existing section is left with its header and those blanks.
    s->lines.insert(s->lines.begin(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
}

void IniFile::removeSection(std::string_view section) {
    // Goes through the whole list because findSection gives only the first match; repeated
    // sections of that name are removed with all their lines, comments included.
    std::erase_if(sections_, [&](const Section& s) { return s.hasHeader && sameTextIgnoringCase(s.name, section); });
}
