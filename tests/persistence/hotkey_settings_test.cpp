#include "persistence/hotkey_settings.h"

#include "persistence/settings_store.h"
#include "platform/hotkeys.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

using testsupport::readFile;
using testsupport::tempDir;
using testsupport::writeFile;

TEST(HotkeyLines, JunkAndImpossibleCombinationsAreRefused) {
    struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"3,80,0", true},
        {" 3, 80, 38", true},
        {"3,80,0 trailing text", true},  // as "%u,%u,%d" reads it
        {"3,80,41", true},               // the last action
        {"3,80,42", false},              // no action 42
        {"3,80,-1", false},
        {"3,80", false},
        {"3,,0", false},
        {"", false},
        {"abc", false},
        {"-3,80,0", false},         // would wrap to a huge flag set
        {"0,80,0", false},          // no modifier: it would take the key from every program
        {"16,80,0", false},         // a flag beyond Alt, Ctrl, Shift, Win
        {"16386,80,0", false},      // Windows' "no repeat" flag
        {"3,7,0", false},           // no such key
        {"3,336,0", false},         // beyond a byte
        {"3,99999999999999999999,0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parseHotkeyLine(c.text).has_value(), c.valid) << c.text;
    std::optional<HotkeyLine> line = parseHotkeyLine(" 3, 80, 38");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->modifiers, HotkeyModAlt | HotkeyModControl);
    EXPECT_EQ(line->virtualKey, 80u);
    EXPECT_EQ(line->action, 38);
    // Only 63 characters are read: a field pushed past them is missing.
    EXPECT_FALSE(parseHotkeyLine("3," + std::string(60, '0') + "80,0"));
}

TEST(HotkeyList, LoadsWhatIsValidInFileOrderAndDropsTheRest) {
    IniFile ini = IniFile::parse(
        "[Hotkeys]\n"
        "Enabled=0\n"
        "Count=7\n"
        "Hotkey2=6,0x41,1\n"  // junk between valid lines
        "Hotkey0=3,80,0\n"
        "Hotkey1=3,80,5\n"    // the same combination again: dropped
        "Hotkey3=2,39,5\n"
        "hotkey4=10,112,33\n" // keys compare without case
        "Hotkey05=2,65,1\n"   // not Hotkey5
        "Hotkey7=2,66,2\n");  // beyond Count
    int nextId = 1;
    HotkeySettings h = readHotkeys(ini, nextId);
    EXPECT_FALSE(h.enabled);
    EXPECT_EQ(h.entries, (std::vector<HotkeyEntry>{{1, 3, 80, 0}, {2, 2, 39, 5}, {3, 10, 112, 33}}));
    EXPECT_EQ(nextId, 4);

    // A lying Count reads only the lines that are there.
    IniFile huge = IniFile::parse("[Hotkeys]\nCount=2000000000\nHotkey1999999999=3,80,0\n");
    EXPECT_EQ(readHotkeys(huge, nextId).entries.size(), 1u);
    EXPECT_TRUE(readHotkeys(IniFile::parse(""), nextId).enabled);
}

TEST(HotkeyList, SavingKeepsTheRestOfTheFileAndReadsBackTheSame) {
    const std::string dir = tempDir("hotkeys-save");
    const std::string path = dir + "/Voxtrellian.ini";
    writeFile(path, "[Playback]\nVolume=80\n[Hotkeys]\nEnabled=1\nCount=3\nHotkey0=3,80,0\nHotkey1=3,81,1\nHotkey2=3,82,2\n");
    useSettingsPath(path);
    loadHotkeys();
    ASSERT_EQ(hotkeySettings().entries.size(), 3u);
    const int firstId = hotkeySettings().entries[0].id;
    hotkeySettings().entries.erase(hotkeySettings().entries.begin());
    HotkeyEntry added = addHotkey(HotkeyModWin | HotkeyModShift, 0xB3, 38);
    EXPECT_GT(added.id, hotkeySettings().entries[1].id);
    hotkeySettings().enabled = false;
    ASSERT_TRUE(saveHotkeys());

    IniFile saved = IniFile::load(path);
    EXPECT_EQ(saved.getString("Playback", "Volume"), "80");
    EXPECT_EQ(saved.getString("Hotkeys", "Enabled"), "0");
    EXPECT_EQ(saved.getString("Hotkeys", "Count"), "3");
    EXPECT_EQ(saved.getString("Hotkeys", "Hotkey2"), "12,179,38");
    loadHotkeys();
    const auto& e = hotkeySettings().entries;
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(hotkeyLineText(e[0]), "3,81,1");
    EXPECT_EQ(hotkeyLineText(e[2]), "12,179,38");
    EXPECT_GT(e[0].id, firstId);  // ids keep counting across loads
    EXPECT_FALSE(hotkeySettings().enabled);
    useSettingsPath(dir + "/unused.ini");
}
