// Command ids of the main window.  Menus, accelerators, hotkeys and the
// end-of-track notification all dispatch through these numbers, which are
// also what the settings file stores for hotkeys, so they never change.
#pragma once

enum Command : int {
    CmdOpen = 101,
    CmdExit = 102,
    CmdOpenUrl = 104,
    CmdLoadedPlugins = 109,
    CmdAddFolder = 110,
    CmdPlaylistManager = 111,
    CmdReadme = 114,
    CmdPlayPause = 201,
    CmdStop = 202,
    CmdPrevious = 203,
    CmdNext = 204,
    CmdPlay = 212,
    CmdPause = 213,
    CmdShuffle = 215,
    CmdRepeat = 219,
    CmdDeviceMenu = 237,
    CmdDeviceFirst = 5000,
    CmdDeviceLast = 5099,
    CmdRecentFirst = 6000,
    CmdRecentLast = 6009,
};

// Window and dialog ids kept from the original resources so code and tests
// can find controls by number.
enum ControlId : int {
    IdOpenUrlDialog = 650,
    IdOpenUrlEdit = 651,
    IdPlaylistDialog = 930,
    IdPlaylistList = 931,
    IdPlaylistSave = 932,
};

// Main-window timers.
enum TimerId : int {
    TimerStatus = 400,
    TimerBatch = 401,
    TimerBenchTrace = 499,
};
