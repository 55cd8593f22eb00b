// The context menu of a list in a dialog (the Menu key, Shift+F10 or a
// right click): plain choices, named for the screen reader, the first one
// highlighted as soon as the menu shows, so the screen reader reads it at
// once instead of only "menu".
#pragma once

#include <string>
#include <vector>

class wxKeyEvent;
class wxWindow;

// Shows `labels` (English texts, translated here) under the name
// `menuName` (already translated) and waits for a choice: the index
// chosen, or -1 when the menu was closed.  GUI thread.
int showListContextMenu(wxWindow* owner, const std::vector<const char*>& labels, const std::string& menuName);

// True for the keys that open a context menu: Menu and Shift+F10.
bool isContextMenuKey(const wxKeyEvent& key);

// Closes a context menu that is open, as Escape would; false when none is.
// For a quit request, which must end every inner loop first.
bool closeListContextMenu();
