// The Internet Radio window (favorites and directory search) and the
// Add Station dialog reached from the main window.
#pragma once

class wxWindow;

// Ctrl+R: the Internet Radio dialog, modal over `parent`.
void showRadioDialog(wxWindow* parent);
// Ctrl+D: offers the stream that plays for the favorites.
void addCurrentStreamToFavorites(wxWindow* parent);
