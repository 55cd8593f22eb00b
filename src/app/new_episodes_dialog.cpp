/*
 * Lists the episodes of the inbox in a modal window and plays, downloads or marks the ones
 * selected. The rows come from the database into entries_, and row i of the list shows
 * entries_[i]; the actions on episodes rest on that match. Marking does not touch the list itself:
 * the inbox listener calls fill, which reads the entries again and finds a new place for the
 * caret. Buttons, keys and the context menu end in the same few methods.
 */
#include "app/new_episodes_dialog.h"

#include "app/add_folder_dialog.h"
#include "app/commands.h"
#include "app/dialog_layout.h"
#include "app/gtk_accessibility.h"
#include "app/list_context_menu.h"
#include "app/wx_translate.h"
#include "persistence/app_database.h"
#include "platform/paths.h"
#include "podcasts/episode_commands.h"
#include "podcasts/inbox.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filefn.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

namespace {

constexpr const char kHint[] =
    N_("Enter = play, Ctrl+M = mark played, Ctrl+Shift+F = refresh all, Menu key = more, Escape = close");
constexpr const char kListLabel[] = N_("&New episodes:");

// The values are positions in kMenu: ChoiceMarkPlayed is 2, the third label. Change the order of
// both together, or contextMenu runs the wrong action.
enum MenuChoice { ChoicePlay, ChoiceDownload, ChoiceMarkPlayed, ChoiceRefreshAll };
const std::vector<const char*> kMenu = {N_("&Play"), N_("&Download"), N_("&Mark Played"), N_("&Refresh All")};

class NewEpisodesDialog : public wxDialog {
public:
    explicit NewEpisodesDialog(wxWindow* parent)
        : wxDialog(parent, IdNewEpisodesDialog, tr("New Episodes"), wxDefaultPosition, wxSize(560, 380),
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(this, wxID_ANY, tr(kListLabel)), 0, wxLEFT | wxRIGHT | wxTOP, 7);
        list_ = new wxListBox(this, IdNewEpisodesList, wxDefaultPosition, wxSize(520, 240), 0, nullptr,
                              wxLB_EXTENDED);
        sizer->Add(list_, 1, wxALL | wxEXPAND, 7);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        auto* play = new wxButton(this, IdNewEpisodesPlay, tr("&Play"));
        auto* download = new wxButton(this, IdNewEpisodesDownload, tr("&Download"));
        auto* mark = new wxButton(this, IdNewEpisodesMarkPlayed, tr("&Mark Played"));
        auto* refresh = new wxButton(this, IdNewEpisodesRefresh, tr("&Refresh All"));
        auto* close = new wxButton(this, wxID_CANCEL, tr("Close"));
        for (wxButton* b : {play, download, mark, refresh, close}) buttons->Add(b, 0, wxLEFT, 7);
        sizer->Add(buttons, 0, wxALL | wxALIGN_RIGHT, 7);
        SetSizerAndFit(sizer);
        SetMinSize(wxSize(400, 250));
        CentreOnParent();
        exposeAsDialog(this);
        setAccessibleName(list_, accessibleNameFromLabel(kListLabel));
        makeListLabelReachable(list_);
        setAccessibleDescription(this, translate(kHint));
        SetEscapeId(wxID_CANCEL);

        play->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { playChosen(); });
        download->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { downloadChosen(); });
        mark->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { markChosenPlayed(); });
        refresh->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { refreshAllPodcasts(RefreshTrigger::Command); });
        // Enter plays the selected rows, a double-click the one clicked.
        list_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { playChosen(); });
        list_->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) { contextMenu(); });
        Bind(wxEVT_CHAR_HOOK, &NewEpisodesDialog::onCharHook, this);
        // The lambda holds `this`, so the number is kept for the destructor, which ends the
        // registration.
        listener_ = addInboxListener([this] { fill(true); });

        // The first fill puts the caret on row 0 and speaks up when there is nothing to list; the
        // listener's refills pass true and stay silent on an empty list.
        fill(false);
        list_->SetFocus();
    }

    ~NewEpisodesDialog() override { removeInboxListener(listener_); }

