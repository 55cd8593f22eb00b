/*
 * Builds a modal dialog with one text field and returns what was typed as UTF-8, or an empty
 * string unless OK closed it.
 */
#include "app/save_preset_dialog.h"

#include "app/commands.h"
#include "app/dialog_layout.h"
#include "app/wx_translate.h"
#include "playback/presets.h"

#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

std::string askPresetName(wxWindow* parent) {
    wxDialog dlg(parent, IdSavePresetDialog, tr("Save Effect Preset"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* label = new wxStaticText(&dlg, wxID_ANY, tr("Preset &name:"));
    auto* edit = new wxTextCtrl(&dlg, IdSavePresetEdit, wxEmptyString, wxDefaultPosition, wxSize(300, -1));
    edit->SetMaxLength(kPresetNameMaxChars);
    sizer->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    sizer->Add(edit, 0, wxALL | wxEXPAND, 10);
    finishOkCancelDialog(dlg, sizer);
    edit->SetFocus();
    if (dlg.ShowModal() != wxID_OK) return {};
    // OK on an empty field would give the same "" as a cancel, so callers can treat both as no
    // name.
    return edit->GetValue().Left(kPresetNameMaxChars).ToStdString(wxConvUTF8);
}
