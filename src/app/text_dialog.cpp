#include "app/text_dialog.h"

#include "app/commands.h"
#include "app/dialog_layout.h"
#include "app/gtk_accessibility.h"
#include "app/wx_translate.h"
#include "shell/translate.h"

#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

void showTextDialog(wxWindow* parent, const std::string& caption, const std::string& text) {
    wxDialog dlg(parent, IdTagDialog, tr("Tag"), wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    dlg.SetTitle(wxString::FromUTF8(caption));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* edit = new wxTextCtrl(&dlg, IdTagEdit, wxString::FromUTF8(text), wxDefaultPosition,
                                wxSize(360, text.find('\n') == std::string::npos ? 80 : 240),
                                wxTE_MULTILINE | wxTE_READONLY);
    sizer->Add(edit, 1, wxALL | wxEXPAND, 10);
    finishOkCancelDialog(dlg, sizer);
    setAccessibleName(edit, caption);

    // Enter and Escape close from the field as well, as a read-only text
    // would otherwise swallow Enter.
    dlg.Bind(wxEVT_CHAR_HOOK, [&dlg](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER) {
            dlg.EndModal(wxID_OK);
        } else if (e.GetKeyCode() == WXK_ESCAPE) {
            dlg.EndModal(wxID_CANCEL);
        } else {
            e.Skip();
        }
    });
    edit->SetFocus();
    if (text.find('\n') == std::string::npos) {
        // One value: selected, as it is read and copied whole.
        edit->SelectAll();
    } else {
        // A report is read from its first line down.
        dlg.CallAfter([edit] {
            edit->SetInsertionPoint(0);
            edit->ShowPosition(0);
        });
    }
    dlg.ShowModal();
}
