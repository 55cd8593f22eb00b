/*
 * Builds the tabbed window for playing, ordering and editing radio favorites, and the small
 * name-and-URL form that adds or edits one. The list box and `favorites_` are filled together by
 * `refresh`, so a row number indexes both; changes are shown by reloading from the database, not
 * by patching rows. Removing, moving and editing yield a FavoritesChange that `apply` turns into a
 * reload and speech. The second tab holds the search panel, which reports a stored station through
 * a callback so that the favorites are reloaded there too.
 */
#include "app/radio_dialog.h"

#include "app/clipboard.h"
#include "app/commands.h"
#include "app/dialog_layout.h"
#include "app/gtk_accessibility.h"
#include "app/radio_search_panel.h"
#include "app/wx_translate.h"
#include "persistence/app_database.h"
#include "playback/playlist.h"
#include "radio/favorites.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

namespace {

// N_ only marks the text for translation; `favoritesPage` passes it through `tr` when it builds
// the label.
constexpr const char kFavoritesHint[] = N_("Enter = play, Delete = remove, Escape = close");

// Add Radio Station, and the same window as Edit Station.  Adding checks
// and stores on OK and stays open when that fails; editing only returns
// what was typed (the caller trims and stores).
class StationDialog : public wxDialog {
public:
    enum class Mode { Add, Edit };

    StationDialog(wxWindow* parent, Mode mode, const std::string& name, const std::string& url)
        : wxDialog(parent, IdStationDialog, mode == Mode::Add ? tr("Add Radio Station") : tr("Edit Station")),
          mode_(mode) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(this, wxID_ANY, tr("Station &name:")), 0, wxLEFT | wxRIGHT | wxTOP, 10);
        name_ = new wxTextCtrl(this, IdStationName, wxString::FromUTF8(name), wxDefaultPosition, wxSize(360, -1));
        sizer->Add(name_, 0, wxALL | wxEXPAND, 10);
        sizer->Add(new wxStaticText(this, wxID_ANY, tr("Stream &URL:")), 0, wxLEFT | wxRIGHT, 10);
        url_ = new wxTextCtrl(this, IdStationUrl, wxString::FromUTF8(url), wxDefaultPosition, wxSize(360, -1));
        sizer->Add(url_, 0, wxALL | wxEXPAND, 10);
        const std::string hint = translate("Example: http://radio.example.com:8000/live.mp3");
        sizer->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(hint)), 0, wxLEFT | wxRIGHT, 10);
        // The lengths older versions kept (characters, terminator aside).
        name_->SetMaxLength(mode == Mode::Add ? 255 : 511);
        url_->SetMaxLength(mode == Mode::Add ? 511 : 4095);
        finishOkCancelDialog(*this, sizer);
        // As a static text the example is never read; with the title it is.
        setAccessibleDescription(this, hint);
        // `onOk` does not skip the event, so wxDialog's own OK handling does not run and the
        // window can stay open after a failed add.
        Bind(wxEVT_BUTTON, &StationDialog::onOk, this, wxID_OK);
        name_->SetFocus();
        // A name to start with (the one being edited, or the station's own)
        // is selected, so typing replaces it.
        if (!name.empty()) name_->SelectAll();
    }

    std::string name() const { return name_->GetValue().ToStdString(wxConvUTF8); }
    // The new favorite's id once Add stored it, else -1.
    int addedId() const { return addedId_; }
    std::string url() const { return url_->GetValue().ToStdString(wxConvUTF8); }

