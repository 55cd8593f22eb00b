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
    CmdSeekBackward = 205,
    CmdSeekForward = 206,
    CmdVolumeUp = 207,
    CmdVolumeDown = 208,
    CmdSpeakElapsed = 209,
    CmdSpeakRemaining = 210,
    CmdSpeakTotal = 211,
    CmdPlay = 212,
    CmdPause = 213,
    CmdSpeakNowPlaying = 214,
    CmdShuffle = 215,
    CmdBeginning = 216,
    CmdJumpToTime = 217,
    CmdToggleMute = 218,
    CmdRepeat = 219,
    CmdPreviousSeekUnit = 220,
    CmdNextSeekUnit = 221,
    CmdDeviceMenu = 237,
    CmdSpeakSeekUnit = 250,
    CmdSpeakInfoFirst = 260,  // 260 file name, 261..269 title .. duration
    CmdSpeakInfoLast = 269,
    CmdTagFirst = 270,        // 270..279 Tag dialog: title .. file name
    CmdTagLast = 279,
    CmdAddBookmark = 800,
    CmdBookmarks = 801,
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
    IdAddFolderDialog = 640,
    IdAddFolderEdit = 641,
    IdJumpDialog = 660,
    IdJumpEdit = 661,
    IdBookmarksDialog = 810,
    IdBookmarksList = 811,
    IdBookmarksShow = 812,
    IdTagDialog = 910,
    IdTagEdit = 911,
    IdPlaylistDialog = 930,
    IdPlaylistList = 931,
    IdPlaylistSave = 932,
};

// Main-window timers.
enum TimerId : int {
    TimerStatus = 400,
    TimerBatch = 401,
    TimerQuit = 402,
    TimerBenchTrace = 499,
};
