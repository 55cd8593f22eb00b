/*
 * Runs a modeless search window, at most one at a time, tracked by theDialog. The text in the box
 * is classified first: a video goes straight to YouTubeActions, while a playlist or a search goes
 * through run(), which does the work in the background, stores the outcome in the shared
 * youtubeSearchState(), updates the list and announces the result. A list row and its entry in
 * state.results share an index, so whatever changes the results must update the list before a row
 * is used again.
 */
#include "app/youtube_dialog.h"

#include "app/commands.h"
#include "app/dialog_layout.h"
#include "app/gtk_accessibility.h"
#include "app/main_frame.h"
#include "app/wx_translate.h"
#include "net/background_fetch.h"
#include "persistence/app_settings.h"
#include "shell/translate.h"
#include "speech/announcer.h"
#include "youtube/youtube_actions.h"
#include "youtube/youtube_search.h"
#include "youtube/ytdlp.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>
#include <utility>

using namespace youtube;

namespace {

constexpr const char kSearchLabel[] = N_("&Search or paste URL:");
constexpr const char kResultsLabel[] = N_("&Results:");
constexpr const char kYouTubeHint[] = N_("Enter = search, or play the chosen result; Escape = close");

// The keys of a text box and a list that the player's own Ctrl keys must
// not take: editing, moving by words, the clipboard.
bool controlKeepsKey(int code) {
    // Asked only for keys held with Ctrl. Ctrl+Left is listed and stays with the text box; Ctrl+Up
    // is not, so it is offered to the player.
    switch (code) {
        case 'A': case 'C': case 'V': case 'X': case 'Z':
        case WXK_LEFT: case WXK_RIGHT: case WXK_HOME: case WXK_END:
        case WXK_BACK: case WXK_DELETE: case WXK_INSERT:
        case WXK_NUMPAD_LEFT: case WXK_NUMPAD_RIGHT: case WXK_NUMPAD_HOME: case WXK_NUMPAD_END:
        case WXK_NUMPAD_DELETE: case WXK_NUMPAD_INSERT:
            return true;
        default:
            return false;
    }
}

class YouTubeDialog;
// Non-null while a window is open and not yet closing; showYouTubeDialog() sets it, close() and
// the destructor clear it.
YouTubeDialog* theDialog = nullptr;

class YouTubeDialog : public wxDialog {
public:
    YouTubeDialog(wxWindow* owner, YouTubeActions* actions)
        : wxDialog(owner, IdYouTubeDialog, tr("YouTube"), wxDefaultPosition, wxSize(520, 400),
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
          actions_(actions) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(this, wxID_ANY, tr(kSearchLabel)), 0, wxLEFT | wxRIGHT | wxTOP, 7);
        query_ = new wxTextCtrl(this, IdYouTubeSearchEdit, wxEmptyString, wxDefaultPosition, wxSize(386, -1));
        query_->SetMaxLength(kYouTubeQueryMaxChars);
        sizer->Add(query_, 0, wxALL | wxEXPAND, 7);
        sizer->Add(new wxStaticText(this, wxID_ANY, tr(kResultsLabel)), 0, wxLEFT | wxRIGHT, 7);
        list_ = new wxListBox(this, IdYouTubeResults, wxDefaultPosition, wxSize(386, 200), 0, nullptr, wxLB_SINGLE);
        sizer->Add(list_, 1, wxALL | wxEXPAND, 7);

        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        more_ = new wxButton(this, IdYouTubeLoadMore, tr("&Load More"));
        auto* download = new wxButton(this, IdYouTubeDownload, tr("&Download"));
        auto* closeButton = new wxButton(this, wxID_CANCEL, tr("Close"));
        buttons->Add(more_, 0, wxRIGHT, 6);
        buttons->Add(download, 0);
        buttons->AddStretchSpacer();
        buttons->Add(closeButton, 0);
        sizer->Add(buttons, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 7);
        SetSizer(sizer);
        SetMinSize(wxSize(400, 300));
        CentreOnParent();
        exposeAsDialog(this);

        setAccessibleName(query_, accessibleNameFromLabel(kSearchLabel));
        setAccessibleName(list_, accessibleNameFromLabel(kResultsLabel));
        makeListLabelReachable(list_);
        setAccessibleDescription(this, translate(kYouTubeHint));

