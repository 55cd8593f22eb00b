// The Playlist Manager: the live playlist as a list the user reorders,
// prunes, pastes into, plays from and saves as M3U.
#pragma once

class wxWindow;

// Modal; every change takes effect on the playlist at once.
void showPlaylistManager(wxWindow* parent);
