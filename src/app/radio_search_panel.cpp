#include "app/radio_search_panel.h"

RadioSearchPanel::RadioSearchPanel(wxWindow* parent, std::function<void()> favoritesChanged)
    : wxPanel(parent), favoritesChanged_(std::move(favoritesChanged)) {}

RadioSearchPanel::~RadioSearchPanel() = default;

void RadioSearchPanel::focusFirst() { SetFocus(); }
