// The Song History window: the titles recorded from radio streams, newest
// first, with copy and clear.
#pragma once

class wxWindow;

void showSongHistoryDialog(wxWindow* parent);
