// The YouTube window: one box for a search or a pasted address, the
// results, Load More and Download.  Modeless: the player plays on and its
// keys keep working while it is open.
//
// Searches and playlist listings run on a worker thread; "Searching" is
// said at once and the outcome when the work ends.  A newer request
// replaces the one still running; Escape while one runs (or while a play
// or download fetches) cancels it instead of closing the window.
#pragma once

class wxWindow;

namespace youtube {
class YouTubeActions;
}

// Ctrl+Y: opens the window over `owner`, or brings it to the front when it
// is open.  Without yt-dlp a warning box says what to install instead.
// `actions` plays and downloads the chosen result; it must outlive the
// window.  GUI thread.
void showYouTubeDialog(wxWindow* owner, youtube::YouTubeActions* actions);
// Closes the window if it is open (the main window is going).
void closeYouTubeDialog();
