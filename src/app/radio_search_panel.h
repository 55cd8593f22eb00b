// The Search page of the Internet Radio dialog: directory, query, country,
// results, and playing, copying or keeping a station found.
//
// Searches and stream look-ups run on worker threads (the page stays
// usable and shows the busy cursor meanwhile); a newer search replaces the
// one still running, and closing the page aborts what runs.
#pragma once

#include "app/dialog_layout.h"
#include "net/background_fetch.h"
#include "radio/station_search.h"
#include "shell/translate.h"

#include <wx/panel.h>

#include <functional>
#include <memory>
#include <vector>

class wxButton;
class wxChoice;
class wxComboBox;
class wxListBox;
class wxStaticText;
class wxTextCtrl;

// The page's key hint (English).
inline constexpr const char kStationSearchHint[] = N_("Enter = play, Escape = close");

class RadioSearchPanel : public wxPanel {
public:
    // `favoritesChanged` runs after a station was added to the favorites,
    // so the Favorites page shows it.
    RadioSearchPanel(wxWindow* parent, std::function<void()> favoritesChanged);
    ~RadioSearchPanel() override;
    // Puts the focus on the query (when the page is shown).
    void focusFirst();
    // The Search command (button, Enter in the query).
    void search();

private:
    enum class PickAction { Play, Copy, AddToFavorites };
    void showCountryControls();
    // Fills the country combo from the loaded list, keeping typed text.
    void fillCountries();
    void showResults(std::vector<StationResult> results);
    // Looks up the selected result's stream on a worker, then acts on it.
    void pick(PickAction action);
    void picked(PickAction action, const StationResult& station, const std::vector<StreamChoice>& choices);
    void onCharHook(wxKeyEvent& e);
    // The busy cursor shows while a request runs.
    void updateBusy();

    std::function<void()> favoritesChanged_;
    wxChoice* source_ = nullptr;
    wxTextCtrl* query_ = nullptr;
    wxButton* searchButton_ = nullptr;
    wxStaticText* countryLabel_ = nullptr;
    wxComboBox* country_ = nullptr;
    wxListBox* list_ = nullptr;
    std::vector<StationResult> results_;
    BackgroundFetch searchFetch_;
    BackgroundFetch streamFetch_;
    BusyCursorFollower busy_;
    // Expires with the page: a country list arriving later is not shown.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
