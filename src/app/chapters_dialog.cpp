/*
 * Shows the chapters of the current session in a modal list and jumps to the one picked.
 * showChaptersDialog first checks that there are chapters and an open session, then runs the
 * dialog. The dialog only records the picked row in chosen and ends with wxID_OK;
 * showChaptersDialog makes the jump after ShowModal has returned. Rows are appended in the order
 * of chapters(), so a row number is also a chapter index.
 */
#include "app/chapters_dialog.h"

#include "app/commands.h"
#include "app/gtk_accessibility.h"
#include "app/wx_translate.h"
#include "playback/chapters.h"
#include "playback/media_session.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {

class ChaptersDialog : public wxDialog {
public:
    explicit ChaptersDialog(wxWindow* parent)
        : wxDialog(parent, IdChaptersDialog, tr("Chapters"), wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(this, wxID_ANY, tr("&Chapters:")), 0, wxLEFT | wxRIGHT | wxTOP, 7);
        list_ = new wxListBox(this, IdChaptersList, wxDefaultPosition, wxSize(360, 200), 0, nullptr, wxLB_SINGLE);
        sizer->Add(list_, 1, wxALL | wxEXPAND, 7);
        auto* close = new wxButton(this, wxID_CANCEL, tr("Close"));
        sizer->Add(close, 0, wxALL | wxALIGN_RIGHT, 7);
        SetSizerAndFit(sizer);
        SetMinSize(wxSize(300, 200));
        CentreOnParent();
        exposeAsDialog(this);
        makeListLabelReachable(list_);
        const std::string hint = translate("Enter = jump, Escape = close");
        setAccessibleDescription(this, hint);
        SetEscapeId(wxID_CANCEL);

        for (const Chapter& c : chapters()) list_->Append(wxString::FromUTF8(chapterListLabel(c)));
        // The list opens on the chapter playing.
        const int playing = chapterAt(playback::currentSession().position());
        // A negative result from chapterAt selects row 0, so the list starts with a caret row; a
        // result of 3 selects the fourth row. With no chapters there is no row to select, so the
        // call is left out.
        if (!chapters().empty()) setListCaretItem(list_, playing < 0 ? 0 : playing);

        list_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { choose(); });
        // Enter is the dialog's default action in GTK; take it here so it
        // always means "jump" while the list has the focus.
        Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
            if (FindFocus() == list_ && (e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER)) {
                choose();
                return;
            }
            e.Skip();
        });
        list_->SetFocus();
    }

    int chosen = -1;  // jumped to once the window is closed

private:
    void choose() {
        const int i = list_->GetSelection();
        // The row is checked against chapters() as it is now, not as it was when the list was
        // filled.
        if (i == wxNOT_FOUND || size_t(i) >= chapters().size()) return;
        chosen = i;
        EndModal(wxID_OK);
    }

    wxListBox* list_ = nullptr;
};

}  // namespace

void showChaptersDialog(wxWindow* parent) {
    if (chapters().empty() || !playback::currentSession().isOpen()) {
        announce(translate("No chapters"), true);
        return;
    }
    ChaptersDialog dlg(parent);
    if (dlg.ShowModal() == wxID_OK && dlg.chosen >= 0) jumpToChapter(size_t(dlg.chosen));
}
