#include "app/open_url_dialog.h"

#include "app/clipboard.h"
#include "app/commands.h"
#include "app/dialog_layout.h"
#include "app/gtk_accessibility.h"
#include "app/wx_translate.h"
#include "shell/translate.h"

#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

bool looksLikeWebAddress(const wxString& text) {
    wxString lower = text.Lower();
    return lower.StartsWith("http://") || lower.StartsWith("https://");
}

}  // namespace

std::string askForUrl(wxWindow* parent) {
    wxDialog dlg(parent, IdOpenUrlDialog, tr("Open URL"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* label = new wxStaticText(&dlg, wxID_ANY, tr("Enter stream &URL (http/https):"));
    auto* edit = new wxTextCtrl(&dlg, IdOpenUrlEdit, wxEmptyString, wxDefaultPosition, wxSize(360, -1),
                                wxTE_PROCESS_ENTER);
    // Enter closes the dialog here and now: left to the default button, GTK
    // shows the button pressed for a quarter of a second before it acts,
    // and the station starts that much later.
    edit->Bind(wxEVT_TEXT_ENTER, [&dlg](wxCommandEvent&) { dlg.EndModal(wxID_OK); });
    edit->SetMaxLength(2047);
    sizer->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    sizer->Add(edit, 0, wxALL | wxEXPAND, 10);
    finishOkCancelDialog(dlg, sizer);

    wxString clip = wxString::FromUTF8(clipboardText()).Trim().Trim(false);
    if (looksLikeWebAddress(clip)) {
        edit->SetValue(clip.Left(2047));
        edit->SelectAll();
    }
    edit->SetFocus();
    if (dlg.ShowModal() != wxID_OK) return {};
    return edit->GetValue().Trim().Trim(false).Left(2047).ToStdString(wxConvUTF8);
}
