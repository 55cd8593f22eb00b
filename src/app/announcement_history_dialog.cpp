/*
 * Supplies the shared history-list dialog with the announcement history, and lets one key repeat
 * the last utterance or, on a double press, open that dialog.
 */
#include "app/announcement_history_dialog.h"

#include "app/commands.h"
#include "app/history_list_dialog.h"
#include "shell/double_press.h"
#include "shell/translate.h"
#include "speech/announcement_history.h"
#include "speech/announcer.h"

#include <vector>

void showAnnouncementHistoryDialog(wxWindow* parent) {
    HistoryListSpec spec{.dialogId = IdAnnouncementHistoryDialog,
                         .listId = IdAnnouncementHistoryList,
                         .copyId = IdAnnouncementHistoryCopy,
                         .clearId = IdAnnouncementHistoryClear,
                         .title = translate("Announcement History"),
                         .label = translate("What the player said, newest first (Ctrl+C to copy):"),
                         .copied = translate("Announcement copied"),
                         // Nothing lasting is lost: the list lives for this session only.
                         .clearQuestion = "",
                         .rows =
                             [] {
                                 std::vector<HistoryRow> rows;
                                 // Nothing is sorted here, so announcementHistory() must yield the
                                 // newest entry first for the label to hold.
                                 for (const HistoryEntry& entry : announcementHistory())
                                     rows.push_back({announcementHistoryLine(entry), entry.text});
                                 return rows;
                             },
                         .clear = [] { clearAnnouncementHistory(); }};
    showHistoryListDialog(parent, spec);
}

// A press that does not complete a double one repeats at once, without waiting for a second, so a
// double press is heard as a repeat before the dialog opens.
void repeatKeyPressed(wxWindow* parent, std::chrono::steady_clock::time_point now) {
    // Static because the earlier press must outlive this call to be paired with the next.
    static DoublePress presses;
    if (presses.press(now))
        showAnnouncementHistoryDialog(parent);
    else
        repeatLastUtterance();
}
