#include "app/song_history_dialog.h"

void showSongHistoryDialog(wxWindow*) {}
