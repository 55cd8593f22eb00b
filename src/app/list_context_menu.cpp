/*
 * Runs one popup menu at a time and turns the picked item into its index. The menu lives on the
 * stack of the waiting call; openMenu lets a quit request reach it during that wait.
 */
#include "app/list_context_menu.h"

#include "app/gtk_accessibility.h"
#include "app/popup_ids.h"
#include "app/wx_translate.h"

#include <wx/event.h>
#include <wx/menu.h>
#include <wx/window.h>

namespace {
wxMenu* openMenu = nullptr;
}

int showListContextMenu(wxWindow* owner, const std::vector<const char*>& labels, const std::string& menuName) {
    // A second request while a menu is open is answered as if cancelled.
    if (openMenu || labels.empty()) return -1;
    wxMenu menu;
    setPopupMenuName(&menu, menuName);
    wxMenuItem* first = nullptr;
    for (size_t i = 0; i < labels.size() && int(i) < kMaxPopupChoices; ++i) {
        wxMenuItem* item = menu.Append(popupChoiceItemId(int(i)), tr(labels[i]));
        if (!first) first = item;
    }
    PopupHighlight highlight(&menu, first);
    openMenu = &menu;
    const int chosen = owner->GetPopupMenuSelectionFromUser(menu);
    // Must be reset before menu goes out of scope, or the pointer would dangle.
    openMenu = nullptr;
    return popupChoiceIndex(chosen);
}

bool isContextMenuKey(const wxKeyEvent& key) {
    return (key.GetKeyCode() == WXK_MENU && key.GetModifiers() == wxMOD_NONE) ||
           (key.GetKeyCode() == WXK_F10 && key.GetModifiers() == wxMOD_SHIFT);
}

bool closeListContextMenu() {
    if (openMenu) closePopupMenu(openMenu);
    return openMenu != nullptr;
}
