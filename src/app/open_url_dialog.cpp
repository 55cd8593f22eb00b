#include "app/open_url_dialog.h"

#include "app/commands.h"
#include "app/gtk_accessibility.h"
#include "shell/translate.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

wxString tr(const char* english) { return wxString::FromUTF8(translate(english)); }

bool looksLikeWebAddress(const wxString& text) {
    wxString lower = text.Lower();
    return lower.StartsWith("http://") || lower.StartsWith("https://");
}

wxString clipboardText() {
    wxString text;
    if (wxTheClipboard->Open()) {
        if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT)) {
            wxTextDataObject data;
            if (wxTheClipboard->GetData(data)) text = data.GetText();
        }
        wxTheClipboard->Close();
    }
    return text;
}

}  // namespace

std::string askForUrl(wxWindow* parent) {
    wxDialog dlg(parent, IdOpenUrlDialog, tr("Open URL"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* label = new wxStaticText(&dlg, wxID_ANY, tr("Enter stream &URL (http/https):"));
    auto* edit = new wxTextCtrl(&dlg, IdOpenUrlEdit, wxEmptyString, wxDefaultPosition, wxSize(360, -1));
    edit->SetMaxLength(2047);
    sizer->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    sizer->Add(edit, 0, wxALL | wxEXPAND, 10);
    auto* buttons = new wxStdDialogButtonSizer();
    auto* ok = new wxButton(&dlg, wxID_OK, tr("OK"));
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(&dlg, wxID_CANCEL, tr("Cancel")));
    buttons->Realize();
    sizer->Add(buttons, 0, wxALL | wxALIGN_RIGHT, 10);
    dlg.SetSizerAndFit(sizer);
    dlg.CentreOnParent();
    exposeAsDialog(&dlg);

    wxString clip = clipboardText().Trim().Trim(false);
    if (looksLikeWebAddress(clip)) {
        edit->SetValue(clip.Left(2047));
        edit->SelectAll();
    }
    edit->SetFocus();
    if (dlg.ShowModal() != wxID_OK) return {};
    return edit->GetValue().Trim().Trim(false).Left(2047).ToStdString(wxConvUTF8);
}
