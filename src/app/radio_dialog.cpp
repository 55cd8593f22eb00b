#include "app/radio_dialog.h"

void showRadioDialog(wxWindow*) {}
void addCurrentStreamToFavorites(wxWindow*) {}
