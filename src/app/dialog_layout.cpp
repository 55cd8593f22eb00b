#include "app/dialog_layout.h"

#include "app/gtk_accessibility.h"
#include "shell/translate.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>

void finishOkCancelDialog(wxDialog& dialog, wxSizer* sizer) {
    auto* buttons = new wxStdDialogButtonSizer();
    auto* ok = new wxButton(&dialog, wxID_OK, wxString::FromUTF8(translate("OK")));
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(&dialog, wxID_CANCEL, wxString::FromUTF8(translate("Cancel"))));
    buttons->Realize();
    sizer->Add(buttons, 0, wxALL | wxALIGN_RIGHT, 10);
    dialog.SetSizerAndFit(sizer);
    dialog.CentreOnParent();
    exposeAsDialog(&dialog);
}
