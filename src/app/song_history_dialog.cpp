/*
 * Describes the song history to the shared history list window and opens it. The spec carries the
 * ids, the translated texts and two callbacks; the callbacks capture nothing and go to the
 * application database themselves, one to read the rows and one to clear them. A database that
 * cannot be used is announced first, and the window opens all the same.
 */
#include "app/song_history_dialog.h"

#include "app/commands.h"
#include "app/history_list_dialog.h"
#include "persistence/app_database.h"
#include "radio/song_history.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <string>
#include <vector>

void showSongHistoryDialog(wxWindow* parent) {
    // The window still works without the database (searches, playing);
    // what it cannot keep is said first.
    if (const std::string why = appDatabase().unavailableText(); !why.empty()) announce(why, true);
    HistoryListSpec spec{.dialogId = IdSongHistoryDialog,
                         .listId = IdSongHistoryList,
                         .copyId = IdSongHistoryCopy,
                         .clearId = IdSongHistoryClear,
                         .title = translate("Song History"),
                         .label = translate("Recent songs captured from stream metadata (Ctrl+C to copy):"),
                         .copied = translate("Song copied"),
                         .clearQuestion = translate("Clear all song history?"),
                         .rows =
                             [] {
                                 std::vector<HistoryRow> rows;
                                 // Queried anew on every call, so rows fetched after a clear
                                 // reflect it.
                                 for (const SongHistoryEntry& song : appDatabase().getSongHistory())
                                     rows.push_back({songHistoryLine(song), song.title});
                                 return rows;
                             },
                         .clear = [] { appDatabase().clearSongHistory(); }};
    showHistoryListDialog(parent, spec);
}
