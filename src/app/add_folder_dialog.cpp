/*
 * Builds a modal folder prompt in which Enter in the field and the OK button go through the same
 * check, so the dialog closes with wxID_OK only on a folder that exists. Browse just fills the
 * field, so a folder picked there still has to be confirmed. The result is read back from the
 * field once the modal loop has ended.
 */
#include "app/add_folder_dialog.h"

#include "app/commands.h"
#include "app/dialog_layout.h"
#include "app/wx_translate.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filefn.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>


std::string askForFolder(wxWindow* parent, const std::string& start, const char* title) {
    wxDialog dlg(parent, IdAddFolderDialog, tr(title));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* label = new wxStaticText(&dlg, wxID_ANY, tr("&Folder:"));
    auto* edit = new wxTextCtrl(&dlg, IdAddFolderEdit, wxString::FromUTF8(start), wxDefaultPosition, wxSize(360, -1),
                                wxTE_PROCESS_ENTER);
    auto* browse = new wxButton(&dlg, wxID_ANY, tr("&Browse..."));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(edit, 1, wxRIGHT | wxALIGN_CENTER_VERTICAL, 6);
    row->Add(browse, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    sizer->Add(row, 0, wxALL | wxEXPAND, 10);
    finishOkCancelDialog(dlg, sizer);

    auto accept = [&dlg, edit] {
        wxString path = edit->GetValue().Trim().Trim(false);
        if (!path.empty() && wxDirExists(path)) {
            dlg.EndModal(wxID_OK);
            return;
        }
        announce(translate("Folder not found: ") + path.ToStdString(wxConvUTF8), true);
        edit->SetFocus();
    };
    edit->Bind(wxEVT_TEXT_ENTER, [&](wxCommandEvent&) { accept(); });
    // Handled here without Skip(), so wxDialog's own OK handling does not run and close the dialog
    // on a path that failed the check.
    dlg.Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { accept(); }, wxID_OK);
    browse->Bind(wxEVT_BUTTON, [&dlg, edit, title](wxCommandEvent&) {
        wxDirDialog chooser(&dlg, tr(title), edit->GetValue(),
                            wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        if (chooser.ShowModal() != wxID_OK) return;
        edit->SetValue(chooser.GetPath());
        edit->SetFocus();
        edit->SelectAll();
    });
    edit->SetFocus();
    edit->SelectAll();
    if (dlg.ShowModal() != wxID_OK) return {};
    // accept() trimmed only a copy of the text, so the field may still hold outer blanks: " /music
    // " passes the check and must come back as "/music".
    return edit->GetValue().Trim().Trim(false).ToStdString(wxConvUTF8);
}
