#include "app/song_history_dialog.h"

#include "app/clipboard.h"
#include "app/commands.h"
#include "app/gtk_accessibility.h"
#include "app/wx_translate.h"
#include "persistence/app_database.h"
#include "radio/song_history.h"
#include "shell/translate.h"
#include "shell/ui_host.h"
#include "speech/announcer.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <string>
#include <vector>

namespace {

class SongHistoryDialog : public wxDialog {
public:
    explicit SongHistoryDialog(wxWindow* parent)
        : wxDialog(parent, IdSongHistoryDialog, tr("Song History"), wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        const std::string label = translate("Recent songs captured from stream metadata (Ctrl+C to copy):");
        sizer->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(label)), 0, wxLEFT | wxRIGHT | wxTOP, 7);
        list_ = new wxListBox(this, IdSongHistoryList, wxDefaultPosition, wxSize(420, 200), 0, nullptr, wxLB_SINGLE);
        sizer->Add(list_, 1, wxALL | wxEXPAND, 7);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        auto* copy = new wxButton(this, IdSongHistoryCopy, tr("&Copy"));
        auto* clear = new wxButton(this, IdSongHistoryClear, tr("C&lear"));
        auto* close = new wxButton(this, wxID_CANCEL, tr("Close"));
        buttons->Add(copy, 0, wxRIGHT, 7);
        buttons->Add(clear, 0);
        buttons->AddStretchSpacer();
        buttons->Add(close, 0);
        sizer->Add(buttons, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 7);
        SetSizerAndFit(sizer);
        SetMinSize(wxSize(300, 200));
        close->SetDefault();
        SetEscapeId(wxID_CANCEL);
        CentreOnParent();
        exposeAsDialog(this);
        // The label before the list names it, so "Ctrl+C to copy" is heard
        // when the list takes the focus.
        makeListLabelReachable(list_);
        setAccessibleName(list_, label);

        copy->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { copySelected(); });
        clear->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { clearAll(); });
        // Ctrl+C copies from the list; anywhere else it keeps its usual meaning.
        Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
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
    void fill() {
        songs_ = appDatabase().getSongHistory();
        list_->Clear();
        wxArrayString lines;
        for (const SongHistoryEntry& song : songs_) lines.Add(wxString::FromUTF8(songHistoryLine(song)));
        if (!lines.IsEmpty()) list_->Append(lines);
        setListCaretItem(list_, 0);
    }

    void copySelected() {
        int i = list_->GetSelection();
        if (i == wxNOT_FOUND || i >= int(songs_.size())) return;
        if (copyTextToClipboard(songs_[size_t(i)].title)) announce(translate("Song copied"), true);
    }

    void clearAll() {
        if (!showMessage(translate("Clear all song history?"), MessageKind::Question, translate("Song History")))
            return;
        appDatabase().clearSongHistory();
        fill();
        list_->SetFocus();
    }

    std::vector<SongHistoryEntry> songs_;  // the rows the list shows, in its order
    wxListBox* list_ = nullptr;
};

}  // namespace

void showSongHistoryDialog(wxWindow* parent) {
    // The window still works without the database (searches, playing);
    // what it cannot keep is said first.
    if (const std::string why = appDatabase().unavailableText(); !why.empty()) announce(why, true);
    SongHistoryDialog dlg(parent);
    dlg.ShowModal();
}
