// The command table: its keys parse and never collide, the menus' access
// keys are unique, and the readme's key list is the table's.
#include "app/command_table.h"
#include "shell/commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

// Chords are compared after parsing, by modifiers, kind and code, so two spellings of one chord
// also count as a collision. The map keeps the first command for each chord so that the message
// can name both.
TEST(CommandTable, KeysParseAndNeverCollide) {
    std::map<std::tuple<unsigned, int, int>, int> seen;
    std::set<int> commands;
    for (const CommandRow& row : commandTable()) {
        EXPECT_TRUE(commands.insert(row.command).second) << "command " << row.command << " twice";
        EXPECT_TRUE(row.label && *row.label && row.description && *row.description) << row.command;
        // A command may have no key; its label and description were still checked above.
        if (!*row.key) continue;
        KeyChord chord = parseKeyChord(row.key);
        ASSERT_NE(chord.kind, KeyKind::None) << row.key;
        auto [it, fresh] = seen.emplace(std::tuple{chord.modifiers, int(chord.kind), chord.code}, row.command);
        EXPECT_TRUE(fresh) << row.key << " runs both " << it->second << " and " << row.command;
    }
    // The keys of the digit row are positions, not the symbols a layout
    // puts there.
    EXPECT_EQ(parseKeyChord("Shift+1"), (KeyChord{ModShift, KeyKind::Position, 0x02}));
    // The digit row runs from 1 to 9 and then 0, so 0 lies nine positions after 1: 0x02 + 9 =
    // 0x0B.
    EXPECT_EQ(parseKeyChord("Ctrl+0"), (KeyChord{ModCtrl, KeyKind::Position, 0x0B}));
    EXPECT_EQ(parseKeyChord("["), (KeyChord{ModNone, KeyKind::Position, 0x1A}));
    EXPECT_EQ(parseKeyChord("Ctrl+Shift+O"), (KeyChord{ModCtrl | ModShift, KeyKind::Letter, 'O'}));
    EXPECT_EQ(parseKeyChord("Ctrl+Up"), (KeyChord{ModCtrl, KeyKind::Named, int(NamedKey::Up)}));
    // Letters must be upper case: "o" is refused although the O in "Ctrl+Shift+O" parses. A
    // modifier without a key and an unknown key name are refused too.
    for (const char* bad : {"", "Ctrl+", "o", "Ctrl+Banana", "é"}) EXPECT_EQ(parseKeyChord(bad).kind, KeyKind::None) << bad;
}

// Gives the marked letter in lower case, so "&File" and "&format" would both give 'f' and clash. 0
// means that the label marks none.
char accessKey(const char* label) {
    std::string text = label;
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '&' && text[i + 1] != '&') return char(std::tolower(static_cast<unsigned char>(text[i + 1])));
    return 0;
}

TEST(CommandTable, AccessKeysAreUniquePerMenu) {
    std::set<char> titles;
    for (const MenuTitle& t : menuTitles()) {
        // A title without an access key gives 0, which is inserted like a letter, so two such
        // titles fail here. Rows without one are skipped below.
        EXPECT_TRUE(titles.insert(accessKey(t.title)).second) << t.title;
        // Made anew for each menu, since a letter has to be unique only within its own menu.
        std::map<char, const char*> letters;
        for (const CommandRow& row : commandTable()) {
            if (row.menu != t.menu) continue;
            const char letter = accessKey(row.label);
            if (!letter) continue;
            auto [it, fresh] = letters.emplace(letter, row.label);
            EXPECT_TRUE(fresh) << t.title << ": " << it->second << " and " << row.label;
        }
    }
}

TEST(CommandTable, HotkeyActionsAreNamed) {
    std::set<std::string> names;
    for (const CommandRow& row : commandTable()) {
        if (row.hotkeyName) {
            EXPECT_TRUE(names.insert(row.hotkeyName).second) << row.hotkeyName;
        }
    }
    // Every action the player has a command for.
    EXPECT_EQ(names.size(), 42u);
    EXPECT_EQ(std::string(findCommandRow(CmdSpeakNowPlaying)->hotkeyName), "Speak Now Playing");
}

// keyList writes these texts and the readme is compared with them, so changing one here calls for
// the same change in the readme.
const char* sectionTitle(KeySection s) {
    switch (s) {
        case KeySection::Files: return "Files and windows";
        case KeySection::Playing: return "Playing";
        case KeySection::Moving: return "Moving through a track";
        case KeySection::Volume: return "Volume";
        case KeySection::Effects: return "Effects (also in the Effects menu)";
        case KeySection::Recording: return "Recording";
        case KeySection::Information: return "Track information";
    }
    return "";
}

// The key list as the readme shows it: by section, in table order, the
// key in a 16-column field and the description wrapped under itself.
std::string keyList() {
    std::ostringstream out;
    // Steps through the sections by number, so the enum's values must be consecutive, with Files
    // first and Information last. A section without keys still prints its title.
    for (int s = int(KeySection::Files); s <= int(KeySection::Information); ++s) {
        out << sectionTitle(KeySection(s)) << "\n";
        for (const CommandRow& row : commandTable()) {
            if (int(row.section) != s || !*row.key) continue;
            std::string line = row.key;
            // "Ctrl+O" is padded from 6 to 16 columns; a key of 16 characters grows to 17, so at
            // least one blank always parts it from the description.
            line.resize(std::max<size_t>(line.size() + 1, 16), ' ');
            std::istringstream words(row.description);
            std::string word;
            size_t width = line.size();
            bool first = true;
            while (words >> word) {
                // Lines hold up to 76 columns: at width 70 a word of 5 letters still fits (70 + 1
                // + 5), one of 6 moves down. Testing `first` puts at least one word on every line,
                // so a very long word cannot leave empty lines behind.
                if (!first && width + 1 + word.size() > 76) {
                    out << line << "\n";
                    line = std::string(16, ' ');
                    width = 16;
                    first = true;
                }
                if (!first) {
                    line += ' ';
                    ++width;
                }
                line += word;
                width += word.size();
                first = false;
            }
            out << line << "\n";
        }
        out << "\n";
    }
    return out.str();
}

// Compares only the part of the readme between the Keys heading and the next one, character by
// character, blank lines included.
TEST(CommandTable, ReadmeKeyListIsTheTable) {
    const std::string path = VOX_README_PATH;
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string readme = buffer.str();
    const std::string heading = "Keys\n----\n";
    const size_t start = readme.find(heading);
    ASSERT_NE(start, std::string::npos) << "no Keys section in " << path;
    const size_t from = start + heading.size();
    // The list ends where the next heading (a line underlined with "-")
    // begins.
    size_t end = from;
    for (size_t line = from; line < readme.size();) {
        size_t next = readme.find('\n', line);
        if (next == std::string::npos) break;
        // The underline is seen from the line above it, so the loop stops while `end` still points
        // at the start of that heading. Without a later heading, `end` comes to rest after the
        // last newline.
        if (readme.compare(next + 1, 3, "---") == 0) break;
        line = next + 1;
        end = line;
    }
    const std::string expected = keyList();
    // With the variable set, the test rewrites the list and returns without comparing; only a run
    // without it checks the readme. Text outside the list is written back unchanged.
    if (std::getenv("VOX_UPDATE_README")) {
        readme.replace(from, end - from, expected);
        std::ofstream(path) << readme;
        return;
    }
    EXPECT_EQ(readme.substr(from, end - from), expected)
        << "the readme's key list differs from the command table; run this test with VOX_UPDATE_README=1 "
           "to write the table's list into " << path;
}

}  // namespace
