/*
 * Shows three texts in a status bar and passes them on as one string for accessibility.
 */
#include "app/status_bar.h"

#include "app/gtk_accessibility.h"

PlayerStatusBar::PlayerStatusBar(wxWindow* parent) : wxStatusBar(parent, wxID_ANY) {
    // Right edges at 200 and 300 pixels, the last part takes the rest.
    const int widths[3] = {200, 100, -1};
    SetFieldsCount(3, widths);
}

void PlayerStatusBar::setTexts(const std::array<std::string, 3>& texts) {
    if (texts == texts_) return;
    texts_ = texts;
    std::string joined;
    for (int i = 0; i < 3; ++i) {
        SetStatusText(wxString::FromUTF8(texts[size_t(i)]), i);
        // Empty parts stay out of the joined string: "A", "", "B" gives "A, B".
        if (texts[size_t(i)].empty()) continue;
        joined += (joined.empty() ? "" : ", ") + texts[size_t(i)];
    }
    exposeStatusBar(this, joined);
}