private:
    // In Edit mode `addStation` is not reached, so OK closes without checking or storing. The
    // caller then reads name() and url() from the dialog object, which outlives its modal loop.
    void onOk(wxCommandEvent&) {
        if (mode_ == Mode::Add && !addStation()) return;
        EndModal(wxID_OK);
    }

    // Checks the name before the URL, so with both empty the user is told about the name first. A
    // false return keeps the window and the typed text for another try.
    bool addStation() {
        const wxString caption = tr("Add Station");
        if (name_->IsEmpty()) {
            wxMessageBox(tr("Please enter a station name."), caption, wxOK | wxICON_WARNING, this);
            name_->SetFocus();
            return false;
        }
        if (url_->IsEmpty()) {
            wxMessageBox(tr("Please enter a stream URL."), caption, wxOK | wxICON_WARNING, this);
            url_->SetFocus();
            return false;
        }
        // A negative id means nothing was stored; it stays in `addedId_` until a later OK
        // succeeds.
        addedId_ = appDatabase().addRadioFavorite(name(), url());
        if (addedId_ < 0) {
            wxMessageBox(tr("Failed to add station."), caption, wxOK | wxICON_ERROR, this);
            return false;
        }
        return true;
    }

    Mode mode_;
    int addedId_ = -1;
    wxTextCtrl* name_ = nullptr;
    wxTextCtrl* url_ = nullptr;
};

// The new favorite's id, or -1 when none was added.
int runAddStation(wxWindow* parent, const std::string& initialUrl, const std::string& initialName) {
    StationDialog dlg(parent, StationDialog::Mode::Add, initialName, initialUrl);
    // Cancel gives -1. After OK the id is never negative, because `onOk` closes an Add dialog only
    // once the store succeeded; callers just test for a value below 0.
    return dlg.ShowModal() == wxID_OK ? dlg.addedId() : -1;
}

// Owns the favorites tab itself and leaves the search tab to RadioSearchPanel. The two share no
// data: a station stored from the search reaches this list by way of the database.
class RadioDialog : public wxDialog {
public:
    explicit RadioDialog(wxWindow* parent)
        : wxDialog(parent, IdRadioDialog, tr("Internet Radio"), wxDefaultPosition, wxSize(520, 400),
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
        // Must come before `favoritesPage`, which makes its panel a child of the notebook. That
        // call also sets `list_`, which the rest of the constructor uses.
        tabs_ = new wxNotebook(this, IdRadioTabs);
        tabs_->AddPage(favoritesPage(), tr("Favorites"), true);
        // `selectedId()` is evaluated before the reload starts, so the station selected on the
        // Favorites page stays selected even if its row number changes.
        auto* search = new RadioSearchPanel(tabs_, [this] { refreshKeeping(selectedId()); });
        tabs_->AddPage(search, tr("Search"));
        setAccessibleName(list_, translate("Favorites"));

        // The hints and the page numbers follow the AddPage order: 0 is Favorites, 1 is Search. A
        // page inserted before Search needs both changed.
        finishTabbedDialog(*this, tabs_, wxSize(300, 200), {kFavoritesHint, kStationSearchHint},
                           [this, search](int page) {
                               if (page == 1)
                                   search->focusFirst();
                               else
                                   list_->SetFocus();
                           });
        // A key event goes to the focused list first and climbs to the dialog only if skipped, so
        // the page-turning handler below sees just the keys that `onListKey` leaves alone.
        list_->Bind(wxEVT_CHAR_HOOK, &RadioDialog::onListKey, this);
        Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
            if (!turnPageByKey(tabs_, e)) e.Skip();
        });
        list_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { play(); });

        refresh(0);
        list_->SetFocus();
    }

