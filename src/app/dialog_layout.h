// What every small dialog of the player ends with: OK and Cancel at the
// bottom right, the size fitted to the contents, centred on its owner and
// announced to the screen reader as a dialog.
#pragma once

class wxDialog;
class wxSize;
class wxSizer;

void finishOkCancelDialog(wxDialog& dialog, wxSizer* sizer);

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

// Where file and folder choosers start: the current entry's folder, else
// the most recent file's, else the XDG Music folder, else home (GTK's
// choosers otherwise open on "Recent" or the working directory, where a
// typed path does not work).  Empty when none of them exists.
wxString startFolder();

// A file dialog's wildcard ("label|*.mp3;*.wav|label|*") whose patterns
// match without regard to letter case: GTK's chooser matches them as
// written, so LOUD.MP3 would be hidden by "*.mp3".  Letters in the patterns
// become "[mM]"-style classes there; labels stay as they are.
wxString fileDialogWildcard(const wxString& wildcard);

class wxWindow;
// The path a save chooser returned, with ".`extension`" added when the name
// has none.  GTK's chooser only asked about replacing the name as typed, so
// when the completed name exists the user is asked (caption `caption`);
// empty when they decline.
wxString savePathWithExtension(wxWindow* owner, const wxString& chosen, const wxString& extension,
                               const wxString& caption);

class wxBookCtrlBase;
class wxKeyEvent;
// The page keys of a dialog with tabs, for its char hook: Ctrl+PageDown and
// Ctrl+Tab go to the next page, Ctrl+PageUp and Ctrl+Shift+Tab to the
// previous one, from anywhere in the dialog (a GTK list holding items keeps
// Ctrl+PageDown for itself, so the tabs would never see it from there).
// True when the key was one of them and the page turned.
bool turnPageByKey(wxBookCtrlBase* tabs, const wxKeyEvent& key);
// What a dialog with tabs ends with: the tabs filling it above a Close
// button (Escape), `minSize`, centred on its owner and announced as a
// dialog.  The key hint it is described by (read with its title, when the
// focus comes back to it from a window it opened) follows the page shown:
// `hints` are English texts, one per page.  Arrowing through the tabs keeps
// the focus on them; a page turned from inside a page (turnPageByKey, a
// mnemonic) takes the focus along: `focusPage` is called with the new
// page's index to put it there.
void finishTabbedDialog(wxDialog& dialog, wxBookCtrlBase* tabs, const wxSize& minSize, std::vector<const char*> hints,
                        std::function<void(int page)> focusPage);

// The name a screen reader speaks for a control, from its label's English
// text: "&Episodes:" gives "Episodes" (translated).
std::string accessibleNameFromLabel(const char* label);

// The busy cursor of a window whose requests run in the background: shown
// while follow() is told they run, and ended with its owner.  GUI thread.
class BusyCursorFollower {
public:
    BusyCursorFollower() = default;
    BusyCursorFollower(const BusyCursorFollower&) = delete;
    BusyCursorFollower& operator=(const BusyCursorFollower&) = delete;
    ~BusyCursorFollower() { follow(false); }
    void follow(bool busy);

private:
    bool shown_ = false;
};
