/*
 * Runs the podcast window: one tab shows subscriptions with their episodes, the other searches
 * iTunes and adds feeds. Requests run through BackgroundFetch members: a worker function gets
 * copies or shared pointers, and a second function puts the result into the controls. The loaded
 * episodes, their plain texts and their states share the row number as index, while the list may
 * lag behind them as a timer appends its rows in blocks. Inbox changes arrive through a listener
 * that rewrites the rows that differ. Two small dialogs collect a feed's download options and a
 * new feed's address and credentials.
 */
#include "app/podcasts_dialog.h"

#include "app/add_folder_dialog.h"
#include "app/commands.h"
#include "app/dialog_layout.h"
#include "app/gtk_accessibility.h"
#include "app/list_context_menu.h"
#include "app/text_dialog.h"
#include "app/wx_translate.h"
#include "net/background_fetch.h"
#include "persistence/app_settings.h"
#include "persistence/settings_store.h"
#include "platform/paths.h"
#include "playback/playlist.h"
#include "podcasts/downloads.h"
#include "podcasts/episode_commands.h"
#include "podcasts/feed.h"
#include "podcasts/inbox.h"
#include "podcasts/itunes_search.h"
#include "podcasts/subscriptions.h"
#include "shell/translate.h"
#include "speech/announcer.h"
#include "shell/text_format.h"
#include "persistence/app_database.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/spinctrl.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char kSubscriptionsHint[] =
    N_("Enter = load/play, Delete = unsubscribe, F5 = refresh, Ctrl+Shift+F = refresh all, Menu key = more, "
       "Escape = close");
constexpr const char kEpisodesHint[] = N_("Enter = play, Ctrl+M = mark played or unplayed, Menu key = more");

// The values are positions in the menu list below: EpisodeMarkUnplayed is 3, the fourth label. An
// entry added to a menu needs its enumerator at the same place, or the switch in episodeMenu or
// subscriptionMenu runs the wrong action.
enum EpisodeMenuChoice { EpisodePlay, EpisodeDownload, EpisodeMarkPlayed, EpisodeMarkUnplayed };
const std::vector<const char*> kEpisodeMenu = {N_("&Play"), N_("&Download"), N_("Mark &Played"), N_("Mark &Unplayed")};
enum SubscriptionMenuChoice { SubscriptionRefresh, SubscriptionRefreshAll, SubscriptionAutoDownload, SubscriptionUnsubscribe };
const std::vector<const char*> kSubscriptionMenu = {N_("&Refresh"), N_("Refresh &All"), N_("Auto-&download..."),
                                                    N_("&Unsubscribe")};
constexpr const char kKeepLabel[] = N_("&Keep the latest:");

// Auto-download for one feed: whether its new episodes download by
// themselves, how many of the latest are kept, and whether played ones go.
class FeedOptionsDialog : public wxDialog {
public:
    FeedOptionsDialog(wxWindow* parent, const std::string& feedName, const PodcastFeedOptions& options)
        : wxDialog(parent, IdFeedOptionsDialog, wxString::FromUTF8(formatText(translate("Auto-download: %s"), feedName.c_str()))) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto_ = new wxCheckBox(this, IdFeedOptionsAuto, tr("&Download new episodes automatically"));
        auto_->SetValue(options.autoDownload);
        sizer->Add(auto_, 0, wxLEFT | wxRIGHT | wxTOP, 10);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(new wxStaticText(this, wxID_ANY, tr(kKeepLabel)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
        // A stored number outside the control's range is brought into it first: 0 shows as 1 and
        // 500 as 100. Since options() reads the control, OK then hands back the number shown.
        keep_ = new wxSpinCtrl(this, IdFeedOptionsKeep, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                               1, 100, std::clamp(options.keepLatest, 1, 100));
        row->Add(keep_, 0);
        sizer->Add(row, 0, wxLEFT | wxRIGHT | wxTOP, 10);
        delete_ = new wxCheckBox(this, IdFeedOptionsDelete, tr("D&elete downloaded episodes when played"));
        delete_->SetValue(options.deleteWhenPlayed);
        sizer->Add(delete_, 0, wxLEFT | wxRIGHT | wxTOP, 10);
        finishOkCancelDialog(*this, sizer);
        // The label is a separate static text, so the number field gets its accessible name here.
        setAccessibleName(keep_, accessibleNameFromLabel(kKeepLabel));
        auto_->SetFocus();
    }

    // Reads the controls, so it must be called while the dialog still exists. The dialog does not
    // know its feed; the caller supplies the address the record is stored under.
    PodcastFeedOptions options(const std::string& feedUrl) const {
        PodcastFeedOptions o;
        o.feedUrl = feedUrl;
        o.autoDownload = auto_->GetValue();
        o.keepLatest = keep_->GetValue();
        o.deleteWhenPlayed = delete_->GetValue();
        return o;
    }

private:
    wxCheckBox* auto_ = nullptr;
    wxSpinCtrl* keep_ = nullptr;
    wxCheckBox* delete_ = nullptr;
};
constexpr const char kSearchHint[] = N_("Enter = preview, Escape = close");

// The converter is named because ToStdString would otherwise use the locale's encoding.
std::string utf8(const wxString& text) { return text.ToStdString(wxConvUTF8); }

// Overwrites a string's bytes before it is freed.
void wipe(std::string& text) {
    // A plain memset just before the memory is freed may be optimised away; explicit_bzero may
    // not.
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    text.clear();
}

// A feed's user name and password, for the one fetch they were typed for;
// wiped when the fetch is done with them.
struct FeedCredentials {
    std::string user, password;
    FeedCredentials() = default;
    // A copy would put the password into a second buffer with a life of its own, so holders share
    // one object through a shared_ptr.
    FeedCredentials(const FeedCredentials&) = delete;
    FeedCredentials& operator=(const FeedCredentials&) = delete;
    ~FeedCredentials() {
        wipe(user);
        wipe(password);
    }
};

// Add Podcast: the feed URL and, for a members-only feed, a user name and
// password.  OK refuses an empty URL and stays open.
class AddPodcastDialog : public wxDialog {
public:
    explicit AddPodcastDialog(wxWindow* parent)
        : wxDialog(parent, IdAddPodcastDialog, wxString::FromUTF8(addPodcastCaption())) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        // Adds a label with its field below, names the field after the label for screen readers,
        // and returns it so that the member pointer can be set.
        auto field = [&](const char* label, int id, long style, size_t maxLength) {
            sizer->Add(new wxStaticText(this, wxID_ANY, tr(label)), 0, wxLEFT | wxRIGHT | wxTOP, 10);
            auto* edit = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxSize(360, -1), style);
            edit->SetMaxLength(maxLength);
            sizer->Add(edit, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, 10);
            setAccessibleName(edit, accessibleNameFromLabel(label));
            return edit;
        };
        // The lengths older versions kept (characters, terminator aside).
        url_ = field(N_("Feed &URL:"), IdAddPodcastUrl, 0, 511);
        const std::string example = translate("Example: https://podcasts.example.com/show/feed.xml");
        sizer->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(example)), 0, wxLEFT | wxRIGHT | wxTOP, 10);
        user_ = field(N_("Us&ername:"), IdAddPodcastUser, 0, 127);
        password_ = field(N_("&Password:"), IdAddPodcastPassword, wxTE_PASSWORD, 127);
        const std::string optional = translate("(Leave blank if feed doesn't require authentication)");
        sizer->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(optional)), 0, wxLEFT | wxRIGHT | wxTOP, 10);
        finishOkCancelDialog(*this, sizer);
        // Static texts are never read: the example goes with the title, the
        // note with the fields it is about.
        setAccessibleDescription(this, example);
        setAccessibleDescription(user_, optional);
        setAccessibleDescription(password_, optional);
        // onOk does not skip the event, so the dialog's own handling of OK, which would close it,
        // does not run.
        Bind(wxEVT_BUTTON, &AddPodcastDialog::onOk, this, wxID_OK);
        url_->SetFocus();
    }

    // Reads what was typed into `credentials` and empties the fields.
    std::string take(FeedCredentials& credentials) {
        // To be called once: a second call would find the user name and password empty. The
        // address field keeps its text.
        credentials.user = utf8(user_->GetValue());
        credentials.password = utf8(password_->GetValue());
        user_->Clear();
        password_->Clear();
        return trimmedFeedUrl(utf8(url_->GetValue()));
    }

