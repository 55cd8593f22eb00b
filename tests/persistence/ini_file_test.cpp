/*
 * Feeds IniFile text, bytes and files, and checks what comes back through its getters, text() and
 * save(). Most tests parse a literal, look values up or change them, and compare the result with
 * exact expected text, so spacing, order and escapes are pinned as well as values. The file tests
 * work in a directory from tempDir and count its entries to spot leftovers. The failed-save test
 * also changes process-wide state, the file size limit and a signal handler, and has to put both
 * back before it checks anything.
 */
#include "persistence/ini_file.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;
using namespace std::string_literals;
using testsupport::readFile;
using testsupport::tempDir;
using testsupport::writeFile;

namespace {

TEST(IniFile, NamesMatchWhateverTheirCase) {
    IniFile ini = IniFile::parse(
        "[PlayBack]\n"
        "vOLUME = 80\n"
        "[Préréglage_Été]\n"
        "Name=summer\n");

    EXPECT_EQ(ini.getInt("playback", "Volume", 100), 80);
    // Case folding has to cover accented letters too: É in the query must meet é in the header,
    // which an ASCII-only comparison would miss.
    EXPECT_EQ(ini.getString("PRÉRÉGLAGE_ÉTÉ", "name"), "summer");
    EXPECT_EQ(ini.getInt("Playback", "Missing", 7), 7);
    EXPECT_EQ(ini.getString("Nowhere", "Volume", "dflt"), "dflt");

    // Writing through another spelling updates the existing key in place.
    ini.set("PLAYBACK", "Volume", "90");
    // The changed line keeps its old spelling, vOLUME, but loses the spaces round the equals sign,
    // because it is written again as name=value. The other lines are untouched.
    EXPECT_EQ(ini.text(), "[PlayBack]\nvOLUME=90\n[Préréglage_Été]\nName=summer\n");
}

// The number is the longest numeric start of the text, cut to a whole number: "12abc" gives 12 and
// "-2.5e1" gives -25. Too large for an int saturates, so "99999999999" gives INT_MAX, but "1e999"
// is beyond a double as well and counts as no number. An exponent without digits is ignored, so
// "1e" is 1.
TEST(IniFile, IntegersParseLikeTheProfileFunctions) {
    const struct { const char* text; int expected; } cases[] = {
        {"42", 42},           {"  -7", -7},         {"\t+5", 5},         {"12abc", 12},
        {"1.9", 1},           {"0x10", 0},          {"abc", -1},         {"", -1},
        {"-", -1},            {"+x", -1},           {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN}, {"1e3", 1000},    {"-2.5e1", -25},    {"1e999", -1},
        {"1e", 1},
    };
    // The default passed here is -1, which no parsable row expects, so a row giving -1 can only
    // have fallen back.
    for (const auto& c : cases) EXPECT_EQ(parseIniInt(c.text, -1), c.expected) << '"' << c.text << '"';

    // Through the file: an empty value is no number, so the default wins.
    IniFile ini = IniFile::parse("[S]\nEmpty=\nSpaced=   33 dB\n");
    EXPECT_EQ(ini.getInt("S", "Empty", 5), 5);
    EXPECT_EQ(ini.getInt("S", "Spaced", 5), 33);
}

// "1,5" must give 1.0 in every locale: the comma ends the number. A locale-aware function such as
// strtod would read 1.5 under a French locale and stop "1.5" at the dot.
TEST(IniFile, DecimalsParseWithADotWhateverTheLocale) {
    const struct { const char* text; double expected; } cases[] = {
        {"1.5", 1.5},  {"  -0.25", -0.25}, {"2.5x", 2.5}, {"1,5", 1.0},  {".5", 0.5},
        {"5.", 5.0},   {"+3", 3.0},        {"1e2", 100},  {"1e", 1.0},   {"abc", 0.0},
        {"", 0.0},     {"-", 0.0},         {"inf", 0.0},  {"nan", 0.0},  {"1e999", 0.0},
    };
    auto check = [&](const char* locale) {
        for (const auto& c : cases)
            EXPECT_DOUBLE_EQ(parseIniDecimal(c.text), c.expected) << '"' << c.text << "\" in " << locale;
    };
    check("C");
    // A decimal-comma locale, as the toolkit sets for a French user.
    for (const char* fr : {"fr_FR.UTF-8", "fr_FR.utf8", "de_DE.UTF-8"}) {
        // setlocale returns null for a locale that is not installed, so the loop tries the next
        // name; with none of them present only the "C" pass counts. The setting is process-wide
        // and must go back to "C" before other tests run.
        if (std::setlocale(LC_NUMERIC, fr)) {
            check(fr);
            std::setlocale(LC_NUMERIC, "C");
            break;
        }
    }

    // What reads as 0 above is no number at all to those who ask.
    for (const char* none : {"abc", "", "-", "inf", "-inf", "nan", "1e999", "-1e999"})
        EXPECT_FALSE(parseIniNumber(none).has_value()) << none;
    // Comparing an optional with a plain number is true only when it holds a value, so this also
    // proves that the text parsed.
    EXPECT_EQ(parseIniNumber(" 2.5x"), 2.5);

    IniFile ini = IniFile::parse("[S]\nRate=\n");
    EXPECT_DOUBLE_EQ(ini.getDecimal("S", "Rate", 1.0), 0.0);    // present but empty: nothing parses
    EXPECT_DOUBLE_EQ(ini.getDecimal("S", "Tempo", 1.0), 1.0);   // missing: the default
}

// In UTF-8 é takes two bytes and the emoji four. A limit of 3 on "ééééé" therefore keeps six
// bytes; cutting at three bytes would split the second letter.
TEST(IniFile, MaximumLengthCountsCharactersNotBytes) {
    IniFile ini = IniFile::parse("[S]\nAccents=ééééé\nEmoji=a🎵b🎵\nShort=abc\n");
    EXPECT_EQ(ini.getString("S", "Accents", "", 3), "ééé");
    EXPECT_EQ(ini.getString("S", "Emoji", "", 2), "a🎵");
    EXPECT_EQ(ini.getString("S", "Short", "", 5), "abc");
    // A limit of 0 means no limit, not an empty result.
    EXPECT_EQ(ini.getString("S", "Short", "", 0), "abc");
    // The default is cut by the same limit as a stored value.
    EXPECT_EQ(ini.getString("S", "Missing", "défaut", 2), "dé");
}

TEST(IniFile, ReadsTheEncodingsOldFilesComeIn) {
    std::string utf16 = "\xFF\xFE";
    // Little-endian UTF-16 by hand: each ASCII character is followed by a zero byte, after the FF
    // FE mark.
    for (char c : std::string("[General]\r\nLanguage=fr\r\nName=caf")) utf16 += {c, '\0'};
    // The s suffix keeps the zero byte, the high half of U+00E9; a plain literal would end there
    // when appended.
    utf16 += "\xE9\x00"s;

    const struct { const char* what; std::string bytes; const char* language; const char* name; } cases[] = {
        {"UTF-8 with BOM and CR LF", "\xEF\xBB\xBF[General]\r\nLanguage=fr\r\nName=café\r\n", "fr", "café"},
        // A value is bytes: a Latin-1 file name must name the same file.
        {"Latin-1 (not valid UTF-8)", "[General]\nLanguage=fr\nName=caf\xE9\n", "fr", "caf\xE9"},
        {"one Latin-1 line leaves the UTF-8 ones alone", "[General]\nLanguage=fr\nName=café\nOld=caf\xE9\n",
         "fr", "café"},
        {"UTF-16 LE with BOM", utf16, "fr", "café"},
    };
    for (const auto& c : cases) {
        IniFile ini = IniFile::parse(c.bytes);
        EXPECT_EQ(ini.getString("General", "Language"), c.language) << c.what;
        EXPECT_EQ(ini.getString("General", "Name"), c.name) << c.what;
    }

    // Around a value the bytes of such a line are Latin-1 text: a comment
    // or a section name keeps its characters, and the rewritten file is
    // UTF-8 throughout, the value's bytes escaped.
    IniFile ini = IniFile::parse("; caf\xE9 cr\xE8me\n[R\xE9" "cent]\nFile0=/m/caf\xE9.mp3\n");
    // The header was Latin-1, yet it is found by its UTF-8 name, while the value keeps its raw E9
    // byte. Names are converted, values are not.
    EXPECT_EQ(ini.getString("Récent", "File0"), "/m/caf\xE9.mp3");
    const std::string text = ini.text();
    EXPECT_EQ(text, "; café crème\n[Récent]\nFile0=\"/m/caf\\xE9.mp3\"\n");
    // The escape is undone on reading, so the rewritten UTF-8 file still yields the original
    // single byte.
    EXPECT_EQ(IniFile::parse(text).getString("Récent", "File0"), "/m/caf\xE9.mp3");
}

TEST(IniFile, RewritingKeepsEverythingElseInPlace) {
    const std::string dir = tempDir("ini-order");
    const std::string path = dir + "/settings.ini";
    writeFile(path,
              "; written by hand\r\n"
              "[Playback]\r\n"
              "Volume=80\r\n"
              "Custom=kept\r\n"
              "\r\n"
              "[Hotkeys]\r\n"
              "Count=1\r\n"
              "Hotkey0=3,65,2\r\n");

    IniFile ini = IniFile::load(path);
    ini.set("Playback", "Volume", "90");
    ini.set("Playback", "Shuffle", "1");  // new key: end of its section, before the blank line
    ini.set("General", "Language", "fr"); // new section: end of file
    ASSERT_TRUE(ini.save(path));

    // CR LF line ends come out as LF, the comment and the unknown key stay where they were, and a
    // blank line is put before the new section.
    EXPECT_EQ(readFile(path),
              "; written by hand\n"
              "[Playback]\n"
              "Volume=90\n"
              "Custom=kept\n"
              "Shuffle=1\n"
              "\n"
              "[Hotkeys]\n"
              "Count=1\n"
              "Hotkey0=3,65,2\n"
              "\n"
              "[General]\n"
              "Language=fr\n");
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(IniFile, ReplacingASectionKeepsItsPlace) {
    IniFile ini = IniFile::parse("[A]\nx=1\n\n[Playlist]\nTrack0=old\nTrack1=old\n\n[B]\ny=2\n");
    // The lower-case name finds [Playlist], whose header keeps its spelling. Track1 goes, since
    // the new list replaces the whole section instead of merging with it, and the blank line
    // before [B] stays.
    ini.replaceSection("playlist", {{"Track0", "new"}});
    EXPECT_EQ(ini.text(), "[A]\nx=1\n\n[Playlist]\nTrack0=new\n\n[B]\ny=2\n");

    ini.removeSection("A");
    ini.replaceSection("Empty", {});  // nothing to write: no header appears
    ini.remove("b", "Y");
    // Removing [A] takes its trailing blank line along, while removing the last key of [B] leaves
    // the bare header.
    EXPECT_EQ(ini.text(), "[Playlist]\nTrack0=new\n\n[B]\n");
}

TEST(IniFile, ValuesComeBackByteForByte) {
    // Each value holds something that could be lost or misread on a plain key=value line: bytes
    // that are not UTF-8, line breaks, spaces at the ends that reading trims, quotes, or a
    // backslash sequence such as \x41 that looks like an escape already.
    const std::string values[] = {
        "/m/caf\xE9.mp3",               // Latin-1 name: not UTF-8
        "/m/\xFF\xFE\x80\xC3.ogg",        // stray bytes, a cut-off sequence at the end
        "/m/café 🎵 Ünïcödé.flac",
        "/m/line\nbreak.mp3",
        "/m/carriage\rreturn.mp3",
        "/m/tab\tand\x01control\x7F.mp3",
        "  /m/leading and trailing  ",
        "\t",
        "/m/a=b[c];d#e.mp3",
        "[Section]",
        "; not a comment",
        "C:\\Music\\x41\\\\server\\",
        "\"quoted\"",
        "\"",
        "/m/\xC2\x85next-line.mp3",        // U+0085, a control character
        std::string(5000, 'x') + "/é",
    };
    IniFile ini;
    for (size_t i = 0; i < std::size(values); ++i) ini.set("Playlist", "Track" + std::to_string(i), values[i]);
    const std::string text = ini.text();
    // The file itself stays UTF-8 text, one key per line, so a key written
    // by hand beside these reads as UTF-8 too.
    EXPECT_EQ(IniFile::parse(text + "Other=café\n").getString("Playlist", "Other"), "café");
    IniFile back = IniFile::parse(text);
    // Text written by IniFile itself must not trip the damage check, however odd the values.
    EXPECT_FALSE(back.damaged());
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(back.getString("Playlist", "Track" + std::to_string(i)), values[i]) << i;
    // One line per value plus the [Playlist] header: 17 newlines for 16 values. A raw line break
    // left inside a value would raise the count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::ptrdiff_t(std::size(values) + 1));

    // What older files hold reads as it always did.
    const struct { const char* line; const char* value; } old[] = {
        {"Path=C:\\Music\\x.mp3", "C:\\Music\\x.mp3"},
        {"Path=\\\\server\\share\\xyz", "\\\\server\\share\\xyz"},
        {"Path=  /m/a.mp3  ", "/m/a.mp3"},
        {"Path=\"/m/quoted.mp3\"", "/m/quoted.mp3"},  // as Windows reads it
        {"Path=/m/café.mp3", "/m/café.mp3"},
    };
    // Backslashes in these unquoted paths stay as they are, even before an x; spaces at the ends
    // and one enclosing pair of quotes are dropped.
    for (const auto& o : old)
        EXPECT_EQ(IniFile::parse(std::string("[S]\n") + o.line + "\n").getString("S", "Path"), o.value) << o.line;
}

TEST(IniFile, TellsADamagedFileFromOneWithAFewOddLines) {
    // A fixed seed makes mt19937 give the same bytes in each run, so a failure can be repeated.
    std::mt19937 rng(99);
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary += char(rng() & 0xFF);
    // With its NUL bytes replaced, the same noise has to be recognised by its other content.
    std::string binaryNoNul = binary;
    std::replace(binaryNoNul.begin(), binaryNoNul.end(), '\0', 'x');
    std::string utf16 = "\xFF\xFE";
    // Every second byte here is zero, so the text must be decoded by its byte order mark before a
    // NUL can count as damage.
    for (char c : std::string("[General]\r\nLanguage=fr\r\n")) utf16 += {c, '\0'};

    const struct { const char* what; std::string bytes; bool damaged; } cases[] = {
        {"a NUL byte", "[Playback]\nVolume=80\n\0\n"s, true},
        {"random bytes", binary, true},
        {"random bytes without NUL", binaryNoNul, true},
        {"mostly stray lines", "[Playback]\nVolume=80\nhello\nworld\nthis is\nnot an ini\n", true},
        {"a few odd lines", "[Playback]\nVolume=80\nstray\nRate=1.5\n# hash comment\nShuffle=1\n", false},
        {"comments and blank lines", "; comment\n\n[Playback]\n; more\n\nVolume=80\n", false},
        {"empty", "", false},
        {"UTF-16", utf16, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IniFile::parse(c.bytes).damaged(), c.damaged) << c.what;

    const std::string dir = tempDir("ini-damaged");
    // Index 4 is the "a few odd lines" row; a row inserted above it would change what this file
    // holds.
    writeFile(dir + "/odd.ini", cases[4].bytes);
    IniFileState state;
    EXPECT_EQ(IniFile::load(dir + "/odd.ini", &state).getInt("Playback", "Volume", 0), 80);
    EXPECT_EQ(state, IniFileState::Read);
}

TEST(IniFile, GarbageAndMissingFilesGiveDefaults) {
    std::mt19937 rng(1234);
    std::string garbage;
    // About two thirds of the garbage is drawn from characters that mean something to the parser,
    // so it reaches more paths than plain noise. The index leaves out the literal's closing NUL.
    const char alphabet[] = "[]=;\n\r \t\xEF\xBB\xBF\xC3\xA9\xFF\xFE\x80";
    for (int i = 0; i < 65536; ++i)
        garbage += (rng() % 3 == 0) ? char(rng() & 0xFF) : alphabet[rng() % (sizeof alphabet - 1)];
    // Volume has no equals sign, so it is not a key and getInt below must still give 100.
    garbage += "\n[Playback]\nVolume";  // cut off mid-line

    const std::string dir = tempDir("ini-garbage");
    writeFile(dir + "/garbage.ini", garbage);
    // The link points to itself, so opening it fails although the name exists: Unreadable, not
    // Missing.
    fs::create_symlink("loop.ini", dir + "/loop.ini");
    ASSERT_EQ(mkfifo((dir + "/fifo.ini").c_str(), 0600), 0);
    const struct { std::string path; IniFileState state; } cases[] = {
        {dir + "/garbage.ini", IniFileState::Damaged},
        {dir + "/missing.ini", IniFileState::Missing},
        {dir + "/dangling-link.ini", IniFileState::Missing},
        {dir, IniFileState::Unreadable},
        {dir + "/loop.ini", IniFileState::Unreadable},
        {dir + "/fifo.ini", IniFileState::Unreadable},  // and no wait for a writer
    };
    // The table holds only paths, so the link can be made after it, as long as it exists before
    // the loop. Its target does not, which counts as a missing file.
    fs::create_symlink("nowhere.ini", dir + "/dangling-link.ini");
    for (const auto& c : cases) {
        // Read is the one state no row expects, so a load that leaves the state unset fails the
        // check.
        IniFileState state = IniFileState::Read;
        std::string bytes;
        IniFile ini = IniFile::load(c.path, &state, &bytes);
        EXPECT_EQ(state, c.state) << c.path;
        EXPECT_EQ(ini.getInt("Playback", "Volume", 100), 100) << c.path;
        EXPECT_EQ(ini.getString("Playback", "DeviceName", "x"), "x") << c.path;
        if (c.state == IniFileState::Damaged) {
            // The caller gets the raw content of a damaged file along with the state.
            EXPECT_EQ(bytes, garbage);
        }
    }
}

TEST(IniFile, AFailedSaveLeavesTheOldFileWhole) {
    const std::string dir = tempDir("ini-failed-save");
    const std::string path = dir + "/settings.ini";
    const std::string old = "[Playback]\nVolume=80\n";
    writeFile(path, old);

    IniFile big;
    // 500 values of 100 characters make over 50,000 bytes, far past the 4096 allowed below.
    for (int i = 0; i < 500; ++i) big.set("Playlist", "Track" + std::to_string(i), std::string(100, 'x'));

    // The file system refuses to take more than a few bytes, as a full disk
    // would; running as root must not get round it, so no permission tricks.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit; ignored, the write fails
    // with an error that save can report.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. An unprivileged process cannot raise its hard limit again,
    // so lowering that could not be undone.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the limit and the handler are restored, since the
    // limit would also apply to test output going to a file.
    const bool saved_ok = big.save(path);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "the half-written temporary file must be removed";

    EXPECT_FALSE(big.save(dir + "/no-such-folder/settings.ini"));
}

}  // namespace
