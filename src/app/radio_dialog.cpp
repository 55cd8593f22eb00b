#include "app/radio_dialog.h"

#include "app/commands.h"
#include "app/gtk_accessibility.h"
#include "app/radio_search_panel.h"
#include "app/wx_translate.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>

// Until the dialog has its Favorites page: the Search page alone.
void showRadioDialog(wxWindow* parent) {
    wxDialog dlg(parent, IdRadioDialog, tr("Internet Radio"), wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* page = new RadioSearchPanel(&dlg, [] {});
    sizer->Add(page, 1, wxEXPAND);
    sizer->Add(new wxButton(&dlg, wxID_CANCEL, tr("Close")), 0, wxALL | wxALIGN_RIGHT, 7);
    dlg.SetSizerAndFit(sizer);
    dlg.SetMinSize(wxSize(300, 200));
    dlg.CentreOnParent();
    exposeAsDialog(&dlg);
    dlg.SetEscapeId(wxID_CANCEL);
    page->focusFirst();
    dlg.ShowModal();
}

void addCurrentStreamToFavorites(wxWindow*) {}
