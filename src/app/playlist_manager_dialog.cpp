/*
 * Shows the live playlist in a modal list and edits it in place. The window keeps no copy of the
 * entries: an edit takes row numbers from the list, hands them to the playlist functions and then
 * rebuilds the list with refill, so that row i is entry i again. While the window is open,
 * showPlaylistManager routes track changes to followPlayback, which also notices when the playlist
 * no longer matches the rows.
 */
#include "app/playlist_manager_dialog.h"

#include "app/clipboard.h"
#include "app/commands.h"
#include "app/dialog_layout.h"
#include "app/gtk_accessibility.h"
#include "app/wx_translate.h"
#include "persistence/app_settings.h"
#include "playback/open_commands.h"
#include "playback/playlist.h"
#include "playback/playlist_editing.h"
#include "shell/text_format.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <wx/button.h>
#include <wx/dataobj.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <string>
#include <vector>

namespace {

constexpr const char kKeyHelp[] = N_("Alt+Up/Down: Move  |  Delete: Remove  |  Enter: Play  |  Ctrl+V: Paste  |  Esc: Close");

// What the clipboard holds, as playlist locations: copied files first, the
// text's lines only when there are none.
std::vector<std::string> clipboardLocations() { return pasteLocations(clipboardFiles(), clipboardText()); }

class PlaylistManager : public wxDialog {
public:
    explicit PlaylistManager(wxWindow* parent)
        : wxDialog(parent, IdPlaylistDialog, tr("Playlist Manager"), wxDefaultPosition, wxSize(520, 380),
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* label = new wxStaticText(this, wxID_ANY, tr("&Playlist:"));
        list_ = new wxListBox(this, IdPlaylistList, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_EXTENDED);
        auto* help = new wxStaticText(this, wxID_ANY, tr(kKeyHelp));
        auto* save = new wxButton(this, IdPlaylistSave, tr("&Save..."));
        sizer->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 7);
        sizer->Add(list_, 1, wxALL | wxEXPAND, 7);
        sizer->Add(help, 0, wxLEFT | wxRIGHT, 7);
        sizer->Add(save, 0, wxALL, 7);
        SetSizer(sizer);
        SetMinSize(wxSize(350, 200));
        makeListLabelReachable(list_);
        exposeAsDialog(this);
        // Read once, with the dialog's title, when it opens; as a static
        // text it is never read (the list too would read it twice).
        setAccessibleDescription(this, translate(kKeyHelp));

        // The hook event goes to the focused control first and then up to its parents, so these
        // keys act only with the focus in the list, and what onListKey skips still reaches the
        // Escape handler below.
        list_->Bind(wxEVT_CHAR_HOOK, &PlaylistManager::onListKey, this);
        // Escape closes from every control; there is no Cancel button for
        // the dialog's own handling to find.
        Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
            if (e.GetKeyCode() == WXK_ESCAPE && e.GetModifiers() == wxMOD_NONE)
                EndModal(wxID_CANCEL);
            else
                e.Skip();
        });
        list_->Bind(wxEVT_LISTBOX_DCLICK, &PlaylistManager::onDoubleClick, this);
        save->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { savePlaylist(); });

        // The window opens with the caret on the current entry.
        refill(playlist().current());
        list_->SetFocus();
        CentreOnParent();
    }

    // A track change while the window is open.
    void followPlayback() {
        // With following off and the rows still right, nothing is touched, so a selection the user
        // is building survives the track change. With following off and the rows out of date, the
        // list is rebuilt with no row selected.
        const Playlist& pl = playlist();
        const bool follow = appSettings().playlistFollow && pl.validIndex(pl.current());
        // The list may have been replaced from outside (files handed over
        // by another instance); never edit by stale line numbers.
        if (!showsPlaylist())
            refill(follow ? pl.current() : -1);
        else if (follow)
            setListCaretItem(list_, pl.current());
    }

