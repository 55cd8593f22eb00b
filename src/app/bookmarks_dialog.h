// The Bookmarks window: the bookmarks of the current file or of all files,
// with Enter to jump and Delete to remove.
#pragma once

class wxWindow;

void showBookmarksDialog(wxWindow* parent);
