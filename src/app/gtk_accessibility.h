// The few places where wxWidgets on GTK needs help to be read by a screen
// reader.  All GTK calls of the program live in gtk_accessibility.cpp.
#pragma once

#include <functional>
#include <memory>
#include <string>

class wxWindow;
class wxListBox;

// wxGTK paints its status bar: give its widget the status-bar role and the
// joined field texts as its accessible name, so "read status bar" finds it
// and nothing is spoken on its own.
void exposeStatusBar(wxWindow* statusBar, const std::string& text);

// wxGTK dialogs are plain top-level windows to AT-SPI ("frame"); give
// them the dialog role so a screen reader announces them as dialogs.
void exposeAsDialog(wxWindow* dialog);

// A list box's label must reach the list itself, not its scrolled window.
void makeListLabelReachable(wxListBox* list);

// The list's caret item (the row with the keyboard focus, selected or not),
// or -1 when it has none.
int listCaretItem(wxListBox* list);
// Puts the caret on item `n`, selects only that item and scrolls it into view.
void setListCaretItem(wxListBox* list, int n);
// Calls `moved` each time the list's caret is put on a row: arrow keys,
// Ctrl+arrows (which move it without selecting), clicks, setListCaretItem.
// Also when it is put back on the row it was on; the caller compares.
// GUI thread.  The owner of what `moved` touches ends the reports with
// stopListCaretReports before that goes: a list emptied as it is destroyed
// would report once more.
void onListCaretMoved(wxListBox* list, std::function<void()> moved);
void stopListCaretReports(wxListBox* list);
// True while the toolkit handles a key press.  wxGTK raises a list's
// double-click event for Enter as well (and keeps Enter from the char
// hooks): this tells the two apart.
bool handlingKeyPress();
// The name a screen reader speaks for a control that has no label before
// it (a multi-line text's inner text view is named too).
void setAccessibleName(wxWindow* control, const std::string& name);
// A text or number field that holds text before the keyboard reaches it.
// GTK selects such a field's text as it takes the focus, just before the
// focus arrives, and a screen reader that hears the selection first takes
// the field as focused already: it says only "30 selected", without the
// label.  Selecting the whole text beforehand leaves nothing for the focus
// to change, so the field is read as any other, label first.  Call after
// every change of the value made by the program.
void selectTextAhead(wxWindow* field);
// Lets a control that GTK never focuses (a progress bar) take the keyboard
// focus, so Tab reaches it and the screen reader reads its value there.
// The wx side must accept the focus too (AcceptsFocus).
void letKeyboardFocus(wxWindow* control);

class wxMenu;
class wxMenuItem;
// Highlights an item of an open popup menu, as arrowing to it would: a
// screen reader then speaks that item (with its check state) at once
// instead of only "menu".
void selectPopupItem(wxMenu* menu, wxMenuItem* item);
// Closes an open popup menu as Escape would (its caller sees no choice).
void closePopupMenu(wxMenu* menu);
// For a popup shown outside MainFrame::showPopup: highlights `item` with
// selectPopupItem once `menu` is on screen.  Keep it for as long as the
// popup runs; a highlight that comes after is dropped.
class PopupHighlight {
public:
    PopupHighlight(wxMenu* menu, wxMenuItem* item);
    ~PopupHighlight();
    PopupHighlight(const PopupHighlight&) = delete;
    PopupHighlight& operator=(const PopupHighlight&) = delete;

private:
    std::shared_ptr<bool> open_;
};
// The name a screen reader says when a popup opens ("Audio device menu")
// instead of only "menu".  Call before showing it.
void setPopupMenuName(wxMenu* menu, const std::string& name);

class wxMenuBar;
// True while the menu bar has the keyboard: one of its menus is open, or a
// title is highlighted (GTK's F10).  The window's own keys must then rest.
bool menuBarActive(wxMenuBar* bar);
// Opens menu `index` of the bar with its first item highlighted, exactly
// as its Alt+letter does.
void openMenuBarMenu(wxMenuBar* bar, int index);
// The text a screen reader reads after a control's name and role; on a
// dialog, read once when it opens (where key hints go).
void setAccessibleDescription(wxWindow* control, const std::string& text);
// Answers a dialog that GTK runs itself (wxMessageBox runs gtk_dialog_run,
// which EndModal cannot end) as if it had been closed.  Does nothing to
// other windows.
void cancelNativeDialog(wxWindow* dialog);

// The X11 window behind `window`, for a player that draws into it (made
// native if it was not); 0 when the display is not X11.
long long nativeX11Window(wxWindow* window);
