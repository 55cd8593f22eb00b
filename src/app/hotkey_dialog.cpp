/*
 * Lets the user edit the global hotkeys in two nested modal windows. The list window works
 * directly on the entries in hotkeySettings(); after each change it registers the hotkeys again,
 * saves them and refills the list. For a new or edited entry it opens the assignment window on a
 * local copy, which goes into the settings only after OK. The assignment window releases the
 * registered hotkeys while it is open, and its key hook offers each press to the capture field
 * before the dialog sees it.
 */
#include "app/hotkey_dialog.h"

#include "app/commands.h"
#include "app/dialog_layout.h"
#include "app/global_hotkeys.h"
#include "app/gtk_accessibility.h"
#include "app/hotkey_actions.h"
#include "app/wx_translate.h"
#include "platform/hotkeys.h"
#include "shell/translate.h"
#include "speech/announcer.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace {

// Translates the toolkit's modifier bits into the HotkeyMod bits that entries store; the two sets
// must not be mixed.
unsigned hotkeyModifiersOf(const wxKeyEvent& e) {
    unsigned m = 0;
    const int mods = e.GetModifiers();
    if (mods & wxMOD_CONTROL) m |= HotkeyModControl;
    if (mods & wxMOD_ALT) m |= HotkeyModAlt;
    if (mods & wxMOD_SHIFT) m |= HotkeyModShift;
    if (mods & wxMOD_META) m |= HotkeyModWin;
    return m;
}

// Keys that cannot finish a combination by themselves, the lock keys included.
bool isModifierKey(int code) {
    switch (code) {
        case WXK_SHIFT: case WXK_CONTROL: case WXK_ALT: case WXK_WINDOWS_LEFT: case WXK_WINDOWS_RIGHT:
        case WXK_WINDOWS_MENU: case WXK_CAPITAL: case WXK_NUMLOCK: case WXK_SCROLL:
            return true;
        default: return false;
    }
}

// The read-only field that shows, as text, the combination last pressed
// in it.  Tab, Shift+Tab, Escape and Enter keep their dialog meaning;
// Backspace or Delete alone clear it.
class HotkeyField : public wxTextCtrl {
public:
    HotkeyField(wxWindow* parent, unsigned modifiers, unsigned key)
        : wxTextCtrl(parent, IdHotkeyField, wxEmptyString, wxDefaultPosition, wxSize(220, -1), wxTE_READONLY) {
        setCombination(modifiers, key);
    }
    unsigned modifiers() const { return modifiers_; }
    unsigned key() const { return key_; }

    // From the dialog's key hook, for a key pressed while this has the focus.
    // True when the key was taken.
    bool take(wxKeyEvent& e) {
        const int code = e.GetKeyCode();
        const unsigned mods = hotkeyModifiersOf(e);
        // Pressing Ctrl on the way to Ctrl+K arrives as a key of its own. It is swallowed here, so
        // the field keeps its old combination until K comes.
        if (isModifierKey(code)) return true;
        // Only presses with no modifier or Shift alone can be dialog keys. Ctrl+Tab or Alt+Enter
        // skips this block and is captured like other combinations, and Shift+Delete is captured
        // too, since clearing needs no modifier at all.
        if (mods == 0 || mods == HotkeyModShift) {
            if (code == WXK_TAB || code == WXK_ESCAPE || code == WXK_RETURN || code == WXK_NUMPAD_ENTER) return false;
            if (mods == 0 && (code == WXK_BACK || code == WXK_DELETE)) {
                setCombination(0, 0);
                return true;
            }
        }
        // Uses the raw key code and flags rather than the toolkit's key code, because entries
        // store virtual keys. A press that maps to 0 changes nothing but still counts as taken, so
        // it does not reach the dialog.
        const unsigned vk = virtualKeyForPress(e.GetRawKeyCode(), e.GetRawKeyFlags());
        if (vk) setCombination(mods, vk);
        return true;
    }

private:
    void setCombination(unsigned modifiers, unsigned key) {
        // Without a key there are no modifiers either, so an empty field is 0, 0 and key() alone
        // tells whether something is set.
        modifiers_ = key ? modifiers : 0;
        key_ = key;
        // ChangeValue sets the text without raising a text event, which SetValue would do.
        ChangeValue(key ? wxString::FromUTF8(hotkeyText(modifiers, key)) : wxString(tr("None")));
        SetInsertionPointEnd();
    }
    unsigned modifiers_ = 0, key_ = 0;
};

wxString listLine(const HotkeyEntry& e) {
    return wxString::FromUTF8(hotkeyText(e.modifiers, e.virtualKey)) + " - " + tr(hotkeyActionName(e.action));
}

}  // namespace

