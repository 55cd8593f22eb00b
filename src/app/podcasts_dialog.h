// The Podcasts window: the subscriptions with their episodes (play,
// download, export), and the directory search (preview, subscribe, import,
// add by URL).
//
// Every fetch it starts runs on a worker thread; the window stays usable
// with the busy cursor meanwhile, a newer request of the same kind
// replaces the one still running, and closing the window aborts them all.
// Downloads queued from it go on after it closes.
#pragma once

class wxWindow;

// Ctrl+Shift+P: the Podcasts dialog, modal over `parent`.  GUI thread.
void showPodcastsDialog(wxWindow* parent);