private:
    void onOk(wxCommandEvent&) {
        // This uses the same trimmedFeedUrl as take, so an address accepted here cannot come out
        // of take empty.
        if (trimmedFeedUrl(utf8(url_->GetValue())).empty()) {
            wxMessageBox(wxString::FromUTF8(emptyFeedUrlWarning()), wxString::FromUTF8(addPodcastCaption()),
                         wxOK | wxICON_WARNING, this);
            url_->SetFocus();
            return;
        }
        EndModal(wxID_OK);
    }

    wxTextCtrl* url_ = nullptr;
    wxTextCtrl* user_ = nullptr;
    wxTextCtrl* password_ = nullptr;
};

// The episode side works in a fixed order: loadSelected empties the tables and starts a fetch,
// showEpisodes fills them, and appendEpisodeRows brings the rows into the list block by block.
// Code that replaces loaded_ has to stop the filling first, or rows of the old feed would join the
// new ones.
class PodcastsDialog : public wxDialog {
public:
    explicit PodcastsDialog(wxWindow* parent)
        : wxDialog(parent, IdPodcastsDialog, tr("Podcasts"), wxDefaultPosition, wxSize(640, 480),
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
          downloadTimer_(this, kDownloadTimer),
          fillTimer_(this, kFillTimer) {
        tabs_ = new wxNotebook(this, IdPodcastTabs);
        tabs_->AddPage(subscriptionsPage(), tr("Subscriptions"), true);
        tabs_->AddPage(searchPage(), tr("Search"));
        // Both pages are built by now, so query_ and subscriptions_ are set when the callback uses
        // them. Page 1 is the search page because it was added second.
        finishTabbedDialog(*this, tabs_, wxSize(400, 250), {kSubscriptionsHint, kSearchHint}, [this](int page) {
            if (page == 1)
                query_->SetFocus();
            else
                subscriptions_->SetFocus();
        });
        Bind(wxEVT_CHAR_HOOK, &PodcastsDialog::onCharHook, this);
        // Both timers send their events to this dialog; the id given to each Bind is what keeps
        // them apart.
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { showDownloadStatus(); }, kDownloadTimer);
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { appendEpisodeRows(); }, kFillTimer);

        listener_ = addInboxListener([this] { showEpisodeStates(); });
        refreshSubscriptions(0);
        showDownloadStatus();
        // The download status is polled once a second; showDownloadStatus leaves the field alone
        // while the text is the same.
        downloadTimer_.Start(1000);
        subscriptions_->SetFocus();
    }

    ~PodcastsDialog() override {
        // The timers, the listener and the caret reports all call into this object, so they end
        // before its members go.
        downloadTimer_.Stop();
        fillTimer_.Stop();
        removeInboxListener(listener_);
        // The list is a child window and is destroyed by the base class, after loaded_ and the
        // other members; a caret report arriving then would read tables that no longer exist.
        stopListCaretReports(episodes_);
        // Abort at once whatever still runs; each fetch joins its workers
        // as it goes, before the controls do.
        for (BackgroundFetch* fetch : fetches()) fetch->cancel();
    }