        // The hook sees a key before the focused control does, so Escape and Enter can be handled
        // here first.
        Bind(wxEVT_CHAR_HOOK, &YouTubeDialog::onCharHook, this);
        // Enter in the list comes here too (wxGTK turns it into a double click).
        list_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { playSelected(); });
        more_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { loadMore(); });
        download->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { downloadSelected(); });
        closeButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { close(); });
        // The event is not skipped: close() destroys the window itself, so the default close
        // handling of wxDialog must not run as well.
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { close(); });

        // A new window starts with an empty list; the last query stays.
        YouTubeSearchState& state = youtubeSearchState();
        // The page token goes together with the results; refreshList() then finds it empty and
        // disables Load More.
        state.results.clear();
        state.pageToken.clear();
        refreshList();
        query_->SetFocus();
    }

    ~YouTubeDialog() override {
        // Covers a window deleted without close(). The comparison matters because deletion can
        // come late, when theDialog may already point to a newer window.
        if (theDialog == this) theDialog = nullptr;
    }

    // Ends what runs and goes; the next Ctrl+Y opens a new window.
    void close() {
        // Cleared before Destroy(), since wxWidgets deletes a top-level window later; until then
        // showYouTubeDialog() would raise the dying one.
        if (theDialog == this) theDialog = nullptr;
        // The completion callback in run() holds this object, so the fetch is cancelled before the
        // window goes.
        fetch_.cancel();
        // Otherwise the busy state is ended by the callback in run(), so cancelling has to end it
        // here, as escape() does too.
        busy_.follow(false);
        Destroy();
    }

