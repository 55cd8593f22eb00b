/*
 * Offers the command table as a filterable modal list and returns the command the user picks. All
 * rows are loaded once; each edit of the filter derives the visible rows from that full set and
 * selects the first one. Choosing a row only records its command and closes the window, leaving it
 * to the caller to run it.
 */
#include "app/keyboard_commands_dialog.h"

#include "app/commands.h"
#include "app/gtk_accessibility.h"
#include "app/learn_mode.h"
#include "app/wx_translate.h"
#include "shell/translate.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <vector>

namespace {

// Keeps the focus in the filter while typing; the keyboard hook connects the field, the list and
// the chosen row.
class KeyboardCommandsDialog : public wxDialog {
public:
    explicit KeyboardCommandsDialog(wxWindow* parent)
        : wxDialog(parent, IdKeyboardCommandsDialog, tr("Keyboard Commands"), wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
          all_(commandListRows()) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(this, wxID_ANY, tr("&Filter:")), 0, wxLEFT | wxRIGHT | wxTOP, 7);
        filter_ = new wxTextCtrl(this, IdKeyboardCommandsFilter, wxEmptyString, wxDefaultPosition, wxSize(460, -1),
                                 wxTE_PROCESS_ENTER);
        sizer->Add(filter_, 0, wxALL | wxEXPAND, 7);
        const std::string label = translate("&Commands:");
        sizer->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(label)), 0, wxLEFT | wxRIGHT, 7);
        list_ = new wxListBox(this, IdKeyboardCommandsList, wxDefaultPosition, wxSize(460, 260), 0, nullptr,
                              wxLB_SINGLE);
        sizer->Add(list_, 1, wxALL | wxEXPAND, 7);
        const std::string hint = translate("Type to filter, Enter runs the command, Escape closes");
        sizer->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(hint)), 0, wxLEFT | wxRIGHT, 7);
        auto* close = new wxButton(this, wxID_CANCEL, tr("Close"));
        sizer->Add(close, 0, wxALL | wxALIGN_RIGHT, 7);
        SetSizerAndFit(sizer);
        SetMinSize(wxSize(320, 240));
        CentreOnParent();
        exposeAsDialog(this);
        makeListLabelReachable(list_);
        setAccessibleName(list_, translate("Commands"));
        // Read with the title when the window opens.
        setAccessibleDescription(this, hint);
        SetEscapeId(wxID_CANCEL);

        filter_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { fill(); });
        list_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { choose(); });
        // Enter is the dialog's default action in GTK; in the field and in
        // the list it runs the chosen row.
        Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
            const int code = e.GetKeyCode();
            const wxWindow* focus = FindFocus();
            // Enter is consumed even when no row matches: choose() then does nothing and the
            // window stays open. With the focus on Close it is passed on and works the button.
            if ((code == WXK_RETURN || code == WXK_NUMPAD_ENTER) && (focus == list_ || focus == filter_)) {
                choose();
                return;
            }
            // Down from the field goes to the rows it left.
            if (code == WXK_DOWN && focus == filter_ && !shown_.empty()) {
                list_->SetFocus();
                setListCaretItem(list_, 0);
                return;
            }
            e.Skip();
        });
        // Typing has not raised a text event yet, so the first, unfiltered fill is done by hand.
        fill();
        filter_->SetFocus();
    }

    // Meaningful only after the dialog ended with wxID_OK.
    int chosen = 0;

private:
    // Filters from all_ and not from shown_, so deleting a character brings rows back. Selecting
    // the first row lets Enter in the field run the top match without entering the list.
    void fill() {
        shown_ = filterCommandRows(all_, filter_->GetValue().ToStdString(wxConvUTF8));
        list_->Clear();
        wxArrayString lines;
        for (const CommandListRow& row : shown_) lines.Add(wxString::FromUTF8(commandListLine(row)));
        if (!lines.IsEmpty()) list_->Append(lines);
        if (!shown_.empty()) list_->SetSelection(0);
    }

    void choose() {
        // The index is looked up in shown_, which has the list's order; all_ would give the wrong
        // command once a filter is active.
        int i = list_->GetSelection();
        if (i == wxNOT_FOUND || i >= int(shown_.size())) return;
        chosen = shown_[size_t(i)].command;
        EndModal(wxID_OK);
    }

    // all_ stays as loaded; shown_ is replaced by every fill.
    std::vector<CommandListRow> all_, shown_;
    wxTextCtrl* filter_ = nullptr;
    wxListBox* list_ = nullptr;
};

}  // namespace

int showKeyboardCommandsDialog(wxWindow* parent) {
    KeyboardCommandsDialog dlg(parent);
    // Escape and Close end with another code than wxID_OK and give 0.
    return dlg.ShowModal() == wxID_OK ? dlg.chosen : 0;
}
