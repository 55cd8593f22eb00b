// Help > Keyboard Commands: every command of the main window with its key
// and what it does, narrowed by a filter field; Enter runs the chosen one.
#pragma once

class wxWindow;

// Modal over `parent`.  The command Enter chose (after the window has
// closed, so it runs on the main window), or 0 when it was closed.
int showKeyboardCommandsDialog(wxWindow* parent);
