// The global-hotkey actions: the stored indexes keep their commands, and
// every name is the one the command table gives.
#include "app/hotkey_actions.h"

#include "app/command_table.h"
#include "shell/commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(HotkeyActions, IndexesKeepTheirCommandsAndNamesComeFromTheCommandTable) {
    // Stored in users' settings files: these never move.
    struct {
        int index, command;
        const char* name;
    } fixed[] = {
        {0, 201, "Play/Pause"},   {3, 202, "Stop"},           {10, 250, "Speak Seek Unit"},
        {16, 214, "Speak Now Playing"}, {21, 240, "Toggle Volume"}, {31, 252, "Toggle Convolution Reverb"},
        {32, 251, "Toggle 3D Audio"}, {33, 702, "Toggle Window"}, {34, 105, "YouTube Search"},
        {35, 820, "Toggle Recording"}, {37, 237, "Audio Device Menu"}, {38, 218, "Toggle Mute"},
    };
    for (const auto& f : fixed) {
        EXPECT_EQ(hotkeyActionCommand(f.index), f.command) << f.index;
        EXPECT_STREQ(hotkeyActionName(f.index), f.name) << f.index;
    }
    EXPECT_EQ(hotkeyActionCommand(-1), 0);
    EXPECT_EQ(hotkeyActionCommand(kHotkeyActionCount), 0);
    EXPECT_EQ(hotkeyActionName(kHotkeyActionCount), nullptr);

    // Every command the table offers as a hotkey is an action, under the
    // table's name, and no two actions share a name.
    std::set<int> commands;
    std::set<std::string> names;
    for (int i = 0; i < kHotkeyActionCount; ++i) {
        commands.insert(hotkeyActionCommand(i));
        EXPECT_TRUE(names.insert(hotkeyActionName(i)).second) << hotkeyActionName(i);
        if (const CommandRow* row = findCommandRow(hotkeyActionCommand(i))) {
            EXPECT_TRUE(row->hotkeyName) << row->label << " is an action but the table gives it no hotkey name";
        }
    }
    EXPECT_EQ(commands.size(), size_t(kHotkeyActionCount));
    for (const CommandRow& row : commandTable())
        if (row.hotkeyName) {
            EXPECT_TRUE(commands.count(row.command)) << row.hotkeyName;
        }
}

TEST(HotkeyActions, MediaKeysRunTheTransportCommands) {
    ASSERT_EQ(mediaKeys().size(), 4u);
    EXPECT_EQ(mediaKeyCommand(mediaKeys()[0].id), CmdPlayPause);
    EXPECT_EQ(mediaKeyCommand(mediaKeys()[3].id), CmdNext);
    EXPECT_EQ(mediaKeyCommand(1), 0);
    EXPECT_EQ(mediaKeyCommand(kMediaHotkeyFirstId + 4), 0);
}
