/*
 * Maps two kinds of hotkey to window commands by position in fixed tables: user hotkeys by action
 * index, media keys by the offset of their id from kMediaHotkeyFirstId. Both lookups answer 0
 * outside their table, and action names are taken from the command table through the same index
 * lookup.
 */
#include "app/hotkey_actions.h"

#include "app/command_table.h"
#include "platform/hotkeys.h"
#include "shell/commands.h"

namespace {

// A row left out at the end would be filled with 0, which the lookups treat as no command.
constexpr int kActionCommands[kHotkeyActionCount] = {
    CmdPlayPause,         CmdPlay,
    CmdPause,             CmdStop,
    CmdPrevious,          CmdNext,
    CmdSeekBackward,      CmdSeekForward,
    CmdPreviousSeekUnit,  CmdNextSeekUnit,
    CmdSpeakSeekUnit,     CmdVolumeUp,
    CmdVolumeDown,        CmdSpeakElapsed,
    CmdSpeakRemaining,    CmdSpeakTotal,
    CmdSpeakNowPlaying,   CmdPreviousEffect,
    CmdNextEffect,        CmdIncreaseEffect,
    CmdDecreaseEffect,    CmdToggleStreamFirst + 0,
    CmdToggleStreamFirst + 1, CmdToggleStreamFirst + 2,
    CmdToggleStreamFirst + 3, CmdToggleDspFirst + 0,
    CmdToggleDspFirst + 1, CmdToggleDspFirst + 2,
    CmdToggleDspFirst + 3, CmdToggleDspFirst + 4,
    CmdToggleDspFirst + 5, CmdToggleConvolution,
    CmdToggleSpatial,     CmdToggleWindow,
    CmdYouTube,           CmdToggleRecording,
    CmdShuffle,           CmdDeviceMenu,
    CmdToggleMute,        CmdWhereAmI,
    CmdSleepTimer,        CmdSleepTimerLeft,
};

constexpr MediaKey kMediaKeys[] = {
    {kMediaHotkeyFirstId + 0, kVkMediaPlayPause},
    {kMediaHotkeyFirstId + 1, kVkMediaStop},
    {kMediaHotkeyFirstId + 2, kVkMediaPrevTrack},
    {kMediaHotkeyFirstId + 3, kVkMediaNextTrack},
};
// Runs parallel to kMediaKeys: id kMediaHotkeyFirstId + 2 is the previous-track key and gives
// entry 2, CmdPrevious. Change both together.
constexpr int kMediaCommands[] = {CmdPlayPause, CmdStop, CmdPrevious, CmdNext};

}  // namespace

int hotkeyActionCommand(int index) {
    return index >= 0 && index < kHotkeyActionCount ? kActionCommands[index] : 0;
}

const char* hotkeyActionName(int index) {
    const int command = hotkeyActionCommand(index);
    if (!command) return nullptr;
    const CommandRow* row = findCommandRow(command);
    // An action whose command has no row or no hotkey name gives an empty string; nullptr is kept
    // for an index without a command.
    return row && row->hotkeyName ? row->hotkeyName : "";
}

int mediaKeyCommand(int id) {
    const int i = id - kMediaHotkeyFirstId;
    return i >= 0 && i < int(std::size(kMediaCommands)) ? kMediaCommands[i] : 0;
}

std::span<const MediaKey> mediaKeys() { return kMediaKeys; }
