#include "app/bookmarks_dialog.h"

#include "app/commands.h"
#include "app/gtk_accessibility.h"
#include "app/wx_translate.h"
#include "playback/bookmarks.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

namespace {

class BookmarksDialog : public wxDialog {
public:
    explicit BookmarksDialog(wxWindow* parent)
        : wxDialog(parent, IdBookmarksDialog, tr("Bookmarks"), wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
        currentPath_ = currentEntryLocation();
        all_ = appDatabase().getBookmarks();

        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(new wxStaticText(this, wxID_ANY, tr("&Show:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
        show_ = new wxChoice(this, IdBookmarksShow);
        show_->Append(tr("Current file"));
        show_->Append(tr("All bookmarks"));
        show_->SetSelection(currentPath_.empty() ? 1 : 0);
        row->Add(show_, 0);
        sizer->Add(row, 0, wxALL, 7);
        list_ = new wxListBox(this, IdBookmarksList, wxDefaultPosition, wxSize(320, 160), 0, nullptr, wxLB_SINGLE);
        sizer->Add(list_, 1, wxLEFT | wxRIGHT | wxEXPAND, 7);
        const std::string hint = translate("Enter = jump, Delete = remove, Escape = close");
        sizer->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(hint)), 0, wxALL, 7);
        auto* close = new wxButton(this, wxID_CANCEL, tr("Close"));
        sizer->Add(close, 0, wxALL | wxALIGN_RIGHT, 7);
        SetSizerAndFit(sizer);
        SetMinSize(wxSize(300, 200));
        CentreOnParent();
        exposeAsDialog(this);
        setAccessibleName(list_, translate("Bookmarks"));
        // Read once, with the dialog's title, when it opens: as a static
        // text it is never read.
        setAccessibleDescription(this, hint);
        SetEscapeId(wxID_CANCEL);

        // The focus stays on the choice so the new value is what is heard.
        show_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { fill(); });
        list_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { jump(); });
        list_->Bind(wxEVT_KEY_DOWN, &BookmarksDialog::onListKey, this);
        // Enter is the dialog's default action in GTK; take it here so it
        // always means "jump" while the list has the focus.
        Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
            if (FindFocus() == list_ && (e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER)) {
                jump();
                return;
            }
            e.Skip();
        });
        fill();
        list_->SetFocus();
    }

    Bookmark chosen;  // what Enter picked; jumped to once the window is closed

private:
    void fill() {
        shown_ = bookmarksToShow(all_, currentPath_, show_->GetSelection() == 1);
        list_->Clear();
        for (const Bookmark& b : shown_) list_->Append(wxString::FromUTF8(bookmarkLabel(b.path, b.position)));
        if (!shown_.empty()) list_->SetSelection(0);
    }

    void jump() {
        int i = list_->GetSelection();
        if (i == wxNOT_FOUND || i >= int(shown_.size())) return;
        chosen = shown_[size_t(i)];
        EndModal(wxID_OK);
    }

    void onListKey(wxKeyEvent& e) {
        if (e.GetKeyCode() != WXK_DELETE && e.GetKeyCode() != WXK_NUMPAD_DELETE) {
            e.Skip();
            return;
        }
        int i = list_->GetSelection();
        if (i == wxNOT_FOUND || i >= int(shown_.size())) return;
        int id = shown_[size_t(i)].id;
        if (!removeBookmark(id)) return;
        shown_.erase(shown_.begin() + i);
        all_.erase(std::remove_if(all_.begin(), all_.end(), [id](const Bookmark& b) { return b.id == id; }), all_.end());
        list_->Delete(unsigned(i));
        if (shown_.empty()) return;
        int next = std::min(i, int(shown_.size()) - 1);
        setListCaretItem(list_, next);
        // The list does not report a row that moved under the caret: say it
        // after the removal so the user knows where they are.
        const Bookmark& now = shown_[size_t(next)];
        announce(bookmarkLabel(now.path, now.position), true);
    }

    std::string currentPath_;
    std::vector<Bookmark> all_, shown_;
    wxChoice* show_ = nullptr;
    wxListBox* list_ = nullptr;
};

}  // namespace

void showBookmarksDialog(wxWindow* parent) {
    BookmarksDialog dlg(parent);
    if (dlg.ShowModal() == wxID_OK) jumpToBookmark(dlg.chosen);
}
