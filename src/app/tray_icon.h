// The notification-area icon and hiding the main window into it.  The icon
// appears the first time the window is hidden and stays until the player
// exits.  GUI thread.
#pragma once

class wxFrame;

// Adds the icon if it is not there yet, then hides the window.
void hideToTray(wxFrame* frame);
// Shows the window, brings it to the front and un-minimises it; the icon
// stays.
void restoreFromTray(wxFrame* frame);
// Hides a visible window, restores a hidden one.
void toggleTray(wxFrame* frame);
// Pops up the icon's menu: Restore, Play/Pause, Stop, Previous, Next, Exit.
void showTrayMenu();
// Closes the icon's menu if it is open (its loop would hold a quit); true
// when it was.
bool closeTrayMenu();
// At exit.
void removeTrayIcon();
bool trayIconShown();
