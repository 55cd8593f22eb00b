// The Search page of the Internet Radio dialog: directory, query, country,
// results, and playing, copying or keeping a station found.
#pragma once

#include <wx/panel.h>

#include <functional>

class RadioSearchPanel : public wxPanel {
public:
    // `favoritesChanged` runs after a station was added to the favorites,
    // so the Favorites page shows it.
    RadioSearchPanel(wxWindow* parent, std::function<void()> favoritesChanged);
    ~RadioSearchPanel() override;
    // Puts the focus on the page's first control (when the page is shown).
    void focusFirst();

private:
    std::function<void()> favoritesChanged_;
};
