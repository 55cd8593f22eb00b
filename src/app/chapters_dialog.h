// The Chapters window: the chapters of what plays, each with its start
// time; Enter jumps to the one chosen, Escape closes.
#pragma once

class wxWindow;

// Says "No chapters" instead of opening when there are none.
void showChaptersDialog(wxWindow* parent);