private:
    // ---- Building

    wxPanel* subscriptionsPage() {
        auto* page = new wxPanel(tabs_);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* columns = new wxBoxSizer(wxHORIZONTAL);

        auto* left = new wxBoxSizer(wxVERTICAL);
        left->Add(new wxStaticText(page, IdPodcastSubscriptionsLabel, tr("&Subscriptions:")), 0, wxBOTTOM, 4);
        subscriptions_ = new wxListBox(page, IdPodcastSubscriptions, wxDefaultPosition, wxSize(180, 200), 0, nullptr,
                                       wxLB_SINGLE);
        left->Add(subscriptions_, 1, wxEXPAND);
        columns->Add(left, 1, wxALL | wxEXPAND, 7);

        auto* right = new wxBoxSizer(wxVERTICAL);
        right->Add(new wxStaticText(page, IdPodcastEpisodesLabel, tr("&Episodes:")), 0, wxBOTTOM, 4);
        episodes_ = new wxListBox(page, IdPodcastEpisodes, wxDefaultPosition, wxSize(360, 110), 0, nullptr,
                                  wxLB_EXTENDED);
        // The list and the description share the column's height 55 to 45: of 400 pixels, about
        // 220 and 180.
        right->Add(episodes_, 55, wxEXPAND | wxBOTTOM, 7);
        description_ = new wxTextCtrl(page, IdPodcastDescription, wxEmptyString, wxDefaultPosition, wxSize(360, 90),
                                      wxTE_MULTILINE | wxTE_READONLY);
        right->Add(description_, 45, wxEXPAND);
        columns->Add(right, 2, wxTOP | wxRIGHT | wxBOTTOM | wxEXPAND, 7);
        sizer->Add(columns, 1, wxEXPAND);

        sizer->Add(new wxStaticText(page, IdPodcastSubscriptionsHint, tr(kSubscriptionsHint)), 0, wxLEFT | wxRIGHT, 7);
        auto* statusRow = new wxBoxSizer(wxHORIZONTAL);
        statusRow->Add(new wxStaticText(page, wxID_ANY, tr("Downloads:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
        downloadStatus_ = new wxTextCtrl(page, IdPodcastDownloadStatus, wxEmptyString, wxDefaultPosition,
                                         wxDefaultSize, wxTE_READONLY);
        statusRow->Add(downloadStatus_, 1);
        sizer->Add(statusRow, 0, wxALL | wxEXPAND, 7);

        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        auto* download = new wxButton(page, IdPodcastDownload, tr("&Download"));
        auto* downloadAll = new wxButton(page, IdPodcastDownloadAll, tr("Download &All"));
        auto* exportButton = new wxButton(page, IdPodcastExportOpml, tr("E&xport OPML..."));
        auto* refresh = new wxButton(page, IdPodcastRefresh, tr("&Refresh"));
        for (wxButton* b : {download, downloadAll, exportButton, refresh}) buttons->Add(b, 0, wxLEFT, 7);
        sizer->Add(buttons, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_RIGHT, 7);
        page->SetSizer(sizer);

        setAccessibleName(subscriptions_, accessibleNameFromLabel(N_("&Subscriptions:")));
        setAccessibleName(episodes_, accessibleNameFromLabel(N_("&Episodes:")));
        setAccessibleName(description_, translate("Description"));
        setAccessibleName(downloadStatus_, accessibleNameFromLabel(N_("Downloads:")));
        makeListLabelReachable(subscriptions_);
        makeListLabelReachable(episodes_);
        setAccessibleDescription(subscriptions_, translate(kSubscriptionsHint));
        setAccessibleDescription(episodes_, translate(kEpisodesHint));
        episodes_->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) { episodeMenu(); });
        subscriptions_->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) { subscriptionMenu(); });

        // Enter and a double-click alike.
        subscriptions_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { loadSelected(false); });
        // Enter plays the selected episodes, a double-click the one under
        // the caret.
        episodes_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) {
            const int i = listCaretItem(episodes_);
            // The list raises the same event for Enter and for a double-click; handlingKeyPress()
            // tells which one it was.
            if (handlingKeyPress())
                playSelectedEpisodes(loaded_, selectedEpisodes(), shownFeedName(), shownFeedUrl());
            else if (i >= 0 && size_t(i) < loaded_.size())
                playEpisode(loaded_[size_t(i)], shownFeedName(), shownFeedUrl());
        });
        // Paired with stopListCaretReports in the destructor.
        onListCaretMoved(episodes_, [this] { caretMoved(); });
        // A screen reader starts reading where the caret is: at the top.
        description_->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
            e.Skip();
            // Posted, so that it runs after the control's own focus handling, which the Skip above
            // lets through.
            CallAfter([this] { description_->SetInsertionPoint(0); });
        });
        download->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { downloadEpisodesOf(DownloadScope::Selected); });
        downloadAll->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { downloadEpisodesOf(DownloadScope::All); });
        exportButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { exportSubscriptions(); });
        refresh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { loadSelected(true); });
        return page;
    }

    wxPanel* searchPage() {
        auto* page = new wxPanel(tabs_);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(new wxStaticText(page, IdPodcastSearchLabel, tr("&Search iTunes:")), 0,
                 wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
        query_ = new wxTextCtrl(page, IdPodcastSearchEdit, wxEmptyString, wxDefaultPosition, wxSize(260, -1));
        query_->SetMaxLength(kPodcastQueryMaxChars);
        row->Add(query_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
        auto* searchButton = new wxButton(page, IdPodcastSearch, tr("Sea&rch"));
        row->Add(searchButton, 0, wxALIGN_CENTER_VERTICAL);
        sizer->Add(row, 0, wxALL | wxEXPAND, 7);

        results_ = new wxListBox(page, IdPodcastResults, wxDefaultPosition, wxSize(500, 200), 0, nullptr, wxLB_SINGLE);
        sizer->Add(results_, 1, wxLEFT | wxRIGHT | wxEXPAND, 7);
        sizer->Add(new wxStaticText(page, IdPodcastSearchHint, tr(kSearchHint)), 0, wxALL, 7);

        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        auto* subscribeButton = new wxButton(page, IdPodcastSubscribe, tr("S&ubscribe"));
        auto* import = new wxButton(page, IdPodcastImportOpml, tr("&Import OPML..."));
        auto* addUrl = new wxButton(page, IdPodcastAddUrl, tr("&Add URL..."));
        for (wxButton* b : {subscribeButton, import, addUrl}) buttons->Add(b, 0, wxLEFT, 7);
        sizer->Add(buttons, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_RIGHT, 7);
        page->SetSizer(sizer);

        setAccessibleName(query_, accessibleNameFromLabel(N_("&Search iTunes:")));
        setAccessibleName(results_, accessibleNameFromLabel(N_("&Results:")));
        // The key hint is read with the list, where the keys act.
        setAccessibleDescription(results_, translate(kSearchHint));

        // Enter in the query field reaches the same search() through onCharHook.
        searchButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { search(); });
        subscribeButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { subscribe(); });
        // Enter previews, a double-click subscribes.
        results_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) {
            if (handlingKeyPress())
                preview();
            else
                subscribe();
        });
        import->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { importSubscriptions(); });
        addUrl->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { addByUrl(); });
        return page;
    }

    // ---- Keys

    // Enter in a list never comes here: the list raises its double-click
    // event for it, where each list tells Enter from a double-click.
    void onCharHook(wxKeyEvent& e) {
        // The keys that turn the notebook's pages come first; when one was used, no branch below
        // may act on it as well.
        if (turnPageByKey(tabs_, e)) return;
        const int code = e.GetKeyCode();
        const int mods = e.GetModifiers();
        const wxWindow* focus = FindFocus();
        const bool enter = code == WXK_RETURN || code == WXK_NUMPAD_ENTER;
        // This test has to stand before the plain Escape below, which would otherwise close the
        // window while an import runs. Once the import has stopped, the next Escape closes.
        if (mods == wxMOD_NONE && code == WXK_ESCAPE && importFetch_.busy()) {
            // The first Escape stops an import that waits on slow feeds.
            importFetch_.cancel();
            updateBusy();
            announce(translate("Import stopped"));
        } else if (mods == wxMOD_NONE && code == WXK_ESCAPE) {
            // The lists would keep Escape for themselves.
            EndModal(wxID_CANCEL);
        } else if (mods == wxMOD_NONE && enter && focus == query_) {
            // The field was created without wxTE_PROCESS_ENTER, so Enter is caught here.
            search();
        } else if (focus == episodes_ && isContextMenuKey(e)) {
            episodeMenu();
        } else if (focus == subscriptions_ && isContextMenuKey(e)) {
            subscriptionMenu();
        } else if (focus == episodes_ && mods == wxMOD_CONTROL && code == 'M') {
            togglePlayed();
        } else if (mods == (wxMOD_CONTROL | wxMOD_SHIFT) && code == 'F') {
            refreshAllPodcasts(RefreshTrigger::Command);
        } else if (mods == wxMOD_NONE && code == WXK_F5 && tabs_->GetSelection() == 0) {
            // F5 works from every control of the first page, while Delete below needs the focus in
            // the subscription list, so that deleting text or pressing the key elsewhere
            // unsubscribes nothing.
            loadSelected(true);
        } else if (focus == subscriptions_ && mods == wxMOD_NONE &&
                   (code == WXK_DELETE || code == WXK_NUMPAD_DELETE)) {
            unsubscribe();
        } else if (focus == subscriptions_ && mods == wxMOD_CONTROL &&
                   (code == WXK_UP || code == WXK_NUMPAD_UP || code == WXK_DOWN || code == WXK_NUMPAD_DOWN)) {
            // The step is -1 for up and +1 for down, and the answer is the feed's new row. If it
            // is 3, the list is redrawn with the caret on row 3, so the caret travels with the
            // feed; a negative answer leaves the list alone.
            const int moved = subscriptionList_.move(subscriptions_->GetSelection(),
                                                     code == WXK_UP || code == WXK_NUMPAD_UP ? -1 : +1);
            if (moved >= 0) fillSubscriptions(moved);
        } else {
            // Ctrl+Up, Ctrl+Down and Ctrl+Space in the episode list are the
            // list's own: they move the caret and toggle a row's selection.
            e.Skip();
        }
    }

    // ---- Subscriptions

    // Refills the list from the database; `select` (clamped to the list)
    // becomes the selected item with the caret.
    void refreshSubscriptions(int select) {
        subscriptionList_.reload();
        fillSubscriptions(select);
    }

    // Draws the list from subscriptionList_ without loading it again. That is enough after a move
    // or an unsubscribe, which have changed subscriptionList_ already.
    void fillSubscriptions(int select) {
        wxArrayString names;
        for (const std::string& name : subscriptionList_.names()) names.Add(wxString::FromUTF8(name));
        subscriptions_->Freeze();
        subscriptions_->Clear();
        if (!names.IsEmpty()) subscriptions_->Append(names);
        subscriptions_->Thaw();
        // With no names the upper bound below would be -1, under the lower bound 0, which
        // std::clamp does not allow.
        if (names.IsEmpty()) return;
        // After the last of five rows is removed, a select of 4 becomes 3, the new last row; -1
        // (no selection) becomes 0.
        setListCaretItem(subscriptions_, std::clamp(select, 0, int(names.size()) - 1));
    }

    // Reloads keeping the subscription with `id` selected when it is there.
    void refreshKeeping(int id) {
        subscriptionList_.reload();
        // The control still shows the old rows here, so this is the row the user was on. It is the
        // fallback when no item has the id, as with the -1 that importSubscriptions may pass.
        int select = subscriptions_->GetSelection();
        const auto& items = subscriptionList_.items();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].id == id) select = int(i);
        fillSubscriptions(select);
    }

    void unsubscribe() {
        const int i = subscriptions_->GetSelection();
        // When this answers false, nothing is redrawn and nothing is said here.
        if (!subscriptionList_.unsubscribe(i)) return;
        fillSubscriptions(i);
        // The row that moved under the caret reports no focus change: say
        // where the user now is.
        const int now = subscriptions_->GetSelection();
        if (now >= 0) announce(subscriptionList_.items()[size_t(now)].name);
    }

    // Enter or a double-click (refresh false), or Refresh: loads the
    // selected subscription's episodes.
    void loadSelected(bool refresh) {
        const int i = subscriptions_->GetSelection();
        // This also makes the feed the current one, so shownFeedName and shownFeedUrl answer for
        // it from here on, before its episodes have arrived. An empty address ends the call with
        // the shown episodes untouched.
        const std::string url = subscriptionList_.selectForLoad(i);
        if (url.empty()) return;
        const int id = subscriptionList_.currentSubscriptionId();
        // The old feed's tables are emptied before the fetch starts. Left in place, its episodes
        // could be played or marked under the new feed's name.
        loaded_.clear();
        lines_.clear();
        states_ = {};
        // Stops the timer before the list is cleared; a block still due would put old rows into
        // the empty list.
        stopFilling();
        episodes_->Clear();
        // Forgetting the row makes the first row of the new feed count as a move, even when the
        // caret was on row 0 before.
        lastCaret_ = -1;
        showDescription(-1);
        announce(loadingEpisodesText());
        // Enter moves on to the episodes, while Refresh leaves the focus where it was.
        if (!refresh) episodes_->SetFocus();
        // The worker gets a copy of the address and nothing of the dialog; the tables and controls
        // are touched in the second function.
        episodeFetch_.start<EpisodeLoad>([url](const FetchControl& control) { return loadEpisodes(url, control); },
                                         [this, refresh, id](EpisodeLoad load) {
                                             // Comes first, so that the busy cursor does not stay
                                             // on while showEpisodes shows a failure report.
                                             updateBusy();
                                             showEpisodes(std::move(load));
                                             if (refresh) SubscriptionList::markRefreshed(id);
                                         });
        updateBusy();
    }

    void showEpisodes(EpisodeLoad load) {
        // Built before the episodes and lines are moved out of `load`, and spoken at the end, when
        // the rows are there.
        const std::string message = episodeLoadMessage(load);
        // After a failed load the tables stay as empty as loadSelected left them.
        if (!load.ok) {
            announce(message);
            showTextDialog(this, loadFailedCaption(), load.failureReport);
            return;
        }
        loaded_ = std::move(load.episodes);
        episodes_->Clear();
        lastCaret_ = -1;
        // What is new in the feed is recorded first, so every row can begin
        // with its state.
        const std::string feedUrl = shownFeedUrl();
        recordFeedEpisodes(feedUrl, loaded_);
        states_.load(feedUrl, loaded_);
        // lines_ keeps the texts without the state word, so that showEpisodeStates can build a row
        // afresh at any time; load.lines is used again for the rows as they are displayed.
        lines_ = std::move(load.lines);
        // A vector that was moved from has no guaranteed content, so it is cleared before rows are
        // added.
        load.lines.clear();
        for (size_t i = 0; i < lines_.size(); ++i) load.lines.push_back(states_.row(i, lines_[i]));
        // The list is filled a block of rows at a time, each block in its
        // own turn of the event loop: a feed of thousands of episodes would
        // otherwise hold the window (and the screen reader's keys) while
        // GTK takes them all in.  The first block is there at once, with
        // the caret on the first row (and so its description shown).
        stopFilling();
        fillLines_ = std::move(load.lines);
        appendEpisodeRows();
        setListCaretItem(episodes_, 0);
        // Called directly, so that the description does not depend on the list reporting the move.
        // If a report comes as well, lastCaret_ turns the second call into nothing.
        caretMoved();
        announce(message);
    }

    static constexpr size_t kRowsPerBlock = 1000;
    static constexpr int kDownloadTimer = 1, kFillTimer = 2;

    // Appends the next block of fillLines_; the timer brings the next one
    // after the event loop has had its turn (a posted call would run in
    // the same turn, and the window would wait as long as before).
    void appendEpisodeRows() {
        // After stopFilling both sides are 0, so a late tick of the timer appends nothing.
        if (fillNext_ >= fillLines_.size()) return;
        // For 2500 rows fillNext_ goes from 0 to 1000, 2000 and 2500: the first block is appended
        // by showEpisodes, the next two by the timer.
        const size_t to = std::min(fillLines_.size(), fillNext_ + kRowsPerBlock);
        wxArrayString block;
        block.Alloc(to - fillNext_);
        for (size_t i = fillNext_; i < to; ++i) block.Add(wxString::FromUTF8(fillLines_[i]));
        episodes_->Append(block);
        // Moved on only after the rows are in the list, so fillNext_ is the first row that
        // showEpisodeStates has to update in fillLines_ and not in the control.
        fillNext_ = to;
        if (fillNext_ < fillLines_.size())
            fillTimer_.StartOnce(1);
        else
            stopFilling();
    }

    // No more rows of the last load come (a new load or a cleared list).
    void stopFilling() {
        // The timer, the waiting rows and the position are reset together. With fillLines_ empty,
        // neither appendEpisodeRows nor the second loop of showEpisodeStates has anything to do.
        fillTimer_.Stop();
        fillLines_ = {};
        fillNext_ = 0;
    }

    // ---- Episodes

    std::vector<int> selectedEpisodes() const {
        wxArrayInt rows;
        episodes_->GetSelections(rows);
        std::vector<int> out(rows.begin(), rows.end());
        // Row numbers are indexes into loaded_, so ascending order hands the episodes on in the
        // order they are listed.
        std::sort(out.begin(), out.end());
        return out;
    }

    // The description follows the caret, once per move.
    void caretMoved() {
        const int caret = listCaretItem(episodes_);
        if (caret == lastCaret_) return;
        lastCaret_ = caret;
        showDescription(caret);
    }

    void showDescription(int index) {
        const bool valid = index >= 0 && size_t(index) < loaded_.size();
        // A negative or too large index empties the field; loadSelected uses -1 for that.
        // ChangeValue, unlike SetValue, sends no text event.
        description_->ChangeValue(valid ? wxString::FromUTF8(descriptionToPlainText(loaded_[size_t(index)].description))
                                        : wxString());
        description_->SetInsertionPoint(0);
        description_->ShowPosition(0);
    }

    // The name of the subscription whose episodes are shown ("" when none).
    std::string shownFeedName() const {
        // The search goes by the id of the loaded feed and not by the selected row, because the
        // user may have moved to another subscription while this feed's episodes are still shown.
        for (const PodcastSubscription& s : subscriptionList_.items())
            if (s.id == subscriptionList_.currentSubscriptionId()) return s.name;
        return {};
    }

    // Its feed's address ("" when none).
    std::string shownFeedUrl() const {
        for (const PodcastSubscription& s : subscriptionList_.items())
            if (s.id == subscriptionList_.currentSubscriptionId()) return s.feedUrl;
        return {};
    }

    // The states changed (marked, heard, refreshed): rows whose state word
    // changed are written again, the others left alone.
    void showEpisodeStates() {
        if (loaded_.empty()) return;
        // The states are read again for all loaded episodes, including those whose rows are still
        // waiting.
        states_.load(shownFeedUrl(), loaded_);
        // Limited to the rows already in the list: with 2500 lines and one block appended, shown
        // is 1000, and the other 1500 are updated in fillLines_ below.
        const size_t shown = std::min<size_t>(episodes_->GetCount(), lines_.size());
        for (size_t i = 0; i < shown; ++i) {
            const wxString row = wxString::FromUTF8(states_.row(i, lines_[i]));
            // Leaving equal rows alone spares a screen reader changes that say nothing new.
            if (episodes_->GetString(unsigned(i)) != row) episodes_->SetString(unsigned(i), row);
        }
        // Rows still to be appended take their new text too.
        for (size_t i = fillNext_; i < fillLines_.size() && i < lines_.size(); ++i) fillLines_[i] = states_.row(i, lines_[i]);
    }

    // Ctrl+M: the selected episodes become played, or unplayed when the
    // one under the caret is played already.
    void togglePlayed() {
        const int caret = listCaretItem(episodes_);
        // A null state, from a missing caret or an episode without a record, counts as not played,
        // so the key then marks as played. The caret's row decides for the whole selection: a
        // mixed one ends up all played or all unplayed.
        const EpisodeState* state = caret >= 0 ? states_.at(size_t(caret)) : nullptr;
        markSelected(!(state && state->state == EpisodePlayState::Played));
    }

    // The rows are not redrawn here; a change of state comes back through the inbox listener to
    // showEpisodeStates.
    void markSelected(bool played) { markEpisodes(shownFeedUrl(), loaded_, selectedEpisodes(), played); }

    void episodeMenu() {
        switch (showListContextMenu(this, kEpisodeMenu, translate("Episode"))) {
            case EpisodePlay: playSelectedEpisodes(loaded_, selectedEpisodes(), shownFeedName(), shownFeedUrl()); break;
            case EpisodeDownload: downloadEpisodesOf(DownloadScope::Selected); break;
            case EpisodeMarkPlayed: markSelected(true); break;
            case EpisodeMarkUnplayed: markSelected(false); break;
            default: break;
        }
    }

    void subscriptionMenu() {
        switch (showListContextMenu(this, kSubscriptionMenu, translate("Subscription"))) {
            case SubscriptionRefresh: loadSelected(true); break;
            case SubscriptionRefreshAll: refreshAllPodcasts(RefreshTrigger::Command); break;
            case SubscriptionAutoDownload: feedOptions(); break;
            case SubscriptionUnsubscribe: unsubscribe(); break;
            default: break;
        }
    }

    void feedOptions() {
        const int i = subscriptions_->GetSelection();
        if (i < 0 || size_t(i) >= subscriptionList_.items().size()) return;
        // A copy and not a reference: while the dialogs below are open, an import or an added feed
        // may finish and reload subscriptionList_.
        const PodcastSubscription feed = subscriptionList_.items()[size_t(i)];
        // Tested before the dialog opens, so the user does not fill in options that could not be
        // stored.
        if (const std::string why = appDatabase().unavailableText(); !why.empty()) {
            announce(why);
            return;
        }
        PodcastFeedOptions options;
        {
            FeedOptionsDialog dlg(this, feed.name, appDatabase().getPodcastFeedOptions(feed.feedUrl));
            if (dlg.ShowModal() != wxID_OK) return;
            // Read inside the block, while the dialog's controls exist; the dialog is gone before
            // the folder dialog opens.
            options = dlg.options(feed.feedUrl);
        }
        if (options.autoDownload && appSettings().downloadPath.empty()) {
            // The downloads need a folder before the next refresh.
            announce(translate("Choose a downloads folder"));
            std::string start = xdgUserDir("DOWNLOAD");
            if (!wxDirExists(wxString::FromUTF8(start))) start = utf8(startFolder());
            const std::string folder = askForFolder(this, start, N_("Select downloads folder"));
            // Without a folder automatic downloading is turned off again, but the other two
            // choices are still saved.
            if (folder.empty()) options.autoDownload = false;
            else {
                appSettings().downloadPath = folder;
                // The folder is a setting of the whole player and is saved at once, so it remains
                // even when the feed's options cannot be stored below.
                saveSettings();
            }
        }
        if (!appDatabase().savePodcastFeedOptions(options)) {
            // A database that is open but refused the write gets the general message; one that is
            // not open gives its own reason.
            announce(appDatabase().isOpen() ? translate("Could not save the podcast's settings")
                                            : appDatabase().unavailableText());
            return;
        }
        // The text is made from the options as stored, after the folder step may have changed
        // them.
        announce(autoDownloadOptionsText(options));
    }

    void downloadEpisodesOf(DownloadScope scope) {
        // The lambda asks for a folder, starting in the desktop's download folder when it exists
        // and in startFolder() otherwise.
        downloadEpisodes(scope, loaded_, selectedEpisodes(), shownFeedName(), [this] {
            std::string start = xdgUserDir("DOWNLOAD");
            if (!wxDirExists(wxString::FromUTF8(start))) start = utf8(startFolder());
            return askForFolder(this, start, N_("Select downloads folder"));
        });
        // Shows the new state at once instead of at the next tick, up to a second later.
        showDownloadStatus();
    }

    void showDownloadStatus() {
        const wxString text = wxString::FromUTF8(downloadStatusText(downloadManager().status()));
        // Only a change is written: a screen reader on the field would
        // hear every rewrite.
        if (text != downloadStatus_->GetValue()) downloadStatus_->ChangeValue(text);
    }

    // ---- OPML

    void exportSubscriptions() {
        // Asked before the file dialog, so no name is chosen for an export that cannot take place.
        if (!canExportOpml()) return;
        wxFileDialog dlg(this, tr("Export OPML"), startFolder(), "podcasts.opml",
                         tr("OPML Files (*.opml)") + "|*.opml|" + tr("All Files (*.*)") + "|*",
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        exposeAsDialog(&dlg);
        if (dlg.ShowModal() != wxID_OK) return;
        const wxString path = savePathWithExtension(this, dlg.GetPath(), "opml", tr("Export OPML"));
        // An empty path means that no file name was settled on, and nothing is exported.
        if (!path.empty()) exportOpml(utf8(path));
    }

    // While an import runs, the button says how far it has come.
    void importSubscriptions() {
        if (importFetch_.busy()) {
            announce(opmlProgressText(*importProgress_));
            return;
        }
        wxFileDialog dlg(this, tr("Import OPML"), startFolder(), wxEmptyString,
                         fileDialogWildcard(tr("OPML Files (*.opml;*.xml)") + "|*.opml;*.xml|" +
                                            tr("All Files (*.*)") + "|*"),
                         wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        exposeAsDialog(&dlg);
        if (dlg.ShowModal() != wxID_OK) return;
        // The list is filled here, completed by the worker and handed back to the second function.
        // The shared pointer keeps it alive for whichever of them still runs, and this thread
        // leaves it alone in between.
        auto feeds = std::make_shared<std::vector<OpmlFeed>>();
        if (!beginOpmlImport(utf8(dlg.GetPath()), *feeds)) return;
        // A snapshot for the worker: subscriptionList_ itself may change in this thread while the
        // import runs.
        std::set<std::string> subscribed;
        for (const PodcastSubscription& s : subscriptionList_.items()) subscribed.insert(s.feedUrl);
        // Each import gets its own progress object, so a stopped worker that is still winding down
        // cannot write into the numbers of the next import.
        importProgress_ = std::make_shared<OpmlProgress>();
        importFetch_.start<std::shared_ptr<std::vector<OpmlFeed>>>(
            [feeds, subscribed, progress = importProgress_](const FetchControl& control) {
                nameUnnamedFeeds(*feeds, subscribed, control, progress.get());
                return feeds;
            },
            [this](std::shared_ptr<std::vector<OpmlFeed>> named) {
                updateBusy();
                // The selection is read now and not when the import began, since the user may have
                // moved meanwhile. The id is kept and not the row, because adding feeds may shift
                // the rows.
                const int keep = subscriptions_->GetSelection() >= 0
                                     ? subscriptionList_.items()[size_t(subscriptions_->GetSelection())].id
                                     : -1;
                subscribeToOpmlFeeds(*named);
                refreshKeeping(keep);
            });
        updateBusy();
    }

    // ---- Adding by URL

    void addByUrl() {
        // FeedCredentials cannot be copied, so this method and the worker share one object.
        auto credentials = std::make_shared<FeedCredentials>();
        std::string url;
        {
            AddPodcastDialog dlg(this);
            if (dlg.ShowModal() != wxID_OK) return;
            // The user name and password are taken out and the dialog is destroyed before the
            // fetch starts.
            url = dlg.take(*credentials);
        }
        announce(fetchingFeedText());
        probeFetch_.start<FeedProbe>(
            [url, credentials](const FetchControl& control) mutable {
                // The lambda is mutable so that it can let go of its pointer when the probe is
                // done. The pointer in addByUrl goes when that method returns, and the strings are
                // wiped once both are gone.
                FeedProbe probe = probeFeed(url, credentials->user, credentials->password, control);
                credentials.reset();  // the last holder wipes them
                return probe;
            },
            [this, url](FeedProbe probe) {
                updateBusy();
                // A failed probe is passed on as well. The two tests below are independent: a
                // positive id reloads the list with that feed selected, and a failed probe shows
                // its report.
                const int id = finishAddPodcast(url, probe);
                if (id > 0) refreshKeeping(id);
                if (!probe.ok) showTextDialog(this, fetchFailedCaption(), probe.failureReport);
            });
        updateBusy();
    }

    // ---- Search

    void search() {
        const std::string query = utf8(query_->GetValue().Left(kPodcastQueryMaxChars));
        // An empty query leaves the earlier results in place.
        if (query.empty()) return;
        // A preview of an old hit would act on a list that is gone.
        previewFetch_.cancel();
        // hits_ and the list are emptied together, so no row is left without its hit while the
        // search runs.
        hits_.clear();
        results_->Clear();
        announce(translate("Searching"));
        // A fetch hands back a single value, so the hits and the diagnostics travel in one struct.
        struct Answer {
            std::vector<PodcastSearchResult> hits;
            FetchDiagnostics diag;
        };
        searchFetch_.start<Answer>(
            [query](const FetchControl& control) {
                Answer answer;
                answer.hits = searchITunesPodcasts(query, control, &answer.diag);
                return answer;
            },
            [this](Answer answer) { showHits(std::move(answer.hits), answer.diag); });
        updateBusy();
    }

    void showHits(std::vector<PodcastSearchResult> hits, const FetchDiagnostics& diag) {
        updateBusy();
        hits_ = std::move(hits);
        results_->Clear();
        if (hits_.empty()) {
            // With no hits the focus stays where it was; diag goes into the message here too.
            announce(podcastSearchMessage(0, diag));
            return;
        }
        wxArrayString lines;
        for (const PodcastSearchResult& hit : hits_) lines.Add(wxString::FromUTF8(searchResultLine(hit)));
        results_->Append(lines);
        setListCaretItem(results_, 0);
        // The focus moves to the first hit, so Enter previews it straight away.
        results_->SetFocus();
        announce(podcastSearchMessage(hits_.size(), diag));
    }

    int selectedHit() const {
        const int i = results_->GetSelection();
        // The result is either a valid index into hits_ or -1, which is the one case callers have
        // to test.
        return i >= 0 && size_t(i) < hits_.size() ? i : -1;
    }

    void preview() {
        const int i = selectedHit();
        if (i < 0) return;
        // Copied, because a new search may clear hits_ while the preview loads.
        const std::string feedUrl = hits_[size_t(i)].feedUrl;
        announce(translate("Loading preview"));
        previewFetch_.start<PreviewEpisode>(
            [feedUrl](const FetchControl& control) { return previewEpisode(feedUrl, control); },
            [this, feedUrl](PreviewEpisode preview) {
                updateBusy();
                // An empty audio address is the one sign looked at here, so a feed that failed to
                // load and one without playable episodes get the same message.
                if (preview.episode.audioUrl.empty()) {
                    announce(translate("No episodes found"));
                    return;
                }
                playEpisode(preview.episode, preview.feedTitle, feedUrl);
            });
        updateBusy();
    }

    void subscribe() {
        const int i = selectedHit();
        // The button can be pressed with nothing selected, so this says why nothing happens.
        if (i < 0) {
            announce(translate("Select a podcast first"));
            return;
        }
        // With a positive id the subscription list on the other page is reloaded with that feed
        // selected; the focus stays on the search page.
        const int id = subscribeToResult(hits_[size_t(i)]);
        if (id > 0) refreshKeeping(id);
    }

    // ---- Busy cursor

    std::vector<BackgroundFetch*> fetches() {
        // The destructor cancels and updateBusy asks exactly these, so a new BackgroundFetch
        // member has to be added here too.
        return {&episodeFetch_, &searchFetch_, &previewFetch_, &probeFetch_, &importFetch_};
    }

    // The busy cursor shows while any request runs.
    void updateBusy() {
        bool busy = false;
        for (BackgroundFetch* fetch : fetches()) busy = busy || fetch->busy();
        // The cursor follows all requests together: when a search ends while an import still runs,
        // it stays busy.
        busy_.follow(busy);
    }

    // The controls are owned and deleted by their parent windows; these pointers only refer to
    // them.
    wxNotebook* tabs_ = nullptr;
    wxListBox* subscriptions_ = nullptr;
    wxListBox* episodes_ = nullptr;
    wxTextCtrl* description_ = nullptr;
    wxTextCtrl* downloadStatus_ = nullptr;
    wxTextCtrl* query_ = nullptr;
    wxListBox* results_ = nullptr;
    wxTimer downloadTimer_;
    wxTimer fillTimer_;

    // Its items match the rows of subscriptions_ index for index once fillSubscriptions has run.
    SubscriptionList subscriptionList_;
    std::vector<Episode> loaded_;  // the episode list's rows, index for index
    std::vector<std::string> lines_;  // their texts without the state word
    // Loaded from the same feed address and loaded_ each time, so it shares the row numbers.
    EpisodeStateTable states_;
    int listener_ = 0;
    int lastCaret_ = -1;           // the row whose description is shown
    // The rows of the shown load not yet in the list, from fillNext_ on.
    std::vector<std::string> fillLines_;
    // While filling, this equals the number of rows already appended; otherwise it is 0.
    size_t fillNext_ = 0;
    // Row i of results_ shows hits_[i].
    std::vector<PodcastSearchResult> hits_;

    // Members are destroyed in reverse order, so the fetches, which wait for their workers, go
    // while the tables declared above still exist.
    BackgroundFetch episodeFetch_;
    BackgroundFetch searchFetch_;
    BackgroundFetch previewFetch_;
    BackgroundFetch probeFetch_;
    BackgroundFetch importFetch_;
    // Starts with an object and not null, so importSubscriptions can read it without a test.
    std::shared_ptr<OpmlProgress> importProgress_ = std::make_shared<OpmlProgress>();
    BusyCursorFollower busy_;
};

}  // namespace

void showPodcastsDialog(wxWindow* parent) {
    // The window still works without the database (searches, playing);
    // what it cannot keep is said first.
    if (const std::string why = appDatabase().unavailableText(); !why.empty()) announce(why, true);
    PodcastsDialog dlg(parent);
    dlg.ShowModal();
}
