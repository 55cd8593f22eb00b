// A small INI reader/writer with the rules users of Windows INI files expect:
// section and key names match regardless of case, a missing key gives the
// caller's default, and rewriting a file keeps its sections, keys, comments
// and blank lines where they were.
//
// Files are UTF-8 (a BOM and CR LF line ends are accepted; a file with a
// UTF-16 BOM is converted).  Values are bytes: one that is not valid UTF-8
// (a Linux file name in Latin-1) is kept exactly as it is, so the same name
// comes back.  In the rest of such a line (a comment, a section header, a
// key) the bytes are taken as Latin-1, so an old or hand-edited file never
// loses characters, and one odd line does not change how the others read.
//
// Values hold any bytes.  One the format cannot carry as it is (bytes that
// are not UTF-8, line breaks and other control characters, blanks at either
// end, quotes at both ends) is written in double quotes, with those bytes and every backslash as
// \xHH.  Reading takes a quoted value's quotes off (as Windows does) and
// turns \xHH back into its byte; other backslashes stay as they are, so the
// Windows paths of old files read unchanged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What loading found where the file should be.
enum class IniFileState {
    Missing,     // nothing there yet: writing it creates it
    Read,
    Unreadable,  // something is there but could not be read (permissions, a
                 // folder, a link loop): it must be left alone
    Damaged,     // read, but not an INI file (binary data, mostly stray lines)
};

class IniFile {
public:
    // A missing, unreadable or damaged file gives an empty IniFile: every
    // read then returns its default.  `state` says which; `bytes` receives
    // what was read (for a backup of a damaged file).
    static IniFile load(const std::string& path, IniFileState* state = nullptr,
                        std::string* bytes = nullptr);
    // Takes whatever it is given, keeping even stray lines; `damaged` says
    // whether the text is a NUL byte or mostly lines that are neither
    // comments, section headers nor keys.  A few odd lines are tolerated.
    static IniFile parse(std::string_view bytes);
    bool damaged() const { return damaged_; }

    // The file as UTF-8 text with LF line ends.
    std::string text() const;
    // Writes a temporary file beside `path` and renames it over `path`, so a
    // failed write (disk full, folder gone) leaves the previous file whole.
    bool save(const std::string& path) const;

    bool hasSection(std::string_view section) const;
    bool has(std::string_view section, std::string_view key) const;
    // Key/value pairs of a section in file order, keys as spelled in the file.
    std::vector<std::pair<std::string, std::string>> entries(std::string_view section) const;

    // The value with surrounding blanks removed, cut to `maxChars` characters
    // (code points; 0 = no limit).  The default is cut the same way.
    std::string getString(std::string_view section, std::string_view key,
                          std::string_view def = {}, size_t maxChars = 0) const;
    // Integer prefix of the value (see parseIniInt); `def` when the key is
    // missing or no digits start the value.
    int getInt(std::string_view section, std::string_view key, int def) const;
    // Decimal prefix of the value (see parseIniDecimal); `def` only when the
    // key is missing.
    double getDecimal(std::string_view section, std::string_view key, double def) const;

    // Replaces the value in place, or appends the key at the end of its
    // section (creating the section at the end of the file).  The value comes
    // back from the file byte for byte, whatever it holds.
    void set(std::string_view section, std::string_view key, std::string_view value);
    void remove(std::string_view section, std::string_view key);
    // Puts `entries` in place of the section's keys, keeping the section
    // where it is in the file (or appending it, unless `entries` is empty).
    void replaceSection(std::string_view section,
                        const std::vector<std::pair<std::string, std::string>>& entries);
    void removeSection(std::string_view section);

private:
    struct Line {
        std::string key;    // empty for comments, blank and stray lines
        std::string value;
        std::string raw;    // the whole line when `key` is empty
    };
    struct Section {
        std::string name;
        bool hasHeader = true;  // false only for lines before the first header
        std::vector<Line> lines;
    };

    const Section* findSection(std::string_view name) const;
    Section* findSection(std::string_view name);
    const Line* findLine(std::string_view section, std::string_view key) const;

    std::vector<Section> sections_;
    bool damaged_ = false;
};

// Leading blanks, an optional sign, then digits; text after them is ignored.
// A fraction or exponent counts ("1.9" is 1, "1e3" 1000).  Returns `def`
// when no digit follows or the number is beyond the double range ("1e999");
// saturates at the int range.
int parseIniInt(std::string_view text, int def);
// Leading blanks, an optional sign, digits with an optional "." fraction and
// exponent; text after them is ignored.  Nothing when no number starts the
// text ("", "abc", "inf", "nan") or it lies beyond the double range
// ("1e999"), so a value is always finite.  Independent of the C locale.
std::optional<double> parseIniNumber(std::string_view text);
// parseIniNumber, 0 when nothing parses.
double parseIniDecimal(std::string_view text);
// `v` with `precision` decimals and "." as the decimal point, whatever the
// C locale says ("0" for a value that does not fit).
std::string formatIniDecimal(double v, int precision);
// `text` cut to at most `maxChars` code points (0 = unchanged).
std::string truncateUtf8(std::string_view text, size_t maxChars);
// Case-insensitive comparison of UTF-8 texts (Unicode case folding; texts
// that are not valid UTF-8 must match exactly).
bool sameTextIgnoringCase(std::string_view a, std::string_view b);
