/*
 * Shows a one-field modal prompt and returns the text as typed, without checking that it is a
 * time; reading it is left to the caller. Enter and OK both accept, even an empty field, which
 * differs from the nullopt of a cancelled dialog.
 */
#include "app/jump_to_time_dialog.h"

#include "app/commands.h"
#include "app/dialog_layout.h"
#include "app/gtk_accessibility.h"
#include "app/wx_translate.h"
#include "shell/translate.h"

#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

std::optional<std::string> askJumpTime(wxWindow* parent, const std::string& current) {
    wxDialog dlg(parent, IdJumpDialog, tr("Jump to Time"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* label = new wxStaticText(&dlg, wxID_ANY, tr("Enter &time (mm:ss or hh:mm:ss):"));
    auto* edit = new wxTextCtrl(&dlg, IdJumpEdit, wxString::FromUTF8(current), wxDefaultPosition, wxSize(220, -1),
                                wxTE_PROCESS_ENTER);
    edit->SetMaxLength(63);
    sizer->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    sizer->Add(edit, 0, wxALL | wxEXPAND, 10);
    finishOkCancelDialog(dlg, sizer);
    edit->Bind(wxEVT_TEXT_ENTER, [&dlg](wxCommandEvent&) { dlg.EndModal(wxID_OK); });
    edit->SetFocus();
    edit->SelectAll();
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    // Cuts to the same 63 characters as the field's limit, so the bound on the result does not
    // depend on the control. UTF-8 may need more bytes than that.
    return edit->GetValue().Left(63).ToStdString(wxConvUTF8);
}