bool askHotkey(wxWindow* parent, HotkeyEntry& entry, bool editing) {
    wxDialog dlg(parent, IdHotkeyDialog, editing ? tr("Edit Global Hotkey") : tr("Add Global Hotkey"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(2, 8, 8);
    // The field comes first and has the focus: the combination is what the
    // dialog is for; Tab then reaches the action.
    auto* fieldLabel = new wxStaticText(&dlg, wxID_ANY, tr("&Hotkey:"));
    auto* field = new HotkeyField(&dlg, entry.modifiers, entry.virtualKey);
    setAccessibleName(field, translate("Hotkey"));
    setAccessibleDescription(field, translate("Press the key combination, with Ctrl, Alt or Shift"));
    auto* actionLabel = new wxStaticText(&dlg, wxID_ANY, tr("&Action:"));
    auto* action = new wxChoice(&dlg, IdHotkeyAction);
    for (int i = 0; i < kHotkeyActionCount; ++i) action->Append(tr(hotkeyActionName(i)));
    // An action index outside the table selects the first action, so the choice has a selection
    // from the start.
    action->SetSelection(entry.action >= 0 && entry.action < kHotkeyActionCount ? entry.action : 0);
    grid->Add(fieldLabel, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(field, 1, wxEXPAND);
    grid->Add(actionLabel, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(action, 1, wxEXPAND);
    sizer->Add(grid, 0, wxALL | wxEXPAND, 10);
    finishOkCancelDialog(dlg, sizer);

    // The one way to close with OK: both the OK button and Enter come here. On a refusal the
    // dialog stays open with the focus back in the field.
    auto accept = [&dlg, field] {
        const wxString caption = tr("Error");
        if (!field->key()) {
            wxMessageBox(tr("Please enter a hotkey."), caption, wxOK | wxICON_WARNING, &dlg);
            field->SetFocus();
            return;
        }
        // The Windows key alone is not enough: Win+K is refused, while Ctrl+Win+K passes because
        // one of the three tested bits is set.
        if (!(field->modifiers() & (HotkeyModControl | HotkeyModAlt | HotkeyModShift))) {
            wxMessageBox(tr("Global hotkeys require at least one modifier key (Ctrl, Alt, or Shift)."), caption,
                         wxOK | wxICON_WARNING, &dlg);
            field->SetFocus();
            return;
        }
        dlg.EndModal(wxID_OK);
    };
    dlg.Bind(wxEVT_CHAR_HOOK, [field, accept](wxKeyEvent& e) {
        // The field gets the first look. Plain Enter is declined by take() and falls through to
        // the test below, whereas Ctrl+Enter is captured and ends here.
        wxWindow* focus = wxWindow::FindFocus();
        if (focus == field && field->take(e)) return;
        // Enter is OK from the field and the action too (a read-only
        // field does not pass it to the default button).
        const int code = e.GetKeyCode();
        // A focused button keeps Enter for itself; otherwise Enter on Cancel would accept the
        // dialog.
        if ((code == WXK_RETURN || code == WXK_NUMPAD_ENTER) && e.GetModifiers() == wxMOD_NONE &&
            !dynamic_cast<wxButton*>(focus)) {
            accept();
            return;
        }
        e.Skip();
    });
    // Catches OK before the dialog's own handling would close it, so the checks in accept() cannot
    // be bypassed. Cancel is skipped and closes as usual.
    dlg.Bind(wxEVT_BUTTON, [accept](wxCommandEvent& e) {
        if (e.GetId() == wxID_OK)
            accept();
        else
            e.Skip();
    });

    // While the field takes keys, the grabs rest: a combination the player
    // already holds would otherwise never reach it.
    unregisterHotkeys();
    field->SetFocus();
    const bool ok = dlg.ShowModal() == wxID_OK;
    // Runs after Cancel as well, or the hotkeys would stay released. It comes before the entry is
    // changed, so the caller has to register again once it has stored the result.
    registerHotkeys();
    if (!ok) return false;
    // The caller's entry is written only from here on; a cancelled dialog leaves it untouched.
    entry.action = action->GetSelection();
    entry.modifiers = field->modifiers();
    entry.virtualKey = field->key();
    return true;
}

void showGlobalHotkeysDialog(wxWindow* parent) {
    wxDialog dlg(parent, IdHotkeyListDialog, tr("Global Hotkeys"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* enable = new wxCheckBox(&dlg, IdHotkeyEnable, tr("&Enable global hotkeys"));
    enable->SetValue(hotkeySettings().enabled);
    auto* listLabel = new wxStaticText(&dlg, wxID_ANY, tr("Hot&keys:"));
    auto* list = new wxListBox(&dlg, IdHotkeyList, wxDefaultPosition, wxSize(360, 160));
    makeListLabelReachable(list);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* add = new wxButton(&dlg, IdHotkeyAdd, tr("&Add..."));
    auto* edit = new wxButton(&dlg, IdHotkeyEdit, tr("&Edit..."));
    auto* remove = new wxButton(&dlg, IdHotkeyRemove, tr("&Remove"));
    auto* close = new wxButton(&dlg, wxID_CANCEL, tr("Close"));
    for (wxButton* b : {add, edit, remove}) buttons->Add(b, 0, wxRIGHT, 8);
    buttons->AddStretchSpacer();
    buttons->Add(close);
    sizer->Add(enable, 0, wxALL, 10);
    sizer->Add(listLabel, 0, wxLEFT | wxRIGHT, 10);
    sizer->Add(list, 1, wxALL | wxEXPAND, 10);
    sizer->Add(buttons, 0, wxALL | wxEXPAND, 10);
    dlg.SetSizerAndFit(sizer);
    dlg.CentreOnParent();
    dlg.SetEscapeId(wxID_CANCEL);
    exposeAsDialog(&dlg);

    // Rebuilds the list in the order of the entries, so a list index is also an entry index. The
    // wanted row is clamped: with two rows left, asking for row 2 selects row 1.
    auto fill = [list](int select) {
        list->Clear();
        for (const HotkeyEntry& e : hotkeySettings().entries) list->Append(listLine(e));
        const int n = int(list->GetCount());
        if (n > 0) setListCaretItem(list, std::clamp(select, 0, n - 1));
    };
    // Call after the settings were changed. If saving fails, the change stays in memory and the
    // failure is announced.
    auto changed = [] {
        reregisterHotkeys();
        if (!saveHotkeys()) announce(translate("Could not save the hotkeys"), true);
    };
    fill(0);

    enable->Bind(wxEVT_CHECKBOX, [enable, changed](wxCommandEvent&) {
        hotkeySettings().enabled = enable->GetValue();
        changed();
    });
    add->Bind(wxEVT_BUTTON, [&dlg, fill, changed](wxCommandEvent&) {
        HotkeyEntry entry;
        if (!askHotkey(&dlg, entry, false)) return;
        addHotkey(entry.modifiers, entry.virtualKey, entry.action);
        changed();
        // Puts the caret on the last entry of the list.
        fill(int(hotkeySettings().entries.size()) - 1);
    });
    auto editSelected = [&dlg, list, fill, changed] {
        const int i = list->GetSelection();
        auto& entries = hotkeySettings().entries;
        // Nothing selected gives a negative index, so Edit on an empty list does nothing.
        if (i < 0 || i >= int(entries.size())) return;
        // Edits a copy, so the stored entry keeps its old values if the user cancels.
        HotkeyEntry entry = entries[size_t(i)];
        if (!askHotkey(&dlg, entry, true)) return;
        entries[size_t(i)] = entry;
        changed();
        fill(i);
    };
    edit->Bind(wxEVT_BUTTON, [editSelected](wxCommandEvent&) { editSelected(); });
    // wxGTK raises this for Enter on the list as well.
    list->Bind(wxEVT_LISTBOX_DCLICK, [editSelected](wxCommandEvent&) { editSelected(); });
    auto removeSelected = [list, fill, changed] {
        const int i = list->GetSelection();
        auto& entries = hotkeySettings().entries;
        if (i < 0 || i >= int(entries.size())) return;
        entries.erase(entries.begin() + i);
        changed();
        // The same index now belongs to the row that followed the removed one; if the last row was
        // removed, fill() moves to the new last.
        fill(i);
        list->SetFocus();
        // The list reports no focus change for the row that moved up.
        if (list->GetCount() > 0) announce(list->GetStringSelection().ToStdString(wxConvUTF8), true);
    };
    remove->Bind(wxEVT_BUTTON, [removeSelected](wxCommandEvent&) { removeSelected(); });
    // Only Delete without modifiers removes; other keys must be skipped or the list would lose its
    // own navigation.
    list->Bind(wxEVT_KEY_DOWN, [removeSelected](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_DELETE && e.GetModifiers() == wxMOD_NONE)
            removeSelected();
        else
            e.Skip();
    });
    setAccessibleDescription(&dlg, translate("Enter = edit, Delete = remove, Escape = close"));
    (list->GetCount() ? static_cast<wxWindow*>(list) : add)->SetFocus();
    dlg.ShowModal();
}
