/*
 * Searches station directories and plays, copies or stores the chosen result. `search` sends the
 * field values to a worker, and `showResults` fills the list box and `results_` in the same order.
 * `pick` then looks up the stream of the selected row on a second worker, and `picked` carries out
 * the action with the URL. The two fetches are separate, but a new search cancels a pending
 * look-up, and the busy cursor follows both.
 */
#include "app/radio_search_panel.h"

#include "app/clipboard.h"
#include "app/commands.h"
#include "app/dialog_layout.h"
#include "app/gtk_accessibility.h"
#include "app/wx_translate.h"
#include "persistence/app_database.h"
#include "playback/playlist.h"
#include "shell/translate.h"
#include "speech/announcer.h"
#include "shell/text_format.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

namespace {

// Counts characters, not bytes: 255 characters outside ASCII give a longer UTF-8 string.
constexpr size_t kMaxFieldChars = 255;

std::string fieldText(const wxString& text) { return text.Left(kMaxFieldChars).ToStdString(wxConvUTF8); }


}  // namespace

// Creates the controls first and binds the events afterwards. The country list comes last, since
// it may be ready at once and `fillCountries` needs the combo to exist.
RadioSearchPanel::RadioSearchPanel(wxWindow* parent, std::function<void()> favoritesChanged)
    : wxPanel(parent), favoritesChanged_(std::move(favoritesChanged)) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    auto* sourceRow = new wxBoxSizer(wxHORIZONTAL);
    sourceRow->Add(new wxStaticText(this, wxID_ANY, tr("&Source:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    source_ = new wxChoice(this, IdRadioSource);
    // In StationSource order.
    for (const char* name : {N_("RadioBrowser"), N_("TuneIn"), N_("iHeartRadio")}) source_->Append(tr(name));
    // The first entry must be Radio Browser: the row number is cast to StationSource, and the
    // country row is shown for that source only.
    source_->SetSelection(0);
    sourceRow->Add(source_, 0, wxRIGHT, 6);
    // wxTE_PROCESS_ENTER is what makes the field send wxEVT_TEXT_ENTER; without it Enter would not
    // start the search bound below.
    query_ = new wxTextCtrl(this, IdRadioSearchEdit, wxEmptyString, wxDefaultPosition, wxSize(220, -1),
                            wxTE_PROCESS_ENTER);
    sourceRow->Add(query_, 1, wxRIGHT | wxALIGN_CENTER_VERTICAL, 6);
    searchButton_ = new wxButton(this, IdRadioSearch, tr("Sea&rch"));
    sourceRow->Add(searchButton_, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(sourceRow, 0, wxALL | wxEXPAND, 7);

    auto* countryRow = new wxBoxSizer(wxHORIZONTAL);
    countryLabel_ = new wxStaticText(this, IdRadioCountryLabel, tr("Co&untry:"));
    countryRow->Add(countryLabel_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    country_ = new wxComboBox(this, IdRadioCountry, wxEmptyString, wxDefaultPosition, wxSize(220, -1));
    // Until the country list has loaded, this is the one entry. The combo is editable, so a
    // country can be typed meanwhile.
    country_->Append(tr("(Any)"));
    country_->SetSelection(0);
    countryRow->Add(country_, 1);
    sizer->Add(countryRow, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 7);

    sizer->Add(new wxStaticText(this, IdRadioStationsLabel, tr("S&tations:")), 0, wxLEFT | wxRIGHT, 7);
    list_ = new wxListBox(this, IdRadioResults, wxDefaultPosition, wxSize(360, 180), 0, nullptr, wxLB_SINGLE);
    sizer->Add(list_, 1, wxALL | wxEXPAND, 7);

    auto* bottom = new wxBoxSizer(wxHORIZONTAL);
    const std::string hint = translate(kStationSearchHint);
    bottom->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(hint)), 1, wxALIGN_CENTER_VERTICAL);
    auto* add = new wxButton(this, IdRadioAddToFavorites, tr("Add to &Favorites"));
    bottom->Add(add, 0);
    sizer->Add(bottom, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 7);
    SetSizer(sizer);

    setAccessibleName(source_, accessibleNameFromLabel(N_("&Source:")));
    setAccessibleName(query_, translate("Search stations"));
    setAccessibleName(country_, accessibleNameFromLabel(N_("Co&untry:")));
    setAccessibleName(list_, accessibleNameFromLabel(N_("S&tations:")));
    makeListLabelReachable(list_);
    // The key hint is read with the list, where the keys act.
    setAccessibleDescription(list_, hint);

    source_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { showCountryControls(); });
    query_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { search(); });
    searchButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { search(); });
    add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { pick(PickAction::AddToFavorites); });
    list_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { pick(PickAction::Play); });
    Bind(wxEVT_CHAR_HOOK, &RadioSearchPanel::onCharHook, this);

    // Once loaded, the countries are filled in directly. Otherwise the callback does it later, and
    // the page is usable before then.
    if (countryListLoaded())
        fillCountries();
    else
        loadCountryList(alive_, [this] { fillCountries(); });
    showCountryControls();
}

