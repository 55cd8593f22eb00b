/*
 * Shared building blocks for dialogs: the closing steps of OK/Cancel and tabbed dialogs, helpers
 * for file choosers, label text for screen readers and a balanced busy cursor. The two finish
 * functions come last in building a dialog, since they lay out and centre what is already there.
 * For tabbed dialogs, turnPageByKey changes the page and the handler bound in finishTabbedDialog
 * reacts to that change with the new hint and focus.
 */
#include "app/dialog_layout.h"

#include "app/gtk_accessibility.h"
#include "app/wx_translate.h"
#include "persistence/app_settings.h"
#include "platform/paths.h"
#include "playback/bookmarks.h"
#include "playback/engine.h"
#include "shell/translate.h"

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <filesystem>
#include <string>
#include <vector>

// Takes over the finished content sizer. Fitting comes before centring, because the centre depends
// on the final size.
void finishOkCancelDialog(wxDialog& dialog, wxSizer* sizer) {
    auto* buttons = new wxStdDialogButtonSizer();
    auto* ok = new wxButton(&dialog, wxID_OK, wxString::FromUTF8(translate("OK")));
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(&dialog, wxID_CANCEL, wxString::FromUTF8(translate("Cancel"))));
    buttons->Realize();
    sizer->Add(buttons, 0, wxALL | wxALIGN_RIGHT, 10);
    dialog.SetSizerAndFit(sizer);
    dialog.CentreOnParent();
    exposeAsDialog(&dialog);
}

wxString startFolder() {
    std::vector<std::string> candidates;
    // front() on an empty list is undefined, hence the empty string in its place. Each file counts
    // by its parent, so "/music/a/x.mp3" offers "/music/a"; stream addresses have no folder and
    // are passed over.
    for (const std::string& file : {currentEntryLocation(), appSettings().recentFiles.empty()
                                                                ? std::string()
                                                                : appSettings().recentFiles.front()})
        if (!file.empty() && !playback::isUrl(file))
            candidates.push_back(std::filesystem::path(file).parent_path().string());
    candidates.push_back(xdgUserDir("MUSIC"));
    candidates.push_back(homeDir());
    for (const std::string& folder : candidates)
        if (!folder.empty() && wxDirExists(wxString::FromUTF8(folder))) return wxString::FromUTF8(folder);
    return wxEmptyString;
}

// Each bar switches between label and pattern, so "Audio|*.mp3|All|*" becomes
// "Audio|*.[mM][pP]3|All|*". The digit has no case and is copied.
wxString fileDialogWildcard(const wxString& wildcard) {
#ifdef __WXGTK__
    wxString out;
    bool inPatterns = false, inClass = false;
    for (wxUniChar c : wildcard) {
        if (c == '|') {
            inPatterns = !inPatterns;
            inClass = false;
            out += c;
        } else if (inPatterns && !inClass && wxIsalpha(c) && wxTolower(c) != wxToupper(c)) {
            out << '[' << wxUniChar(wxTolower(c)) << wxUniChar(wxToupper(c)) << ']';
        } else {
            // Letters inside a class already written in the pattern are copied unchanged, as
            // brackets within brackets would break it.
            if (inPatterns && c == '[') inClass = true;
            if (inPatterns && c == ']') inClass = false;
            out += c;
        }
    }
    return out;
#else
    return wildcard;
#endif
}

wxString savePathWithExtension(wxWindow* owner, const wxString& chosen, const wxString& extension,
                               const wxString& caption) {
    wxFileName name(chosen);
    // Any extension counts, not just the wanted one: with "m3u", "mix" becomes "mix.m3u" but
    // "mix.txt" comes back as typed.
    if (name.HasExt()) return chosen;
    name.SetExt(extension);
    if (name.FileExists() &&
        wxMessageBox(wxString::Format(wxString::FromUTF8(translate("%s already exists.\nDo you want to replace it?")),
                                      name.GetFullName()),
                     caption, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, owner) != wxYES)
        return wxEmptyString;
    return name.GetFullPath();
}

bool turnPageByKey(wxBookCtrlBase* tabs, const wxKeyEvent& key) {
    const int code = key.GetKeyCode();
    const int mods = key.GetModifiers();
    // The modifiers must match exactly, so Ctrl+Shift+PageDown or Ctrl+Alt+Tab is left to others.
    const bool page = mods == wxMOD_CONTROL && (code == WXK_PAGEDOWN || code == WXK_PAGEUP);
    const bool tab = (mods == wxMOD_CONTROL || mods == (wxMOD_CONTROL | wxMOD_SHIFT)) && code == WXK_TAB;
    if (!tabs || (!page && !tab)) return false;
    // Goes round at the ends: forward from the last page leads to the first.
    tabs->AdvanceSelection(tab ? !key.ShiftDown() : code == WXK_PAGEDOWN);
    return true;
}

void finishTabbedDialog(wxDialog& dialog, wxBookCtrlBase* tabs, const wxSize& minSize, std::vector<const char*> hints,
                        std::function<void(int page)> focusPage) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(tabs, 1, wxALL | wxEXPAND, 7);
    sizer->Add(new wxButton(&dialog, wxID_CANCEL, tr("Close")), 0, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_RIGHT, 7);
    dialog.SetSizer(sizer);
    dialog.SetMinSize(minSize);
    dialog.CentreOnParent();
    exposeAsDialog(&dialog);
    dialog.SetEscapeId(wxID_CANCEL);

    // The range check leaves the description as it was when no page is selected (-1) or a page has
    // no hint. The dialog is held by reference, which works because the tabs calling this are
    // inside it.
    auto describe = [&dialog, hints = std::move(hints)](int page) {
        if (page >= 0 && size_t(page) < hints.size()) setAccessibleDescription(&dialog, translate(hints[size_t(page)]));
    };
    // The page shown first raises no change event after the Bind below, so its hint is set by
    // hand.
    describe(tabs->GetSelection());
    tabs->Bind(wxEVT_BOOKCTRL_PAGE_CHANGED, [tabs, describe, focusPage = std::move(focusPage)](wxBookCtrlEvent& e) {
        e.Skip();
        describe(e.GetSelection());
        if (wxWindow::FindFocus() != tabs) focusPage(e.GetSelection());
    });
}

// Only one final ":" is dropped, after the mnemonic marks are gone; a translation ending in
// another sign keeps it.
std::string accessibleNameFromLabel(const char* label) {
    wxString name = wxStripMenuCodes(tr(label));
    if (name.EndsWith(":")) name.RemoveLast();
    return name.ToStdString(wxConvUTF8);
}

// wx counts nested busy cursors, so each begin needs exactly one end. Repeated calls with the same
// state return early, and the destructor's follow(false) does nothing when no cursor is shown.
void BusyCursorFollower::follow(bool busy) {
    if (busy == shown_) return;
    shown_ = busy;
    if (busy)
        wxBeginBusyCursor();
    else
        wxEndBusyCursor();
}
