/*
 * Shows rows supplied by the caller in a modal list and lets the user copy or clear them. The
 * dialog holds no history of its own: it calls the spec's rows() when it opens and again after a
 * clear, and keeps that snapshot so that a list index can be turned back into the text to copy.
 * Buttons and Ctrl+C lead to the same copy routine.
 */
#include "app/history_list_dialog.h"

#include "app/clipboard.h"
#include "app/gtk_accessibility.h"
#include "app/wx_translate.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {

class HistoryListDialog : public wxDialog {
public:
    // The controls are built and bound first; fill() comes after them because it writes to list_,
    // and the focus is set last, when the rows are already there.
    HistoryListDialog(wxWindow* parent, const HistoryListSpec& spec)
        : wxDialog(parent, spec.dialogId, wxString::FromUTF8(spec.title), wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
          spec_(spec) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(spec.label)), 0, wxLEFT | wxRIGHT | wxTOP, 7);
        list_ = new wxListBox(this, spec.listId, wxDefaultPosition, wxSize(420, 200), 0, nullptr, wxLB_SINGLE);
        sizer->Add(list_, 1, wxALL | wxEXPAND, 7);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        auto* copy = new wxButton(this, spec.copyId, tr("&Copy"));
        auto* clear = new wxButton(this, spec.clearId, tr("C&lear"));
        auto* close = new wxButton(this, wxID_CANCEL, tr("Close"));
        buttons->Add(copy, 0, wxRIGHT, 7);
        buttons->Add(clear, 0);
        buttons->AddStretchSpacer();
        buttons->Add(close, 0);
        sizer->Add(buttons, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 7);
        SetSizerAndFit(sizer);
        // Replaces the larger minimum that fitting the sizer has just set, so the user can make
        // the window smaller than it opens.
        SetMinSize(wxSize(300, 200));
        close->SetDefault();
        SetEscapeId(wxID_CANCEL);
        CentreOnParent();
        exposeAsDialog(this);
        // The label before the list names it, so "Ctrl+C to copy" is heard
        // when the list takes the focus.
        makeListLabelReachable(list_);
        setAccessibleName(list_, spec.label);

        copy->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { copySelected(); });
        clear->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { clearAll(); });
        // Ctrl+C copies from the list; anywhere else it keeps its usual meaning.
        Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
            // The modifiers must be exactly Ctrl, so Ctrl+Shift+C passes on. Returning without
            // Skip() consumes the key.
            if (FindFocus() == list_ && e.GetKeyCode() == 'C' && e.GetModifiers() == wxMOD_CONTROL) {
                copySelected();
                return;
            }
            e.Skip();
        });
        fill();
        list_->SetFocus();
    }

private:
    // rows_ and the list are replaced together, in the same order; copySelected() depends on their
    // indexes matching.
    void fill() {
        rows_ = spec_.rows();
        list_->Clear();
        wxArrayString lines;
        for (const HistoryRow& row : rows_) lines.Add(wxString::FromUTF8(row.line));
        if (!lines.IsEmpty()) list_->Append(lines);
        setListCaretItem(list_, 0);
    }

    void copySelected() {
        int i = list_->GetSelection();
        if (i == wxNOT_FOUND || i >= int(rows_.size())) return;
        // The row's copy text may differ from the line shown. The confirmation is spoken only when
        // the clipboard call reports success.
        if (copyTextToClipboard(rows_[size_t(i)].copy)) announce(spec_.copied, true);
    }

    void clearAll() {
        if (!spec_.clearQuestion.empty() && !showMessage(spec_.clearQuestion, MessageKind::Question, spec_.title))
            return;
        spec_.clear();
        // Reads the source again instead of just emptying the list, so the window shows whatever
        // the source holds after the clear.
        fill();
        list_->SetFocus();
    }

    // A reference, not a copy: the caller's spec must outlive the dialog. The modal call below
    // guarantees that.
    const HistoryListSpec& spec_;
    std::vector<HistoryRow> rows_;  // the rows the list shows, in its order
    wxListBox* list_ = nullptr;
};

}  // namespace

void showHistoryListDialog(wxWindow* parent, const HistoryListSpec& spec) {
    HistoryListDialog dlg(parent, spec);
    dlg.ShowModal();
}