// The completion callbacks hold `this` and touch the controls, so no fetch may outlive the panel.
RadioSearchPanel::~RadioSearchPanel() {
    // Abort and join what still runs before the controls go.
    searchFetch_.cancel();
    streamFetch_.cancel();
}

void RadioSearchPanel::focusFirst() { query_->SetFocus(); }

// Hiding the row does not clear it: a country chosen for Radio Browser is back when that source is
// selected again, and `search` ignores it meanwhile.
void RadioSearchPanel::showCountryControls() {
    const bool show = source_->GetSelection() == int(StationSource::RadioBrowser);
    countryLabel_->Show(show);
    country_->Show(show);
    Layout();
}

void RadioSearchPanel::fillCountries() {
    // Read before Clear, which empties the text of a combo box along with its items. A user who
    // began typing before the list arrived keeps that text.
    const wxString typed = country_->GetValue().Left(kMaxFieldChars);
    country_->Clear();
    country_->Append(tr("(Any)"));
    for (const std::string& name : countryList()) country_->Append(wxString::FromUTF8(name));
    if (!typed.empty())
        country_->SetValue(typed);
    else
        country_->SetSelection(0);
}

void RadioSearchPanel::search() {
    showCountryControls();
    const std::string query = fieldText(query_->GetValue());
    // No selection is reported as -1, which max turns into 0, the first source.
    const auto source = StationSource(std::max(0, source_->GetSelection()));
    std::string country;
    if (source == StationSource::RadioBrowser) {
        country = fieldText(country_->GetValue());
        // Compared in English and in the user's language, since the combo is editable and may hold
        // either. Both mean no country filter.
        if (country == "(Any)" || country == translate("(Any)")) country.clear();
    }
    // A country alone is enough for Radio Browser; the other sources leave `country` empty and so
    // need a query. Returning here leaves the old results and running requests untouched.
    if (query.empty() && country.empty()) {
        announce(translate("Enter a search term"), true);
        return;
    }
    // A look-up of an old result would act on a list that is gone.
    streamFetch_.cancel();
    // The list and `results_` are emptied together, so a pick during the search finds no row
    // rather than an old station.
    list_->Clear();
    results_.clear();
    announce(translate("Searching"), true);
    // Carries the stations and the diagnostics back in one value, because the worker returns a
    // single result.
    struct Answer {
        std::vector<StationResult> found;
        FetchDiagnostics diag;
    };
    // The worker gets copies of the three inputs and touches no control; the second function
    // handles the answer and updates the window.
    searchFetch_.start<Answer>(
        [source, query, country](const FetchControl& control) {
            Answer answer;
            searchStations(source, query, country, answer.found, control, &answer.diag);
            return answer;
        },
        [this](Answer answer) { showResults(std::move(answer.found), answer.diag); });
    updateBusy();
}