private:
    // The controls are children of the page, not of the dialog, so they show and hide with the
    // tab.
    wxPanel* favoritesPage() {
        auto* page = new wxPanel(tabs_);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        list_ = new wxListBox(page, IdRadioFavorites, wxDefaultPosition, wxSize(360, 200), 0, nullptr, wxLB_SINGLE);
        sizer->Add(list_, 1, wxALL | wxEXPAND, 7);
        sizer->Add(new wxStaticText(page, wxID_ANY, tr(kFavoritesHint)), 0, wxLEFT | wxRIGHT, 7);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        auto* add = new wxButton(page, IdRadioAdd, tr("&Add..."));
        auto* import = new wxButton(page, IdRadioImport, tr("&Import..."));
        auto* exportButton = new wxButton(page, IdRadioExport, tr("&Export..."));
        for (wxButton* b : {add, import, exportButton}) buttons->Add(b, 0, wxLEFT, 7);
        sizer->Add(buttons, 0, wxALL | wxALIGN_RIGHT, 7);
        page->SetSizer(sizer);
        add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { addStation(); });
        import->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { importStations(); });
        exportButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { exportStations(); });
        return page;
    }

    // Reloads the list from the database; `select` (when it is an item)
    // becomes the selected item with the caret.
    void refresh(int select) {
        // Replaces the whole vector, so references into it and row numbers taken earlier no longer
        // hold. Code that must find a station again keeps its id.
        favorites_ = appDatabase().getRadioFavorites();
        wxArrayString names;
        for (const RadioFavorite& f : favorites_) names.Add(wxString::FromUTF8(f.name));
        list_->Freeze();
        list_->Clear();
        if (!names.IsEmpty()) list_->Append(names);
        list_->Thaw();
        // An index outside the list becomes -1: with three favorites 2 selects the last row, while
        // 3 and -1 both pass -1. The first call with 0 on an empty list ends the same way.
        setListCaretItem(list_, select >= 0 && select < int(favorites_.size()) ? select : -1);
    }

    // Reloads and selects the favorite with `id` (none when it is gone).
    void refreshKeeping(int id) {
        // Starts with no selection, then looks the id up in the fresh rows, because an import or
        // an added station may have shifted them. An id of -1 matches no stored station.
        refresh(-1);
        for (size_t i = 0; i < favorites_.size(); ++i)
            if (favorites_[i].id == id) setListCaretItem(list_, int(i));
    }

    int selected() const {
        // Checks the row against `favorites_` as well, so a result of 0 or more can index the
        // vector directly.
        int i = list_->GetSelection();
        return i >= 0 && i < int(favorites_.size()) ? i : -1;
    }
    int selectedId() const { return selected() >= 0 ? favorites_[size_t(selected())].id : -1; }

    // Shows and speaks the outcome of a change. When nothing changed it returns at once, without
    // reload or speech.
    void apply(const FavoritesChange& change, bool sayRow) {
        if (!change.changed) return;
        refresh(change.select);
        // Spoken after the reload, so the name read below comes from the new rows: after a removal
        // that is the station now at `change.select`, not the removed one.
        announce(change.spoken, true);
        // The list reports no focus change for a row that moved under the
        // caret: say where the user now is.
        if (sayRow && change.select >= 0) announce(favorites_[size_t(change.select)].name, true);
    }

    // Modifiers are compared exactly: Ctrl+Up and Alt+Up both move a station, but Ctrl+Alt+Up
    // matches no branch and is skipped, as are plain arrows, which the list needs for its own
    // navigation.
    void onListKey(wxKeyEvent& e) {
        const int code = e.GetKeyCode();
        const int mods = e.GetModifiers();
        const bool up = code == WXK_UP || code == WXK_NUMPAD_UP;
        const bool down = code == WXK_DOWN || code == WXK_NUMPAD_DOWN;
        if (mods == wxMOD_NONE && (code == WXK_RETURN || code == WXK_NUMPAD_ENTER)) {
            play();
        } else if (mods == wxMOD_NONE && code == WXK_F2) {
            edit();
        } else if (mods == wxMOD_NONE && (code == WXK_DELETE || code == WXK_NUMPAD_DELETE)) {
            // With no selection the index passed on is -1. The row is spoken here because another
            // station takes the removed one's place, whereas a move keeps the user on the same
            // station.
            apply(removeFavorite(favorites_, selected()), true);
        } else if ((mods == wxMOD_CONTROL || mods == wxMOD_ALT) && (up || down)) {
            apply(moveFavorite(favorites_, selected(), up), false);
        } else if (mods == wxMOD_CONTROL && code == 'C') {
            const int i = selected();
            // Says "URL copied" only when the clipboard took the text; otherwise nothing is
            // spoken.
            if (i >= 0 && copyTextToClipboard(favorites_[size_t(i)].url)) announce(translate("URL copied"), true);
        } else {
            e.Skip();
        }
    }

    void play() {
        const int i = selected();
        // The station name goes along with the URL as the entry's title.
        if (i >= 0) playSingleUrl(favorites_[size_t(i)].url, {favorites_[size_t(i)].name, {}});
    }

    void edit() {
        const int i = selected();
        if (i < 0) return;
        const RadioFavorite f = favorites_[size_t(i)];
        StationDialog dlg(this, StationDialog::Mode::Edit, f.name, f.url);
        // The dialog has stored nothing in Edit mode, so cancelling leaves the favorite as it was.
        if (dlg.ShowModal() != wxID_OK) return;
        apply(editFavorite(favorites_, i, dlg.name(), dlg.url()), false);
    }

    void addStation() {
        // The form opens with the URL and name of the current stream filled in, ready to be kept
        // or typed over.
        const int id = runAddStation(this, currentStreamUrl(), currentStationName());
        if (id < 0) return;
        // Selects the new station by its id, so it is found wherever the database order puts it.
        refreshKeeping(id);
        announce(translate("Station added"), true);
    }

    void importStations() {
        wxFileDialog dlg(this, tr("Import Stations"), startFolder(), wxEmptyString,
                         fileDialogWildcard(tr("Playlist Files") + "|*.m3u;*.m3u8;*.pls|" + tr("M3U Playlists") +
                                            "|*.m3u;*.m3u8|" + tr("PLS Playlists") + "|*.pls|" +
                                            tr("All Files (*.*)") + "|*"),
                         wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        exposeAsDialog(&dlg);
        if (dlg.ShowModal() != wxID_OK) return;
        ImportResult result = importStationsFromFile(dlg.GetPath().ToStdString(wxConvUTF8));
        // Reloads only when something came in, and keeps the selected station. The message is
        // spoken in either case, so a file that yields no station is reported too.
        if (result.imported > 0) refreshKeeping(selectedId());
        announce(result.message, true);
    }

    void exportStations() {
        // Tested before the file dialog opens, so the user is not asked for a name when there is
        // nothing to write.
        if (favorites_.empty()) {
            announce(translate("No favorites to export"), true);
            return;
        }
        wxFileDialog dlg(this, tr("Export Favorites"), startFolder(), "radio_favorites.m3u",
                         tr("M3U Playlist") + "|*.m3u|" + tr("All Files (*.*)") + "|*",
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        exposeAsDialog(&dlg);
        if (dlg.ShowModal() != wxID_OK) return;
        // The path can come back empty, and then nothing is written and nothing is said.
        const wxString path = savePathWithExtension(this, dlg.GetPath(), "m3u", tr("Export Favorites"));
        if (!path.empty()) announce(exportFavoritesToM3u(path.ToStdString(wxConvUTF8)), true);
    }

    wxNotebook* tabs_ = nullptr;
    wxListBox* list_ = nullptr;
    // The rows of `list_`, in the same order. Both are replaced in `refresh` and must change
    // together, since selections are used as indexes here.
    std::vector<RadioFavorite> favorites_;
};

}  // namespace

void showRadioDialog(wxWindow* parent) {
    // The window still works without the database (searches, playing);
    // what it cannot keep is said first.
    if (const std::string why = appDatabase().unavailableText(); !why.empty()) announce(why, true);
    RadioDialog dlg(parent);
    dlg.ShowModal();
}

void addCurrentStreamToFavorites(wxWindow* parent) {
    StreamOffer offer = currentStreamOffer();
    // Without a URL there is nothing to offer: the reason is spoken and no dialog opens.
    if (offer.url.empty()) {
        announce(offer.refusal, true);
        return;
    }
    // No list needs a reload here, because the Radio window reads the database when it is opened.
    if (runAddStation(parent, offer.url, offer.name) >= 0) announce(translate("Station added"), true);
}