private:
    void onCharHook(wxKeyEvent& e) {
        const int code = e.GetKeyCode();
        const int mods = e.GetModifiers();
        if (FindFocus() == list_ && isContextMenuKey(e)) {
            contextMenu();
        } else if (FindFocus() == list_ && mods == wxMOD_CONTROL && code == 'M') {
            markChosenPlayed();
        } else if (mods == (wxMOD_CONTROL | wxMOD_SHIFT) && code == 'F') {
            refreshAllPodcasts(RefreshTrigger::Command);
        } else {
            // A key that is not skipped here goes no further, so without this the list and the
            // buttons would get no arrows, Tab or Enter.
            e.Skip();
        }
    }

    // Reads the list again; `keepPlace` keeps the caret on the episode it
    // was on (or the row that took its place).
    void fill(bool keepPlace) {
        // The episode under the caret is remembered by its key, because its row number may stand
        // for another episode once entries_ is replaced.
        std::string caretKey;
        int caret = listCaretItem(list_);
        if (keepPlace && caret >= 0 && size_t(caret) < entries_.size()) caretKey = entries_[size_t(caret)].episodeKey;
        entries_ = appDatabase().getInboxEpisodes();
        wxArrayString rows;
        for (const EpisodeState& e : entries_) rows.Add(wxString::FromUTF8(inboxRowText(e)));
        list_->Freeze();
        list_->Clear();
        if (!rows.IsEmpty()) list_->Append(rows);
        list_->Thaw();
        if (entries_.empty()) {
            // An empty list reads as nothing at all: say so in its place.
            if (!keepPlace) announce(translate("No new episodes"));
            return;
        }
        // When the caret's episode is gone, its row number is kept within the new list. With the
        // caret on row 4 of five and that row removed, min(4, 4 - 1) gives 3, the new last row; a
        // caret of -1 becomes 0. The loop below overrides this when the remembered key is still
        // there.
        int select = keepPlace ? std::min(std::max(caret, 0), int(entries_.size()) - 1) : 0;
        for (size_t i = 0; i < entries_.size(); ++i)
            if (!caretKey.empty() && entries_[i].episodeKey == caretKey) select = int(i);
        setListCaretItem(list_, select);
    }

    // Gives the selected rows from top to bottom and drops numbers outside entries_, so callers
    // may index entries_ without another test.
    std::vector<int> chosenRows() const {
        wxArrayInt rows;
        list_->GetSelections(rows);
        std::vector<int> out;
        for (int r : rows)
            if (r >= 0 && size_t(r) < entries_.size()) out.push_back(r);
        std::sort(out.begin(), out.end());
        return out;
    }

    // The chosen rows as episodes, held for as long as the call that uses them.
    struct Chosen {
        // `list` points into `episodes`, so the two must stay together and `episodes` must not
        // grow once `list` is filled. Moving a Chosen keeps those pointers good; a copy would
        // still point into its source.
        std::vector<Episode> episodes;
        std::vector<FeedEpisode> list;
    };
    Chosen chosen() const {
        Chosen c;
        const std::vector<int> rows = chosenRows();
        c.episodes.reserve(rows.size());
        for (int r : rows) c.episodes.push_back(episodeOf(entries_[size_t(r)]));
        // The addresses are taken in a second pass, when `episodes` has its final size.
        for (size_t i = 0; i < rows.size(); ++i) c.list.push_back({&c.episodes[i], entries_[size_t(rows[i])].feedName, entries_[size_t(rows[i])].feedUrl});
        return c;
    }

    void playChosen() {
        const Chosen c = chosen();
        if (c.list.empty()) {
            announce(translate("No episode selected"));
            return;
        }
        playFeedEpisodes(c.list);
    }

    void downloadChosen() {
        const Chosen c = chosen();
        // The lambda asks for a folder, starting in the desktop's download folder when that exists
        // and in startFolder() otherwise. An empty selection is passed on as it is, without the
        // message playChosen gives.
        downloadFeedEpisodes(DownloadScope::Selected, c.list, [this] {
            std::string start = xdgUserDir("DOWNLOAD");
            if (!wxDirExists(wxString::FromUTF8(start))) start = startFolder().ToStdString(wxConvUTF8);
            return askForFolder(this, start, N_("Select downloads folder"));
        });
    }

    void markChosenPlayed() {
        std::vector<EpisodeState> records;
        // These are copies, since the refill that follows the marking replaces entries_.
        for (int r : chosenRows()) records.push_back(entries_[size_t(r)]);
        // The listener refills the list: the marked rows leave it.
        if (markEpisodeRecords(records, true) == 0) return;
        // Read after the marking, so that the caret and entries_ both belong to the refilled list.
        // When the last episode has left, the range test fails and nothing is said.
        const int caret = listCaretItem(list_);
        // The row that moved under the caret reports no focus change.
        if (caret >= 0 && size_t(caret) < entries_.size()) announce(inboxRowText(entries_[size_t(caret)]), false);
    }

    void contextMenu() {
        switch (showListContextMenu(this, kMenu, translate("New episodes"))) {
            case ChoicePlay: playChosen(); break;
            case ChoiceDownload: downloadChosen(); break;
            case ChoiceMarkPlayed: markChosenPlayed(); break;
            case ChoiceRefreshAll: refreshAllPodcasts(RefreshTrigger::Command); break;
            default: break;
        }
    }

    wxListBox* list_ = nullptr;
    // Row i of list_ shows entries_[i]; fill replaces both in one go.
    std::vector<EpisodeState> entries_;
    int listener_ = 0;
};

}  // namespace

void showNewEpisodesDialog(wxWindow* parent) {
    // The reason the database cannot be used is spoken first, and the window opens all the same.
    if (const std::string why = appDatabase().unavailableText(); !why.empty()) announce(why, true);
    NewEpisodesDialog dlg(parent);
    dlg.ShowModal();
}