void RadioSearchPanel::showResults(std::vector<StationResult> results, const FetchDiagnostics& diag) {
    updateBusy();
    results_ = std::move(results);
    list_->Clear();
    // With no hits the focus stays where it was, so the user can correct the query right away.
    if (results_.empty()) {
        announce(stationSearchMessage(0, diag), true);
        return;
    }
    wxArrayString labels;
    for (const StationResult& r : results_) labels.Add(wxString::FromUTF8(stationLabel(r)));
    list_->Append(labels);
    // Selected before the list takes the focus, so the focus arrives on a station and Enter can
    // play it at once.
    list_->SetSelection(0);
    list_->SetFocus();
    announce(stationSearchMessage(results_.size(), diag), true);
}

void RadioSearchPanel::pick(PickAction action) {
    const int i = list_->GetSelection();
    // Only the add action speaks here, because its button can be pressed with nothing selected;
    // Play and Copy just do nothing.
    if (i == wxNOT_FOUND || size_t(i) >= results_.size()) {
        if (action == PickAction::AddToFavorites) announce(translate("Select a station first"), true);
        return;
    }
    // Copied, because `results_` may be replaced while the look-up runs.
    StationResult station = results_[size_t(i)];
    streamFetch_.start<std::vector<StreamChoice>>(
        [station](const FetchControl& control) {
            // Radio Browser gives one stream; the others may offer several.
            if (station.source != StationSource::RadioBrowser)
                return listStationStreams(station.source, station.url, station.stationId, control);
            std::string url = resolveStationUrl(station.source, station.url, station.stationId, control);
            // A failed look-up becomes an empty vector, not one entry with an empty URL, so
            // `picked` sees failure in the same form for this source as for an empty stream list.
            return url.empty() ? std::vector<StreamChoice>{} : std::vector<StreamChoice>{{url, station.name}};
        },
        [this, action, station](std::vector<StreamChoice> choices) { picked(action, station, choices); });
    updateBusy();
}

void RadioSearchPanel::picked(PickAction action, const StationResult& station,
                              const std::vector<StreamChoice>& choices) {
    updateBusy();
    // Two or more streams: the user picks one from a menu.
    const std::string url = chooseStream(choices);
    // An empty URL means no stream was found or the menu was dismissed. With three streams and a
    // dismissed menu, Play ends silently, while Copy still says that there is no URL.
    if (url.empty()) {
        // A dismissed menu is the user's answer, except when copying.
        if (choices.empty() || action == PickAction::Copy) announce(translate("Could not get stream URL"), true);
        return;
    }
    switch (action) {
        case PickAction::Play: playSingleUrl(url, {station.name, {}}); break;
        case PickAction::Copy:
            if (copyTextToClipboard(url)) announce(translate("URL copied"), true);
            break;
        case PickAction::AddToFavorites:
            if (appDatabase().addRadioFavorite(station.name, url) < 0) {
                announce(translate("Failed to add station"), true);
                break;
            }
            // Called once the station is stored, since the receiver reloads from the database. The
            // test is needed because calling an empty std::function throws.
            if (favoritesChanged_) favoritesChanged_();
            announce(translate("Added to favorites"), true);
            break;
    }
}

void RadioSearchPanel::onCharHook(wxKeyEvent& e) {
    // The panel also receives keys from its other controls. They pass through here, so Enter in
    // the query still searches and Ctrl+C there copies the selected text.
    if (FindFocus() != list_) {
        e.Skip();
        return;
    }
    const int code = e.GetKeyCode();
    if (code == WXK_RETURN || code == WXK_NUMPAD_ENTER) {
        pick(PickAction::Play);
    } else if (code == WXK_ESCAPE) {
        // Closes the whole dialog, as its Close button does.
        if (auto* dialog = dynamic_cast<wxDialog*>(wxGetTopLevelParent(this))) {
            // Sends the dialog the same event as a press of its Cancel button, so closing takes a
            // single path.
            wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
            cancel.SetEventObject(dialog);
            dialog->GetEventHandler()->ProcessEvent(cancel);
        }
    } else if (e.GetModifiers() == wxMOD_CONTROL && (code == 'C' || code == 'c')) {
        pick(PickAction::Copy);
    } else {
        e.Skip();
    }
}

// Looks at both fetches, so the end of one does not drop the cursor while the other still runs. It
// has to be called after each start and each completion.
void RadioSearchPanel::updateBusy() { busy_.follow(searchFetch_.busy() || streamFetch_.busy()); }
