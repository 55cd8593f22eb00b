// A read-only history window: a labelled list, newest first, with Copy
// (also Ctrl+C in the list), Clear and Close.  The song history and the
// announcement history are both this window over their own rows.
#pragma once

#include <functional>
#include <string>
#include <vector>

class wxWindow;

struct HistoryRow {
    std::string line;  // what the list shows
    std::string copy;  // what Copy puts on the clipboard
};

struct HistoryListSpec {
    int dialogId, listId, copyId, clearId;
    std::string title;   // translated
    std::string label;   // the list's label, translated
    std::string copied;  // said after a copy, translated
    // Asked before clearing (Yes clears); empty clears at once.
    std::string clearQuestion;
    std::function<std::vector<HistoryRow>()> rows;  // read at open and after Clear
    std::function<void()> clear;
};

// Modal.  GUI thread.
void showHistoryListDialog(wxWindow* parent, const HistoryListSpec& spec);