private:
    void onCharHook(wxKeyEvent& e) {
        const int code = e.GetKeyCode();
        const int mods = e.GetModifiers();
        if (mods == wxMOD_NONE && code == WXK_ESCAPE) {
            escape();
        } else if (mods == wxMOD_NONE && (code == WXK_RETURN || code == WXK_NUMPAD_ENTER) && FindFocus() == query_) {
            submit();
        } else if ((mods & wxMOD_CONTROL) && !controlKeepsKey(code) && mainFrame() && mainFrame()->runPlayerKey(e)) {
            // The player's Ctrl keys (volume, times, effects) work from here too.
        } else {
            // Also reached when runPlayerKey() returns false, so a key the player does not take
            // still gets to the focused control. Enter outside the text box passes through here to
            // the list or button.
            e.Skip();
        }
    }

    // Escape ends what runs; only when nothing does it closes the window.
    void escape() {
        // One press does one thing: the window's own fetch comes first, then a play or download,
        // and only then closing.
        if (fetch_.busy()) {
            fetch_.cancel();
            busy_.follow(false);
            announce(translate("Cancelled"));
        } else if (actions_ && actions_->busy()) {
            actions_->cancel();  // says so itself
        } else {
            close();
        }
    }

    void submit() {
        const YouTubeEntry entry = classifyYouTubeEntry(query_->GetValue().ToStdString(wxConvUTF8));
        // An entry of this kind leaves the results and any running fetch as they are.
        if (entry.kind == YouTubeEntryKind::Nothing) return;
        if (entry.kind == YouTubeEntryKind::Video) {
            // Played at once; the list stays as it is.
            if (actions_) actions_->play(YouTubeResult{entry.id, "", "", ""});
            return;
        }
        YouTubeSearchState& state = youtubeSearchState();
        beginYouTubeQuery(state, entry.text);
        // Redrawn before the work starts, so rows and results agree while it runs.
        refreshList();
        if (entry.kind == YouTubeEntryKind::Playlist) {
            announce(translate("Loading"));
            run([id = entry.id](const FetchControl& c) { return expandYouTubePlaylist(id, c.abort, kYtdlpTimeoutMs); },
                [](YouTubeSearchOutcome o) { return takeYouTubePlaylist(youtubeSearchState(), std::move(o)); });
            return;
        }
        announce(translate("Searching"));
        // The worker gets its own copies of the query and key and need not read the settings or
        // the shared state on its thread.
        run([query = entry.text, key = appSettings().youtubeApiKey](const FetchControl& c) {
                return searchYouTube(query, key, "", c, kYtdlpTimeoutMs);
            },
            [](YouTubeSearchOutcome o) { return takeYouTubeSearch(youtubeSearchState(), std::move(o)); });
    }

    void loadMore() {
        const YouTubeSearchState& state = youtubeSearchState();
        if (state.pageToken.empty()) return;
        announce(translate("Loading more"));
        // Marks where the new rows begin: with 20 results shown and 20 more stored, appendRows(20)
        // adds indexes 20 to 39.
        shownBeforeMore_ = state.results.size();
        // Uses the stored query, not the text box, whose text may have been edited since; the page
        // token belongs to the stored one.
        run([query = state.lastQuery, token = state.pageToken,
             key = appSettings().youtubeApiKey](const FetchControl& c) {
                return searchYouTube(query, key, token, c, kYtdlpTimeoutMs);
            },
            [](YouTubeSearchOutcome o) { return takeMoreYouTubeResults(youtubeSearchState(), std::move(o)); },
            true);
    }

    // Runs `work` on a worker (replacing what still runs); on the GUI
    // thread `take` stores its outcome and gives what to say.  More results
    // are added below the rows shown, so the user keeps their place.
    template <typename Work, typename Take>
    void run(Work work, Take take, bool appending = false) {
        fetch_.start<YouTubeSearchOutcome>(std::move(work), [this, take, appending](YouTubeSearchOutcome outcome) {
            busy_.follow(false);
            // Must come before the list update, which reads the state that this call changes.
            const std::string said = take(std::move(outcome));
            if (appending)
                appendRows(shownBeforeMore_);
            else
                refreshList();
            announce(said);
        });
        busy_.follow(true);
    }

    // The list shows the results, none selected; Load More is there
    // exactly when a further page is.
    void refreshList() {
        list_->Clear();
        appendRows(0);
    }

    void appendRows(size_t from) {
        // With no results past `from`, no row is added, but the Load More button is still brought
        // up to date.
        const YouTubeSearchState& state = youtubeSearchState();
        wxArrayString rows;
        for (size_t i = from; i < state.results.size(); ++i)
            rows.Add(wxString::FromUTF8(youtubeResultLabel(state.results[i])));
        if (!rows.IsEmpty()) list_->Append(rows);
        const bool more = !state.pageToken.empty();
        // A disabled button drops the focus: it goes to the list instead.
        if (!more && FindFocus() == more_) list_->SetFocus();
        more_->Enable(more);
    }

    const YouTubeResult* selected() const {
        // GetSelection() gives -1 when no row is chosen, which yields null here. The pointer leads
        // into the shared results, so it must not be kept past a change to them.
        const int i = list_->GetSelection();
        const auto& results = youtubeSearchState().results;
        return i >= 0 && size_t(i) < results.size() ? &results[size_t(i)] : nullptr;
    }

    void playSelected() {
        if (const YouTubeResult* r = selected(); r && actions_) actions_->play(*r);
    }

    void downloadSelected() {
        if (const YouTubeResult* r = selected(); r && actions_) actions_->download(*r);
    }

    // Not owned, and may be null; each use tests it first.
    YouTubeActions* actions_;
    wxTextCtrl* query_ = nullptr;
    wxListBox* list_ = nullptr;
    wxButton* more_ = nullptr;
    // Searches, playlists and further pages share this one fetch, so starting any of them replaces
    // the one before.
    BackgroundFetch fetch_;
    BusyCursorFollower busy_;
    size_t shownBeforeMore_ = 0;
};

}  // namespace

void showYouTubeDialog(wxWindow* owner, YouTubeActions* actions) {
    // An open window is reused as it is: the owner and actions passed this time are ignored, and
    // yt-dlp is not looked for again.
    if (theDialog) {
        theDialog->Show();
        theDialog->Raise();
        return;
    }
    // A yt-dlp installed (or fetched) since the last look is found now.
    if (!isYtdlpAvailable()) locateYtdlp();
    // Asked a second time because locateYtdlp() may just have found it.
    if (!isYtdlpAvailable()) {
        wxMessageBox(tr("yt-dlp was not found. Voxtrellian finds it by itself: install the Debian package yt-dlp "
                        "(sudo apt install yt-dlp), or stay online and the player downloads its own copy of "
                        "yt-dlp, which it keeps up to date."),
                     tr("YouTube"), wxOK | wxICON_WARNING, owner);
        return;
    }
    theDialog = new YouTubeDialog(owner, actions);
    theDialog->Show();
}

void closeYouTubeDialog() {
    if (!theDialog) return;
    // close() also clears theDialog, so a second call returns at the test above.
    theDialog->close();
}
