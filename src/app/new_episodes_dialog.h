// The New Episodes window: the episodes not heard yet of every podcast,
// newest first, each with its feed's name; play, download and mark played
// (buttons, keys and the list's context menu), and Refresh All.
#pragma once

class wxWindow;

// Ctrl+Shift+N: the window, modal over `parent`.  GUI thread.
void showNewEpisodesDialog(wxWindow* parent);
