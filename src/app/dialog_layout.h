// What every small dialog of the player ends with: OK and Cancel at the
// bottom right, the size fitted to the contents, centred on its owner and
// announced to the screen reader as a dialog.
#pragma once

class wxDialog;
class wxSizer;

void finishOkCancelDialog(wxDialog& dialog, wxSizer* sizer);