private:
    // Compares the rows with the playlist's present lines. A different count settles it at once: 3
    // rows against 4 lines is false before any text is compared.
    bool showsPlaylist() const {
        std::vector<std::string> lines = playlistLines();
        if (lines.size() != list_->GetCount()) return false;
        for (size_t i = 0; i < lines.size(); ++i)
            if (list_->GetString(unsigned(i)) != wxString::FromUTF8(lines[i])) return false;
        return true;
    }

    // Rebuilds the list from the playlist; `select` (when it is an item)
    // becomes the one selected item and takes the caret.
    void refill(int select) {
        wxArrayString lines;
        for (const std::string& line : playlistLines()) lines.Add(wxString::FromUTF8(line));
        // Freezing holds back repainting while the list is emptied and filled, so it is drawn
        // once.
        list_->Freeze();
        list_->Clear();
        if (!lines.IsEmpty()) list_->Append(lines);
        list_->Thaw();
        setListCaretItem(list_, select);
    }

    std::vector<int> selection() const {
        wxArrayInt selected;
        list_->GetSelections(selected);
        std::vector<int> out;
        for (size_t i = 0; i < selected.size(); ++i) out.push_back(selected[i]);
        return out;
    }

    void play(int item) {
        playIndex(item, true);
        // EndModal only ends the modal loop; the dialog lives on in showPlaylistManager, so the
        // handler that called play may still return into it.
        EndModal(wxID_OK);
    }

    void onDoubleClick(wxCommandEvent& e) {
        int item = e.GetSelection();
        // The event can come without a row (-1); the row under the caret is played then.
        play(item >= 0 ? item : listCaretItem(list_));
    }

    void onListKey(wxKeyEvent& e) {
        const int code = e.GetKeyCode();
        const int mods = e.GetModifiers();
        // The modifiers are compared for equality, so Shift+Delete or Ctrl+Alt+Up matches no
        // branch and is left to the list.
        if (mods == wxMOD_NONE && (code == WXK_RETURN || code == WXK_NUMPAD_ENTER)) {
            play(listCaretItem(list_));
        } else if (mods == wxMOD_NONE && (code == WXK_DELETE || code == WXK_NUMPAD_DELETE)) {
            removeSelected();
        } else if (mods == wxMOD_CONTROL && code == 'A') {
            // The list allows several selected rows, so each call adds one to the selection.
            for (unsigned i = 0; i < list_->GetCount(); ++i) list_->SetSelection(int(i), true);
        } else if (mods == wxMOD_CONTROL && code == 'V') {
            paste();
        } else if (mods == wxMOD_ALT && (code == WXK_UP || code == WXK_NUMPAD_UP)) {
            move(true);
        } else if (mods == wxMOD_ALT && (code == WXK_DOWN || code == WXK_NUMPAD_DOWN)) {
            move(false);
        } else {
            e.Skip();
        }
    }

    void removeSelected() {
        std::vector<int> selected = selection();
        if (selected.empty()) return;
        // The number spoken is the drop in size and not the count of selected rows: 10 entries
        // before and 7 after are announced as 3.
        const size_t before = playlist().entries().size();
        int select = removeEntries(selected);
        refill(select);
        announce(std::to_string(before - playlist().entries().size()) + " " + translate("removed"), true);
    }

    void paste() {
        std::vector<std::string> locations = clipboardLocations();
        // A negative answer means that nothing was inserted; the list then stays as it is and
        // nothing is said. Otherwise the answer is the row of the first new entry, which refill
        // selects.
        int first = insertEntries(locations, listCaretItem(list_));
        if (first < 0) return;
        refill(first);
        announce(formatText(translatePlural("%d file pasted", "%d files pasted", locations.size()), int(locations.size())), true);
    }

    void move(bool up) {
        const int caret = listCaretItem(list_);
        std::vector<int> selected = selection();
        // moved[i] is the new row of selected[i]. With rows 2 and 3 selected, the caret on 3 and
        // {1, 2} as the answer, newCaret starts as 1 and the loop sets it to 2. An empty answer
        // means no entry moved, and the selection is left alone.
        std::vector<int> moved = up ? moveEntriesUp(selected) : moveEntriesDown(selected);
        if (moved.empty()) return;
        refill(-1);
        // The caret goes with its entry when that entry moved, else to the
        // first moved one; then the rest of the moved entries join it.
        int newCaret = moved.front();
        for (size_t i = 0; i < selected.size(); ++i)
            if (selected[i] == caret) newCaret = moved[i];
        // This comes before the loop because it leaves the caret's row as the only one selected;
        // the other way round, the rest of the moved rows would lose their selection.
        setListCaretItem(list_, newCaret);
        for (int i : moved) list_->SetSelection(i, true);
    }

    void savePlaylist() {
        if (playlist().entries().empty()) {
            wxMessageBox(tr("Playlist is empty."), tr("Save Playlist"), wxOK | wxICON_INFORMATION, this);
            return;
        }
        wxFileDialog dlg(this, tr("Save Playlist"), startFolder(), "playlist.m3u",
                         tr("M3U Playlist (*.m3u)") + "|*.m3u|" + tr("M3U8 Playlist (*.m3u8)") + "|*.m3u8|" +
                             tr("All Files (*.*)") + "|*",
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        exposeAsDialog(&dlg);
        if (dlg.ShowModal() != wxID_OK) return;
        const wxString path = savePathWithExtension(this, dlg.GetPath(), "m3u", tr("Save Playlist"));
        // An empty path means that no file name was settled on, so nothing is written or
        // announced.
        if (path.empty()) return;
        if (savePlaylistM3u(path.ToStdString(wxConvUTF8)))
            announce(translate("Playlist saved"), true);
        else
            wxMessageBox(tr("Failed to save playlist."), tr("Error"), wxOK | wxICON_ERROR, this);
    }

    wxListBox* list_;
};

}  // namespace

void showPlaylistManager(wxWindow* parent) {
    PlaylistManager dlg(parent);
    // The handler refers to dlg. The guard is declared after dlg and so destroyed before it, which
    // clears the handler while the dialog still exists, even when ShowModal is left by an
    // exception.
    struct FollowGuard {
        explicit FollowGuard(PlaylistManager& d) { setPlaylistFollowHandler([&d] { d.followPlayback(); }); }
        ~FollowGuard() { setPlaylistFollowHandler({}); }
    } follow(dlg);
    dlg.ShowModal();
}
