// Window, dialog and timer ids of the application; the command ids live
// below it so logic code can name them too.
#pragma once

#include "shell/commands.h"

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
    IdSavePresetDialog = 915,
    IdSavePresetEdit = 916,
    IdTagEdit = 911,
    IdPlaylistDialog = 930,
    IdPlaylistList = 931,
    IdPlaylistSave = 932,
    IdRadioDialog = 850,
    IdRadioTabs = 851,
    IdRadioFavorites = 852,
    IdRadioAdd = 853,
    IdRadioImport = 854,
    IdRadioSearchEdit = 855,
    IdRadioSearch = 856,
    IdRadioResults = 857,
    IdRadioAddToFavorites = 858,
    IdRadioSource = 859,
    IdStationDialog = 860,
    IdStationName = 861,
    IdStationUrl = 862,
    IdRadioExport = 863,
    IdRadioCountry = 864,
    IdRadioCountryLabel = 865,
    IdRadioStationsLabel = 866,
    IdSongHistoryDialog = 991,
    IdSongHistoryList = 992,
    IdSongHistoryCopy = 993,
    IdSongHistoryClear = 994,
};

// Main-window timers.
enum TimerId : int {
    TimerStatus = 400,
    TimerBatch = 401,
    TimerQuit = 402,
};
