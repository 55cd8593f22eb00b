// The main window's three-part status bar, readable by a screen reader.
#pragma once

#include <wx/statusbr.h>

#include <array>
#include <string>

class PlayerStatusBar : public wxStatusBar {
public:
    explicit PlayerStatusBar(wxWindow* parent);
    // Sets the three texts; the accessible name changes only with them.
    void setTexts(const std::array<std::string, 3>& texts);

private:
    std::array<std::string, 3> texts_;
};
