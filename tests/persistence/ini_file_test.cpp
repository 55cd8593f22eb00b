#include "persistence/ini_file.h"

#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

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
    EXPECT_EQ(ini.getString("PRÉRÉGLAGE_ÉTÉ", "name"), "summer");
    EXPECT_EQ(ini.getInt("Playback", "Missing", 7), 7);
    EXPECT_EQ(ini.getString("Nowhere", "Volume", "dflt"), "dflt");

    // Writing through another spelling updates the existing key in place.
    ini.set("PLAYBACK", "Volume", "90");
    EXPECT_EQ(ini.text(), "[PlayBack]\nvOLUME=90\n[Préréglage_Été]\nName=summer\n");
}

TEST(IniFile, IntegersParseLikeTheProfileFunctions) {
    const struct { const char* text; int expected; } cases[] = {
        {"42", 42},           {"  -7", -7},         {"\t+5", 5},         {"12abc", 12},
        {"1.9", 1},           {"0x10", 0},          {"abc", -1},         {"", -1},
        {"-", -1},            {"+x", -1},           {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(parseIniInt(c.text, -1), c.expected) << '"' << c.text << '"';

    // Through the file: an empty value is no number, so the default wins.
    IniFile ini = IniFile::parse("[S]\nEmpty=\nSpaced=   33 dB\n");
    EXPECT_EQ(ini.getInt("S", "Empty", 5), 5);
    EXPECT_EQ(ini.getInt("S", "Spaced", 5), 33);
}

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
        if (std::setlocale(LC_NUMERIC, fr)) {
            check(fr);
            std::setlocale(LC_NUMERIC, "C");
            break;
        }
    }

    IniFile ini = IniFile::parse("[S]\nRate=\n");
    EXPECT_DOUBLE_EQ(ini.getDecimal("S", "Rate", 1.0), 0.0);    // present but empty: nothing parses
    EXPECT_DOUBLE_EQ(ini.getDecimal("S", "Tempo", 1.0), 1.0);   // missing: the default
}

TEST(IniFile, MaximumLengthCountsCharactersNotBytes) {
    IniFile ini = IniFile::parse("[S]\nAccents=ééééé\nEmoji=a🎵b🎵\nShort=abc\n");
    EXPECT_EQ(ini.getString("S", "Accents", "", 3), "ééé");
    EXPECT_EQ(ini.getString("S", "Emoji", "", 2), "a🎵");
    EXPECT_EQ(ini.getString("S", "Short", "", 5), "abc");
    EXPECT_EQ(ini.getString("S", "Short", "", 0), "abc");
    EXPECT_EQ(ini.getString("S", "Missing", "défaut", 2), "dé");
}

TEST(IniFile, ReadsTheEncodingsOldFilesComeIn) {
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("[General]\r\nLanguage=fr\r\nName=caf")) utf16 += {c, '\0'};
    utf16 += "\xE9\x00"s;

    const struct { const char* what; std::string bytes; const char* language; const char* name; } cases[] = {
        {"UTF-8 with BOM and CR LF", "\xEF\xBB\xBF[General]\r\nLanguage=fr\r\nName=café\r\n", "fr", "café"},
        {"Latin-1 (not valid UTF-8)", "[General]\nLanguage=fr\nName=caf\xE9\n", "fr", "café"},
        {"UTF-16 LE with BOM", utf16, "fr", "café"},
    };
    for (const auto& c : cases) {
        IniFile ini = IniFile::parse(c.bytes);
        EXPECT_EQ(ini.getString("General", "Language"), c.language) << c.what;
        EXPECT_EQ(ini.getString("General", "Name"), c.name) << c.what;
    }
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
    ini.replaceSection("playlist", {{"Track0", "new"}});
    EXPECT_EQ(ini.text(), "[A]\nx=1\n\n[Playlist]\nTrack0=new\n\n[B]\ny=2\n");

    ini.removeSection("A");
    ini.replaceSection("Empty", {});  // nothing to write: no header appears
    ini.remove("b", "Y");
    EXPECT_EQ(ini.text(), "[Playlist]\nTrack0=new\n\n[B]\n");

    ini.set("B", "multi", "line one\nline two");  // must not start a line of its own
    EXPECT_EQ(IniFile::parse(ini.text()).getString("B", "Multi"), "line one line two");
}

TEST(IniFile, GarbageAndMissingFilesGiveDefaults) {
    std::mt19937 rng(1234);
    std::string garbage;
    const char alphabet[] = "[]=;\n\r \t\xEF\xBB\xBF\xC3\xA9\xFF\xFE\x80";
    for (int i = 0; i < 65536; ++i)
        garbage += (rng() % 3 == 0) ? char(rng() & 0xFF) : alphabet[rng() % (sizeof alphabet - 1)];
    garbage += "\n[Playback]\nVolume";  // cut off mid-line

    const std::string dir = tempDir("ini-garbage");
    writeFile(dir + "/garbage.ini", garbage);
    for (const std::string& path : {dir + "/garbage.ini", dir + "/missing.ini", dir}) {
        IniFile ini = IniFile::load(path);
        EXPECT_EQ(ini.getInt("Playback", "Volume", 100), 100) << path;
        EXPECT_EQ(ini.getString("Playback", "DeviceName", "x"), "x") << path;
    }
}

TEST(IniFile, AFailedSaveLeavesTheOldFileWhole) {
    const std::string dir = tempDir("ini-failed-save");
    const std::string path = dir + "/settings.ini";
    const std::string old = "[Playback]\nVolume=80\n";
    writeFile(path, old);

    IniFile big;
    for (int i = 0; i < 500; ++i) big.set("Playlist", "Track" + std::to_string(i), std::string(100, 'x'));

    // The file system refuses to take more than a few bytes, as a full disk
    // would; running as root must not get round it, so no permission tricks.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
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
